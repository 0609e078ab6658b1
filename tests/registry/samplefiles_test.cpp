// Sample dumps through the Media Foundation stand-in.
#include <filesystem>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>

#include "samplefiles.h"
#include "support/registry_fixture.h"
#include "support/registry_log.h"
#include "systemfacts.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The buffer is at least 1 byte, so an empty vector still gets a buffer, with current length 0.
ComPtr<IMFSample> MakeSample(const std::vector<BYTE> &bytes, LONGLONG time)
{
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.GetAddressOf());
    MFCreateMemoryBuffer(DWORD(std::max<size_t>(bytes.size(), 1)), buffer.GetAddressOf());
    BYTE *p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    std::copy(bytes.begin(), bytes.end(), p);
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(bytes.size()));
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    return sample;
}

// Sets only major type, subtype and frame size, the parts the dump name is built from.
ComPtr<IMFMediaType> MakeType(const GUID &subtype, UINT32 w, UINT32 h)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, w, h);
    return type;
}

} // namespace

TEST(SampleDumps, NamedByFormatSizeAndTime)
{
    testsupport::TempRegistry dir;
    testsupport::RegistryLogCapture log;
    // Dumps go into this folder. It is cleared at the end so later tests write no files.
    SetDumpFolder(dir.Dir() + "/ZdDMFT");
    std::vector<BYTE> nv12(16, 0x80);
    EXPECT_EQ(SaveSampleToFile(MakeSample(nv12, 1234567).Get(), MakeType(MFVideoFormat_NV12, 1280, 720).Get(), "Input"),
              S_OK);
    // The name is prefix, format, width x height and sample time: NV12 at 1280x720 and 1234567
    // gives Input_NV12_1280x720_1234567.yuv, holding the 16 raw bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.Dir() + "/ZdDMFT/Input_NV12_1280x720_1234567.yuv"), 16u);
    std::vector<BYTE> jpeg = {0xFF, 0xD8, 1, 2, 0xFF, 0xD9};
    EXPECT_EQ(SaveSampleToFile(MakeSample(jpeg, -20).Get(), MakeType(MFVideoFormat_MJPG, 640, 480).Get(), "Output"),
              S_OK);
    // An MJPG sample is saved as .bmp, keeping the time -20. Its start and end markers are counted
    // in the log.
    EXPECT_TRUE(std::filesystem::exists(dir.Dir() + "/ZdDMFT/Output_MJPEG_640x480_-20.bmp"));
    EXPECT_TRUE(log.Has("SOI(FFD8) Count:1, EOI(FFD9) Count:1"));
    // With no media type the save fails with E_FAIL.
    EXPECT_EQ(SaveSampleToFile(MakeSample({}, 0).Get(), nullptr, "Input"), E_FAIL);
    SetDumpFolder("");
}
