// Module workarounds on a fake chip memory, failed reads included; blur and TSP vendor bytes.
#include <gtest/gtest.h>

#include "customize/blur.h"
#include "customize/quirks.h"
#include "customize/workarounds.h"
#include "customize_fakes.h"
#include "runtime/timeouts.h"
#include "support/core_trace.h"
#include "support/registry_fixture.h"

namespace
{

using Writes = std::vector<std::pair<uint32_t, BYTE>>;
// Bank bit from the fake; OR-ing it onto an address gives that address in the 16-bit space the
// fake keeps apart.
constexpr uint32_t k16 = FakeChipMemory::k16;

// Test chip ids, not the product's.
ChipIds TestChips()
{
    ChipIds chips;
    chips.k46 = 0x0046;
    chips.k55 = 0x0055;
    chips.k56 = 0x0056;
    chips.sets[CHIP_SET_FAMILY32] = {0x0055, 0x0056, 0x0057, 0x0058, 0x0060};
    chips.sets[CHIP_SET_HOTFIX] = {0x0056, 0x0057, 0x0058, 0x0060};
    chips.sets[CHIP_SET_ESD_A] = {0x00A1};
    chips.sets[CHIP_SET_ESD_B] = {0x00B1};
    chips.sets[CHIP_SET_ESD_C] = {0x00C1};
    chips.sets[CHIP_SET_ESD_D] = {0x0046};
    chips.sets[CHIP_SET_ESD_E] = {0x00E1};
    return chips;
}

// The chip vendor defaults to `ZENDARI_CHIP_VID`; a case passes another vendor only to show the
// fixes skip it.
ModuleIdentity Module(USHORT vid, USHORT pid, USHORT icPid, USHORT icVid = ZENDARI_CHIP_VID)
{
    ModuleIdentity id;
    id.vid = vid;
    id.pid = pid;
    id.icVid = icVid;
    id.icPid = icPid;
    return id;
}

// `bytes` are the preset memory contents and `failReads` are addresses whose reads fail.
// `expected` is the exact ordered list of writes.
struct ChipCase {
    const char *name;
    ModuleIdentity id;
    std::map<uint32_t, BYTE> bytes;
    std::set<uint32_t> failReads;
    std::function<void(const ModuleIdentity &, IChipMemory &)> run;
    Writes expected;
};

std::vector<ChipCase> ChipCases()
{
    const ChipIds chips = TestChips();
    // Each lambda captures its own copy of the chip ids, so the cases outlive this function's
    // locals.
    auto preview = [chips](const ModuleIdentity &id, IChipMemory &m) { HardwareFixBeforePreview(id, chips, m); };
    auto stop = [chips](const ModuleIdentity &id, IChipMemory &m) { HardwareFixBeforeStop(id, chips, m); };
    auto hotfix = [chips](const ModuleIdentity &id, IChipMemory &m) { ZDSK56HotFix(id, chips, m); };
    // Returns a runner bound to a Windows build number and a format code, so each case picks both.
    auto bt709 = [chips](uint32_t build, uint32_t format) {
        return [chips, build, format](const ModuleIdentity &id, IChipMemory &m) {
            BT709Fix(id, chips, false, build, format, m);
        };
    };
    // Expected writes clear single bits of the byte read. For example, 0xFF becomes 0xEF before
    // preview and 0xEF becomes 0xCF at stop. A failed read of one control address drops only that
    // write, and a hotfix byte already clear, 0x01, gives no write.
    return {
        {"OtherChipMakerGetsNothing", Module(0x1111, 1, 0x0055, 0x1234), {{0x40100030, 1}}, {}, preview, {}},
        {"K55SBeforePreview",
         Module(0x1111, 1, 0x0055),
         {{0x40100030, 1}, {0x401E00C8, 0xFF}, {0x401E00D3, 0xFF}},
         {},
         preview,
         {{0x401E00C8, 0xEF}, {0x401E00D3, 0xFD}}},
        {"K55SAtStop",
         Module(0x1111, 1, 0x0055),
         {{0x40100030, 1}, {0x401E00C8, 0xEF}},
         {},
         stop,
         {{0x401E00C8, 0xCF}}},
        {"K55PlainNothing", Module(0x1111, 1, 0x0055), {{0x40100030, 0}}, {}, preview, {}},
        {"K55VariantReadFails", Module(0x1111, 1, 0x0055), {}, {0x40100030}, preview, {}},
        {"K55SControlReadFailsSkipsOnlyThatWrite",
         Module(0x1111, 1, 0x0055),
         {{0x40100030, 1}, {0x401E00D3, 0x03}},
         {0x401E00C8},
         preview,
         {{0x401E00D3, 0x01}}},
        {"Module30C9K56ClearsBit1",
         Module(0x30C9, 0x0030, 0x9999),
         {{0x401002E4, 0}, {0x401E00D3, 0x0F}},
         {},
         preview,
         {{0x401E00D3, 0x0D}}},
        {"HotfixClearsBit1", Module(0x1111, 1, 0x0057), {{0x401E00D3, 0x02}}, {}, hotfix, {{0x401E00D3, 0x00}}},
        {"HotfixBitAlreadyClear", Module(0x1111, 1, 0x0057), {{0x401E00D3, 0x01}}, {}, hotfix, {}},
        {"HotfixSkipsListedModule", Module(0x5986, 0x11C1, 0x0057), {{0x401E00D3, 0x02}}, {}, hotfix, {}},
        {"HotfixReadFailsWritesNothing", Module(0x1111, 1, 0x0057), {}, {0x401E00D3}, hotfix, {}},
        {"HotfixOutsideSet", Module(0x1111, 1, 0x0055), {{0x401E00D3, 0x02}}, {}, hotfix, {}},
        {"BT709On26051Nothing", Module(0x1111, 1, 0x0056), {}, {}, bt709(26051, 263), {}},
        {"BT709Nv12Family32", Module(0x1111, 1, 0x0056), {{0x4100000C, 0}}, {}, bt709(26100, 263), {{0x4100000C, 3}}},
        {"BT709Yuy2K46", Module(0x1111, 1, 0x0046), {}, {}, bt709(26100, 256), {{k16 | 0x8426, 2}}},
        {"BT709AlreadyLoaded", Module(0x1111, 1, 0x0056), {{0x4100000C, 2}}, {}, bt709(26100, 263), {}},
        {"BT709StateReadFails", Module(0x1111, 1, 0x0056), {}, {0x4100000C}, bt709(26100, 263), {}},
        {"BT709OtherFormat", Module(0x1111, 1, 0x0056), {}, {}, bt709(26100, 257), {}},
        {"BT709ListedModuleSkipped", Module(0x04F2, 0xB8A2, 0x0056), {}, {}, bt709(26100, 263), {}},
        {"Register052C",
         Module(0x30C9, 0x00AE, 0),
         {},
         {},
         [](auto &id, auto &m) { FixRegister052C(id, m); },
         {{0x410E052C, 0x55}}},
    };
}

class ChipWorkarounds : public ::testing::TestWithParam<ChipCase>
{
};

// The fake starts with the case's bytes and failing reads; the test compares every write, in
// order, with the expected list.
TEST_P(ChipWorkarounds, WriteWhatTheChipNeeds)
{
    const ChipCase &tc = GetParam();
    FakeChipMemory mem;
    mem.bytes = tc.bytes;
    mem.failReads = tc.failReads;
    tc.run(tc.id, mem);
    EXPECT_EQ(mem.writes, tc.expected);
}

INSTANTIATE_TEST_SUITE_P(Customer, ChipWorkarounds, ::testing::ValuesIn(ChipCases()),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// With 0x401002E4 set to 1, this module gets 40 single-byte writes instead of the bit clear.
// 0x401E0200 to 0x401E0227 are 40 consecutive addresses, and index 35 is 0x401E0223.
TEST(ChipWorkarounds, K56SBlockWrittenByteByByte)
{
    FakeChipMemory mem;
    mem.bytes[0x401002E4] = 1;
    HardwareFixBeforePreview(Module(0x30C9, 0x0030, 0x9999), TestChips(), mem);
    ASSERT_EQ(mem.writes.size(), 40u);
    EXPECT_EQ(mem.writes.front(), std::make_pair(uint32_t(0x401E0200), BYTE(0x58)));
    EXPECT_EQ(mem.writes.back(), std::make_pair(uint32_t(0x401E0227), BYTE(0x00)));
    EXPECT_EQ(mem.writes[35], std::make_pair(uint32_t(0x401E0223), BYTE(0xEA)));
}

TEST(ChipWorkarounds, BT709MatrixBytes)
{
    FakeChipMemory mem;
    BT709Fix(Module(0x1111, 1, 0x0056), TestChips(), false, 26100, 263, mem);
    // The matrix is recorded apart from byte writes, as one 13-byte block.
    ASSERT_EQ(mem.matrices.size(), 1u);
    EXPECT_EQ(mem.matrices[0],
              (std::vector<BYTE>{0x36, 0xB7, 0x12, 0x00, 0x1D, 0x63, 0x80, 0x00, 0x80, 0x74, 0x0C, 0x00, 0x00}));
}

// Preset bytes, failing reads and expected writes; the B7E8 table below uses it too.
struct B875Case {
    const char *name;
    std::map<uint32_t, BYTE> bytes;
    std::set<uint32_t> failReads;
    Writes expected;
};

TEST(ChipWorkarounds, WorkAroundB875Table)
{
    // A busy byte of 1, or a failed busy read, stops every write. With no preset byte at
    // 0x20001000 the write is 0xC0; 0x01 gives 0xC1, and 0xFF gives 0x3F in the first case. When
    // the byte at 0x20001750 is outside the table or unreadable, only the first two writes follow.
    const B875Case cases[] = {
        {"BusyStops", {{0x20002F4E, 1}}, {}, {}},
        {"A5LowLevel",
         {{0x2000159D, 5}, {0x20002FA9, 8}, {0x41000004, 0xFF}, {0x20001000, 0xFF}, {0x20001A83, 1}, {0x20001750, 0}},
         {},
         {{0x41000004, 0xFD}, {0x20001000, 0x3F}, {0x4100A041, 60}, {0x4100A047, 42}}},
        {"OtherAS2",
         {{0x2000159D, 1}, {0x20001000, 0x01}, {0x20001A83, 0}, {0x20001750, 2}},
         {},
         {{0x41000004, 0x00}, {0x20001000, 0xC1}, {0x4100A041, 25}, {0x4100A047, 15}}},
        {"SOutOfTable", {{0x20001750, 3}}, {}, {{0x41000004, 0x00}, {0x20001000, 0xC0}}},
        {"BusyReadFails", {}, {0x20002F4E}, {}},
        {"SReadFails", {}, {0x20001750}, {{0x41000004, 0x00}, {0x20001000, 0xC0}}},
    };
    for (const B875Case &c : cases) {
        FakeChipMemory mem;
        mem.bytes = c.bytes;
        mem.failReads = c.failReads;
        WorkAround_B875(true, mem);
        EXPECT_EQ(mem.writes, c.expected) << c.name;
    }
    FakeChipMemory off;
    // With the first argument false, nothing is written even on an empty memory.
    WorkAround_B875(false, off);
    EXPECT_TRUE(off.writes.empty());
}

TEST(ChipWorkarounds, WorkAroundB7E8Table)
{
    // Armed memory: trigger 1, count 4 and control byte 0xF7, which the full run writes back as
    // 0xF4.
    const std::map<uint32_t, BYTE> armed = {{0x4101E000, 1}, {0x20003523, 4}, {0x401E00DC, 0xF7}};
    const Writes full = {{0x20003523, 0}, {0x401E00DC, 0xF4}, {0x2000113C, 0}, {0x20001C70, 0}};
    const B875Case cases[] = {
        {"Armed", armed, {}, full},
        {"NotArmed", {{0x4101E000, 0}, {0x20003523, 4}}, {}, {}},
        {"AlreadyClear", {{0x4101E000, 1}, {0x20003523, 0}}, {}, {}},
        {"FirstReadFails", armed, {0x4101E000}, {}},
        {"SecondReadFails", armed, {0x20003523}, {}},
        {"ControlReadFailsKeepsItsByte", armed, {0x401E00DC}, {{0x20003523, 0}, {0x2000113C, 0}, {0x20001C70, 0}}},
    };
    for (const B875Case &c : cases) {
        FakeChipMemory mem;
        mem.bytes = c.bytes;
        mem.failReads = c.failReads;
        WorkAround_B7E8_1820(mem);
        EXPECT_EQ(mem.writes, c.expected) << c.name;
    }
}

TEST(ChipWorkarounds, B7E8ModulesByFirmware)
{
    // B7E8 needs firmware 0x18 and B81B needs 0x19; the firmware values one below or above do not
    // qualify. 174F:1820 qualifies even at firmware 0, while its neighbour PID 1821 does not.
    struct {
        USHORT vid, pid, fw;
        bool needs;
    } rows[] = {{0x04F2, 0xB7E8, 0x18, true},  {0x04F2, 0xB81B, 0x19, true},  {0x04F2, 0xB7E8, 0x17, false},
                {0x04F2, 0xB81B, 0x1A, false}, {0x04F2, 0xB7E9, 0x18, false}, {0x174F, 0x1820, 0x00, true},
                {0x174F, 0x1821, 0x18, false}};
    for (const auto &r : rows) {
        ModuleIdentity id;
        id.vid = r.vid, id.pid = r.pid, id.fwRev = r.fw;
        EXPECT_EQ(NeedsB7E8Workaround(id), r.needs) << std::hex << r.vid << ":" << r.pid << " " << r.fw;
    }
}

TEST(ChipWorkarounds, EsdRecoveryByGroup)
{
    const ChipIds chips = TestChips();
    // Each ESD group writes its own address. The 0x00E1 group writes two bytes in the 16-bit
    // space, and a chip in no group gets no writes.
    const std::pair<USHORT, Writes> cases[] = {
        {0x00A1, {{0x401E010C, 0}}},
        {0x00B1, {{0x410E050C, 0}}},
        {0x00C1, {{0x4018010C, 0}}},
        {0x0046, {{k16 | 0xFF17, 0}}},
        {0x00E1, {{k16 | 0xFF17, 0x0F}, {k16 | 0xFF18, 0x0F}}},
        {0x0999, {}},
    };
    for (const auto &[pid, expected] : cases) {
        FakeChipMemory mem;
        EsdContext ctx;
        ctx.id = Module(0x1111, 1, pid);
        ApplyEsdRecovery(ctx, chips, mem);
        EXPECT_EQ(mem.writes, expected) << pid;
    }
    // With the pass-through switch, privacy on means the stop is expected.
    FakeChipMemory mem;
    EsdContext ctx;
    ctx.id = Module(0x1111, 1, 0x00A1);
    ctx.privacyPassThrough = true;
    // Reports privacy as on; with the pass-through switch this must block the recovery writes.
    ctx.privacyOn = [](LONG *v) {
        *v = 1;
        return true;
    };
    ApplyEsdRecovery(ctx, chips, mem);
    EXPECT_TRUE(mem.writes.empty());
}

TEST(ChipWorkarounds, Sensor11ACNeedsVersion)
{
    ModuleIdentity id = Module(0x5986, 0x11AC, 0);
    // Set so that the only thing left to decide the writes is the sensor version read.
    id.fwRev2 = 0x3509;
    FakeChipMemory failed;
    // A failed version read must lead to no sensor writes.
    failed.failSensorRead = true;
    Sensor_5986_11AC_WorkAround(id, failed);
    EXPECT_TRUE(failed.sensorWrites.empty());
    FakeChipMemory ok;
    // A readable non-zero version leads to two register writes in this order.
    ok.sensorVersion = 0x12;
    Sensor_5986_11AC_WorkAround(id, ok);
    EXPECT_EQ(ok.sensorWrites, (std::vector<std::pair<USHORT, USHORT>>{{0x37FC, 0x50}, {0x37FD, 0x2C}}));
}

// What the frame step's one-shot fixes report: S_OK when done or when nothing needed doing, a
// camera's failure as it came (answered: not sent again), ERROR_TIMEOUT whenever a request went
// unanswered (sent again with a later frame).
struct OneShotCase {
    // Cases pair each fixture failure mode with the result the fix must return.
    const char *name;
    bool unanswered; // the failing requests are ones the camera did not answer, else it failed them
    std::function<void(FakeChipMemory &)> arrange;
    std::function<HRESULT(IChipMemory &)> run;
    HRESULT expected;
    Writes writes;       // of chip memory
    size_t sensorWrites; // sensor registers written
};

// Writes attempted on a failing address are still recorded. That is why "StateWriteUnanswered" and
// "Register052CUnanswered" expect the write in the list while returning the timeout.
std::vector<OneShotCase> OneShotCases()
{
    const ChipIds chips = TestChips();
    // Always the same 0x0056 module and format 263; only the build changes.
    auto bt709 = [chips](uint32_t build) {
        return
            [chips, build](IChipMemory &m) { return BT709Fix(Module(0x1111, 1, 0x0056), chips, false, build, 263, m); };
    };
    auto reg052C = [](USHORT pid) {
        return [pid](IChipMemory &m) { return FixRegister052C(Module(0x30C9, pid, 0), m); };
    };
    auto sensor = [](IChipMemory &m) {
        ModuleIdentity id = Module(0x5986, 0x11AC, 0);
        id.fwRev2 = 0x3509;
        return Sensor_5986_11AC_WorkAround(id, m);
    };
    const auto none = [](FakeChipMemory &) {};
    // The readback of the loaded state fails.
    const auto stateRead = [](FakeChipMemory &m) { m.failReads = {0x4100000C}; };
    const auto stateWrite = [](FakeChipMemory &m) { m.failWrites = {0x4100000C}; };
    // The sensor version read fails.
    const auto sensorRead = [](FakeChipMemory &m) { m.failSensorRead = true; };
    // The version reads non-zero; `reg`'s write fails.
    auto sensorWrite = [](USHORT reg) {
        // Version 0x12 is readable; only the write to `reg` fails. Register 0 matches neither
        // register written, so nothing fails.
        return [reg](FakeChipMemory &m) {
            m.sensorVersion = 0x12;
            m.failSensorWrites = {reg};
        };
    };
    // The result the fake gives when the test has not marked the failure as unanswered.
    const HRESULT camera = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    const HRESULT timeout = kWaitTimeoutResult;
    return {
        {"BT709Loaded", false, none, bt709(26100), S_OK, {{0x4100000C, 3}}, 0},
        {"BT709AlreadyLoaded", false, [](FakeChipMemory &m) { m.bytes[0x4100000C] = 2; }, bt709(26100), S_OK, {}, 0},
        {"BT709NotNeeded", false, none, bt709(26051), S_OK, {}, 0},
        {"BT709StateReadUnanswered", true, stateRead, bt709(26100), timeout, {}, 0},
        {"BT709StateReadFailedByTheCamera", false, stateRead, bt709(26100), camera, {}, 0},
        {"BT709StateWriteUnanswered", true, stateWrite, bt709(26100), timeout, {{0x4100000C, 3}}, 0},
        {"Register052CWritten", false, none, reg052C(0x00AE), S_OK, {{0x410E052C, 0x55}}, 0},
        {"Register052COtherModule", false, none, reg052C(0x00AF), S_OK, {}, 0},
        {"Register052CUnanswered",
         true,
         [](FakeChipMemory &m) { m.failWrites = {0x410E052C}; },
         reg052C(0x00AE),
         timeout,
         {{0x410E052C, 0x55}},
         0},
        {"SensorWritten", false, sensorWrite(0), sensor, S_OK, {}, 2},
        {"SensorVersionZero", false, none, sensor, S_OK, {}, 0},
        {"SensorReadUnanswered", true, sensorRead, sensor, timeout, {}, 0},
        {"SensorReadFailedByTheCamera", false, sensorRead, sensor, camera, {}, 0},
        {"SensorSecondWriteUnanswered", true, sensorWrite(0x37FD), sensor, timeout, {}, 2},
        {"SensorFirstWriteFailedBothSent", false, sensorWrite(0x37FC), sensor, camera, {}, 2},
    };
}

class OneShotFixes : public ::testing::TestWithParam<OneShotCase>
{
};

TEST_P(OneShotFixes, ReportWhetherTheCameraAnswered)
{
    const OneShotCase &tc = GetParam();
    FakeChipMemory mem;
    // Set before `arrange`, so every failure that `arrange` sets up comes back as a timeout.
    if (tc.unanswered) mem.failure = kWaitTimeoutResult;
    tc.arrange(mem);
    EXPECT_EQ(tc.run(mem), tc.expected);
    EXPECT_EQ(mem.writes, tc.writes);
    EXPECT_EQ(mem.sensorWrites.size(), tc.sensorWrites);
}

INSTANTIATE_TEST_SUITE_P(Customer, OneShotFixes, ::testing::ValuesIn(OneShotCases()),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

class VendorBytes : public ::testing::Test
{
  protected:
    // A named mutex passed to each vendor call; each test gets its own handle, which the
    // destructor closes.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ZdDMFT_TEST_CUSTOMIZE_BYTES");
    ~VendorBytes() override { CloseHandle(mutex); }
};

TEST_F(VendorBytes, BlurSetBytesExact)
{
    RecordingUnit unit;
    // Two sets: a header on selector 10, then the state byte on selector 11.
    EXPECT_EQ(SetBGSeg(&unit, mutex, 1), S_OK);
    ASSERT_EQ(unit.sets.size(), 2u);
    EXPECT_EQ(unit.sets[0].selector, 10u);
    EXPECT_EQ(unit.sets[0].data, (std::vector<BYTE>{0x01, 0x9E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(unit.sets[1].selector, 11u);
    EXPECT_EQ(unit.sets[1].data, (std::vector<BYTE>{0x01, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(VendorBytes, BlurGetReadsByteZero)
{
    RecordingUnit unit;
    // The state is preset to 9, so reading 1 proves it was overwritten from byte 0 of the read
    // data.
    unit.readData[0] = 1;
    BYTE state = 9;
    EXPECT_EQ(GetBGSeg(&unit, mutex, &state), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(unit.sets[0].data, (std::vector<BYTE>{0x01, 0xDE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

TEST_F(VendorBytes, BlurDataFailureSendsAbort)
{
    RecordingUnit unit;
    // When the data set on selector 11 fails, a third set with 0xFF as its first byte follows and
    // E_FAIL is returned.
    unit.failSetSelectors = {11};
    EXPECT_EQ(SetBGSeg(&unit, mutex, 0), E_FAIL);
    ASSERT_EQ(unit.sets.size(), 3u);
    EXPECT_EQ(unit.sets[2].data, (std::vector<BYTE>{0xFF, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(VendorBytes, BlurWithoutUnitIsNotImplemented)
{
    ScopedDmftTrace trace;
    // Without a unit, the call returns E_NOTIMPL and logs nothing.
    EXPECT_EQ(SetBGSeg(nullptr, mutex, 1), E_NOTIMPL);
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(VendorBytes, EnableFirmwareTspBytes)
{
    RecordingUnit unit;
    EXPECT_EQ(EnableFWTSP(&unit, mutex), S_OK);
    ASSERT_EQ(unit.sets.size(), 2u);
    EXPECT_EQ(unit.sets[0].data, (std::vector<BYTE>{0xF0, 0x84, 0x0A, 0x00, 0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(unit.sets[1].data, (std::vector<BYTE>{0x01, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(VendorBytes, LightSensorTemperatureBytes)
{
    RecordingUnit unit;
    // The data packs the second argument, 0x789A, first as 9A 78. Then come 0x1234 as 34 12, then
    // 0x56 and 0xBC, and a zero pad.
    EXPECT_EQ(SetLightSensorTemprature(&unit, mutex, 0x1234, 0x56, 0x789A, 0xBC), S_OK);
    EXPECT_EQ(unit.sets[0].data, (std::vector<BYTE>{0xF0, 0x8C, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(unit.sets[1].data, (std::vector<BYTE>{0x01, 0x9A, 0x78, 0x34, 0x12, 0x56, 0xBC, 0x00}));
}

TEST(TspMode, TypeMapsToMode)
{
    // Types 6 and 4 both map to mode 4, and types 5 and 3 both map to mode 3. Each is a single
    // value on control 25 of the extended unit.
    const std::pair<uint32_t, LONGLONG> cases[] = {{6, 4}, {5, 3}, {4, 4}, {3, 3}, {2, 2}, {1, 1}};
    for (const auto &[type, mode] : cases) {
        RecordingUnit ext;
        SetTamselTSPMode(nullptr, &ext, 0, type);
        ASSERT_EQ(ext.values.size(), 1u);
        EXPECT_EQ(ext.values[0], std::make_pair(ULONG(25), mode));
    }
    RecordingUnit ext;
    // Type 0 sets nothing.
    SetTamselTSPMode(nullptr, &ext, 0, 0);
    EXPECT_TRUE(ext.values.empty());
    RecordingUnit ovik;
    // With an Ovik unit given, the third argument is written to control 2 of that unit and the
    // extended unit gets nothing.
    SetTamselTSPMode(&ovik, &ext, 2, 6);
    EXPECT_EQ(ovik.values, (std::vector<std::pair<ULONG, LONGLONG>>{{2, 2}}));
    EXPECT_TRUE(ext.values.empty());
}

TEST(TspInitFix, ResetsShutterRegisterAndClearsTwice)
{
    testsupport::TempRegistry registry;
    const wchar_t *path = L"SOFTWARE\\CamlumenTest\\Save";
    // Preset so the fix finds a saved shutter mode of 1 under the key.
    testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, path, L"LastShutterOnMode", 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Only PID B6C2 with VID 04F2 writes the 16-bit shutter register to 0. Either camera returns
    // 1, clears the privacy state twice and writes 0 to control 13.
    for (auto [pid, expected] :
         {std::make_pair(USHORT(0xB6C2), Writes{{k16 | 0xC648, 0}}), std::make_pair(USHORT(0x1234), Writes{})}) {
        RecordingUnit ext;
        FakeChipMemory mem;
        int clears = 0;
        TspFixContext ctx;
        ctx.vid = pid == 0xB6C2 ? 0x04F2 : 0x5986;
        ctx.pid = pid;
        ctx.shutterDetect = true;
        ctx.saveKey = key;
        ctx.extendedUnit = &ext;
        ctx.mem = &mem;
        ctx.clearPrivacyState = [&] { ++clears; };
        EXPECT_EQ(TamselTSPInitFix(ctx), 1u);
        EXPECT_EQ(mem.writes, expected);
        EXPECT_EQ(clears, 2);
        EXPECT_EQ(ext.values, (std::vector<std::pair<ULONG, LONGLONG>>{{13, 0}}));
    }
    RecordingUnit ext;
    // A default context with only the unit set: no shutter detection, and nothing is written to
    // the unit.
    TspFixContext off;
    off.extendedUnit = &ext;
    TamselTSPInitFix(off);
    EXPECT_TRUE(ext.values.empty());
    RegCloseKey(key);
}

} // namespace
