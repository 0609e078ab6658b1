// Sample dumps through the Media Foundation stand-in.
#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>
#include <wrl/implements.h>

#include "runtime/formatconverters.h"
#include "runtime/samplefiles.h"
#include "support/registry_fixture.h"
#include "support/registry_log.h"
#include "runtime/systemfacts.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Tests the sample-dump functions. SaveSampleToFile names a file by format, frame size and sample
// time. SaveMediaSampleToFile writes one sample's contiguous buffer to a given name in the folder
// set by SetDumpFolder, logging each step; for YUY2 it first runs the converter installed in
// g_FormatConverterTable. Helpers build samples and media types, a buffer that refuses Lock, and
// converters that record their call in g_converterCall or fail. Each test points the dump folder
// into a temporary directory and clears it at the end. The YUY2 test also resets the table entry
// to null, since both are shared across tests.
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
    SetDumpFolder(dir.Dir() + "/ZdDMFT");
    std::vector<BYTE> nv12(16, 0x80);
    // The file name joins the prefix, the format, the width x height and the sample time; the 16
    // bytes are written as they are to a .yuv file.
    EXPECT_EQ(SaveSampleToFile(MakeSample(nv12, 1234567).Get(), MakeType(MFVideoFormat_NV12, 1280, 720).Get(), "Input"),
              S_OK);
    EXPECT_EQ(std::filesystem::file_size(dir.Dir() + "/ZdDMFT/Input_NV12_1280x720_1234567.yuv"), 16u);
    std::vector<BYTE> jpeg = {0xFF, 0xD8, 1, 2, 0xFF, 0xD9};
    EXPECT_EQ(SaveSampleToFile(MakeSample(jpeg, -20).Get(), MakeType(MFVideoFormat_MJPG, 640, 480).Get(), "Output"),
              S_OK);
    // MJPG is named MJPEG and saved as .bmp. A negative time of -20 keeps its sign in the name.
    EXPECT_TRUE(std::filesystem::exists(dir.Dir() + "/ZdDMFT/Output_MJPEG_640x480_-20.bmp"));
    // The test buffer has one FFD8 and one FFD9 marker, so each is counted once.
    EXPECT_TRUE(log.Has("SOI(FFD8) Count:1, EOI(FFD9) Count:1"));
    // With no media type there is no format to name the file by, and the call returns E_FAIL.
    EXPECT_EQ(SaveSampleToFile(MakeSample({}, 0).Get(), nullptr, "Input"), E_FAIL);
    SetDumpFolder("");
}

namespace
{

// A buffer whose lock always fails.
class UnlockableBuffer final : public Microsoft::WRL::RuntimeClass<IMFMediaBuffer>
{
  public:
    // Lock fails while both lengths report 8, so the dump gets past the length check and fails
    // exactly at the lock step.
    STDMETHODIMP Lock(BYTE **, DWORD *, DWORD *) override { return E_ACCESSDENIED; }
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD *n) override
    {
        *n = 8;
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD) override { return S_OK; }
    STDMETHODIMP GetMaxLength(DWORD *n) override
    {
        *n = 8;
        return S_OK;
    }
};

struct ConverterCall {
    // sourceLength is the input length; lengthIn is the output capacity the caller passed,
    // recorded before the converter overwrites it.
    int calls = 0;
    UINT32 width = 0, height = 0, sourceLength = 0, lengthIn = 0;
};
// The converter is a plain function pointer with no context argument, so the fakes report through
// this global.
ConverterCall g_converterCall;

// YUY2 to RGB24 stand-in: each 4-byte pair of pixels becomes 6 bytes (Y0 Y0 Y0 Y1 Y1 Y1).
int FakeYuy2ToRgb24(const BYTE *src, UINT32 width, UINT32 height, UINT32 length, BYTE *dst, UINT32 *dstLength, UINT32,
                    UINT64)
{
    // For 4x1 YUY2 the test expects 8 input bytes and a capacity of 8.
    g_converterCall = {g_converterCall.calls + 1, width, height, length, *dstLength};
    UINT32 out = 0;
    // The condition i + 4 <= length skips a trailing partial group. The 8 test bytes make two
    // groups and 12 output bytes: 10,10,10,20,20,20,30,30,30,40,40,40.
    for (UINT32 i = 0; i + 4 <= length; i += 4)
        for (BYTE y : {src[i], src[i + 2]})
            for (int k = 0; k < 3; ++k)
                dst[out++] = y;
    *dstLength = out;
    return 1;
}

int FailingConverter(const BYTE *, UINT32, UINT32, UINT32, BYTE *, UINT32 *dstLength, UINT32, UINT64)
{
    *dstLength = 0;
    return 0;
}

// Claims more bytes than the frame holds.
int OverlongConverter(const BYTE *, UINT32 width, UINT32 height, UINT32, BYTE *, UINT32 *dstLength, UINT32, UINT64)
{
    *dstLength = width * height * 3 + 1;
    return 1;
}

FormatConverterFn &Yuy2ToRgb24Entry()
{
    // The table is row-major, with rows and columns offset from FMT_YUY2. Returning a reference
    // lets tests install and remove a converter in place.
    return g_FormatConverterTable[(FMT_YUY2 - FMT_YUY2) * kFormatConverterColumns + (FMT_RGB24 - FMT_YUY2)];
}

std::vector<BYTE> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<BYTE> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

} // namespace

TEST(SaveFile, LogLinesForSuccessAndEachFailure)
{
    testsupport::TempRegistry dir;
    testsupport::RegistryLogCapture log;
    SetDumpFolder(dir.Dir() + "/ZdDMFT");
    std::vector<BYTE> nv12 = {1, 2, 3, 4, 5, 6};
    ComPtr<IMFSample> empty;
    MFCreateSample(empty.GetAddressOf());
    ComPtr<IMFSample> locked;
    MFCreateSample(locked.GetAddressOf());
    {
        ComPtr<IMFMediaBuffer> buffer;
        // The sample holds its own reference after AddBuffer, so the buffer outlives this block's
        // pointer.
        buffer = Microsoft::WRL::Make<UnlockableBuffer>();
        locked->AddBuffer(buffer.Get());
    }
    auto nv12Type = MakeType(MFVideoFormat_NV12, 4, 1);
    // Every case uses the same 4x1 NV12 type, so each logs this identical line.
    const std::string current = "<Save File> Current format 0x107, image width 4, height 1.";
    struct Case {
        const char *what;
        ComPtr<IMFSample> sample;
        const char *name;
        HRESULT result;
        std::vector<std::string> lines;
    } cases[] = {
        {"written",
         MakeSample(nv12, 0),
         "frame.nv12",
         S_OK,
         {"<Save File> enter", current, "<Save File> Write file success, name is frame.nv12."}},
        {"no buffer",
         empty,
         "x.bin",
         E_FAIL,
         {"<Save File> enter", current,
          "<Save File> ConvertToContiguousBuffer failure, hRet 0x8000ffff, pInMediaBuffer (nil)"}},
        {"empty buffer",
         MakeSample({}, 0),
         "x.bin",
         E_FAIL,
         {"<Save File> enter", current, "<Save File> GetCurrentLength failure, hRet 0, dwInBufLength 0"}},
        {"lock refused",
         locked,
         "x.bin",
         E_FAIL,
         {"<Save File> enter", current, "<Save File> Lock buffer failure, hRet 0x80070005, pInBuffer (nil)"}},
        // Dumps stay in the dump folder: a path is refused.
        {"path as name",
         MakeSample(nv12, 0),
         "../escape.bin",
         E_FAIL,
         {"<Save File> enter", current, "<Save File> Write file failure, name is ../escape.bin."}},
    };
    for (const Case &c : cases) {
        log.Clear();
        EXPECT_EQ(SaveMediaSampleToFile(nv12Type.Get(), c.sample.Get(), c.name), c.result) << c.what;
        EXPECT_EQ(log.Lines(), c.lines) << c.what;
    }
    // Only the first case leaves a file, holding exactly the six input bytes.
    EXPECT_EQ(FileBytes(dir.Dir() + "/ZdDMFT/frame.nv12"), nv12);
    // The refused "../" name creates nothing in the parent of the dump folder.
    EXPECT_FALSE(std::filesystem::exists(dir.Dir() + "/escape.bin"));
    SetDumpFolder("");
}

TEST(SaveFile, Yuy2GoesThroughTheInstalledConverter)
{
    testsupport::TempRegistry dir;
    testsupport::RegistryLogCapture log;
    SetDumpFolder(dir.Dir() + "/ZdDMFT");
    // 4x1 YUY2: Y0 U Y1 V Y2 U Y3 V.
    std::vector<BYTE> yuy2 = {10, 128, 20, 128, 30, 128, 40, 128};
    auto type = MakeType(MFVideoFormat_YUY2, 4, 1);
    // The test relies on no converter being installed at the start.
    ASSERT_EQ(Yuy2ToRgb24Entry(), nullptr);

    // No converter: the YUY2 bytes as they are.
    EXPECT_EQ(SaveMediaSampleToFile(type.Get(), MakeSample(yuy2, 0).Get(), "raw.yuv"), S_OK);
    EXPECT_EQ(FileBytes(dir.Dir() + "/ZdDMFT/raw.yuv"), yuy2);

    Yuy2ToRgb24Entry() = FakeYuy2ToRgb24;
    g_converterCall = {};
    log.Clear();
    EXPECT_EQ(SaveMediaSampleToFile(type.Get(), MakeSample(yuy2, 0).Get(), "frame.rgb"), S_OK);
    EXPECT_EQ(g_converterCall.calls, 1);
    EXPECT_EQ(g_converterCall.width, 4u);
    EXPECT_EQ(g_converterCall.height, 1u);
    EXPECT_EQ(g_converterCall.sourceLength, 8u);
    EXPECT_EQ(g_converterCall.lengthIn, 8u);
    EXPECT_EQ(FileBytes(dir.Dir() + "/ZdDMFT/frame.rgb"),
              (std::vector<BYTE>{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}));
    // The logged format 0x100 is the same value that appears as "f 256" in the conversion log line
    // below.
    EXPECT_TRUE(log.Has("<Save File> Current format 0x100, image width 4, height 1."));
    EXPECT_TRUE(log.Has("<Save File> Write file success, name is frame.rgb."));

    // Other formats never go through it.
    g_converterCall = {};
    EXPECT_EQ(SaveMediaSampleToFile(MakeType(MFVideoFormat_NV12, 4, 1).Get(), MakeSample(yuy2, 0).Get(), "n.yuv"),
              S_OK);
    EXPECT_EQ(g_converterCall.calls, 0);

    // A failed conversion, or one claiming more than a frame, writes nothing.
    for (FormatConverterFn bad : {FailingConverter, OverlongConverter}) {
        Yuy2ToRgb24Entry() = bad;
        log.Clear();
        EXPECT_EQ(SaveMediaSampleToFile(type.Get(), MakeSample(yuy2, 0).Get(), "bad.rgb"), E_FAIL);
        // Both bad converters log the conversion attempt once. A zero result and a claimed length
        // over the 12-byte frame both stop before any write.
        EXPECT_EQ(log.Count("<Save File> Convert format(f 256,w 4,h 1,frame length 8) to 259 (frame length "), 1u);
        EXPECT_EQ(log.Count("<Save File> Write file"), 0u);
        EXPECT_FALSE(std::filesystem::exists(dir.Dir() + "/ZdDMFT/bad.rgb"));
    }
    // No frame size: no room to convert into, and the converter is not called.
    Yuy2ToRgb24Entry() = FakeYuy2ToRgb24;
    g_converterCall = {};
    // A 0x0 frame leaves no output size to allocate, so the call fails before the converter is
    // called.
    EXPECT_EQ(SaveMediaSampleToFile(MakeType(MFVideoFormat_YUY2, 0, 0).Get(), MakeSample(yuy2, 0).Get(), "z.rgb"),
              E_FAIL);
    EXPECT_EQ(g_converterCall.calls, 0);
    // The table is global; restoring null keeps later tests on the unconverted path.
    Yuy2ToRgb24Entry() = nullptr;
    SetDumpFolder("");
}
