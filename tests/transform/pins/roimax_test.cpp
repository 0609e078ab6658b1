// The face region handed back to the whole frame: the region request the device receives, its
// region maximum read once, the face state cleared, and the face-detect stop that asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <mfapi.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "controls/roi.h"
#include "device/extunit.h"
#include "pins/basepin.h"
#include "pins/pinthreads.h"
#include "support/transform_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The device's region controls: a range maximum to read, region and lock-mode writes recorded.
class RoiUnit : public ExtUnitBase
{
  public:
    RoiUnit() : ExtUnitBase(GUID_NULL, nullptr) {}
    bool IsPresent() const override { return true; }
    // Only reads of the region selector are counted, and the maximum is copied truncated to the
    // smaller of the caller's size and the structure, so a short buffer gets a prefix.
    HRESULT GetRangeBuffer(ULONG selector, BYTE *, BYTE *maximum, BYTE *, BYTE *, ULONG size) override
    {
        if (selector == ZDR_EXT_ROI_CTL) ++rangeReads;
        std::memcpy(maximum, &max, std::min<size_t>(size, sizeof(max)));
        return S_OK;
    }
    // Every plain value reads back as 0.
    HRESULT GetValue(ULONG, LONGLONG *value) override
    {
        *value = 0;
        return S_OK;
    }
    // Each region write is stored as its raw bytes in order, so a test can compare the exact
    // request; other selectors are ignored.
    HRESULT SetBuffer(ULONG selector, const BYTE *buffer, ULONG size) override
    {
        if (selector == ZDR_EXT_ROI_CTL) regions.emplace_back(buffer, buffer + size);
        return S_OK;
    }
    HRESULT SetValue(ULONG selector, LONGLONG) override
    {
        if (selector == ZDR_EXT_ROI_MODE_CTL) ++lockWrites;
        return S_OK;
    }
    // Bottom 719 and right 1279 match a 1280x720 frame; the last field is the auto-control field
    // that MaximumWithoutAutoControlsIsAskedAgain sets to 0 and 1.
    RoiControlData max{0, 0, 719, 1279, 0x0D};
    int rangeReads = 0, lockWrites = 0;
    std::vector<std::vector<BYTE>> regions;
};

// The request bytes: top 0, left 0, bottom, right, auto exposure; 16-bit little-endian each.
std::vector<BYTE> WholeFrame(uint16_t bottom, uint16_t right)
{
    // Example: WholeFrame(539, 959) gives 0,0,0,0,0x1B,0x02,0xBF,0x03,1,0, that is, 539 = 0x021B
    // and 959 = 0x03BF, low byte first.
    return {0, 0, 0, 0, BYTE(bottom), BYTE(bottom >> 8), BYTE(right), BYTE(right >> 8), 1, 0};
}

class SetRoiMaxTest : public TransformTest
{
  protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        auto unit = std::make_unique<RoiUnit>();
        m_unit = unit.get();
        // The transform takes ownership of the unit; m_unit stays a non-owning pointer that is
        // valid while m_dmft lives.
        m_dmft->m_pExtendedUnit = std::move(unit);
        m_dmft->m_ROIControlType = 2;
        // State 2 is the streaming case; StoppedStreamOrNoFrameSizeOnlyClearsTheFaceState uses 0
        // for a stopped stream.
        m_dmft->m_streamingState = 2;
        m_pin = new COutPin(0, m_dmft.Get(), nullptr);
    }
    void TearDown() override
    {
        // The pin was made with m_dmft, so it is released before the base fixture tears the
        // transform down.
        m_pin.Reset();
        TransformTest::TearDown();
    }
    // The frame size set here is what the whole-frame request is built from, as the table's width
    // and height columns show.
    void Stream(UINT32 width, UINT32 height)
    {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
        m_pin->SetMediaType(type.Get());
    }
    // Non-zero face coordinates on both the transform and the pin, written under the same lock the
    // clearing code is checked under, so FaceCleared proves that each of them was reset.
    void TrackFace()
    {
        CAutoLock roi(g_RoiStateLock);
        FaceRoiState &state = m_dmft->m_faceState;
        state.m_algSharedData.bRoiValid = 1;
        state.m_curROICoordinate = state.m_lastROICoordinate = {360, 640, 540, 960};
        m_pin->m_curROICoordinate = {10, 20, 30, 40};
    }
    bool FaceCleared()
    {
        CAutoLock roi(g_RoiStateLock);
        const FaceRoiState &state = m_dmft->m_faceState;
        return state.m_algSharedData.bRoiValid == 0 && state.m_curROICoordinate == ROICoordinate{} &&
               state.m_lastROICoordinate == ROICoordinate{} && m_pin->m_curROICoordinate == ROICoordinate{};
    }

    RoiUnit *m_unit = nullptr;
    ComPtr<COutPin> m_pin;
};

// With the switch off the request ends on the last pixel (960x540 gives 539, 959). With it on the
// request reaches width and height, except that 540 and 180 become 544 and 184 on 13D3:5619 and
// 5986:111C.
TEST_F(SetRoiMaxTest, WholeFrameRequestTable)
{
    struct Case {
        const char *name;
        uint16_t vid, pid;
        bool fullFrame;
        UINT32 width, height;
        uint16_t bottom, right;
    } cases[] = {
        {"SwitchOffEndsAtTheLastPixel", 0x13D3, 0x5619, false, 960, 540, 539, 959},
        {"SwitchOnReachesTheEdge", 0x04F2, 0xB61E, true, 1280, 720, 720, 1280},
        {"13D3:5619 540 counts 544", 0x13D3, 0x5619, true, 960, 540, 544, 960},
        {"5986:111C 540 counts 544", 0x5986, 0x111C, true, 960, 540, 544, 960},
        {"5986:111C 180 counts 184", 0x5986, 0x111C, true, 320, 180, 184, 320},
        {"13D3:5619 other heights stay", 0x13D3, 0x5619, true, 640, 480, 480, 640},
        {"Neighbour 13D3:561A keeps 540", 0x13D3, 0x561A, true, 960, 540, 540, 960},
    };
    for (const Case &c : cases) {
        m_dmft->m_dwVID = c.vid;
        m_dmft->m_dwPID = c.pid;
        m_dmft->m_bRoiMaxWindow = c.fullFrame ? 1 : 0;
        Stream(c.width, c.height);
        TrackFace();
        // Cleared for each case so that exactly one write is checked per call.
        m_unit->regions.clear();
        m_pin->SetROIMax();
        ASSERT_EQ(m_unit->regions.size(), 1u) << c.name;
        EXPECT_EQ(m_unit->regions[0], WholeFrame(c.bottom, c.right)) << c.name;
        EXPECT_TRUE(FaceCleared()) << c.name;
    }
    // The region maximum came from the device once, for the first call; the lock mode stayed.
    EXPECT_EQ(m_unit->rangeReads, 1);
    EXPECT_EQ(m_unit->lockWrites, 0);
}

// A maximum whose auto-control field is 0 is read again on every call, giving two reads. Once the
// field is 1, the first read is kept, so two more calls add only one read, for a total of 3.
TEST_F(SetRoiMaxTest, MaximumWithoutAutoControlsIsAskedAgain)
{
    Stream(640, 480);
    m_unit->max.autoControls = 0;
    m_pin->SetROIMax();
    m_pin->SetROIMax();
    EXPECT_EQ(m_unit->rangeReads, 2);
    m_unit->max.autoControls = 1;
    m_pin->SetROIMax();
    m_pin->SetROIMax();
    EXPECT_EQ(m_unit->rangeReads, 3);
}

TEST_F(SetRoiMaxTest, StoppedStreamOrNoFrameSizeOnlyClearsTheFaceState)
{
    struct Case {
        const char *name;
        uint32_t streaming;
        UINT32 width, height;
    } cases[] = {{"NotStreaming", 0, 640, 480}, {"NoFrameSize", 2, 0, 0}};
    // In both cases SetROIMax writes no region but still resets the face state.
    for (const Case &c : cases) {
        m_dmft->m_streamingState = c.streaming;
        Stream(c.width, c.height);
        TrackFace();
        m_pin->SetROIMax();
        EXPECT_TRUE(m_unit->regions.empty()) << c.name;
        EXPECT_TRUE(FaceCleared()) << c.name;
    }
}

TEST_F(SetRoiMaxTest, StoppingTheFaceDetectThreadHandsTheRegionBack)
{
    Stream(960, 540);
    TrackFace();
    // No thread: nothing to hand back.
    m_pin->StopFaceDetectThread();
    EXPECT_TRUE(m_unit->regions.empty());
    ASSERT_TRUE(m_pin->CustomerThreads().m_faceDetect.Start([](CPinWorker &w) { FaceDetectLoop(w); }));
    m_pin->StopFaceDetectThread();
    EXPECT_FALSE(m_pin->CustomerThreads().m_faceDetect.Running());
    ASSERT_EQ(m_unit->regions.size(), 1u);
    // The fixture leaves the switch off, so 960x540 gives the last-pixel form, 539 and 959.
    EXPECT_EQ(m_unit->regions[0], WholeFrame(539, 959));
    EXPECT_TRUE(FaceCleared());
}

} // namespace
