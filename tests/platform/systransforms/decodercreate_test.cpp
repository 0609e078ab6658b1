// Decoder creation and sample-allocator set-up of the transform's utility unit.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <platform/d3d.h>
#include <platform/debugout.h>
#include <platform/mf.h>
#include <platform/systransforms.h>
#include <wmcodecdsp.h>

#include <support/core_trace.h>
#include <support/systf_frames.h>

#include "runtime/dmftutils.h"

using namespace systf_test;

namespace
{

// Builds a fake D3D11 device from the config and wraps it in a DXGI device manager; the token that
// MFCreateDXGIDeviceManager hands out must be passed back to ResetDevice, or the manager stays
// without a device. A failed step is only reported, so the caller can still receive a manager that
// has no device.
ComPtr<IMFDXGIDeviceManager> Manager(const platform::FakeD3D11DeviceConfig &config)
{
    ComPtr<ID3D11Device> device;
    EXPECT_EQ(platform::CreateFakeD3D11Device(config, device.GetAddressOf()), S_OK);
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    MFCreateDXGIDeviceManager(&token, manager.GetAddressOf());
    EXPECT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
    return manager;
}

// Restores the system transforms whatever a test registered.
class DecoderTable : public ::testing::Test
{
  protected:
    // Starts every test with an empty transform table, so a test sees only what it registers
    // itself.
    void SetUp() override { platform::ClearMfts(); }
    void TearDown() override
    {
        // Puts the full system set back after the table is emptied, so later suites still find the
        // usual decoders.
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
    }
};

// The software path enumerates the registered system transforms; the accepted MJPG input type
// shows that the decoder it returns really decodes MJPEG.
TEST_F(DecoderTable, SoftwareDecoderIsTheFirstMatch)
{
    platform::RegisterSystemTransforms();
    ComPtr<IMFTransform> decoder;
    ASSERT_EQ(CreateDecoderSW(decoder.GetAddressOf(), MFVideoFormat_MJPG), S_OK);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->SetInputType(0, VideoType(MFVideoFormat_MJPG, 64, 48).Get(), 0), S_OK);
    // The out pointer is set to 1 beforehand, so the check below proves that a failed lookup
    // writes nullptr rather than leaving the old value.
    IMFTransform *none = reinterpret_cast<IMFTransform *>(1);
    EXPECT_EQ(CreateDecoderSW(&none, MFVideoFormat_H264), MF_E_TOPO_CODEC_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CreateDecoderSW(nullptr, MFVideoFormat_MJPG), E_INVALIDARG);
}

// Both out values start as non-zero markers (pointer 1, flags 9), so each check shows what
// CreateDecoderHW actually wrote.
TEST_F(DecoderTable, HardwareDecoderComesFromTheManagersAdapter)
{
    auto in = VideoType(MFVideoFormat_MJPG, 64, 48);
    auto out = VideoType(MFVideoFormat_NV12, 64, 48);
    IMFTransform *decoder = reinterpret_cast<IMFTransform *>(1);
    UINT32 hw = 9;
    // No manager: success and no decoder, so the caller goes on to the software one.
    EXPECT_EQ(CreateDecoderHW(nullptr, in.Get(), out.Get(), &decoder, &hw), S_OK);
    EXPECT_EQ(decoder, nullptr);

    platform::FakeD3D11DeviceConfig config;
    // High part 3, low part 7; the hardware lookup matches registrations against this adapter
    // identity.
    config.adapterLuid = 0x0000000300000007ull;
    auto manager = Manager(config);
    // The table is still empty after SetUp, so a manager alone finds nothing; the result is
    // MF_E_NOT_FOUND and the out pointer is cleared.
    EXPECT_EQ(CreateDecoderHW(manager.Get(), in.Get(), out.Get(), &decoder, &hw), MF_E_NOT_FOUND);
    EXPECT_EQ(decoder, nullptr);

    // The first decoder of the adapter fails to activate: the second one is taken.
    platform::MftRegistration failing;
    // This entry matches the adapter, category, flags and both subtypes, so only its failing
    // create callback stops it from being chosen.
    failing.clsid = {0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
    failing.category = MFT_CATEGORY_VIDEO_DECODER;
    failing.flags = MFT_ENUM_FLAG_HARDWARE;
    failing.inputs = {{MFMediaType_Video, MFVideoFormat_MJPG}};
    failing.outputs = {{MFMediaType_Video, MFVideoFormat_NV12}};
    failing.adapterLuid = config.adapterLuid;
    failing.create = [](REFIID, void **) { return E_FAIL; };
    platform::RegisterMft(failing);
    // This decoder fits the formats but sits on a different adapter, so the lookup has to skip it.
    platform::RegisterHardwareMjpegDecoder(0x99); // another adapter
    platform::RegisterHardwareMjpegDecoder(config.adapterLuid);
    // Success here means the entry that failed to activate and the one for the other adapter were
    // both passed over in favour of the decoder registered for this adapter.
    ASSERT_EQ(CreateDecoderHW(manager.Get(), in.Get(), out.Get(), &decoder, &hw), S_OK);
    ASSERT_NE(decoder, nullptr);
    // The flags out parameter receives the enumeration flag of the decoder that was taken.
    EXPECT_EQ(hw, UINT32(MFT_ENUM_FLAG_HARDWARE));
    EXPECT_EQ(decoder->SetInputType(0, in.Get(), 0), S_OK);
    // The pointer is raw, so its reference has to be released by hand.
    decoder->Release();

    // An output subtype no decoder gives.
    EXPECT_EQ(CreateDecoderHW(manager.Get(), in.Get(), VideoType(MFVideoFormat_RGB24, 64, 48).Get(), &decoder, &hw),
              MF_E_NOT_FOUND);
    // A missing input type or a missing out pointer is refused before any enumeration takes place.
    EXPECT_EQ(CreateDecoderHW(manager.Get(), nullptr, out.Get(), &decoder, &hw), E_INVALIDARG);
    EXPECT_EQ(CreateDecoderHW(manager.Get(), in.Get(), out.Get(), nullptr, &hw), E_INVALIDARG);
}

// The 64-bit identity is split into halves: 0x0000000500000007 gives LowPart 7 and HighPart 5.
TEST(DecoderCreate, AdapterLuidAndFormatSupport)
{
    platform::FakeD3D11DeviceConfig config;
    config.adapterLuid = 0x0000000500000007ull;
    config.formatSupport[DXGI_FORMAT_NV12] = 0x4000;
    auto manager = Manager(config);
    LUID luid = {};
    ASSERT_EQ(GetAdapterLuid(manager.Get(), &luid), S_OK);
    EXPECT_EQ(luid.LowPart, 7u);
    EXPECT_EQ(luid.HighPart, 5);
    UINT32 bits = 0;
    ComPtr<ID3D11Device> device;
    // The support bits configured for NV12 come back unchanged, and the device is handed back
    // through the optional out pointer.
    EXPECT_EQ(GetDeviceFormatSupport(manager.Get(), MFVideoFormat_NV12, device.GetAddressOf(), &bits), S_OK);
    EXPECT_EQ(bits, 0x4000u);
    EXPECT_TRUE(device);
    // RGB24 has no matching DXGI format, which gives E_NOTIMPL instead of a device query; nullptr
    // for the device out is accepted.
    EXPECT_EQ(GetDeviceFormatSupport(manager.Get(), MFVideoFormat_RGB24, nullptr, &bits), E_NOTIMPL);
    EXPECT_EQ(GetDeviceFormatSupport(manager.Get(), MFVideoFormat_YUY2, nullptr, &bits), E_FAIL); // device refuses
    // Without a manager there is no device to ask.
    EXPECT_EQ(GetDeviceFormatSupport(nullptr, MFVideoFormat_NV12, nullptr, &bits), E_INVALIDARG);
}

// One allocator set-up case: the support bits given to both NV12 and YUY2, the pin, the subtype,
// whether the device allows extended NV12 shared textures, its feature level, and the bind flags
// expected as a result.
struct BindCase {
    const char *name;
    UINT support;
    bool preview;
    const GUID *subtype;
    BOOL extendedNv12;
    D3D_FEATURE_LEVEL level;
    UINT32 bindFlags;
};

class BindFlags : public ::testing::TestWithParam<BindCase>
{
};

// Only the bind flags vary from case to case; usage, the shared-without-mutex flag and the
// private-allocator flag have to be the same in every row.
TEST_P(BindFlags, FollowTheDevice)
{
    const BindCase &c = GetParam();
    platform::FakeD3D11DeviceConfig config;
    config.formatSupport[DXGI_FORMAT_NV12] = c.support;
    config.formatSupport[DXGI_FORMAT_YUY2] = c.support;
    config.extendedNv12SharedTexture = c.extendedNv12;
    config.featureLevel = c.level;
    auto manager = Manager(config);
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.GetAddressOf(), 4);
    ASSERT_EQ(SetAllocatorAttributes(attributes.Get(), c.preview ? PINNAME_VIDEO_PREVIEW : PINNAME_VIDEO_CAPTURE,
                                     *c.subtype, manager.Get()),
              S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_BINDFLAGS, 0xFFFF), c.bindFlags) << c.name;
    // The defaults passed here (9, 0, 0) differ from the expected values, so an attribute that was
    // never written fails the check.
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_USAGE, 9), 0u);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_ALLOCATOR_PRIVATE, 0), 1u);
}

// In this table 0x400 appears only for the capture pin with NV12, extended NV12 and the 0x40000000
// support bit set; a preview pin, YUY2 or no extended NV12 each drop it back to 0x28, and the rows
// with weaker support or an old device end at 0x20.
INSTANTIATE_TEST_SUITE_P(
    Table, BindFlags,
    ::testing::Values(
        BindCase{"record NV12 encoder", 0x40004000, false, &MFVideoFormat_NV12, TRUE, D3D_FEATURE_LEVEL_11_1, 0x428},
        BindCase{"preview never encoder", 0x40004000, true, &MFVideoFormat_NV12, TRUE, D3D_FEATURE_LEVEL_11_1, 0x28},
        BindCase{"no extended NV12", 0x40004000, false, &MFVideoFormat_NV12, FALSE, D3D_FEATURE_LEVEL_11_1, 0x28},
        BindCase{"YUY2 never encoder", 0x40004000, false, &MFVideoFormat_YUY2, TRUE, D3D_FEATURE_LEVEL_11_1, 0x28},
        BindCase{"encoder only", 0x40000000, false, &MFVideoFormat_NV12, TRUE, D3D_FEATURE_LEVEL_11_1, 0x408},
        BindCase{"nothing supported", 0, false, &MFVideoFormat_NV12, TRUE, D3D_FEATURE_LEVEL_11_0, 0x20},
        BindCase{"old device", 0x4000, false, &MFVideoFormat_NV12, FALSE, D3D_FEATURE_LEVEL_9_3, 0x20}));

// The device is set up to fail its feature query, and SetAllocatorAttributes must pass that exact
// failure code back to the caller.
TEST(DecoderCreate, FailedFeatureQueryIsReturned)
{
    platform::FakeD3D11DeviceConfig config;
    config.formatSupport[DXGI_FORMAT_NV12] = 0x40004000;
    config.featureQueryResult = E_INVALIDARG;
    auto manager = Manager(config);
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.GetAddressOf(), 4);
    EXPECT_EQ(SetAllocatorAttributes(attributes.Get(), PINNAME_VIDEO_CAPTURE, MFVideoFormat_NV12, manager.Get()),
              E_INVALIDARG);
}

class AllocatorSetUp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Collects every debug line into m_debug, so tests can search what was reported.
        platform::SetDebugOutputSink([this](const std::wstring &line) { m_debug += line; });
    }
    // Clearing the sink keeps the lambda, which captures this fixture, from being called after the
    // fixture is gone.
    void TearDown() override { platform::SetDebugOutputSink(nullptr); }
    // A fresh, unconfigured extended video sample allocator for each ConfigureAllocator call.
    ComPtr<IMFVideoSampleAllocatorEx> Allocator()
    {
        ComPtr<IMFVideoSampleAllocatorEx> allocator;
        EXPECT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx,
                                                 reinterpret_cast<void **>(allocator.GetAddressOf())),
                  S_OK);
        return allocator;
    }
    std::wstring m_debug;
};

// dx starts as true, so the check shows ConfigureAllocator clearing it when no manager is given;
// the sample must still hold a whole 64x48 NV12 frame, 64*48*3/2 = 4608 bytes.
TEST_F(AllocatorSetUp, SystemMemoryWithoutAManager)
{
    auto allocator = Allocator();
    bool dx = true;
    ASSERT_EQ(ConfigureAllocator(VideoType(MFVideoFormat_NV12, 64, 48).Get(), PINNAME_VIDEO_PREVIEW, nullptr, &dx,
                                 allocator.Get()),
              S_OK);
    EXPECT_FALSE(dx);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(allocator->AllocateSample(sample.GetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, buffer.GetAddressOf());
    DWORD max = 0;
    buffer->GetMaxLength(&max);
    EXPECT_GE(max, 64u * 48 * 3 / 2);
}

// NV12 support bits on the device are enough to choose the DirectX allocator.
TEST_F(AllocatorSetUp, DirectXWhenTheDeviceAllowsIt)
{
    platform::FakeD3D11DeviceConfig config;
    config.formatSupport[DXGI_FORMAT_NV12] = 0x4000;
    auto manager = Manager(config);
    auto allocator = Allocator();
    bool dx = false;
    ASSERT_EQ(ConfigureAllocator(VideoType(MFVideoFormat_NV12, 64, 48).Get(), PINNAME_VIDEO_PREVIEW, manager.Get(), &dx,
                                 allocator.Get()),
              S_OK);
    EXPECT_TRUE(dx);
    // RGB24 has no DXGI format: the allocator stays in system memory, which is no failure.
    auto other = Allocator();
    ASSERT_EQ(ConfigureAllocator(VideoType(MFVideoFormat_RGB24, 64, 48).Get(), PINNAME_VIDEO_PREVIEW, manager.Get(),
                                 &dx, other.Get()),
              S_OK);
    EXPECT_FALSE(dx);
}

// An audio type is refused, and the debug output carries the hex form of MF_E_INVALIDMEDIATYPE.
TEST_F(AllocatorSetUp, RefusedInputs)
{
    auto allocator = Allocator();
    bool dx = false;
    ComPtr<IMFMediaType> audio;
    MFCreateMediaType(audio.GetAddressOf());
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    EXPECT_EQ(ConfigureAllocator(audio.Get(), PINNAME_VIDEO_PREVIEW, nullptr, &dx, allocator.Get()),
              MF_E_INVALIDMEDIATYPE);
    EXPECT_NE(m_debug.find(L"C00D36B4"), std::wstring::npos); // reported with file and line
    // A missing allocator, and below an object of the wrong kind, are both reported as
    // E_INVALIDARG.
    EXPECT_EQ(
        ConfigureAllocator(VideoType(MFVideoFormat_NV12, 8, 8).Get(), PINNAME_VIDEO_PREVIEW, nullptr, &dx, nullptr),
        E_INVALIDARG);
    // An object that is no sample allocator.
    ComPtr<IMFAttributes> notAnAllocator;
    MFCreateAttributes(notAnAllocator.GetAddressOf(), 1);
    EXPECT_EQ(ConfigureAllocator(VideoType(MFVideoFormat_NV12, 8, 8).Get(), PINNAME_VIDEO_PREVIEW, nullptr, &dx,
                                 notAnAllocator.Get()),
              E_INVALIDARG);
}

} // namespace

namespace
{

// Provider id under which the records read below are filtered.
DEFINE_GUID(kDmftUtilsMessages, 0x2D91A9EB, 0x07CA, 0x3156, 0xA6, 0xEA, 0x7E, 0xB9, 0xA7, 0xFC, 0x95, 0x97);

// True when any line ends with tail and also carries the "[ConfigureAllocator@" tag, so the
// message is tied to that function. The size check comes first because a tail longer than the line
// would make the compare start position wrap around.
bool HasLineEnding(const std::vector<std::string> &lines, const std::string &tail)
{
    for (const auto &line : lines)
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
            line.find("[ConfigureAllocator@") != std::string::npos)
            return true;
    return false;
}

// Event 10 carries the decoder's name as one argument, whose byte count is that of the wide string
// including its terminator.
TEST_F(DecoderTable, TraceNamesTheDecoderTheAdapterAndTheAllocatorRoad)
{
    platform::RegisterSystemTransforms();
    ScopedDmftTrace trace;
    ComPtr<IMFTransform> decoder;
    ASSERT_EQ(CreateDecoderSW(decoder.GetAddressOf(), MFVideoFormat_MJPG), S_OK);
    auto named = trace.Records(kDmftUtilsMessages, 10);
    ASSERT_EQ(named.size(), 1u);
    ASSERT_EQ(named[0].args.size(), 1u);
    EXPECT_EQ(named[0].args[0].size(), sizeof(L"MJPEG Decoder MFT"));

    platform::FakeD3D11DeviceConfig config;
    config.adapterLuid = 0x0000000200000009ull;
    auto manager = Manager(config);
    platform::ClearMfts(); // the software decoders would match the enumeration too
    // A null flags out pointer is accepted by CreateDecoderHW.
    IMFTransform *none = nullptr;
    EXPECT_EQ(CreateDecoderHW(manager.Get(), VideoType(MFVideoFormat_MJPG, 8, 8).Get(),
                              VideoType(MFVideoFormat_NV12, 8, 8).Get(), &none, nullptr),
              MF_E_NOT_FOUND);
    // Event 11 records the adapter of the failed lookup as two 4-byte little-endian fields:
    // 0x0000000200000009 gives 2 and then 9.
    auto failed = trace.Records(kDmftUtilsMessages, 11);
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_EQ(failed[0].args.size(), 2u);
    EXPECT_EQ(failed[0].args[0], (std::vector<uint8_t>{2, 0, 0, 0})); // high part, then low part
    EXPECT_EQ(failed[0].args[1], (std::vector<uint8_t>{9, 0, 0, 0}));

    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, reinterpret_cast<void **>(allocator.GetAddressOf()));
    bool dx = true;
    // Clearing first leaves only the lines written by this ConfigureAllocator call.
    trace.Clear();
    ASSERT_EQ(ConfigureAllocator(VideoType(MFVideoFormat_RGB24, 8, 8).Get(), PINNAME_VIDEO_PREVIEW, manager.Get(), &dx,
                                 allocator.Get()),
              S_OK);
    // For RGB24 the DirectX attribute update fails, the private allocator is initialised anyway,
    // and the final line reports hr 0 with the DirectX flag off.
    auto lines = trace.Lines();
    EXPECT_TRUE(HasLineEnding(lines, "] Update DX Allocator Attributes Fail"));
    EXPECT_TRUE(HasLineEnding(lines, "] Initialize private allocator"));
    EXPECT_TRUE(HasLineEnding(lines, "] ConfigureAllocator hr=0, bDxAllocator:0"));
}

} // namespace
