/*
 * Checks the vendor-command helpers against a simulated camera by recording every property request
 * sent to the vendor extension unit and comparing it with the expected 8-byte command block and
 * 8-byte data units. The VendorChannel fixture gives each test a camera, a bound unit and a handle
 * to the per-camera named mutex; Open can rebuild the camera from another profile while keeping
 * the mutex handle, and clears the request log so binding traffic is not counted. Steps reduces
 * the log to the vendor unit's requests, keeping the bytes sent for a SET and the bytes returned
 * for a GET. The tests cover the encoding of each command, the abort block after a failure in
 * either phase, caller buffers left untouched on failure, cached identity reads, missing unit or
 * mutex, a gone device and a lock held past the bound.
 */
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "device/vendorcmd.h"
#include "support/sim_fixture.h"

using Microsoft::WRL::ComPtr;
using sim::SimCamera;
using sim::SimProfile;
using Bytes = std::vector<uint8_t>;

namespace
{

// One camera, its vendor unit and the per-camera mutex, as a transform holds them.
class VendorChannel : public ::testing::Test
{
  protected:
    void SetUp() override { Open(SimProfile::RgbCamera()); }
    void TearDown() override
    {
        // The unit is dropped before the mutex handle closes.
        unit.reset();
        if (mutex) CloseHandle(mutex);
        mutex = nullptr;
    }
    void Open(SimProfile profile)
    {
        // The old unit is dropped before the camera it was bound to is replaced.
        unit.reset();
        camera = SimCamera::Create(std::move(profile));
        IUnknown *source = static_cast<IKsControl *>(camera.Get());
        HRESULT hr = E_FAIL;
        // hr starts as a failure and is copied to bound, so tests can assert the bind result
        // first.
        unit = std::make_unique<ExtUnitBase>(&source, XU_GUID_VENDOR_CMD, &hr, &gone);
        bound = hr;
        // Made once per fixture; a second Open keeps the existing handle.
        if (!mutex) mutex = CreateMutexW(nullptr, FALSE, L"ZdDMFT_04F2_B6CB_6&2B8F1234&0");
        ASSERT_NE(mutex, nullptr);
        // Clears the bind traffic, so Steps shows only what the test itself sends.
        camera->ClearRequests();
    }
    // Vendor-unit requests as (selector, op, 8 bytes) in order.
    struct Step {
        ULONG selector;
        ULONG op;
        Bytes bytes;
        bool operator==(const Step &o) const { return selector == o.selector && op == o.op && bytes == o.bytes; }
    };
    std::vector<Step> Steps()
    {
        std::vector<Step> out;
        for (auto &r : camera->Requests()) {
            if (r.set != XU_GUID_VENDOR_CMD) continue;
            // Keeps only the GET and SET bits of the flags, so op compares equal to G or S
            // whatever other flags were set.
            const ULONG op = r.flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
            // A SET records the bytes sent, a GET the bytes the camera returned.
            out.push_back({r.id, op, op == KSPROPERTY_TYPE_SET ? r.dataIn : r.dataOut});
        }
        return out;
    }

    SimLockDir lockDir;
    ComPtr<SimCamera> camera;
    std::atomic<int32_t> gone{0};
    std::unique_ptr<ExtUnitBase> unit;
    HRESULT bound = E_FAIL;
    HANDLE mutex = nullptr;
};

constexpr ULONG G = KSPROPERTY_TYPE_GET;
constexpr ULONG S = KSPROPERTY_TYPE_SET;
// The abort command block: 0xFF in the first byte after the leading zero is absent; here byte 0 is
// 0xFF and the other seven are zero, and the tests expect it as the last request after any
// failure.
const Bytes kAbort = {0xFF, 0, 0, 0, 0, 0, 0, 0};

} // namespace

TEST_F(VendorChannel, CommandBlocksOfEveryCommand)
{
    ASSERT_EQ(bound, S_OK);
    // Seeds the values the read commands below must return.
    camera->Firmware()->SetMemory(0x4101E000, 0x5C);
    camera->Firmware()->SetI2cRegister(0x8010, 0xBEEF);
    const BYTE m10[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const BYTE m13[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    BYTE byte = 0;
    USHORT word = 0;
    BYTE block[12] = {};
    // The lambdas capture u by reference, so they run with the unit assigned just before the loop,
    // not with this null.
    ExtUnitBase *u = nullptr;
    // Command blocks read as: byte 1 opcode (0xC2 memory read, 0x82 memory write, 0xCA and 0x8A
    // the sensor register read and write), bytes 2 and 3 the low address little-endian, byte 4 the
    // length, bytes 6 and 7 the high address; cmdXMemReadByteAt(0x4101, 0xE000) gives 00 E0, 01,
    // then 01 41.
    struct Case {
        const char *name;
        std::function<HRESULT()> run;
        Bytes command;
        std::vector<std::pair<ULONG, Bytes>> data; // op and bytes of each data unit (writes: sent)
    } cases[] = {
        {"cmdXMemReadByteAt",
         [&] { return cmdXMemReadByteAt(u, mutex, 0x4101, 0xE000, &byte); },
         {0x00, 0xC2, 0x00, 0xE0, 0x01, 0x00, 0x01, 0x41},
         {{G, {}}}},
        {"cmdXMemReadByte",
         [&] { return cmdXMemReadByte(u, mutex, 0x1234, &byte); },
         {0x00, 0xC2, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00},
         {{G, {}}}},
        {"cmdXMemWriteByte",
         [&] { return cmdXMemWriteByte(u, mutex, 0xFF17, 15); },
         {0x00, 0x82, 0x17, 0xFF, 0x01, 0x00, 0x00, 0x00},
         {{S, {0x0F, 0, 0, 0, 0, 0, 0, 0}}}},
        {"cmdXMemWriteByteAt",
         [&] { return cmdXMemWriteByteAt(u, mutex, 0x2000, 0x3F10, 0xA5); },
         {0x00, 0x82, 0x10, 0x3F, 0x01, 0x00, 0x00, 0x20},
         {{S, {0xA5, 0, 0, 0, 0, 0, 0, 0}}}},
        {"cmdXMemReadBlock",
         [&] { return cmdXMemReadBlock(u, mutex, 0x0100, block, 12); },
         {0x00, 0xC2, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00},
         {{G, {}}, {G, {}}}},
        {"cmdXMemReadBlockAt",
         [&] { return cmdXMemReadBlockAt(u, mutex, 0x0003, 0x0100, block, 8); },
         {0x00, 0xC2, 0x00, 0x01, 0x08, 0x00, 0x03, 0x00},
         {{G, {}}}},
        {"WriteColorMatrix10",
         [&] { return WriteColorMatrix10(u, mutex, m10); },
         {0x00, 0x82, 0x50, 0x84, 0x0A, 0x00, 0x00, 0x00},
         {{S, {1, 2, 3, 4, 5, 6, 7, 8}}, {S, {9, 10, 0, 0, 0, 0, 0, 0}}}},
        {"WriteColorMatrix13",
         [&] { return WriteColorMatrix13(u, mutex, m13); },
         {0x00, 0x82, 0x00, 0x16, 0x0D, 0x00, 0x00, 0x41},
         {{S, {1, 2, 3, 4, 5, 6, 7, 8}}, {S, {9, 10, 11, 12, 13, 0, 0, 0}}}},
        {"VendorCmd_ReadI2CReg8",
         [&] { return VendorCmd_ReadI2CReg8(u, mutex, &word); },
         {0x00, 0xCA, 0x10, 0x80, 0x02, 0x00, 0x00, 0x00},
         {{G, {}}}},
        {"VendorCmd_WriteI2CReg16",
         [&] { return VendorCmd_WriteI2CReg16(u, mutex, 0x3022, 0xABCD); },
         {0x00, 0x8A, 0x22, 0x30, 0x02, 0x00, 0x00, 0x00},
         {{S, {0xCD, 0xAB, 0, 0, 0, 0, 0, 0}}}},
    };
    u = unit.get();
    for (auto &c : cases) {
        camera->ClearRequests();
        EXPECT_EQ(c.run(), S_OK) << c.name;
        auto steps = Steps();
        // One command step plus one step per 8-byte data unit: a 12-byte block takes two units (8
        // + 4), as do the 10- and 13-byte colour matrices.
        ASSERT_EQ(steps.size(), 1 + c.data.size()) << c.name;
        EXPECT_EQ(steps[0], (Step{VENDOR_CMD_COMMAND_CTL, S, c.command})) << c.name;
        for (size_t i = 0; i < c.data.size(); ++i) {
            EXPECT_EQ(steps[1 + i].selector, VENDOR_CMD_DATA_CTL) << c.name;
            EXPECT_EQ(steps[1 + i].op, c.data[i].first) << c.name;
            EXPECT_EQ(steps[1 + i].bytes.size(), 8u) << c.name;
            // GET bytes come from the firmware, so only SET data is compared; a short last unit is
            // padded with zeros, as in {9, 10, 0, 0, 0, 0, 0, 0}.
            if (c.data[i].first == S) {
                EXPECT_EQ(steps[1 + i].bytes, c.data[i].second) << c.name;
            }
        }
    }
    EXPECT_EQ(camera->Firmware()->Violations(), 0u);
    // What came back.
    EXPECT_EQ(cmdXMemReadByteAt(u, mutex, 0x4101, 0xE000, &byte), S_OK);
    EXPECT_EQ(byte, 0x5C);
    EXPECT_EQ(camera->Firmware()->Memory(0xFF17), 15);
    EXPECT_EQ(camera->Firmware()->Memory(0x2000'3F10), 0xA5);
    // The 13-byte matrix starts at 0x4100'1600, so its last byte, 13, lands at 0x4100'1600 + 12 =
    // 0x4100'160C.
    EXPECT_EQ(camera->Firmware()->Memory(0x4100'160C), 13);
    EXPECT_EQ(camera->Firmware()->I2cRegister(0x3022), 0xABCD);
    EXPECT_EQ(word, 0xBEEF);
    // The last block read in the table was the 8-byte read at high address 3, low address 0x0100,
    // so block[0] to block[7] mirror 0x0003'0100 to 0x0003'0107.
    EXPECT_EQ(block[0], camera->Firmware()->Memory(0x0003'0100));
    EXPECT_EQ(block[7], camera->Firmware()->Memory(0x0003'0107));
}

TEST_F(VendorChannel, AFailureInEitherPhaseSendsTheAbortBlockAndLeavesTheOutput)
{
    ASSERT_EQ(bound, S_OK);
    const HRESULT stall = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    for (ULONG failing : {VENDOR_CMD_COMMAND_CTL, VENDOR_CMD_DATA_CTL}) {
        camera->ClearRequests();
        // The command phase fails on its SET, the data phase of a read on its GET.
        const ULONG op = failing == VENDOR_CMD_COMMAND_CTL ? S : G;
        camera->FailNext(XU_GUID_VENDOR_CMD, failing, op, 1, stall);
        BYTE value = 0x77;
        EXPECT_EQ(cmdXMemReadByte(unit.get(), mutex, 0x1000, &value), stall);
        EXPECT_EQ(value, 0x77);
        auto steps = Steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), (Step{VENDOR_CMD_COMMAND_CTL, S, kAbort})) << failing;
        // A failed command leaves the command and the abort, two requests; a failed data read adds
        // its data request between them, three.
        EXPECT_EQ(steps.size(), failing == VENDOR_CMD_COMMAND_CTL ? 2u : 3u);
    }
    // A write's data phase, and a block read half-way: the caller's buffer stays as it was.
    camera->ClearRequests();
    camera->FailNext(XU_GUID_VENDOR_CMD, VENDOR_CMD_DATA_CTL, S, 1, stall);
    EXPECT_EQ(cmdXMemWriteByte(unit.get(), mutex, 0x10, 1), stall);
    EXPECT_EQ(Steps().back(), (Step{VENDOR_CMD_COMMAND_CTL, S, kAbort}));
    BYTE block[16];
    std::memset(block, 0x33, sizeof(block));
    camera->FailNext(XU_GUID_VENDOR_CMD, VENDOR_CMD_DATA_CTL, G, 1, stall);
    // first unit is read, the second one fails
    camera->ClearRequests();
    EXPECT_EQ(cmdXMemReadBlock(unit.get(), mutex, 0x0200, block, 16), stall);
    // The whole 16-byte buffer keeps 0x33, so not even a unit read before the failure is copied to
    // the caller.
    for (BYTE b : block)
        EXPECT_EQ(b, 0x33);
    // The abort's own failure changes nothing.
    camera->FailNext(XU_GUID_VENDOR_CMD, VENDOR_CMD_COMMAND_CTL, S, 2, stall);
    EXPECT_EQ(cmdXMemWriteByte(unit.get(), mutex, 0x10, 1), stall);
    EXPECT_EQ(cmdXMemWriteByte(unit.get(), mutex, 0x10, 1), S_OK);
}

// The sensor register read answers 0 whenever it could not read, never a stale value.
TEST_F(VendorChannel, FailedSensorRegisterReadGivesZero)
{
    ASSERT_EQ(bound, S_OK);
    const HRESULT stall = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    for (ULONG failing : {VENDOR_CMD_COMMAND_CTL, VENDOR_CMD_DATA_CTL}) {
        camera->FailNext(XU_GUID_VENDOR_CMD, failing, failing == VENDOR_CMD_COMMAND_CTL ? S : G, 1, stall);
        USHORT word = 0xBEEF;
        EXPECT_EQ(VendorCmd_ReadI2CReg8(unit.get(), mutex, &word), stall);
        // The word is zeroed whichever phase failed.
        EXPECT_EQ(word, 0) << failing;
    }
    USHORT word = 0xBEEF;
    // With no unit at all the answer is still E_NOTIMPL with the word zeroed.
    EXPECT_EQ(VendorCmd_ReadI2CReg8(nullptr, mutex, &word), E_NOTIMPL);
    EXPECT_EQ(word, 0);
}

TEST_F(VendorChannel, AShortDataReplyFailsTheTransaction)
{
    SimProfile p = SimProfile::RgbCamera();
    // The data control answers with 4 bytes instead of a full 8-byte unit.
    p.Unit(sim::kVendorCmdUnit)->controls[VENDOR_CMD_DATA_CTL].replyBytes = 4;
    Open(p);
    ASSERT_EQ(bound, S_OK);
    BYTE value = 0x66;
    EXPECT_EQ(cmdXMemReadByte(unit.get(), mutex, 0x10, &value), E_FAIL);
    EXPECT_EQ(value, 0x66);
    EXPECT_EQ(Steps().back(), (Step{VENDOR_CMD_COMMAND_CTL, S, kAbort}));
}

TEST_F(VendorChannel, UnknownCommandFailsInTheFirmware)
{
    ASSERT_EQ(bound, S_OK);
    BYTE data[1] = {};
    // Opcode 0x11 is one the simulated firmware refuses; the refusal is followed by the abort and
    // counts as no interleaving violation.
    EXPECT_EQ(VendorCmdTransaction(unit.get(), mutex, MakeVendorCommand(0x00, 0x11, 0, 1), VendorDataPhase::Read, data,
                                   1, "%08X\n", "%08X\n"),
              HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    EXPECT_EQ(Steps().back(), (Step{VENDOR_CMD_COMMAND_CTL, S, kAbort}));
    EXPECT_EQ(camera->Firmware()->Violations(), 0u);
}

TEST_F(VendorChannel, FirmwareInformationIsReadOnce)
{
    ASSERT_EQ(bound, S_OK);
    DeviceIdentity id;
    EXPECT_EQ(GetFWInfo_VendorCmd(unit.get(), mutex, &id), S_OK);
    EXPECT_EQ(id.icVid, 0x0BDA);
    EXPECT_EQ(id.icPid, 0x5846);
    EXPECT_EQ(id.fwRev, 0x1234);
    EXPECT_EQ(id.fwRev2, 0x5678);
    auto steps = Steps();
    // Two commands of 8 bytes each, at addresses 0x0000 and 0x000A, each followed by one data
    // read.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].bytes, (Bytes{0x00, 0xCD, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(steps[2].bytes, (Bytes{0x00, 0xCD, 0x0A, 0x00, 0x08, 0x00, 0x00, 0x00}));
    camera->ClearRequests();
    EXPECT_EQ(GetFWInfo_VendorCmd(unit.get(), mutex, &id), S_OK);
    // The filled identity sends nothing; a fresh DeviceIdentity below goes to the device again, so
    // the cache goes with the structure passed in.
    EXPECT_TRUE(Steps().empty());

    // A failed read leaves the identity as it was.
    DeviceIdentity fresh;
    camera->FailNext(XU_GUID_VENDOR_CMD, VENDOR_CMD_DATA_CTL, G, 1, E_ACCESSDENIED);
    EXPECT_EQ(GetFWInfo_VendorCmd(unit.get(), mutex, &fresh), E_ACCESSDENIED);
    // The failed read leaves the fresh identity's fields at zero.
    EXPECT_EQ(fresh.icVid, 0);
    EXPECT_EQ(fresh.fwRev, 0);
}

TEST_F(VendorChannel, NoUnitNoMutex)
{
    ASSERT_EQ(bound, S_OK);
    BYTE value = 9;
    DeviceIdentity id;
    std::atomic<int32_t> g{0};
    // A dummy unit stands in for an unbound one: every helper gives E_NOTIMPL, and the GPIO check
    // answers 0.
    ExtUnitDummy dummy(XU_GUID_VENDOR_CMD, &g);
    EXPECT_EQ(cmdXMemReadByte(nullptr, mutex, 1, &value), E_NOTIMPL);
    EXPECT_EQ(cmdXMemWriteByteAt(&dummy, mutex, 1, 1, 1), E_NOTIMPL);
    EXPECT_EQ(GetFWInfo_VendorCmd(&dummy, mutex, &id), E_NOTIMPL);
    EXPECT_EQ(CheckFaceTrackingGPIO(&dummy, mutex, 0x17EF, 0x483C), 0);
    // Never unserialised: without the mutex nothing reaches the camera.
    EXPECT_EQ(cmdXMemReadByte(unit.get(), nullptr, 1, &value), E_HANDLE);
    EXPECT_EQ(value, 9);
    EXPECT_TRUE(Steps().empty());
}

TEST_F(VendorChannel, DeviceGoneFailsEveryStep)
{
    ASSERT_EQ(bound, S_OK);
    // A nonzero gone flag fails the command before any request is made.
    gone = 1;
    BYTE value = 0;
    EXPECT_EQ(cmdXMemReadByte(unit.get(), mutex, 1, &value), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(Steps().empty());
}

TEST_F(VendorChannel, FaceTrackingGpioAddressByCamera)
{
    ASSERT_EQ(bound, S_OK);
    // The address read depends on the module: 0x17EF:0x483C reads 0x2000'100C, 0x04F2:0xB6CB reads
    // 0xC10C.
    camera->Firmware()->SetMemory(0x2000100C, 1);
    camera->Firmware()->SetMemory(0xC10C, 0);
    EXPECT_EQ(CheckFaceTrackingGPIO(unit.get(), mutex, 0x17EF, 0x483C), 1);
    EXPECT_EQ(Steps()[0].bytes, (Bytes{0x00, 0xC2, 0x0C, 0x10, 0x01, 0x00, 0x00, 0x20}));
    camera->ClearRequests();
    EXPECT_EQ(CheckFaceTrackingGPIO(unit.get(), mutex, 0x04F2, 0xB6CB), 0);
    EXPECT_EQ(Steps()[0].bytes, (Bytes{0x00, 0xC2, 0x0C, 0xC1, 0x01, 0x00, 0x00, 0x00}));
    camera->Firmware()->SetMemory(0xC10C, 4);
    // Any nonzero byte answers 1: here 4 gives 1, as 1 did above.
    EXPECT_EQ(CheckFaceTrackingGPIO(unit.get(), mutex, 0x04F2, 0xB6CB), 1);
}

TEST_F(VendorChannel, RegisterFixWritesOnlyOnTheMatchingState)
{
    ASSERT_EQ(bound, S_OK);
    auto *fw = camera->Firmware();
    fw->SetMemory(0xFEBA, 0);
    fw->SetMemory(0xC9C4, 0xC2);
    fw->SetMemory(0xC911, 0x00);
    fw->SetMemory(0xC912, 0x21);
    // With 0xC912 at 0x21 the helper answers S_FALSE and leaves 0xFEBA alone; at 0x22 it writes 3
    // and answers S_OK.
    EXPECT_EQ(FixRegisterFEBA(unit.get(), mutex), S_FALSE);
    EXPECT_EQ(fw->Memory(0xFEBA), 0);
    fw->SetMemory(0xC912, 0x22);
    EXPECT_EQ(FixRegisterFEBA(unit.get(), mutex), S_OK);
    EXPECT_EQ(fw->Memory(0xFEBA), 3);
}

TEST_F(VendorChannel, AHolderThatNeverReleasesMakesTheOtherSideFailAfterTheBound)
{
    ASSERT_EQ(bound, S_OK);
    SimHurryClock clock;
    // held makes the main thread wait until the holder owns the mutex; done tells the holder when
    // to release it.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        HANDLE h = CreateMutexW(nullptr, FALSE, L"ZdDMFT_04F2_B6CB_6&2B8F1234&0");
        WaitForSingleObject(h, INFINITE);
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReleaseMutex(h);
        CloseHandle(h);
    });
    while (!held)
        std::this_thread::yield();
    platform::SetClock(&clock);
    BYTE value = 0x11;
    EXPECT_EQ(cmdXMemReadByte(unit.get(), mutex, 1, &value), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    platform::SetClock(nullptr);
    EXPECT_EQ(value, 0x11);
    // The timeout happens before any request reaches the camera, and the caller's byte keeps 0x11.
    EXPECT_TRUE(Steps().empty());
    done = true;
    holder.join();
    // Once the holder releases, the same channel works again.
    EXPECT_EQ(cmdXMemReadByte(unit.get(), mutex, 1, &value), S_OK);
}
