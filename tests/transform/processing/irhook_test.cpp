// The IR output pin's frame hook on crafted IR frames: the LED tag in the first pixels, the
// information word's bit-13 rule, drop frames and the illumination metadata.
#include "device/zdsircam.h"
#include "processing_fixture.h"

using namespace proc_test;

namespace
{

// A YUY2 (stride 2) or L8 (stride 1) frame whose luma LSBs carry `tag`, first byte bit 15.
std::vector<BYTE> TaggedFrame(uint16_t tag, int stride, size_t bytes = 64)
{
    // Every byte starts as 0x80, so each luma LSB is 0 until the loop writes a tag bit: bit 15
    // goes to offset 0, bit 14 to offset stride, and so on. With tag 0x8000 and stride 2, byte 0
    // becomes 0x81 and bytes 2 to 30 stay 0x80.
    std::vector<BYTE> f(bytes, 0x80);
    // The size bound cuts the tag short on small frames: a 15-byte frame at stride 2 holds only
    // offsets 0 to 14, so just bits 15 down to 8 are written.
    for (int i = 0; i < 16 && size_t(i * stride) < bytes; ++i)
        f[size_t(i * stride)] = BYTE(0x80 | ((tag >> (15 - i)) & 1));
    return f;
}

// Only bytes 1, 3, 5 and 7 are set, which in YUY2 order are the chroma bytes of the first two
// pixel pairs; every other byte is 16.
std::vector<BYTE> UvFrame(BYTE p, BYTE q, BYTE r, BYTE s)
{
    std::vector<BYTE> f(64, 16);
    f[1] = p, f[3] = q, f[5] = r, f[7] = s;
    return f;
}

// Each row sets the camera's two tag modes and the pin's information word, picks an L8 or YUY2
// input type, and gives the expected ProcessSample result and illumination value.
struct TagCase {
    const char *name;
    int yTag, uvTag;
    uint16_t info;
    std::vector<BYTE> frame;
    bool l8;
    HRESULT result;
    int illumination; // -1: no metadata written
};

class IrHookTest : public ProcessorTest
{
  protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        IUnknown *none = nullptr;
        m_cam = std::make_unique<CZdsIRCam>(&none, &m_gone, nullptr);
        m_irPin = MakeOutPin<CIROutPin>(0u, m_dmft.Get(), nullptr, m_cam.get());
        m_inPin = new CInPin(nullptr, 0, m_dmft.Get());
    }
    void TearDown() override
    {
        // The pins are released before the camera, because the IR pin was built with the camera's
        // raw pointer.
        m_inPin.Reset();
        m_irPin.Reset();
        m_cam.reset();
        ProcessorTest::TearDown();
    }
    std::atomic<int32_t> m_gone{0};
    std::unique_ptr<CZdsIRCam> m_cam;
    ComPtr<CIROutPin> m_irPin;
    ComPtr<CInPin> m_inPin;
};

TEST_F(IrHookTest, TagsDecodeToLedStatesAndIllumination)
{
    const TagCase cases[] = {
        {"Y tag on", 1, 0, 0, TaggedFrame(0x8000, 2), false, S_OK, 1},
        {"Y tag drop", 1, 0, 0, TaggedFrame(0x7F00, 2), false, E_FAIL, -1},
        {"Y tag off", 1, 0, 0, TaggedFrame(0x1200, 2), false, S_OK, 0},
        {"Y tag on, L8 stride", 1, 0, 0, TaggedFrame(0x8000, 1), true, S_OK, 1},
        {"bit 13 reports on", 1, 0, 0x2000, TaggedFrame(0x2000, 2), false, S_OK, 1},
        {"bit 13 clear is off", 1, 0, 0x2000, TaggedFrame(0x8000, 2), false, S_OK, 0},
        {"15-byte frame", 1, 0, 0, TaggedFrame(0xFFFF, 2, 15), false, S_OK, 0},
        {"UV mode 2 all 128", 0, 2, 0, UvFrame(128, 128, 128, 128), false, S_OK, 1},
        {"UV mode 2 all 100", 0, 2, 0, UvFrame(100, 100, 100, 100), false, S_OK, 0},
        {"UV mode 2 p 150", 0, 2, 0, UvFrame(150, 128, 128, 128), false, S_OK, 0},
        {"UV mode 0 all 128", 0, 0, 0, UvFrame(128, 128, 128, 128), false, S_OK, 1},
        {"UV mode 0 q 127", 0, 0, 0, UvFrame(128, 127, 128, 128), false, S_OK, 0},
    };
    for (const TagCase &c : cases) {
        m_cam->m_yTagMode = c.yTag;
        m_cam->m_uvTagMode = c.uvTag;
        m_irPin->m_irInfo = c.info;
        // The input type is set again for every row so the pin reads this row's frame at its own
        // stride.
        m_inPin->SetMediaType(VideoType(c.l8 ? MFVideoFormat_L8 : MFVideoFormat_YUY2, 8, 4).Get());
        auto sample = FrameSample(c.frame, 0, false);
        // A fresh trace per row keeps an earlier row's LED line from satisfying this row's check.
        ScopedDmftTrace trace;
        EXPECT_EQ(m_irPin->ProcessSample(sample.Get(), m_inPin.Get()), c.result) << c.name;
        ComPtr<IMFAttributes> metadata;
        const bool has = SUCCEEDED(sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_IMFAttributes,
                                                      reinterpret_cast<void **>(metadata.GetAddressOf())));
        EXPECT_EQ(has, c.illumination >= 0) << c.name;
        if (has) {
            // 99 matches no expected value, so a flag that was never written cannot pass.
            UINT64 flag = 99;
            EXPECT_EQ(metadata->GetUINT64(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, &flag), S_OK) << c.name;
            EXPECT_EQ(flag, UINT64(c.illumination)) << c.name;
        }
        const char *line =
            c.result == E_FAIL ? "IR LED = drop" : (c.illumination == 1 ? "IR LED = on" : "IR LED = off");
        EXPECT_TRUE(HasLine(trace.Lines(), line)) << c.name;
    }
}

TEST_F(IrHookTest, ExistingMetadataGainsTheFlagAndUnreadableFramesAreLeft)
{
    m_cam->m_yTagMode = 1;
    auto sample = FrameSample(TaggedFrame(0x8000, 2), 0, false);
    ComPtr<IMFAttributes> store;
    MFCreateAttributes(store.GetAddressOf(), 1);
    // The store already holds an unrelated attribute, so the illumination flag has to be added to
    // the metadata the sample already carries, and is read back from this same store.
    store->SetUINT32(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, 5);
    sample->SetUnknown(MFSampleExtension_CaptureMetadata, store.Get());
    m_irPin->ProcessSample(sample.Get(), nullptr);
    UINT64 flag = 0;
    EXPECT_EQ(store->GetUINT64(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, &flag), S_OK);
    EXPECT_EQ(flag, 1u);

    // A sample with no buffer gives the hook nothing to read: it returns S_FALSE.
    ComPtr<IMFSample> empty;
    MFCreateSample(empty.GetAddressOf());
    EXPECT_EQ(m_irPin->ProcessSample(empty.Get(), nullptr), S_FALSE);
}

} // namespace
