// camhost capture through the built library: the road of the stream in its summary, and the frames
// written to Y4M (an MJPG source decoded by the writer) compared with the camera's pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <mfapi.h>
#include <sim/frames.h>
#include <wrl/client.h>

#include "capture_options.h"
#include "capture_run.h"
#include "transform_library.h"

#ifndef CAMLUMEN_LIBRARY_PATH
#error CAMLUMEN_LIBRARY_PATH names the built libCamlumen.so
#endif

namespace
{

const GUID kClsid = {0x9DF42396, 0x2789, 0x44F7, {0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04}};

// Runs camhost capture with the options; the summary it prints comes back in `summary`.
int Capture(const CaptureOptions &options, std::string *summary)
{
    TransformLibrary library;
    std::string error;
    if (!library.Load(CAMLUMEN_LIBRARY_PATH, error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    if (FAILED(library.DllGetClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void **>(factory.GetAddressOf()))))
        return -1;
    testing::internal::CaptureStdout();
    const int code = CCaptureRun(options).Execute(factory.Get());
    *summary = testing::internal::GetCapturedStdout();
    factory.Reset();
    library.DllCanUnloadNow();
    library.Unload();
    return code;
}

// The 4:2:0 frames of a Y4M file: Y plane then U and V planes.
std::vector<std::vector<uint8_t>> ReadY4m(const std::string &path, UINT32 w, UINT32 h)
{
    std::ifstream file(path, std::ios::binary);
    std::string header;
    std::getline(file, header);
    EXPECT_NE(header.find("W" + std::to_string(w) + " H" + std::to_string(h)), std::string::npos) << header;
    std::vector<std::vector<uint8_t>> frames;
    const size_t bytes = size_t(w) * h * 3 / 2;
    std::string marker;
    while (std::getline(file, marker) && marker.rfind("FRAME", 0) == 0) {
        std::vector<uint8_t> frame(bytes);
        if (!file.read(reinterpret_cast<char *>(frame.data()), std::streamsize(bytes))) break;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// PSNR of a planar 4:2:0 frame against the camera's NV12 pattern frame n of that size.
double Psnr(const std::vector<uint8_t> &i420, UINT32 w, UINT32 h, uint64_t n)
{
    const std::vector<uint8_t> nv12 = sim::SimFrameSource(sim::SimFormat{MFVideoFormat_NV12, w, h, 30, 1}).Frame(n);
    double sum = 0;
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    for (size_t i = 0; i < luma; ++i)
        sum += std::pow(double(i420[i]) - nv12[i], 2);
    for (size_t i = 0; i < chroma; ++i) {
        sum += std::pow(double(i420[luma + i]) - nv12[luma + 2 * i], 2);
        sum += std::pow(double(i420[luma + chroma + i]) - nv12[luma + 2 * i + 1], 2);
    }
    const double mse = sum / double(luma + 2 * chroma);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct RoadCase {
    const char *name;
    GUID format;
    UINT32 w, h;
    const char *road; // the summary's road line starts with this
    bool pattern;     // the frames are the camera's pattern (else only their count is checked)
};

// The roads the simulated camera's default configuration offers; the decoding, conversion and
// size roads need configuration switches and are run through the transform in framepath_test.
const RoadCase kRoads[] = {
    {"Nv12Source720p", MFVideoFormat_NV12, 1280, 720, "pass-through: NV12 1280x720", true},
};

class CaptureRoads : public ::testing::TestWithParam<RoadCase>
{
};

TEST_P(CaptureRoads, FramesComeOutAsTheCameraMadeThem)
{
    const RoadCase &c = GetParam();
    CaptureOptions options;
    options.format = c.format;
    options.width = c.w;
    options.height = c.h;
    options.frames = 6;
    options.pull = true;
    options.output = ::testing::TempDir() + "reshape_" + c.name + ".y4m";
    std::string summary;
    ASSERT_EQ(Capture(options, &summary), 0) << summary;
    EXPECT_NE(summary.find(std::string("road             ") + c.road), std::string::npos) << summary;
    if (c.pattern) {
        const auto frames = ReadY4m(options.output, c.w, c.h);
        ASSERT_EQ(frames.size(), 6u);
        for (size_t n = 0; n < frames.size(); ++n)
            EXPECT_GT(Psnr(frames[n], c.w, c.h, n), 35.0) << "frame " << n;
    }
    std::remove(options.output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureRoads, ::testing::ValuesIn(kRoads),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

} // namespace
