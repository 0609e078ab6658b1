/*
 * Checks the name tables and text helpers from dmftutils. GUIDs map to names in a narrow table and
 * a wide table. KS property flags and ids map to names per property set. Attribute values are
 * turned into text by their declared type. The tests after the second namespace capture trace
 * output with ScopedDmftTrace. They check what CMediaTypeFormatter and LogMftMessageName write,
 * and in what order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <wrl/client.h>

#include "runtime/dmftutils.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Parses a braced GUID string with CLSIDFromString. A parse failure is a non-fatal test failure,
// and the zero-initialised GUID is returned, so a later lookup sees GUID_NULL rather than an
// uninitialised value.
GUID FromText(const wchar_t *text)
{
    GUID g{};
    EXPECT_EQ(CLSIDFromString(text, &g), S_OK);
    return g;
}

// When two entries share one GUID value, the lookup answers with the first entry. The narrow
// lookup returns nullptr for an entry that is present only in the wide table.
TEST(GuidNames, SharedValuesAnswerWithTheFirstEntry)
{
    EXPECT_STREQ(GetGuidName(FromText(L"{00000050-0000-0010-8000-00AA00389B71}")), "MFVideoFormat_D16");
    EXPECT_STREQ(GetGuidNameW(FromText(L"{FB6C4281-0353-11D1-905F-0000C0CC16BA}")), L"PIN_CATEGORY_CAPTURE");
    EXPECT_STREQ(GetGuidNameW(FromText(L"{FB6C4282-0353-11D1-905F-0000C0CC16BA}")), L"PIN_CATEGORY_PREVIEW");
    EXPECT_EQ(GetGuidName(FromText(L"{FB6C4281-0353-11D1-905F-0000C0CC16BA}")), nullptr); // wide-only entry
    EXPECT_STREQ(GetGuidNameW(IID_IMFTransform), L"__uuidof(IMFTransform)");
    EXPECT_STREQ(GetGuidName(MF_MT_FRAME_SIZE), "MF_MT_FRAME_SIZE");
    // An unknown GUID gets different answers from the two lookups: nullptr from the narrow one and
    // an empty string from the wide one. GuidToString then gives the braced, upper-case form,
    // which the callers use as the fallback.
    const GUID unknown = FromText(L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(GetGuidName(unknown), nullptr);
    EXPECT_STREQ(GetGuidNameW(unknown), L"");
    EXPECT_EQ(GuidToString(unknown), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(GetDmftClsidString(), L"{9DF42396-2789-44F7-803B-10299788AF04}");
}

TEST(GuidNames, PropertyFlagsAndIds)
{
    // 0 answers with "Unknow_Flags", spelled as in the table.
    EXPECT_STREQ(GetKsPropertyFlagName(0x3), L"KSPROPERTY_TYPE_GET");
    EXPECT_STREQ(GetKsPropertyFlagName(0x10000100), L"KSPROPERTY_TYPE_SETSUPPORT");
    EXPECT_STREQ(GetKsPropertyFlagName(0x10000), L"KSPROPERTY_TYPE_DEFAULTVALUES");
    EXPECT_STREQ(GetKsPropertyFlagName(0), L"Unknow_Flags");
    const GUID camera = FromText(L"{C6E13370-30AC-11D0-A18C-00A0C9118956}");
    const GUID procamp = FromText(L"{C6E13360-30AC-11D0-A18C-00A0C9118956}");
    const GUID extended = FromText(L"{1CB79112-C0D2-4213-9CA6-CD4FDB927972}");
    const GUID extendedEvents = FromText(L"{571C92C9-13A2-47E3-A649-D2A778166384}");
    const GUID videoControl = FromText(L"{6A2E0670-28E4-11D0-A18C-00A0C9118956}");
    // The ids are looked up within their property set. In the camera set 19 is the last named id
    // and 20 is not named; in procamp the same holds for 13 and 14. The test expects an empty
    // string for id 40 of the extended set but "Unk_Prop_Id" for 47.
    EXPECT_STREQ(GetKsPropertyIdName(camera, 19), L"KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY");
    EXPECT_STREQ(GetKsPropertyIdName(camera, 20), L"Unk_Prop_Id");
    EXPECT_STREQ(GetKsPropertyIdName(procamp, 13), L"KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY");
    EXPECT_STREQ(GetKsPropertyIdName(procamp, 14), L"Unk_Prop_Id");
    EXPECT_STREQ(GetKsPropertyIdName(extended, 35), L"KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE");
    EXPECT_STREQ(GetKsPropertyIdName(extendedEvents, 22), L"KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL");
    EXPECT_STREQ(GetKsPropertyIdName(extended, 40), L"");
    EXPECT_STREQ(GetKsPropertyIdName(extended, 47), L"Unk_Prop_Id");
    EXPECT_STREQ(GetKsPropertyIdName(videoControl, 0), L"");
}

// AttributeValueToString formats by the attribute type it is passed, not by the variant's vt. A
// mismatch between the two gives an empty string.
TEST(AttributeText, ValuesByType)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    // The packed value is 1280 * 2^32 + 720 = 5497558139600. The text prints this number, then its
    // high and low 32-bit halves.
    v.uhVal.QuadPart = Pack2UINT32AsUINT64(1280, 720);
    EXPECT_EQ(AttributeValueToString(MF_ATTRIBUTE_UINT64, v), "5497558139600  (high: 1280 low: 720)");
    EXPECT_EQ(AttributeValueToString(MF_ATTRIBUTE_UINT32, v), ""); // variant of another type
    v.vt = VT_R8;
    v.dblVal = 1.5;
    EXPECT_EQ(AttributeValueToString(MF_ATTRIBUTE_DOUBLE, v), "1.5000");
    GUID g = MFVideoFormat_NV12;
    v.vt = VT_CLSID;
    v.puuid = &g;
    EXPECT_EQ(AttributeValueToString(MF_ATTRIBUTE_GUID, v), "MFVideoFormat_NV12");
    g = FromText(L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // The GUID is read through puuid, so changing g changes what is printed. An unnamed GUID falls
    // back to its braced form.
    EXPECT_EQ(AttributeValueToString(MF_ATTRIBUTE_GUID, v), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    v.vt = VT_LPWSTR;
    std::wstring longText(400, L'x');
    v.pwszVal = longText.data();
    // A 400-character string comes back cut to 255 characters.
    EXPECT_EQ(AttributeValueToString(MF_ATTRIBUTE_STRING, v), std::string(255, 'x'));
    v.vt = VT_UNKNOWN;
    v.punkVal = nullptr;
    EXPECT_EQ(AttributeValueToString(MF_ATTRIBUTE_IUNKNOWN, v), "");
}

// FormatAll lists every attribute as "name=value", joined by " : ".
TEST(MediaTypeFormatter, AllBriefAndOnce)
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    t->SetUINT32(MF_MT_SAMPLE_SIZE, 1382400);
    CMediaTypeFormatter all(t.Get());
    const char *text = all.FormatAll();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "MF_MT_SUBTYPE=MFVideoFormat_NV12 : MF_MT_FRAME_SIZE=5497558139600  (high: 1280 low: 720) : "
                       "MF_MT_SAMPLE_SIZE=1382400");
    t->SetUINT32(MF_MT_INTERLACE_MODE, 2);
    // The text is built on the first call and then cached. Later calls return the same pointer
    // even after the media type has changed, and FormatBrief returns that same buffer too.
    EXPECT_EQ(all.FormatAll(), text); // made once
    EXPECT_EQ(all.FormatBrief(), text);

    // The brief list stops at the first absent attribute (here the frame rate).
    CMediaTypeFormatter brief(t.Get());
    EXPECT_STREQ(brief.FormatBrief(), "MF_MT_SUBTYPE=MFVideoFormat_NV12 : MF_MT_FRAME_SIZE=5497558139600  (high: 1280 "
                                      "low: 720) : MF_MT_SAMPLE_SIZE=1382400");
    MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, 30, 1);
    t->SetUINT32(MF_MT_DEFAULT_STRIDE, 1280);
    CMediaTypeFormatter five(t.Get());
    std::string fiveText = five.FormatBrief();
    // With frame rate and stride present, all five brief attributes are printed.
    // MF_XVP_DISABLE_FRC is not in the text yet.
    EXPECT_NE(fiveText.find("MF_MT_DEFAULT_STRIDE=1280"), std::string::npos);
    EXPECT_EQ(fiveText.find("DISABLE_FRC"), std::string::npos);
    t->SetUINT32(MF_XVP_DISABLE_FRC, 1);
    CMediaTypeFormatter six(t.Get());
    // Once the sixth attribute is set it appears in braced GUID form, with the value 1.
    EXPECT_NE(std::string(six.FormatBrief()).find(" : {2C0AFA19-7A97-4D5A-9EE8-16D4FC518D8C}=1"), std::string::npos);

    CMediaTypeFormatter none(nullptr);
    // A null media type gives nullptr, not an empty string.
    EXPECT_EQ(none.FormatAll(), nullptr);
}

} // namespace

#include "support/core_trace.h"

namespace
{

TEST(MediaTypeFormatter, LogsCountThenThreeLinesPerAttribute)
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetUINT32(MF_MT_SAMPLE_SIZE, 42);
    t->SetDouble(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND, 0.5);
    ScopedDmftTrace trace;
    CMediaTypeFormatter formatter(t.Get());
    ASSERT_NE(formatter.FormatAll(), nullptr);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "<DMFT> count=3");
    EXPECT_EQ(lines[1], "<DMFT> MF_MT_MAJOR_TYPE");
    EXPECT_EQ(lines[2], "=");
    EXPECT_EQ(lines[3], "MFMediaType_Video");
    EXPECT_EQ(lines[9], "0.5000");
}

// Five brief attributes are present, so reading the sixth fails. That failure is logged once with
// its HRESULT, and the text still holds exactly five '=' signs.
TEST(MediaTypeFormatter, BriefReportsTheMissingSixthAttributeOnce)
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, 640, 480);
    t->SetUINT32(MF_MT_SAMPLE_SIZE, 614400);
    MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, 30, 1);
    t->SetUINT32(MF_MT_DEFAULT_STRIDE, 1280);
    ScopedDmftTrace trace;
    CMediaTypeFormatter formatter(t.Get());
    std::string text = formatter.FormatBrief();
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("failed error hr = 0xC00D36E6"), std::string::npos) << lines[0];
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 5);
}

// END_STREAMING writes nothing. BEGIN_STREAMING and COMMAND_MARKER each write one line, prefixed
// by "<DMFT>" and two spaces.
TEST(MftMessageNames, OnlyTheListedMessagesLog)
{
    ScopedDmftTrace trace;
    LogMftMessageName(MFT_MESSAGE_NOTIFY_END_STREAMING);
    EXPECT_TRUE(trace.Lines().empty());
    LogMftMessageName(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    LogMftMessageName(MFT_MESSAGE_COMMAND_MARKER);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<DMFT>  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING");
    EXPECT_EQ(lines[1], "<DMFT>  MFT_MESSAGE_COMMAND_MARKER");
}

} // namespace
