/*
 * Checks how an output pin builds the media types it offers and the map from each offered type to
 * the device type that feeds it. MakePin plays the bridge: it adds each device type with an
 * identity row; the test then sets the transform's switches and calls BuildFormatMap, and Map
 * renders every offered type with its source through GetInputTypeForOutput. The table covers
 * removals by module or switch, YUY2, NV12 and RGB24 made from other types depending on the OS
 * build number, enlarged sizes, resolution-map pairs, IR types and ordering. Further tests check
 * lookup arguments, duplicate and removed rows, pair selection, bounds on device data, log lines
 * and the module list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <ksmedia.h>

#include "pins/formatmap.h"
#include "support/pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// An output pin that lets the test play the bridge's part and read the map.
class CFormatMapPin : public COutPin
{
  public:
    // Pin index 0 on the given transform.
    explicit CFormatMapPin(CZdDMFT *transform) : COutPin(0, transform, nullptr) {}
    // What the bridge does before BuildFormatMap: the device's types, each mapped to itself.
    void Bridge(const std::vector<ComPtr<IMFMediaType>> &types)
    {
        for (const auto &type : types) {
            // An ASSERT failure returns from Bridge only, leaving the remaining types unadded.
            ASSERT_EQ(AddMediaType(type.Get(), nullptr), S_OK);
            ASSERT_EQ(AddFormatMapEntry(type.Get(), type.Get()), S_OK);
        }
    }
    std::vector<ComPtr<IMFMediaType>> Offered() { return m_mediaTypes; }
    size_t Rows() const { return m_formatMap.size(); }
    // Intermediate type lists; the tests expect both empty after BuildFormatMap.
    size_t ScratchTypes() const { return m_rgbMediaTypes.size() + m_scaledMediaTypes.size(); }
};

struct Dev {
    GUID subtype;
    UINT32 width, height, fps;
};

std::string SubtypeName(IMFMediaType *type)
{
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    static const struct {
        GUID guid;
        const char *name;
    } kNames[] = {{MFVideoFormat_YUY2, "YUY2"},
                  {MFVideoFormat_MJPG, "MJPG"},
                  {MFVideoFormat_NV12, "NV12"},
                  {MFVideoFormat_RGB24, "RGB24"},
                  {MFVideoFormat_L8, "L8"}};
    for (const auto &n : kNames)
        if (n.guid == subtype) return n.name;
    return "?";
}

// "YUY2 640x480@30", with "/den" when the denominator is not 1.
std::string Describe(IMFMediaType *type)
{
    UINT32 w = 0, h = 0, num = 0, den = 0;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
    MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den);
    std::string text =
        SubtypeName(type) + " " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(num);
    // A denominator of 0 shows as "/0", as the frame-rate variant test relies on.
    if (den != 1) text += "/" + std::to_string(den);
    return text;
}

class FormatMapTest : public PinTest
{
  protected:
    ComPtr<CFormatMapPin> MakePin(const std::vector<Dev> &device)
    {
        auto pin = MakeOutPin<CFormatMapPin>(m_dmft.Get());
        // Video capture by default; the still-pin test sets another category afterwards.
        pin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
        std::vector<ComPtr<IMFMediaType>> types;
        for (const Dev &d : device)
            types.push_back(MakeVideoType(d.subtype, d.width, d.height, d.fps));
        pin->Bridge(types);
        return pin;
    }

    // Each offered type, followed by " <- source" when another type produces it.
    static std::vector<std::string> Map(CFormatMapPin *pin)
    {
        std::vector<std::string> out;
        for (const auto &type : pin->Offered()) {
            ComPtr<IMFMediaType> input;
            HRESULT hr = pin->GetInputTypeForOutput(type.Get(), input.GetAddressOf());
            std::string line = Describe(type.Get());
            // A miss of any kind shows as "none"; an identity row adds no suffix.
            if (hr != S_OK)
                line += " <- none";
            else if (input.Get() != type.Get())
                line += " <- " + Describe(input.Get());
            out.push_back(line);
        }
        return out;
    }

    static void SetYuy2RgbMap(DeviceConfig &c)
    {
        // The customer start-up's map: size set, frame-rate value not written.
        const UINT32 rows[8][3] = {{FMT_YUY2, 640, 480},  {FMT_YUY2, 640, 360},  {FMT_YUY2, 320, 240},
                                   {FMT_YUY2, 320, 180},  {FMT_RGB24, 640, 480}, {FMT_RGB24, 640, 360},
                                   {FMT_RGB24, 320, 240}, {FMT_RGB24, 320, 180}};
        // Four YUY2 rows, then four RGB24 rows; the fourth field, the rate, stays 0.
        c.ResolutionMap.Count = 8;
        for (int i = 0; i < 8; ++i)
            c.ResolutionMap.Entries[i] = {rows[i][0], rows[i][1], rows[i][2], 0};
    }
};

const GUID YUY2 = MFVideoFormat_YUY2, MJPG = MFVideoFormat_MJPG, NV12 = MFVideoFormat_NV12, L8 = MFVideoFormat_L8;

TEST_F(FormatMapTest, OfferedTypesAndTheirSources)
{
    struct Case {
        const char *name;
        std::vector<Dev> device;
        std::function<void(CZdDMFT &)> setup;
        std::vector<std::string> expected;
    };
    // Below build 25300 device YUY2 types are dropped and each MJPG size is decoded to YUY2; on
    // 26100 device YUY2 stays and only MJPG sizes without a YUY2 twin at the same size and rate
    // are decoded.
    const std::vector<Case> cases = {
        {"no switches",
         {{MJPG, 640, 480, 30}, {YUY2, 640, 480, 30}, {NV12, 424, 240, 30}},
         [](CZdDMFT &) {},
         {"MJPG 640x480@30", "YUY2 640x480@30", "NV12 424x240@30"}},
        {"424x240 module",
         {{MJPG, 424, 240, 30},
          {YUY2, 424, 240, 30},
          {NV12, 424, 240, 30},
          {MJPG, 640, 480, 30},
          {YUY2, 640, 480, 30},
          {NV12, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_dwVID = 0x04F2, t.m_dwPID = 0xB6CB; },
         {"MJPG 640x480@30", "YUY2 640x480@30", "NV12 640x480@30"}},
        {"424x240 switch",
         {{MJPG, 424, 240, 30}, {YUY2, 424, 240, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_bRemove424x240 = 1; },
         {"YUY2 640x480@30"}},
        {"5986:11A0 loses YUY2 1080p",
         {{MJPG, 1920, 1080, 30}, {YUY2, 1920, 1080, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_dwVID = 0x5986, t.m_dwPID = 0x11A0; },
         {"MJPG 1920x1080@30", "YUY2 640x480@30"}},
        {"5986:11A6 loses YUY2 1080p",
         {{YUY2, 1920, 1080, 30}, {YUY2, 1920, 1080, 15}},
         [](CZdDMFT &t) { t.m_dwVID = 0x5986, t.m_dwPID = 0x11A6; },
         {}},
        {"YUY2 from MJPG below build 25300",
         {{MJPG, 1280, 720, 30}, {MJPG, 640, 480, 30}, {YUY2, 640, 480, 30}, {YUY2, 320, 240, 30}},
         [](CZdDMFT &t) { t.m_deviceConfig.OutputYuvFromMjpg = 1, t.m_osBuildNumber = 22631; },
         {"YUY2 1280x720@30 <- MJPG 1280x720@30", "YUY2 640x480@30 <- MJPG 640x480@30"}},
        {"YUY2 from MJPG on build 26100",
         {{MJPG, 1280, 720, 30}, {MJPG, 640, 480, 30}, {YUY2, 640, 480, 30}, {YUY2, 320, 240, 30}},
         [](CZdDMFT &t) { t.m_deviceConfig.OutputYuvFromMjpg = 1, t.m_osBuildNumber = 26100; },
         {"YUY2 640x480@30", "YUY2 320x240@30", "YUY2 1280x720@30 <- MJPG 1280x720@30"}},
        {"YUY2 twin of another rate does not count",
         {{MJPG, 640, 480, 30}, {YUY2, 640, 480, 15}},
         [](CZdDMFT &t) { t.m_deviceConfig.OutputYuvFromMjpg = 1, t.m_osBuildNumber = 26100; },
         {"YUY2 640x480@15", "YUY2 640x480@30 <- MJPG 640x480@30"}},
        {"NV12 decoded from MJPG",
         {{MJPG, 1280, 720, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) {
             t.m_deviceConfig.OutputYuvFromMjpg = 1, t.m_deviceConfig.DecodeToNV12 = 1, t.m_osBuildNumber = 22631;
         },
         {"YUY2 640x480@30", "NV12 1280x720@30 <- MJPG 1280x720@30"}},
        {"NV12 offering",
         {{YUY2, 640, 480, 30}, {MJPG, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_deviceConfig.NV12Output = 1; },
         {"YUY2 640x480@30", "MJPG 640x480@30", "NV12 640x480@30 <- YUY2 640x480@30"}},
        {"NV12 offering ignored beside decoded YUY2",
         {{YUY2, 640, 480, 30}},
         [](CZdDMFT &t) {
             t.m_deviceConfig.NV12Output = 1, t.m_deviceConfig.OutputYuvFromMjpg = 1, t.m_osBuildNumber = 26100;
         },
         {"YUY2 640x480@30"}},
        {"RGB24 from YUY2 with 1080p expansion",
         {{YUY2, 1280, 720, 30}, {MJPG, 1280, 720, 30}},
         [](CZdDMFT &t) { t.m_deviceConfig.EnableRGB24Output = 1, t.m_deviceConfig.ExpandTo1080p = 1; },
         {"YUY2 1280x720@30", "MJPG 1280x720@30", "RGB24 1920x1080@30 <- YUY2 1280x720@30",
          "RGB24 1280x720@30 <- YUY2 1280x720@30", "YUY2 1920x1080@30 <- YUY2 1280x720@30",
          "MJPG 1920x1080@30 <- MJPG 1280x720@30"}},
        {"RGB24 beside decoded YUY2",
         {{MJPG, 640, 480, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) {
             t.m_deviceConfig.EnableRGB24Output = 1, t.m_deviceConfig.RGB24FromDecodedYuy2 = 1;
             t.m_deviceConfig.OutputYuvFromMjpg = 1, t.m_osBuildNumber = 26100;
         },
         {"YUY2 640x480@30", "RGB24 640x480@30 <- MJPG 640x480@30"}},
        {"RGB24 beside decoded YUY2 needs the RGB24 switch",
         {{MJPG, 640, 480, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_deviceConfig.RGB24FromDecodedYuy2 = 1; },
         {"MJPG 640x480@30", "YUY2 640x480@30"}},
        {"resolution map",
         {{YUY2, 640, 480, 30}, {YUY2, 1280, 720, 30}},
         [](CZdDMFT &t) { SetYuy2RgbMap(t.m_deviceConfig); },
         {"YUY2 640x480@30", "YUY2 1280x720@30", "YUY2 640x360@30 <- YUY2 640x480@30"}},
        {"resolution map with RGB24",
         {{YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { SetYuy2RgbMap(t.m_deviceConfig), t.m_deviceConfig.EnableRGB24Output = 1; },
         {"YUY2 640x480@30", "YUY2 640x360@30 <- YUY2 640x480@30", "RGB24 640x360@30 <- YUY2 640x480@30",
          "RGB24 640x480@30 <- YUY2 640x480@30"}},
        {"removed YUY2 sizes",
         {{YUY2, 1280, 720, 30}, {MJPG, 1280, 720, 30}, {YUY2, 424, 240, 30}},
         [](CZdDMFT &t) { t.m_bRemoveYuvFormats = 1; },
         {"MJPG 1280x720@30", "YUY2 2560x720@30 <- YUY2 1280x720@30", "MJPG 2560x720@30 <- MJPG 1280x720@30"}},
        {"IR types as YUY2",
         {{L8, 640, 360, 15}, {L8, 340, 340, 15}},
         [](CZdDMFT &t) { t.m_deviceConfig.IrMjpegPatch = 1; },
         {"YUY2 640x360@15 <- L8 640x360@15", "YUY2 340x340@15 <- L8 340x340@15"}},
        {"IR types without the patch", {{L8, 640, 360, 15}}, [](CZdDMFT &) {}, {"L8 640x360@15"}},
        {"MJPG decoded by the transform below build 25300",
         {{MJPG, 1280, 720, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_bMjpegFallbackDecode = 1, t.m_osBuildNumber = 22631; },
         {"MJPG 1280x720@30", "YUY2 1280x720@30 <- MJPG 1280x720@30"}},
        {"MJPG decoded by the transform on build 26100",
         {{MJPG, 1280, 720, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_bMjpegFallbackDecode = 1, t.m_osBuildNumber = 26100; },
         {"MJPG 1280x720@30", "YUY2 640x480@30", "YUY2 1280x720@30 <- MJPG 1280x720@30"}},
        {"12 MP and super resolution",
         {{YUY2, 1280, 720, 30}, {MJPG, 1920, 1080, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_deviceConfig.Offer12MP = 1, t.m_deviceConfig.SuperResolution = 1; },
         {"YUY2 1280x720@30", "MJPG 1920x1080@30", "YUY2 640x480@30", "YUY2 4000x3000@30 <- YUY2 1280x720@30",
          "YUY2 2560x1440@30 <- YUY2 1280x720@30", "MJPG 3840x2160@30 <- MJPG 1920x1080@30"}},
        {"YUY2 first",
         {{MJPG, 1280, 720, 30}, {YUY2, 1280, 720, 30}, {NV12, 640, 480, 30}, {YUY2, 640, 480, 30}},
         [](CZdDMFT &t) { t.m_deviceConfig.Yuy2First = 1; },
         {"YUY2 1280x720@30", "YUY2 640x480@30", "MJPG 1280x720@30", "NV12 640x480@30"}},
        {"empty device list, every switch",
         {},
         [](CZdDMFT &t) {
             DeviceConfig &c = t.m_deviceConfig;
             c.OutputYuvFromMjpg = c.EnableRGB24Output = c.NV12Output = c.IrMjpegPatch = c.ExpandTo1080p = 1;
             c.Offer12MP = c.SuperResolution = c.Yuy2First = 1;
             SetYuy2RgbMap(c);
             t.m_bRemoveYuvFormats = t.m_bMjpegFallbackDecode = 1;
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // m_dmft is shared by all cases, so each starts from the same switches and build 22631.
        m_dmft->m_deviceConfig = DeviceConfig{};
        m_dmft->m_dwVID = m_dmft->m_dwPID = 0;
        m_dmft->m_osBuildNumber = 22631;
        m_dmft->m_bRemove424x240 = m_dmft->m_bRemoveYuvFormats = m_dmft->m_bMjpegFallbackDecode = 0;
        c.setup(*m_dmft.Get());
        auto pin = MakePin(c.device);
        pin->BuildFormatMap();
        EXPECT_EQ(Map(pin.Get()), c.expected);
        EXPECT_EQ(pin->ScratchTypes(), 0u);
    }
}

TEST_F(FormatMapTest, StillPinOffersExactlyTheDeviceTypes)
{
    m_dmft->m_dwVID = 0x04F2, m_dmft->m_dwPID = 0xB6CB;
    m_dmft->m_deviceConfig.EnableRGB24Output = m_dmft->m_deviceConfig.NV12Output = 1;
    m_dmft->m_deviceConfig.OutputYuvFromMjpg = 1;
    SetYuy2RgbMap(m_dmft->m_deviceConfig);
    for (const GUID &category : {PINNAME_VIDEO_STILL, PINNAME_IMAGE}) {
        // The listed module's 424x240 type stays here, as does every other device type.
        auto pin = MakePin({{YUY2, 424, 240, 30}, {MJPG, 640, 480, 30}, {YUY2, 640, 480, 30}});
        pin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, category);
        pin->BuildFormatMap();
        EXPECT_EQ(Map(pin.Get()), (std::vector<std::string>{"YUY2 424x240@30", "MJPG 640x480@30", "YUY2 640x480@30"}));
        // Three identity rows and no added ones.
        EXPECT_EQ(pin->Rows(), 3u);
    }
}

// The device type grows to the sample size of the larger frame it feeds; the copy keeps the old one.
TEST_F(FormatMapTest, EnlargedTypesAndSampleSizes)
{
    m_dmft->m_deviceConfig.Offer12MP = 1;
    m_dmft->m_deviceConfig.ExpandTo1080p = 1;
    auto pin = MakePin({{YUY2, 1280, 720, 30}, {MJPG, 1280, 720, 30}});
    auto device = pin->Offered();
    device[0]->SetUINT32(MF_MT_SAMPLE_SIZE, 1280 * 720 * 2);
    device[1]->SetUINT32(MF_MT_SAMPLE_SIZE, 1000);
    pin->BuildFormatMap();
    auto offered = pin->Offered();
    ASSERT_EQ(offered.size(), 6u);
    auto sampleSize = [](IMFMediaType *t) { return MFGetAttributeUINT32(t, MF_MT_SAMPLE_SIZE, 0); };
    // The device YUY2 grows to the 4000x3000 frame it feeds: 4000 × 3000 × 2 = 24,000,000 bytes,
    // while the 4000x3000 copy keeps 1280 × 720 × 2 = 1,843,200.
    EXPECT_EQ(sampleSize(offered[0].Get()), 4000u * 3000 * 2);
    EXPECT_EQ(Describe(offered[3].Get()), "YUY2 4000x3000@30");
    EXPECT_EQ(sampleSize(offered[3].Get()), 1280u * 720 * 2);
    // A compressed type has no image size to take; it keeps its own.
    EXPECT_EQ(sampleSize(offered[1].Get()), 1000u);
}

TEST_F(FormatMapTest, LookupArgumentsAndMisses)
{
    auto pin = MakePin({{YUY2, 640, 480, 30}});
    pin->BuildFormatMap();
    ComPtr<IMFMediaType> input;
    auto type = MakeVideoType(YUY2, 640, 480);
    EXPECT_EQ(pin->GetInputTypeForOutput(nullptr, input.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(pin->GetInputTypeForOutput(type.Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(pin->AddFormatMapEntry(nullptr, type.Get()), E_INVALIDARG);
    EXPECT_EQ(pin->AddFormatMapEntry(type.Get(), nullptr), E_INVALIDARG);
    // Null arguments add no row.
    EXPECT_EQ(pin->Rows(), 1u);

    // An equal type made elsewhere finds the device type.
    ASSERT_EQ(pin->GetInputTypeForOutput(type.Get(), input.GetAddressOf()), S_OK);
    EXPECT_EQ(input.Get(), pin->Offered()[0].Get());

    // Another size, rate or user data: no row, the out pointer untouched.
    auto sentinel = reinterpret_cast<IMFMediaType *>(0x1234);
    for (auto other :
         {MakeVideoType(YUY2, 640, 360), MakeVideoType(YUY2, 640, 480, 15), MakeVideoType(NV12, 640, 480)}) {
        IMFMediaType *out = sentinel;
        EXPECT_EQ(pin->GetInputTypeForOutput(other.Get(), &out), S_FALSE);
        EXPECT_EQ(out, sentinel);
    }
    auto withUserData = MakeVideoType(YUY2, 640, 480);
    const UINT8 blob[2] = {1, 2};
    withUserData->SetBlob(MF_MT_USER_DATA, blob, 2);
    IMFMediaType *out = sentinel;
    EXPECT_EQ(pin->GetInputTypeForOutput(withUserData.Get(), &out), S_FALSE);
    EXPECT_EQ(out, sentinel);
}

// Equal output types: the first row wins.
TEST_F(FormatMapTest, DuplicateTypesFindTheFirstRow)
{
    auto pin = MakePin({{YUY2, 640, 480, 30}, {YUY2, 640, 480, 30}, {MJPG, 640, 480, 30}});
    auto device = pin->Offered();
    pin->BuildFormatMap();
    EXPECT_EQ(pin->Offered(), device);
    ComPtr<IMFMediaType> input;
    ASSERT_EQ(pin->GetInputTypeForOutput(device[1].Get(), input.GetAddressOf()), S_OK);
    // Both equal types stay offered, and asking with the second one returns the first.
    EXPECT_EQ(input.Get(), device[0].Get());
}

// Rows of removed types stay but lead nowhere: a decoded type that equals a removed device type
// still finds the MJPG type it is decoded from.
TEST_F(FormatMapTest, RemovedTypesKeepTheirRowsButMatchNothing)
{
    m_dmft->m_deviceConfig.OutputYuvFromMjpg = 1;
    m_dmft->m_osBuildNumber = 22631;
    auto pin = MakePin({{YUY2, 640, 480, 30}, {MJPG, 640, 480, 30}});
    auto device = pin->Offered();
    pin->BuildFormatMap();
    auto offered = pin->Offered();
    ASSERT_EQ(offered.size(), 1u);
    // Two identity rows and the decoded YUY2 row, although only the decoded type is offered.
    EXPECT_EQ(pin->Rows(), 3u);
    for (IMFMediaType *asked : {offered[0].Get(), device[0].Get()}) {
        ComPtr<IMFMediaType> input;
        ASSERT_EQ(pin->GetInputTypeForOutput(asked, input.GetAddressOf()), S_OK);
        EXPECT_EQ(input.Get(), device[1].Get());
    }
    ComPtr<IMFMediaType> input;
    // The MJPG type is no longer offered, so its row matches nothing.
    EXPECT_EQ(pin->GetInputTypeForOutput(device[1].Get(), input.GetAddressOf()), S_FALSE);
}

TEST_F(FormatMapTest, FrameRateVariantFromTheResolutionMap)
{
    // A pair that keeps 640x480 and changes the rate value to 15.
    auto &map = m_dmft->m_deviceConfig.ResolutionMap;
    map.Count = 2;
    map.Entries[0] = {FMT_YUY2, 640, 480, 30};
    map.Entries[1] = {FMT_YUY2, 640, 480, 15};
    auto pin = MakePin({{YUY2, 640, 480, 30}, {YUY2, 1280, 720, 30}});
    auto device = pin->Offered();
    // A type without a denominator gets variants per second.
    MFSetAttributeRatio(device[0].Get(), MF_MT_FRAME_RATE, 30, 0);
    pin->BuildFormatMap();
    // The size variant of a same-size pair is a copy of the device type, found by the identity row.
    EXPECT_EQ(Map(pin.Get()),
              (std::vector<std::string>{"YUY2 640x480@30/0", "YUY2 1280x720@30", "YUY2 640x480@15 <- YUY2 640x480@30/0",
                                        "YUY2 640x480@30/0 <- YUY2 640x480@30/0"}));
}

TEST_F(FormatMapTest, SelectResolutionPairs)
{
    ResolutionMapEntry entries[34];
    for (UINT32 i = 0; i < 34; ++i)
        entries[i] = {FMT_YUY2, 100 + i, 100, 0}; // every pair differs in width
    // Pair 1, entries 2 and 3, belongs to RGB24.
    entries[2].VideoFormatCode = FMT_RGB24;       // pair 1 is of another format
    // Pair 2, entries 4 and 5, now maps a width to the same width.
    entries[5].Width = entries[4].Width;          // pair 2 changes nothing
    struct Case {
        uint32_t count;
        VideoFormatCode code;
        uint32_t expected;
        UINT32 firstSourceWidth;
    } cases[] = {
        {0, FMT_YUY2, 0, 0},    {1, FMT_YUY2, 0, 0},   {2, FMT_YUY2, 2, 100},
        {3, FMT_YUY2, 2, 100},  {6, FMT_YUY2, 2, 100}, {8, FMT_YUY2, 4, 100},
        {4, FMT_RGB24, 2, 102}, {6, FMT_MJPG, 0, 0},   {34, FMT_YUY2, 30, 100}, // 15 pairs at most
    };
    // Entries are read as consecutive pairs: count 3 ignores the odd entry, count 6 keeps only
    // pair 0, count 8 adds pair 3, and 34 entries make 17 pairs of which 15 qualify, giving 30.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        ResolutionMapEntry out[kMaxResolutionPairEntries] = {};
        EXPECT_EQ(SelectResolutionPairs(entries, c.count, out, c.code), c.expected);
        if (c.expected) {
            EXPECT_EQ(out[0].Width, c.firstSourceWidth);
        }
    }
    ResolutionMapEntry out[kMaxResolutionPairEntries];
    // A null list on either side gives 0 pairs.
    EXPECT_EQ(SelectResolutionPairs(nullptr, 4, out, FMT_YUY2), 0u);
    EXPECT_EQ(SelectResolutionPairs(entries, 4, nullptr, FMT_YUY2), 0u);
}

// Device data that claims more than there is: a map count past its entries, more sizes to
// remove than the record's first 30, a type without a frame size.
TEST_F(FormatMapTest, BoundsOfDeviceData)
{
    SetYuy2RgbMap(m_dmft->m_deviceConfig);
    // The count claims far more entries than the map holds.
    m_dmft->m_deviceConfig.ResolutionMap.Count = 0xFFFFFFFF;
    m_dmft->m_bRemoveYuvFormats = 1;
    std::vector<Dev> device;
    for (UINT32 i = 0; i < 40; ++i)
        device.push_back({YUY2, 64 + 16 * i, 48 + 2 * i, 30});
    device.push_back({YUY2, 640, 480, 30});
    auto pin = MakePin(device);
    pin->BuildFormatMap();
    auto offered = pin->Offered();
    // Every device YUY2 size went; the map's 640x360 and the wide variants stay.
    ASSERT_EQ(offered.size(), 42u);
    EXPECT_EQ(Describe(offered[0].Get()), "YUY2 640x360@30");
    for (UINT32 i = 0; i < 40; ++i)
        EXPECT_EQ(Describe(offered[i + 1].Get()),
                  "YUY2 " + std::to_string(2 * (64 + 16 * i)) + "x" + std::to_string(48 + 2 * i) + "@30");
    EXPECT_EQ(Describe(offered[41].Get()), "YUY2 1280x480@30");

    // No frame size: no representation for a direct type.
    m_dmft->m_bRemoveYuvFormats = 0;
    m_dmft->m_deviceConfig.NV12Output = 1;
    auto bare = MakeOutPin<CFormatMapPin>(m_dmft.Get());
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, YUY2);
    bare->Bridge({type});
    ScopedDmftTrace trace;
    // The type has no frame size, so no NV12 type is derived from it and the pin keeps its single
    // type and row.
    bare->BuildFormatMap();
    EXPECT_TRUE(HasLine(trace.Lines(), "<DMFT> pmt is NULL"));
    EXPECT_EQ(bare->Offered().size(), 1u);
    EXPECT_EQ(bare->Rows(), 1u);
}

TEST_F(FormatMapTest, LogLines)
{
    m_dmft->m_deviceConfig.OutputYuvFromMjpg = 1;
    m_dmft->m_osBuildNumber = 26100;
    m_dmft->m_bRemoveYuvFormats = 1;
    auto pin = MakePin({{MJPG, 1280, 720, 30}, {NV12, 640, 480, 30}, {YUY2, 1280, 720, 10}});
    ScopedDmftTrace trace;
    pin->BuildFormatMap();
    auto lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, "<DMFT> Save Remove YUV format, width = 1280, height = 720!!"));
    EXPECT_TRUE(HasLine(lines, "<DMFT> Save Remove YUV format, width = 640, height = 480!!"));
    EXPECT_TRUE(HasLine(lines, "<DMFT> pos is 2 "));
    EXPECT_TRUE(HasLine(lines, "<DMFT formattype is 0 1 "));
    EXPECT_TRUE(HasLine(lines, "<DMFT>Remove YUV format, width = 640, height = 480!!"));
    EXPECT_TRUE(HasLine(
        lines, "<DMFT> MergeFormatMap width is 640 ,Height is 480 format is : 0x107 frameMin is 1 frameMax is 30 "));
    // Six MergeFormatMap lines exactly.
    EXPECT_EQ(CountLines(lines, "<DMFT> MergeFormatMap width is"), 6u);
}

TEST_F(FormatMapTest, ModulesThatLose424x240)
{
    struct Case {
        USHORT vid, pid;
        bool listed;
    } cases[] = {{0x04F2, 0xB6CB, true},  {0x04F2, 0xB8E9, true},  {0x13D3, 0x5293, true},  {0x13D3, 0x54EF, true},
                 {0x174F, 0x11A9, true},  {0x174F, 0x2477, true},  {0x30C9, 0x0030, true},  {0x30C9, 0x014C, true},
                 {0x5986, 0x1176, true},  {0x5986, 0x214D, true},  {0x04F2, 0xB604, false}, {0x5986, 0x11A0, false},
                 {0x30C9, 0x00F8, false}, {0x0000, 0x0000, false}, {0xB6CB, 0x04F2, false}};
    // Order matters: the listed pair with VID and PID swapped is not listed, nor is 0000:0000.
    for (const Case &c : cases)
        EXPECT_EQ(IsRemove424x240Module(c.vid, c.pid), c.listed) << std::hex << c.vid << ":" << c.pid;
}

} // namespace
