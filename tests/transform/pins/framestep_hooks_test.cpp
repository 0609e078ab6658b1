// Steps of the frame path taken one at a time on an output pin: the buffer enlargement, the IR
// face-authentication request, the processors' first media type, what asks for face detection,
// and the outline of the device's region of interest.
#include <gtest/gtest.h>

#include <mfapi.h>

#include "runtime/formatcodes.h"
#include "pins/framestep_hooks.h"
#include "pins/roioutline.h"
#include "pins/samplerecreate.h"
#include "support/pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

ComPtr<IMFMediaType> VideoType(const GUID &subtype, UINT32 width, UINT32 height)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
    return type;
}

ComPtr<IMFSample> FilledSample(DWORD length, BYTE value)
{
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(length, buffer.GetAddressOf());
    BYTE *data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memset(data, value, length);
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    sample->AddBuffer(buffer.Get());
    return sample;
}

class FrameStepHooksTest : public PinTest
{
};

// A short buffer is made long enough for the output frame: in one of the pipeline's samples when
// it provided an allocator (builds after 19040), else in place, unless a conversion still to come
// replaces the buffer anyway.
TEST_F(FrameStepHooksTest, BufferEnlargementRoads)
{
    constexpr UINT32 W = 64, H = 48;
    constexpr DWORD kRequired = W * H * 2;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, (void **)allocator.GetAddressOf()), S_OK);
    ASSERT_EQ(allocator->InitializeSampleAllocator(4, VideoType(MFVideoFormat_YUY2, W, H).Get()), S_OK);
    struct Case {
        const char *name;
        bool allocator;
        uint8_t after19040;
        int32_t current;
        HRESULT hr;
        bool newSample;
        DWORD maxLength;
    } cases[] = {
        {"allocator, conversion to come", true, 1, FMT_MJPG, S_OK, true, kRequired},
        {"allocator, same format", true, 1, FMT_YUY2, S_OK, true, kRequired},
        {"no allocator, same format", false, 1, FMT_YUY2, S_OK, false, kRequired},
        {"no allocator, conversion to come", false, 1, FMT_MJPG, S_FALSE, false, 100},
        {"allocator on an older build, same format", true, 0, FMT_YUY2, S_OK, false, kRequired},
        {"allocator on an older build, conversion to come", true, 0, FMT_MJPG, S_FALSE, false, 100},
    };
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_dmft->m_bWin10After19040 = c.after19040;
        pin->SetProvidedAllocator(c.allocator ? allocator.Get() : nullptr);
        ComPtr<IMFSample> original = FilledSample(100, 0x5A);
        FrameContext ctx;
        ctx.sample = original;
        ctx.currentCode = c.current;
        ctx.outCode = FMT_YUY2;
        EXPECT_EQ(FrameHook_EnlargeBuffer(*pin.Get(), ctx, kRequired), c.hr);
        EXPECT_EQ(ctx.sample.Get() != original.Get(), c.newSample);
        EXPECT_EQ(ctx.allocatorSample, c.newSample);
        EXPECT_GE(SampleMaxLength(ctx.sample.Get()), c.maxLength);
        if (c.hr == S_FALSE) {
            EXPECT_EQ(SampleMaxLength(ctx.sample.Get()), 100u);
        }
    }
    pin->SetProvidedAllocator(nullptr);
}

// The IR module's face-authentication request follows the input frame (640 x 360 at 15 fps),
// whatever size the output has.
TEST_F(FrameStepHooksTest, IrFaceAuthFollowsTheInputSize)
{
    m_dmft->m_bIsIRCamera = 1;
    struct Case {
        const char *name;
        UINT32 inW, inH, outW, outH;
        bool sent;
    } cases[] = {
        {"input 640x360, output larger", 640, 360, 1280, 720, true},
        {"output 640x360, input larger", 1280, 720, 640, 360, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
        FrameContext ctx;
        ctx.inWidth = c.inW, ctx.inHeight = c.inH, ctx.outWidth = c.outW, ctx.outHeight = c.outH;
        ctx.rateNumerator = 15;
        ScopedDmftTrace trace;
        FrameHook_ModuleWorkarounds(*pin.Get(), ctx);
        EXPECT_EQ(HasLine(trace.Lines(), "IR sample work around"), c.sent);
    }
}

// A processor that counts its media-type changes.
class CCountingProcessor : public CBaseVideoProcessor
{
  public:
    explicit CCountingProcessor(const char *name) : CBaseVideoProcessor(name, 3) {}
    HRESULT ChangeMediaType(IMFMediaType *) override
    {
        ++m_changes;
        return S_OK;
    }
    int m_changes = 0;
};

// The first-media-type initialisation runs once per processor, timed, and the broadcast offers it
// to every processor of the chain.
TEST_F(FrameStepHooksTest, ProcessorsTakeTheirFirstTypeOnce)
{
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    auto *a = new CCountingProcessor("VP_A");
    auto *b = new CCountingProcessor("VP_B");
    ASSERT_EQ(pin->AddVideoProcessor(a), S_OK);
    ASSERT_EQ(pin->AddVideoProcessor(b), S_OK);
    auto type = VideoType(MFVideoFormat_NV12, 64, 48);
    ScopedDmftTrace trace;
    EXPECT_EQ(pin->InitializeProcessorMediaType(a, type.Get()), S_OK);
    EXPECT_EQ(pin->InitializeProcessorMediaType(a, type.Get()), S_FALSE);
    EXPECT_EQ(pin->BroadcastChangeMediaType(type.Get()), S_OK);
    EXPECT_EQ(pin->BroadcastChangeMediaType(type.Get()), S_FALSE);
    EXPECT_EQ(a->m_changes, 1);
    EXPECT_EQ(b->m_changes, 1);
    const auto lines = trace.Lines();
    EXPECT_EQ(CountLines(lines, "VP_A ChangeMediaType to Initialize"), 1u);
    EXPECT_EQ(CountLines(lines, "VP_B ChangeMediaType to Initialize"), 1u);
    EXPECT_EQ(pin->InitializeProcessorMediaType(nullptr, type.Get()), E_POINTER);
}

// Face detection is asked for by face auto-exposure, by the light-correction control (full road
// only) or by face tracking; the frame is then copied for it.
TEST_F(FrameStepHooksTest, WhatAsksForFaceDetection)
{
    struct Case {
        const char *name;
        UINT32 enableFaceAE;
        int32_t lightCorrect, faceTracking;
        bool copiedByFullRoad, copiedByLightRoad;
    } cases[] = {
        {"nothing", 0, 0, 0, false, false},
        {"face auto-exposure", 1, 0, 0, true, true},
        {"light correction", 0, 1, 0, true, false},
        {"face tracking", 0, 0, 1, true, true},
    };
    auto type = VideoType(MFVideoFormat_NV12, 64, 48);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_dmft->m_deviceConfig.EnableFaceAE = c.enableFaceAE;
        m_dmft->m_lightCorrectState = c.lightCorrect;
        m_dmft->m_bEnableFaceTracking = c.faceTracking;
        for (bool fullRoad : {true, false}) {
            auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
            ASSERT_EQ(pin->SetMediaType(type.Get()), S_OK);
            IMFSample *slot = FilledSample(64 * 48 * 3 / 2, 0x40).Detach();
            if (fullRoad)
                EXPECT_EQ(pin->DoGlobalTransform(&slot, type.Get(), type.Get(), false), S_OK);
            else
                EXPECT_EQ(pin->DoTransform(&slot, type.Get(), type.Get()), S_OK);
            slot->Release();
            EXPECT_EQ(pin->FaceDetectBufferLength() > 0, fullRoad ? c.copiedByFullRoad : c.copiedByLightRoad)
                << (fullRoad ? "full road" : "light road");
            pin->StopFaceDetectThread();
        }
    }
    m_dmft->m_lightCorrectState = 0;
    m_dmft->m_bEnableFaceTracking = 0;
}

// The device's region drawn into a frame: NV12 and YUY2, and nothing when the box reaches the
// frame's edge.
TEST(RoiOutline, DrawsTheBoxInsideTheFrameOnly)
{
    constexpr UINT32 W = 16, H = 8;
    const RoiControlData box{2, 4, 6, 10, 1}; // top, left, bottom, right
    {
        std::vector<BYTE> nv12(W * H * 3 / 2, 0x10);
        DrawRoiOutline(nv12.data(), DWORD(nv12.size()), W, H, W * 2, box);
        EXPECT_EQ(nv12[2 * W + 4], 128);         // top row
        EXPECT_EQ(nv12[6 * W + 9], 128);         // bottom row
        EXPECT_EQ(nv12[4 * W + 4], 128);         // left column
        EXPECT_EQ(nv12[4 * W + 10], 128);        // right column
        EXPECT_EQ(nv12[4 * W + 6], 0x10);        // inside
        EXPECT_EQ(nv12[W * H + 1 * W + 4], 0);   // chroma row of the top: U on even columns
        EXPECT_EQ(nv12[W * H + 1 * W + 5], 255); // V on odd columns
        EXPECT_EQ(nv12[W * H + 2 * W + 6], 0x10);
    }
    {
        std::vector<BYTE> yuy2(W * H * 2, 0x10);
        DrawRoiOutline(yuy2.data(), DWORD(yuy2.size()), W, H, W * 2, box);
        const size_t stride = W * 2;
        EXPECT_EQ(yuy2[2 * stride + 4 * 2], 76);      // top row, luma
        EXPECT_EQ(yuy2[3 * stride + 5 * 2], 76);      // the row below the top
        EXPECT_EQ(yuy2[2 * stride + 2 * 4 + 1], 84);  // its group's U
        EXPECT_EQ(yuy2[2 * stride + 2 * 4 + 3], 255); // and V
        EXPECT_EQ(yuy2[4 * stride + 10 * 2], 76);     // right column group, both pixels
        EXPECT_EQ(yuy2[4 * stride + 11 * 2], 76);
        EXPECT_EQ(yuy2[4 * stride + 6 * 2], 0x10); // inside
    }
    for (RoiControlData outside : {RoiControlData{2, 4, H, 10, 1}, RoiControlData{2, 4, 6, W, 1}}) {
        std::vector<BYTE> nv12(W * H * 3 / 2, 0x10);
        DrawRoiOutline(nv12.data(), DWORD(nv12.size()), W, H, W * 2, outside);
        EXPECT_EQ(nv12, std::vector<BYTE>(W * H * 3 / 2, 0x10));
    }
    // A buffer shorter than its frame is written only where it has bytes.
    std::vector<BYTE> cut(W * 3, 0x10);
    DrawRoiOutline(cut.data(), DWORD(cut.size()), W, H, W * 2, box);
    EXPECT_EQ(cut[2 * W + 4], 128);
}

} // namespace
