/*
 * Exercises ExtUnitBase against a simulated camera reached through IKsControl. Binding searches
 * topology nodes with SETSUPPORT requests for the unit's GUID, reads the unit descriptor and walks
 * its control bitmap to learn each selector's length. Bind builds a SimCamera from a SimProfile
 * and constructs a unit on it, passing the address of the interface pointer, the HRESULT the
 * constructor fills and the removal flag that later calls read. Each test changes the profile
 * before binding, then calls the value, buffer, chunked and range methods and inspects the
 * camera's recorded requests to see what reached the driver.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "device/extunit.h"
#include "support/sim_fixture.h"

using Microsoft::WRL::ComPtr;
using sim::SimCamera;
using sim::SimProfile;

namespace
{

// Keeps a bound unit together with the objects it was given, on the heap, so gone, which the unit
// reads on later calls, keeps a fixed address.
struct Bound {
    // Declared before unit, and members are destroyed in reverse order, so the unit is destroyed
    // before the camera it talks to.
    ComPtr<SimCamera> camera;
    std::atomic<int32_t> gone{0};
    std::unique_ptr<ExtUnitBase> unit;
    // E_UNEXPECTED until the constructor writes a result, so a later check for S_OK also proves
    // that a result was written.
    HRESULT hr = E_UNEXPECTED;
};

std::unique_ptr<Bound> Bind(SimProfile profile, const GUID &guid)
{
    auto b = std::make_unique<Bound>();
    b->camera = SimCamera::Create(std::move(profile));
    // The cast takes the camera's IUnknown through its IKsControl base. The unit gets the address
    // of this pointer variable; BindsThroughTheOwnersSmartPointer shows it also takes a ComPtr's
    // address.
    IUnknown *source = static_cast<IKsControl *>(b->camera.Get());
    b->unit = std::make_unique<ExtUnitBase>(&source, guid, &b->hr, &b->gone);
    return b;
}

// A descriptor for unit `guid` with the given counts and bitmap bytes.
std::vector<uint8_t> Descriptor(const GUID &guid, uint8_t numControls, std::vector<uint8_t> sources,
                                std::vector<uint8_t> bitmap)
{
    // Layout: 16 GUID bytes, the announced control count, bNrInPins, one byte per source id, the
    // bitmap size and the bitmap. For example, Descriptor(g, 2, {1}, {0x41, 0x04, 0, 0}) is 16 + 1
    // + 1 + 1 + 1 + 4 = 24 bytes.
    std::vector<uint8_t> d(16);
    std::memcpy(d.data(), &guid, 16);
    d.push_back(numControls);
    d.push_back(uint8_t(sources.size()));
    d.insert(d.end(), sources.begin(), sources.end());
    // The bitmap size byte is the control size the unit checks, so an empty bitmap gives a control
    // size of zero.
    d.push_back(uint8_t(bitmap.size()));
    d.insert(d.end(), bitmap.begin(), bitmap.end());
    return d;
}

} // namespace

TEST(ExtUnit, BindsOnFirstNodeAnsweringSetSupportAndAsksNoFurther)
{
    auto b = Bind(SimProfile::RgbCamera(), XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    // The RgbCamera profile answers on node 3, and the search stops there: no SETSUPPORT request
    // goes to node 4 or beyond.
    EXPECT_EQ(b->unit->NodeId(), 3);
    EXPECT_TRUE(b->unit->IsPresent());
    std::vector<ULONG> searched;
    for (auto &r : b->camera->Requests())
        if (r.flags == (KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_SETSUPPORT)) searched.push_back(r.node);
    EXPECT_EQ(searched, (std::vector<ULONG>{0, 1, 2, 3}));
    ULONG length = 0;
    EXPECT_EQ(b->unit->GetControlLength(ZDR_EXT_ROI_CTL, &length), S_OK);
    EXPECT_EQ(length, 10u);
    // S_FALSE, not an error, marks a selector the bitmap walk did not find.
    EXPECT_EQ(b->unit->GetControlLength(ZDR_EXT_AWB_LOCK_CTL, &length), S_FALSE);
    EXPECT_EQ(b->unit->MaxSelector(), 28);
}

TEST(ExtUnit, PositiveSuccessOnNodeSearchIsNotTaken)
{
    SimProfile p = SimProfile::RgbCamera();
    // Only S_OK from the support query counts as a match. A positive code such as S_FALSE leaves
    // every node unmatched, so binding fails with E_FAIL and no control is known.
    p.Unit(sim::kExtendedUnit)->setSupportAnswer = S_FALSE;
    auto b = Bind(p, XU_GUID_EXTENDED);
    EXPECT_EQ(b->hr, E_FAIL);
    ULONG length = 0;
    EXPECT_EQ(b->unit->GetControlLength(ZDR_EXT_ROI_CTL, &length), S_FALSE);
}

TEST(ExtUnit, MissingUnitAndMissingInterfaceFail)
{
    auto b = Bind(SimProfile::WithoutVendorUnit(), XU_GUID_VENDOR_CMD);
    EXPECT_EQ(b->hr, E_FAIL);
    EXPECT_FALSE(b->unit->IsPresent());

    // With a null interface pointer, binding fails and later calls return E_FAIL.
    IUnknown *none = nullptr;
    HRESULT hr = S_OK;
    std::atomic<int32_t> gone{0};
    ExtUnitBase unit(&none, XU_GUID_EXTENDED, &hr, &gone);
    EXPECT_TRUE(FAILED(hr));
    LONGLONG v = 0;
    EXPECT_EQ(unit.GetValue(ZDR_EXT_ROI_CTL, &v), E_FAIL);
}

TEST(ExtUnit, WalkStopsAfterTheAnnouncedNumberOfControls)
{
    SimProfile p = SimProfile::RgbCamera();
    sim::SimXu &u = *p.Unit(sim::kExtendedUnit);
    // bits 0, 6 and 10 set, two controls announced: selector 11 is never asked for.
    u.controls[1] = u.controls[4];
    u.controls[11] = u.controls[4];
    // 0x41 sets bits 0 and 6 and 0x04 sets bit 10. Each selector is its bit index plus one, giving
    // 1, 7 and 11, which is why controls 1 and 11 are copied from control 4 above.
    u.rawDescriptor = Descriptor(XU_GUID_EXTENDED, 2, {1}, {0x41, 0x04, 0, 0});
    auto b = Bind(p, XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    ULONG length = 0;
    EXPECT_EQ(b->unit->GetControlLength(1, &length), S_OK);
    EXPECT_EQ(b->unit->GetControlLength(7, &length), S_OK);
    EXPECT_EQ(b->unit->GetControlLength(11, &length), S_FALSE);
    EXPECT_TRUE(SimRequestsOn(*b->camera.Get(), XU_GUID_EXTENDED, 11).empty());
    // MaxSelector reports the highest selector found, 7, not the highest bit set.
    EXPECT_EQ(b->unit->MaxSelector(), 7);
}

TEST(ExtUnit, MoreAnnouncedThanPresentWalksAllBitsAndZeroBindsEmpty)
{
    SimProfile p = SimProfile::RgbCamera();
    sim::SimXu &u = *p.Unit(sim::kExtendedUnit);
    // 0x08 is bit 3 and 0x80 in the fourth byte is bit 31, which are selectors 4 and 32. Only two
    // bits are set against 30 announced, so the walk covers all 32 bits and finds both.
    u.rawDescriptor = Descriptor(XU_GUID_EXTENDED, 30, {1}, {0x08, 0, 0, 0x80});
    u.controls[32] = u.controls[4];
    auto b = Bind(p, XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    ULONG length = 0;
    EXPECT_EQ(b->unit->GetControlLength(4, &length), S_OK);
    EXPECT_EQ(b->unit->GetControlLength(32, &length), S_OK);

    // A count of zero binds with S_OK but finds no control even with every bit set, so every
    // selector from 0 to 33 answers S_FALSE.
    u.rawDescriptor = Descriptor(XU_GUID_EXTENDED, 0, {1}, {0xFF, 0xFF, 0xFF, 0xFF});
    auto empty = Bind(p, XU_GUID_EXTENDED);
    ASSERT_EQ(empty->hr, S_OK);
    for (ULONG s = 0; s <= 33; ++s)
        EXPECT_EQ(empty->unit->GetControlLength(s, &length), S_FALSE) << s;
    LONGLONG v = 0;
    // A selector the walk did not find is refused with ERROR_NOT_FOUND.
    EXPECT_EQ(empty->unit->GetValue(ZDR_EXT_AE_LOCK_CTL, &v), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST(ExtUnit, MalformedDescriptorsAreRefused)
{
    const GUID g = XU_GUID_EXTENDED;
    // The fixed part is 16 + 3 = 19 bytes, so 18 bytes is too short. Setting byte 17, bNrInPins,
    // to 40 claims source ids past the end. The last case has 16 + 2 + 50 + 1 + 1 = 70 bytes, more
    // than the 64 bytes binding reads.
    struct Case {
        const char *what;
        std::vector<uint8_t> descriptor;
    } cases[] = {
        {"shorter than the fixed part", std::vector<uint8_t>(18, 0)},
        {"source ids run past the reply",
         [&] {
             auto d = Descriptor(g, 1, {}, {});
             d[17] = 40; // bNrInPins
             return d;
         }()},
        {"control size zero", Descriptor(g, 1, {1}, {})},
        {"control size above four", Descriptor(g, 1, {1}, {1, 0, 0, 0, 0})},
        {"bitmap runs past the reply",
         [&] {
             auto d = Descriptor(g, 1, {1}, {0x08, 0, 0, 0});
             d.resize(d.size() - 2);
             return d;
         }()},
        {"longer than the 64-byte read", Descriptor(g, 1, std::vector<uint8_t>(50, 1), {0x08})},
    };
    for (auto &c : cases) {
        SimProfile p = SimProfile::RgbCamera();
        p.Unit(sim::kExtendedUnit)->rawDescriptor = c.descriptor;
        auto b = Bind(p, g);
        // Every malformed descriptor makes binding fail and leaves the unit absent, so lookups
        // answer S_FALSE.
        EXPECT_TRUE(FAILED(b->hr)) << c.what;
        EXPECT_FALSE(b->unit->IsPresent()) << c.what;
        ULONG length = 0;
        EXPECT_EQ(b->unit->GetControlLength(ZDR_EXT_AE_LOCK_CTL, &length), S_FALSE) << c.what;
    }
}

TEST(ExtUnit, ValueWidthsAndSign)
{
    SimProfile p = SimProfile::RgbCamera();
    auto &controls = p.Unit(sim::kExtendedUnit)->controls;
    struct Case {
        ULONG selector;
        std::vector<uint8_t> bytes;
        HRESULT hr;
        LONGLONG value;
    } cases[] = {
        {ZDR_EXT_DARK_FRAME_CTL, {0xFF}, S_OK, -1},
        {ZDR_EXT_AE_LOCK_CTL, {0x7F}, S_OK, 127},
        {ZDR_EXT_LED_TORCH_CTL, {0x23, 0x01}, S_OK, 0x123},
        {ZDR_EXT_FRAME_RATE_CTL, {0x00, 0x80}, S_OK, -32768},
        {ZDR_EXT_ISO_CTL, {0xFB, 0xFF, 0xFF, 0xFF}, S_OK, -5},
        {ZDR_EXT_3ASTS_CTL, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, S_OK, 0x1122334455667788LL},
        {ZDR_EXT_BURSTMODE_CTL, {1, 2, 3}, E_FAIL, 42},
        {ZDR_EXT_ROI_CTL, std::vector<uint8_t>(10, 1), E_FAIL, 42},
    };
    // The widths must be in the profile before Bind, since the lengths GetValue checks are learnt
    // while binding.
    for (auto &c : cases)
        controls[c.selector].value = c.bytes;
    auto b = Bind(p, XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    for (auto &c : cases) {
        b->camera->ClearRequests();
        // The starting value of 42 shows that a refused width leaves the output untouched. Replies
        // of 1, 2, 4 and 8 bytes are read little-endian and sign-extended, so {0x00, 0x80} gives
        // -32768, while 3 and 10 bytes give E_FAIL.
        LONGLONG v = 42;
        EXPECT_EQ(b->unit->GetValue(c.selector, &v), c.hr) << c.selector;
        EXPECT_EQ(v, c.value) << c.selector;
        // A refused width sends nothing.
        EXPECT_EQ(b->camera->Requests().empty(), FAILED(c.hr)) << c.selector;
    }
    // SET sends the low `length` bytes.
    EXPECT_EQ(b->unit->SetValue(ZDR_EXT_FRAME_RATE_CTL, 0x12345), S_OK);
    // 0x12345 on a two-byte control keeps the low bytes 0x45 and 0x23 and drops 0x01.
    EXPECT_EQ(b->camera->XuValue(sim::kExtendedUnit, ZDR_EXT_FRAME_RATE_CTL), (std::vector<uint8_t>{0x45, 0x23}));
    EXPECT_EQ(b->unit->SetValue(ZDR_EXT_ISO_CTL, -2), S_OK);
    // -2 in four bytes is its two's complement, FE FF FF FF.
    EXPECT_EQ(b->camera->XuValue(sim::kExtendedUnit, ZDR_EXT_ISO_CTL), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(b->unit->SetValue(ZDR_EXT_BURSTMODE_CTL, 1), E_FAIL);
}

TEST(ExtUnit, AccessFlagsAndSelectorBounds)
{
    auto b = Bind(SimProfile::RgbCamera(), XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    LONGLONG v = 7;
    BYTE buffer[16] = {};
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // A SET-only control cannot be read, a GET-only one cannot be written, and selectors 0, 33 and
    // 5000 fall outside the walk. Each gives ERROR_NOT_FOUND and leaves v at 7.
    EXPECT_EQ(b->unit->GetValue(ZDR_EXT_CTL_SEL_SLAVE_SENSOR_PREVIEW, &v), notFound); // SET only
    EXPECT_EQ(b->unit->SetValue(ZDR_EXT_COVER_MODE_CTL, 1), notFound);                // GET only
    EXPECT_EQ(b->unit->GetValue(0, &v), notFound);
    EXPECT_EQ(b->unit->GetValue(33, &v), notFound);
    EXPECT_EQ(b->unit->GetBuffer(5000, buffer, sizeof(buffer)), notFound);
    EXPECT_EQ(v, 7);
    // The ROI control is 10 bytes, so a 9-byte or null buffer gets E_FAIL, while 16 bytes is
    // enough.
    EXPECT_EQ(b->unit->GetBuffer(ZDR_EXT_ROI_CTL, buffer, 9), E_FAIL);
    EXPECT_EQ(b->unit->GetBuffer(ZDR_EXT_ROI_CTL, nullptr, 10), E_FAIL);
    EXPECT_EQ(b->unit->GetBuffer(ZDR_EXT_ROI_CTL, buffer, sizeof(buffer)), S_OK);
    // buffer[9] holds the last byte of the 10-byte reply.
    EXPECT_EQ(buffer[9], 10);
    // A driver failure goes back unchanged.
    b->camera->FailNext(XU_GUID_EXTENDED, ZDR_EXT_ROI_CTL, KSPROPERTY_TYPE_GET, 1,
                        HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    EXPECT_EQ(b->unit->GetBuffer(ZDR_EXT_ROI_CTL, buffer, sizeof(buffer)), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
}

TEST(ExtUnit, AReplyShorterThanTheControlIsAnError)
{
    SimProfile p = SimProfile::RgbCamera();
    // The simulated driver returns fewer bytes than the control length: 2 of 4 for ISO and 9 of 10
    // for ROI.
    p.Unit(sim::kExtendedUnit)->controls[ZDR_EXT_ISO_CTL].replyBytes = 2;
    p.Unit(sim::kExtendedUnit)->controls[ZDR_EXT_ROI_CTL].replyBytes = 9;
    auto b = Bind(p, XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    LONGLONG v = 77;
    EXPECT_EQ(b->unit->GetValue(ZDR_EXT_ISO_CTL, &v), E_FAIL);
    // The short reply is not copied, so v keeps 77.
    EXPECT_EQ(v, 77);
    BYTE buffer[10];
    EXPECT_EQ(b->unit->GetBuffer(ZDR_EXT_ROI_CTL, buffer, sizeof(buffer)), E_FAIL);
}

TEST(ExtUnit, LengthProbeAnsweringOkLeavesAZeroLengthControl)
{
    SimProfile p = SimProfile::RgbCamera();
    // The length probe reports success instead of a size, and the unit records a length of zero.
    p.Unit(sim::kExtendedUnit)->controls[ZDR_EXT_AE_LOCK_CTL].lengthProbeAnswersOk = true;
    auto b = Bind(p, XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    ULONG length = 99;
    EXPECT_EQ(b->unit->GetControlLength(ZDR_EXT_AE_LOCK_CTL, &length), S_OK);
    EXPECT_EQ(length, 0u);
    b->camera->ClearRequests();
    LONGLONG v = 0;
    // With a length of zero, GetValue and SetValue refuse before sending anything, yet GetBuffer
    // still sends one request with no data.
    EXPECT_EQ(b->unit->GetValue(ZDR_EXT_AE_LOCK_CTL, &v), E_FAIL);
    EXPECT_EQ(b->unit->SetValue(ZDR_EXT_AE_LOCK_CTL, 1), E_FAIL);
    EXPECT_TRUE(b->camera->Requests().empty());
    BYTE buffer[4];
    b->unit->GetBuffer(ZDR_EXT_AE_LOCK_CTL, buffer, sizeof(buffer));
    auto sent = SimRequestsOn(*b->camera.Get(), XU_GUID_EXTENDED, ZDR_EXT_AE_LOCK_CTL);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dataLength, 0u);
}

TEST(ExtUnit, ChunkedTransfers)
{
    SimProfile p = SimProfile::RgbCamera();
    // IQ_PARAMETER takes the definition of the 8-byte 3ASTS control with GET and SET access, so
    // its transfers move in 8-byte chunks.
    auto &iq = p.Unit(sim::kExtendedUnit)->controls[ZDR_EXT_IQ_PARAMETER_CTL];
    iq = p.Unit(sim::kExtendedUnit)->controls[ZDR_EXT_3ASTS_CTL];
    iq.access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
    auto b = Bind(p, XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    b->camera->ClearRequests();

    const BYTE ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // 10 bytes need two chunks; the second is padded with zeros to the full 8.
    EXPECT_EQ(b->unit->SetBufferChunked(ZDR_EXT_IQ_PARAMETER_CTL, ten, 10), S_OK);
    auto sent = SimRequestsOn(*b->camera.Get(), XU_GUID_EXTENDED, ZDR_EXT_IQ_PARAMETER_CTL);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dataIn, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(sent[1].dataIn, (std::vector<uint8_t>{9, 10, 0, 0, 0, 0, 0, 0}));

    b->camera->ClearRequests();
    BYTE four[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // A 4-byte read still asks for a whole 8-byte chunk but copies only 4 bytes. The simulation
    // returns the last chunk written, 9, 10, 0, 0, and bytes 4 and 5 keep 0xEE.
    EXPECT_EQ(b->unit->GetBufferChunked(ZDR_EXT_IQ_PARAMETER_CTL, four, 4), S_OK);
    sent = SimRequestsOn(*b->camera.Get(), XU_GUID_EXTENDED, ZDR_EXT_IQ_PARAMETER_CTL);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dataLength, 8u);
    EXPECT_EQ(std::vector<uint8_t>(four, four + 6), (std::vector<uint8_t>{9, 10, 0, 0, 0xEE, 0xEE}));

    b->camera->ClearRequests();
    EXPECT_EQ(b->unit->SetBufferChunked(ZDR_EXT_IQ_PARAMETER_CTL, ten, 0), S_OK);
    EXPECT_TRUE(b->camera->Requests().empty());

    // A failed read leaves the tail untouched.
    b->camera->FailNext(XU_GUID_EXTENDED, ZDR_EXT_IQ_PARAMETER_CTL, KSPROPERTY_TYPE_GET, 1, E_ACCESSDENIED);
    BYTE tail[3] = {0x55, 0x55, 0x55};
    // The injected failure is returned, and nothing from the failed chunk reaches the 3-byte tail.
    EXPECT_EQ(b->unit->GetBufferChunked(ZDR_EXT_IQ_PARAMETER_CTL, tail, 3), E_ACCESSDENIED);
    EXPECT_EQ(tail[0], 0x55);

    // Without data nothing is sent or copied, whatever the length.
    const struct {
        const char *name;
        ULONG length;
        HRESULT expected;
    } nulls[] = {{"empty", 0, S_OK}, {"below one chunk", 3, E_FAIL}, {"chunk and tail", 10, E_FAIL}};
    for (const auto &c : nulls) {
        SCOPED_TRACE(c.name);
        b->camera->ClearRequests();
        // A null buffer is S_OK only with length zero and E_FAIL otherwise, before any request is
        // sent.
        EXPECT_EQ(b->unit->SetBufferChunked(ZDR_EXT_IQ_PARAMETER_CTL, nullptr, c.length), c.expected);
        EXPECT_EQ(b->unit->GetBufferChunked(ZDR_EXT_IQ_PARAMETER_CTL, nullptr, c.length), c.expected);
        EXPECT_TRUE(b->camera->Requests().empty());
    }
}

TEST(ExtUnit, RangesAndDefaults)
{
    auto b = Bind(SimProfile::RgbCamera(), XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    LONGLONG mn = 0, mx = 0, res = 0, def = 0;
    // ISO reads as -100 to 100 in steps of 5 with default -10, each sign-extended from the
    // four-byte control.
    EXPECT_EQ(b->unit->GetRangeValue(ZDR_EXT_ISO_CTL, &mn, &mx, &res, &def), S_OK);
    EXPECT_EQ(mn, -100);
    EXPECT_EQ(mx, 100);
    EXPECT_EQ(res, 5);
    EXPECT_EQ(def, -10);
    EXPECT_EQ(b->unit->GetRangeValue(ZDR_EXT_LED_TORCH_CTL, &mn, &mx, &res, &def), S_OK);
    EXPECT_EQ(mx, 0x0FFF);
    EXPECT_EQ(res, 3);
    EXPECT_EQ(def, 0x40);

    BYTE bmin[2], bmax[2], bres[2], bdef[2];
    // Each range field is copied raw and little-endian, so a maximum of 0x0FFF arrives as 0xFF,
    // 0x0F. A size of 1 is below the 2-byte control length and gives E_FAIL.
    EXPECT_EQ(b->unit->GetRangeBuffer(ZDR_EXT_LED_TORCH_CTL, bmin, bmax, bres, bdef, 2), S_OK);
    EXPECT_EQ(bmax[0], 0xFF);
    EXPECT_EQ(bmax[1], 0x0F);
    EXPECT_EQ(bdef[0], 0x40);
    EXPECT_EQ(b->unit->GetRangeBuffer(ZDR_EXT_LED_TORCH_CTL, bmin, bmax, bres, bdef, 1), E_FAIL);
    // AWB lock is not in this profile's bitmap, so its range is refused with ERROR_NOT_FOUND.
    EXPECT_EQ(b->unit->GetRangeValue(ZDR_EXT_AWB_LOCK_CTL, &mn, &mx, &res, &def), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

    // A failing description request is returned.
    b->camera->FailNext(XU_GUID_EXTENDED, ZDR_EXT_ISO_CTL, KSPROPERTY_TYPE_DEFAULTVALUES, 1, E_ACCESSDENIED);
    EXPECT_EQ(b->unit->GetRangeValue(ZDR_EXT_ISO_CTL, &mn, &mx, &res, &def), E_ACCESSDENIED);
}

TEST(ExtUnit, DeviceRemovalStopsGetAndSetButNotRanges)
{
    auto b = Bind(SimProfile::RgbCamera(), XU_GUID_EXTENDED);
    ASSERT_EQ(b->hr, S_OK);
    // With the shared flag set, value and buffer calls return ERROR_DEVICE_NOT_CONNECTED without
    // sending and leave v at 5. GetRangeValue ignores the flag, sends one request and returns the
    // removed camera's ERROR_DEVICE_REMOVED.
    b->gone = 1;
    b->camera->RemoveDevice();
    b->camera->ClearRequests();
    LONGLONG v = 5, mn, mx, res, def;
    BYTE buffer[16];
    const HRESULT gone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(b->unit->GetValue(ZDR_EXT_ISO_CTL, &v), gone);
    EXPECT_EQ(b->unit->SetValue(ZDR_EXT_ISO_CTL, 1), gone);
    EXPECT_EQ(b->unit->GetBuffer(ZDR_EXT_ROI_CTL, buffer, sizeof(buffer)), gone);
    EXPECT_EQ(b->unit->GetBufferChunked(ZDR_EXT_3ASTS_CTL, buffer, 10), gone);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(b->camera->Requests().empty());
    EXPECT_EQ(b->unit->GetRangeValue(ZDR_EXT_ISO_CTL, &mn, &mx, &res, &def), HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
    EXPECT_EQ(b->camera->Requests().size(), 1u);
}

TEST(ExtUnit, DummyAnswersNotImplemented)
{
    std::atomic<int32_t> gone{0};
    // The dummy is not present, HasUnit is false for it, and every control call shown returns
    // E_NOTIMPL.
    ExtUnitDummy dummy(XU_GUID_VENDOR_CMD, &gone);
    ExtUnitBase &unit = dummy;
    ULONG length = 0;
    LONGLONG v = 0;
    BYTE b[8] = {};
    EXPECT_FALSE(unit.IsPresent());
    EXPECT_FALSE(HasUnit(&unit));
    EXPECT_EQ(unit.GetControlLength(10, &length), E_NOTIMPL);
    EXPECT_EQ(unit.GetValue(10, &v), E_NOTIMPL);
    EXPECT_EQ(unit.SetValue(10, 1), E_NOTIMPL);
    EXPECT_EQ(unit.GetBuffer(10, b, 8), E_NOTIMPL);
    EXPECT_EQ(unit.SetBuffer(10, b, 8), E_NOTIMPL);
    EXPECT_EQ(unit.GetBufferChunked(10, b, 8), E_NOTIMPL);
    EXPECT_EQ(unit.SetBufferChunked(10, b, 8), E_NOTIMPL);
    EXPECT_EQ(unit.GetRangeValue(10, &v, &v, &v, &v), E_NOTIMPL);
    EXPECT_EQ(unit.GetRangeBuffer(10, b, b, b, b, 8), E_NOTIMPL);
}

TEST(ExtUnit, NameTable)
{
    // Selectors 1 to 30 have names, with 16 named as a placeholder; 0, 31 and larger values up to
    // 0xFFFFFFFF get the unknown name.
    EXPECT_STREQ(ExtControlName(0), L"Unk_ZdxExt_PropId");
    EXPECT_STREQ(ExtControlName(1), L"ZDR_EXT_ISP_SPECIAL_EFFECT_CTL");
    EXPECT_STREQ(ExtControlName(16), L"ZDR_EXT_not_used_0x10");
    EXPECT_STREQ(ExtControlName(30), L"ZDR_EXT_IQ_PARAMETER_CTL");
    EXPECT_STREQ(ExtControlName(31), L"Unk_ZdxExt_PropId");
    EXPECT_STREQ(ExtControlName(32), L"Unk_ZdxExt_PropId");
    EXPECT_STREQ(ExtControlName(0xFFFFFFFF), L"Unk_ZdxExt_PropId");
}

TEST(ExtUnit, CreateOrDummy)
{
    auto cam = SimCamera::Create(SimProfile::WithoutVendorUnit());
    IUnknown *source = static_cast<IKsControl *>(cam.Get());
    std::atomic<int32_t> gone{0};
    HRESULT hr = S_OK;
    // With the vendor unit missing, hr is E_FAIL but a dummy is returned rather than null. The
    // extended unit binds as a real unit.
    std::unique_ptr<ExtUnitBase> vendor(CreateExtUnitOrDummy(&source, XU_GUID_VENDOR_CMD, &gone, &hr));
    EXPECT_EQ(hr, E_FAIL);
    ASSERT_NE(vendor, nullptr);
    EXPECT_FALSE(vendor->IsPresent());
    ULONG length = 0;
    EXPECT_EQ(vendor->GetControlLength(10, &length), E_NOTIMPL);
    std::unique_ptr<ExtUnitBase> ext(CreateExtUnitOrDummy(&source, XU_GUID_EXTENDED, &gone, &hr));
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(ext->IsPresent());
    // Dumping is called on both a bound unit and a dummy.
    DumpExtendedUnitControls(ext.get());
    DumpExtendedUnitControls(vendor.get());
}

TEST(ExtUnit, BindsThroughTheOwnersSmartPointer)
{
    auto cam = SimCamera::Create(SimProfile::RgbCamera());
    ComPtr<IKsControl> holder;
    ASSERT_EQ(cam->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(holder.GetAddressOf())), S_OK);
    std::atomic<int32_t> gone{0};
    HRESULT hr = E_FAIL;
    // Given the address of a ComPtr<IKsControl>, binding succeeds and finds the same node 3.
    ExtUnitBase unit(&holder, XU_GUID_EXTENDED, &hr, &gone);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(unit.NodeId(), 3);
}
