// Two transform-side channels of one camera, on two threads and in two processes, must never
// interleave a command with another command's data phase.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "device/vendorcmd.h"
#include "support/bounded_wait.h"
#include "support/sim_fixture.h"

using Microsoft::WRL::ComPtr;
using sim::SimCamera;
using sim::SimProfile;

namespace
{

// Every Channel opens its mutex under this one name, so both channels, and the forked child, wait
// on a single shared named mutex rather than on private ones.
const wchar_t kMutexName[] = L"ZdDMFT_04F2_B6CB_6&2B8F1234&0";

// What one transform instance holds of the camera: its own unit and its own mutex handle.
struct Channel {
    // bound and gone are declared before unit, so they already exist when the body hands their
    // addresses to ExtUnitBase, which writes its bind result into bound and reads gone.
    explicit Channel(SimProfile profile) : camera(SimCamera::Create(std::move(profile)))
    {
        camera->SetLogging(false);
        IUnknown *source = static_cast<IKsControl *>(camera.Get());
        unit = std::make_unique<ExtUnitBase>(&source, XU_GUID_VENDOR_CMD, &bound, &gone);
        // Not owned at creation; if the other channel already made the named mutex, this returns a
        // second handle to that same object.
        mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    }
    ~Channel()
    {
        // The unit goes first, while the mutex handle it was driven with is still open.
        unit.reset();
        if (mutex) CloseHandle(mutex);
    }

    // A mix of single and multi-unit commands; returns the number of failures.
    int Run(int rounds, uint32_t seed)
    {
        int failures = 0;
        BYTE block[20];
        for (int i = 0; i < rounds; ++i) {
            // The USHORT cast wraps, so any round gives a 16-bit address; with seed 1 and round 2
            // the address is 131 + 14 = 145, while seed 2 starts at 262, so the two channels
            // mostly hit different addresses.
            const USHORT address = USHORT(seed * 131 + i * 7);
            BYTE value = 0;
            USHORT word = 0;
            DeviceIdentity id;
            HRESULT hr = S_OK;
            // Rounds cycle through six commands, mixing one-unit writes and reads, a 20-byte block
            // read that needs three 8-byte data units, sensor register traffic and the firmware
            // identity read.
            switch (i % 6) {
            case 0:
                hr = cmdXMemWriteByte(unit.get(), mutex, address, BYTE(i));
                break;
            case 1:
                hr = cmdXMemReadByteAt(unit.get(), mutex, 0x2000, address, &value);
                break;
            case 2:
                hr = cmdXMemReadBlock(unit.get(), mutex, address, block, 20);
                break;
            case 3:
                hr = VendorCmd_WriteI2CReg16(unit.get(), mutex, address, USHORT(i));
                break;
            case 4:
                hr = VendorCmd_ReadI2CReg8(unit.get(), mutex, &word);
                break;
            case 5:
                hr = GetFWInfo_VendorCmd(unit.get(), mutex, &id);
                break;
            }
            failures += FAILED(hr) ? 1 : 0;
        }
        return failures;
    }

    ComPtr<SimCamera> camera;
    std::atomic<int32_t> gone{0};
    // Starts as a failure so a unit that never reports its bind result reads as unbound.
    HRESULT bound = E_FAIL;
    std::unique_ptr<ExtUnitBase> unit;
    HANDLE mutex = nullptr;
};

// Per channel, so two channels send at least 3000 commands between them.
constexpr int kRounds = 1500;

} // namespace

TEST(VendorConcurrency, TwoChannelsOnTwoThreadsNeverInterleave)
{
    SimLockDir lockDir;
    SimProfile rgb = SimProfile::RgbCamera();
    Channel colour(rgb);
    Channel ir(SimProfile::IrInterfaceOf(rgb)); // same firmware, same mutex name
    ASSERT_EQ(colour.bound, S_OK);
    ASSERT_EQ(ir.bound, S_OK);
    ASSERT_NE(colour.mutex, nullptr);
    ASSERT_NE(ir.mutex, nullptr);
    // The IR profile shares the RGB profile's firmware model, so these counters cover the traffic
    // of both channels.
    auto *fw = colour.camera->Firmware();
    // Reset after both units are bound, so only the threads' commands are counted.
    fw->ResetCounters();
    int failures[2] = {};
    // The two threads start with no coordination; only the shared mutex can keep one command's
    // data phase from meeting the other's command.
    std::thread a([&] { failures[0] = colour.Run(kRounds, 1); });
    std::thread b([&] { failures[1] = ir.Run(kRounds, 2); });
    a.join();
    b.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    EXPECT_EQ(fw->Violations(), 0u) << fw->LastViolation();
    // At least one command per round; a round may send more, such as the first identity read,
    // which sends two command blocks.
    EXPECT_GE(fw->Commands(), 2u * kRounds);
}

TEST(VendorConcurrency, TheCheckerSeesAnInterleavedDataPhase)
{
    sim::FirmwareModel fw;
    // A one-byte memory read: opcode 0xC2, address 0x1000 little-endian in bytes 2 and 3, length 1
    // in byte 4.
    const uint8_t read[8] = {0x00, 0xC2, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00};
    uint8_t unit[8];
    // This thread sends a command and ends without reading its data, leaving that command pending
    // in the model.
    std::thread([&] { fw.Command(read); }).join();
    // The new command arrives while the first one still waits for its data phase, which the model
    // counts as the first violation; this thread then reads its own data.
    std::thread([&] {
        fw.Command(read);
        fw.DataRead(unit);
    }).join();
    EXPECT_EQ(fw.Violations(), 1u); // the second command found the first one waiting
    // Here the command is sent from one thread and read from another, the second violation; the
    // following read finds no pending command, the third.
    std::thread([&] { fw.Command(read); }).join();
    EXPECT_TRUE(FAILED(fw.DataRead(unit))); // data from another command's thread
    EXPECT_TRUE(FAILED(fw.DataRead(unit))); // data without a pending command
    EXPECT_EQ(fw.Violations(), 3u);
}

TEST(VendorConcurrency, TwoProcessesNeverInterleave)
{
    SimLockDir lockDir;
    SimProfile rgb = SimProfile::RgbCamera();
    // Makes the model's counters visible across fork, so the child's commands land where the
    // parent reads them.
    rgb.firmware->ShareAcrossFork();
    rgb.firmware->ResetCounters();
    Channel colour(rgb);
    ASSERT_EQ(colour.bound, S_OK);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child binds its own unit and opens its own handle after fork, under the same mutex name
    // as the parent.
    if (child == 0) {
        int failures;
        {
            Channel ir(SimProfile::IrInterfaceOf(rgb));
            // 1000 stands for a failed bind, so the child still exits with a failure status.
            failures = ir.bound == S_OK && ir.mutex ? ir.Run(kRounds, 3) : 1000;
        }
        // _exit skips atexit handlers and gtest teardown in the child; only the exit status
        // reports back.
        _exit(failures == 0 ? 0 : 1);
    }
    const int failures = colour.Run(kRounds, 4);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(rgb.firmware->Violations(), 0u) << rgb.firmware->LastViolation();
    EXPECT_GE(rgb.firmware->Commands(), 2u * kRounds);
}

TEST(VendorConcurrency, AHolderInAnotherProcessMakesUsFailAfterTheBound)
{
    SimLockDir lockDir;
    Channel colour(SimProfile::RgbCamera());
    ASSERT_EQ(colour.bound, S_OK);
    // toParent carries the child's single 'y' or 'n'; toChild carries no data and only signals
    // end-of-file when the parent closes it.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        close(toChild[1]);
        // The child opens the same named mutex and takes it within the failure bound.
        HANDLE h = CreateMutexW(nullptr, FALSE, kMutexName);
        char c = WaitForSingleObject(h, testsupport::kFailBoundMs) == WAIT_OBJECT_0 ? 'y' : 'n';
        if (write(toParent[1], &c, 1) != 1) _exit(2);
        // Hold until the parent closes its end (or dies): never released by hand.
        if (read(toChild[0], &c, 1) < 0) _exit(3);
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    // Only continue once the child really holds the mutex, so the parent's command meets a held
    // lock.
    ASSERT_EQ(c, 'y');

    // Installed only around the command that should time out and removed before the checks.
    SimHurryClock clock;
    platform::SetClock(&clock);
    BYTE value = 0x42;
    const HRESULT hr = cmdXMemReadByte(colour.unit.get(), colour.mutex, 0x10, &value);
    platform::SetClock(nullptr);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    // The timeout leaves the caller's byte as it was: nothing was read.
    EXPECT_EQ(value, 0x42);

    close(toChild[1]); // the holder ends; its lock goes with it
    int status = 0;
    waitpid(child, &status, 0);
    close(toParent[0]);
    // With the holding process ended, the same channel gets through again, so a lock left by an
    // ended process does not block the camera for good.
    EXPECT_EQ(cmdXMemReadByte(colour.unit.get(), colour.mutex, 0x10, &value), S_OK);
}
