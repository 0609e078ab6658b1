// Per-frame privacy decisions: metadata bytes (bad ones included), the debounce, the module
// privacy decision and when the hook has work at all.
#include <gtest/gtest.h>

#include <vector>

#include "customize/framehooks.h"

namespace
{

// Builds one metadata item as a 4-byte id and a 4-byte size, both copied in host byte order,
// followed by the payload. The size is written as given rather than computed, so a case can make
// it disagree with the bytes present; Item(1, 12, {9, 9, 9, 9}) is 12 bytes long and says so.
std::vector<BYTE> Item(uint32_t id, uint32_t size, std::vector<BYTE> payload)
{
    std::vector<BYTE> out(8);
    std::memcpy(out.data(), &id, 4);
    std::memcpy(out.data() + 4, &size, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Concatenates items in the order given, so a case can put the privacy item behind another one.
std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts)
{
    std::vector<BYTE> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MetadataPrivacy, BoundedWalk)
{
    struct Case {
        const char *name;
        std::vector<BYTE> bytes;
        bool found;
        DWORD status;
    };
    // In SecondItem the first item's size of 12 spans its header and payload, so the walk lands on
    // the second item and reads status 1 from its first payload byte. Each failing row breaks one
    // bound: a size of 0 that cannot advance, 4 below the 8-byte header, 64 past the 12 bytes
    // present, 8 leaving no payload, and 5 bytes that cannot hold a header.
    const Case cases[] = {
        {"SecondItem", Join({Item(1, 12, {9, 9, 9, 9}), Item(0x80000004, 12, {1, 0, 0, 0})}), true, 1},
        {"FirstItemSizeZero", Join({Item(1, 0, {}), Item(0x80000004, 12, {1, 0, 0, 0})}), false, 0},
        {"SizeBelowHeader", Item(1, 4, {0, 0, 0, 0}), false, 0},
        {"SizePastEnd", Item(0x80000004, 64, {1, 0, 0, 0}), false, 0},
        {"PrivacyItemWithoutPayload", Item(0x80000004, 8, {}), false, 0},
        {"TruncatedHeader", std::vector<BYTE>{4, 0, 0, 0x80, 12}, false, 0},
        {"Empty", {}, false, 0},
        {"NotPresent", Item(7, 8, {}), false, 0},
    };
    for (const Case &c : cases) {
        // Preset to 77 so that the expected 0 on every failing row proves the function writes 0 on
        // failure instead of leaving the output alone.
        DWORD status = 77;
        EXPECT_EQ(PrivacyStatusFromMetadataBytes(c.bytes.data(), c.bytes.size(), &status), c.found) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

TEST(MetadataPrivacy, SevenFramesInARow)
{
    // The counter carries the run of 1s between calls; the test owns it, so the run starts from 0.
    std::atomic<int32_t> counter{0};
    std::vector<LONG> out;
    for (LONG s : {1, 1, 1, 1, 1, 1, 1, 1, 0, 1})
        out.push_back(DebounceMetadataPrivacy(&counter, s));
    // The first six 1s give 0 and the seventh gives 1, the eighth stays 1; the 0 drops the answer
    // and resets the run, so the final 1 is back to 0.
    EXPECT_EQ(out, (std::vector<LONG>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0}));
}

// Passed as the driver query below; it answers 1, so every row that asks the driver gets 1 from
// it.
LONG DriverSaysOn(void *)
{
    return 1;
}

TEST(Qb71Decision, Table)
{
    struct Case {
        const char *name;
        Qb71Inputs in;
        LONG status;
        bool askDriver, ePrivacy, shutter;
    };
    // Every case starts from a KS control on build 22631 and changes only the fields that matter
    // to it.
    auto base = [] {
        Qb71Inputs in;
        in.haveKsControl = true;
        in.osBuild = 22631;
        return in;
    };
    Qb71Inputs threadOn = base();
    threadOn.threadStatus = 1;
    threadOn.privacyType = 4;
    Qb71Inputs win10 = base();
    win10.osBuild = 19045;
    win10.privacyType = 3;
    Qb71Inputs metadata = base();
    metadata.found = true;
    metadata.metadataStatus = 1;
    metadata.privacyType = 6;
    // A copy of the metadata case with only isB808 set, so the drop to status 0 comes from that
    // flag alone.
    Qb71Inputs b808 = metadata;
    b808.isB808 = true;
    Qb71Inputs wevo = base();
    wevo.wevoEnforce = true;
    wevo.privacyType = 3;
    const Case cases[] = {
        {"ThreadStateOnWin11", threadOn, 1, false, true, false}, {"DriverAskedOnWin10", win10, 1, true, false, true},
        {"MetadataFound", metadata, 1, false, true, false},      {"B808MetadataIgnored", b808, 0, false, false, false},
        {"WevoEnforces", wevo, 1, false, false, true},
    };
    for (const Case &c : cases) {
        // A fresh counter per row, so no row starts with a run left over by the one before.
        std::atomic<int32_t> debounce{0};
        const Qb71Result r = DecideQb71Privacy(c.in, &debounce, DriverSaysOn, nullptr);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.askDriver, c.askDriver) << c.name;
        EXPECT_EQ(r.ePrivacyOn, c.ePrivacy) << c.name;
        EXPECT_EQ(r.shutterPrivacyOn, c.shutter) << c.name;
    }
}

TEST(FrameHook, NothingToDoOnAPlainCamera)
{
    // Empty switches need no hook. The second argument gates the wevo switch but not qb71, which
    // needs the hook even when it is false.
    EXPECT_FALSE(FrameHookNeeded({}, true));
    FrameHookSwitches wevo;
    wevo.wevo = true;
    EXPECT_TRUE(FrameHookNeeded(wevo, true));
    EXPECT_FALSE(FrameHookNeeded(wevo, false));
    FrameHookSwitches qb71;
    qb71.qb71 = true;
    EXPECT_TRUE(FrameHookNeeded(qb71, false));
}

TEST(FrameHook, IrFaceAuthOnlyOnTheFirst640x360FrameAt15)
{
    struct {
        const char *name;
        bool ir, first;
        UINT32 w, h, rate;
        bool needs;
    } rows[] = {{"Match", true, true, 640, 360, 15, true},
                {"NotIr", false, true, 640, 360, 15, false},
                {"LaterFrame", true, false, 640, 360, 15, false},
                {"OtherSize", true, true, 640, 480, 15, false},
                {"OtherRate", true, true, 640, 360, 30, false}};
    // Only the row with IR, the first frame, 640x360 and rate 15 together needs face auth; each
    // other row breaks exactly one of these.
    for (const auto &r : rows)
        EXPECT_EQ(NeedsIrFaceAuth(r.ir, r.first, r.w, r.h, r.rate), r.needs) << r.name;
}

TEST(FrameHook, IrFaceAuthPayloadBytes)
{
    BYTE payload[kIrFaceAuthPayloadSize];
    // Prefilled with 0xAA so any byte the function fails to write shows up against the zeros
    // expected.
    std::memset(payload, 0xAA, sizeof(payload));
    IrFaceAuthPayload(payload);
    std::vector<BYTE> expected(kIrFaceAuthPayloadSize, 0);
    expected[0] = 1;  // version
    expected[8] = 64; // size
    expected[16] = 2; // flags
    expected[24] = 2; // capability
    EXPECT_EQ(std::vector<BYTE>(payload, payload + sizeof(payload)), expected);
}

} // namespace
