/*
 * Checks CZdsIRCam, the IR-side helper, against a simulated camera. IrRig binds the vendor-command
 * unit, dropping it when the bind fails so the helper sees a null unit, builds the helper from the
 * same source, gone flag and mutex name, then hands it the unit through m_pVendorCmdUnit and
 * clears the request log. Commands and DataWrites pull the command blocks and the data SETs out of
 * that log. The tests cover binding, the write on destruction, the LED frame counter, IR command
 * encoding, the IR mode fallback, signature qualification, a missing vendor unit, VID and PID
 * parsing from the device path, and the Y and UV tag rules on frames.
 */
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "device/vendorcmd.h"
#include "device/zdsircam.h"
#include "support/sim_fixture.h"

using Microsoft::WRL::ComPtr;
using sim::SimCamera;
using sim::SimProfile;

namespace
{

const wchar_t kName[] = L"ZdDMFT_04F2_B6CB_6&2B8F1234&0";

struct IrRig {
    explicit IrRig(SimProfile profile) : camera(SimCamera::Create(std::move(profile)))
    {
        IUnknown *source = static_cast<IKsControl *>(camera.Get());
        HRESULT hr = E_FAIL;
        vendor = std::make_unique<ExtUnitBase>(&source, XU_GUID_VENDOR_CMD, &hr, &gone);
        // A failed bind leaves vendor null, so the helper below gets a null unit.
        if (hr != S_OK) vendor.reset();
        ir = std::make_unique<CZdsIRCam>(&source, &gone, kName);
        ir->m_pVendorCmdUnit = vendor.get();
        camera->ClearRequests();
    }
    ~IrRig()
    {
        // The helper goes first: its destructor may still write through the vendor unit.
        ir.reset();
        vendor.reset();
    }
    std::vector<std::vector<uint8_t>> Commands()
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto &r : SimRequestsOn(*camera.Get(), XU_GUID_VENDOR_CMD, VENDOR_CMD_COMMAND_CTL))
            out.push_back(r.dataIn);
        return out;
    }
    std::vector<std::vector<uint8_t>> DataWrites()
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto &r : SimRequestsOn(*camera.Get(), XU_GUID_VENDOR_CMD, VENDOR_CMD_DATA_CTL))
            if (r.flags & KSPROPERTY_TYPE_SET) out.push_back(r.dataIn);
        return out;
    }

    SimLockDir lockDir;
    ComPtr<SimCamera> camera;
    std::atomic<int32_t> gone{0};
    std::unique_ptr<ExtUnitBase> vendor;
    std::unique_ptr<CZdsIRCam> ir;
};

SimProfile IrProfile()
{
    return SimProfile::IrInterfaceOf(SimProfile::RgbCamera());
}

} // namespace

TEST(ZdsIRCam, BindsItsOwnUnitAndMutex)
{
    IrRig rig(IrProfile());
    EXPECT_TRUE(rig.ir->HasIRUnit());
    EXPECT_NE(rig.ir->m_hMutex, nullptr);
    IrRig none(SimProfile::RgbCamera());
    // The RGB profile has no IR unit, so the same construction finds none.
    EXPECT_FALSE(none.ir->HasIRUnit());
}

TEST(ZdsIRCam, WorkaroundWriteOnDestructionOnlyWhenActive)
{
    {
        IrRig rig(IrProfile());
        rig.ir.reset();
        // With the workaround flag at its default, destruction sends nothing.
        EXPECT_TRUE(rig.Commands().empty());
    }
    IrRig rig(IrProfile());
    rig.ir->m_bLedWorkaround = 1;
    rig.camera->Firmware()->SetMemory(0x20003F10, 1);
    rig.ir.reset();
    ASSERT_EQ(rig.Commands().size(), 1u);
    // The destructor writes 0 to 0x2000'3F10: opcode 0x82, low address 0x3F10, length 1, high
    // address 0x2000.
    EXPECT_EQ(rig.Commands()[0], (std::vector<uint8_t>{0x00, 0x82, 0x10, 0x3F, 0x01, 0x00, 0x00, 0x20}));
    EXPECT_EQ(rig.camera->Firmware()->Memory(0x20003F10), 0);
}

TEST(ZdsIRCam, LedFrameCountAdvancesFromOneToEight)
{
    IrRig rig(IrProfile());
    // At 0 the counter is idle and stays so; from 1 each call adds one and returns it, and at 8 it
    // answers 0 and stays at 8.
    EXPECT_EQ(rig.ir->AdvanceLedFrameCount(), 0); // idle
    rig.ir->m_ledFrameCount = 1;
    for (int expected = 2; expected <= 8; ++expected)
        EXPECT_EQ(rig.ir->AdvanceLedFrameCount(), expected);
    EXPECT_EQ(rig.ir->AdvanceLedFrameCount(), 0);
    EXPECT_EQ(rig.ir->m_ledFrameCount.load(), 8);
}

TEST(ZdsIRCam, IrCommands)
{
    IrRig rig(IrProfile());
    auto *fw = rig.camera->Firmware();
    fw->SetIrFormat(1280, 720, 3, 1);
    fw->SetIrInfo(0xA55A);
    fw->SetMemory(0xFE21, 0x34);
    fw->SetMemory(0xFE22, 0x12);
    USHORT w = 0, h = 0, info = 0, ver = 0;
    BYTE fmt = 0, uv = 0;
    EXPECT_EQ(rig.ir->GetIRResolution(&w, &h, &fmt), S_OK);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(fmt, 3);
    EXPECT_EQ(rig.ir->IsSupportUVTag(&uv), S_OK);
    EXPECT_EQ(uv, 1);
    EXPECT_EQ(rig.ir->GetIRInfo(&info), S_OK);
    EXPECT_EQ(info, 0xA55A);
    EXPECT_EQ(rig.ir->GetHwVer(&ver), S_OK);
    // Read as two little-endian bytes at 0xFE21: low 0x34 and high 0x12 make 0x1234.
    EXPECT_EQ(ver, 0x1234);
    auto cmds = rig.Commands();
    // Resolution and UV-tag support both use opcode 0xFB with lengths 5 and 6, IR info uses 0xFA
    // with length 2, and the hardware version is a plain 2-byte memory read at 0xFE21.
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0], (std::vector<uint8_t>{0x00, 0xFB, 0, 0, 0x05, 0, 0, 0}));
    EXPECT_EQ(cmds[1], (std::vector<uint8_t>{0x00, 0xFB, 0, 0, 0x06, 0, 0, 0}));
    EXPECT_EQ(cmds[2], (std::vector<uint8_t>{0x00, 0xFA, 0, 0, 0x02, 0, 0, 0}));
    EXPECT_EQ(cmds[3], (std::vector<uint8_t>{0x00, 0xC2, 0x21, 0xFE, 0x02, 0, 0, 0}));
}

TEST(ZdsIRCam, IrModeSendsTheInvertedFlagOnlyWithoutAnIrUnit)
{
    IrRig withUnit(IrProfile());
    withUnit.ir->EnableIRMode(1);
    // With an IR unit the mode goes elsewhere, and the vendor unit sees nothing.
    EXPECT_TRUE(withUnit.Commands().empty());

    IrRig rig(SimProfile::RgbCamera()); // no IR unit bound
    rig.ir->EnableIRMode(1);
    ASSERT_EQ(rig.Commands().size(), 1u);
    EXPECT_EQ(rig.Commands()[0], (std::vector<uint8_t>{0x00, 0x9F, 0, 0, 0, 0, 0, 0}));
    // The flag is sent inverted: enabling writes 0 and, below, disabling writes 1.
    EXPECT_EQ(rig.DataWrites()[0], (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
    rig.ir->EnableIRMode(0);
    EXPECT_EQ(rig.camera->Firmware()->IrMode(), 1);
    EXPECT_TRUE(rig.ir->IsSupportIR());
    EXPECT_EQ(rig.DataWrites().back(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ZdsIRCam, QualificationNeedsTheConfiguredSignature)
{
    IrRig rig(IrProfile());
    const uint8_t test[8] = {'T', 'E', 'S', 'T', 'S', 'I', 'G', 0}; // test data
    rig.camera->Firmware()->SetSignature(test);
    const uint8_t other[8] = {'O', 'T', 'H', 'E', 'R', 'S', 'G', 0};
    // The signature is set on the class, not on one instance, so it stays in force after this
    // test.
    CZdsIRCam::SetQualificationSignature(other);
    EXPECT_FALSE(rig.ir->IsZds());
    CZdsIRCam::SetQualificationSignature(test);
    EXPECT_TRUE(rig.ir->IsZds());
    // The firmware's 8-byte signature is read with opcode 0xD0 and length 8.
    EXPECT_EQ(rig.Commands().back(), (std::vector<uint8_t>{0x00, 0xD0, 0, 0, 0x08, 0, 0, 0}));
}

TEST(ZdsIRCam, WithoutVendorUnit)
{
    IrRig rig(SimProfile::WithoutVendorUnit());
    USHORT w, h, info, vid = 1, pid = 2;
    BYTE fmt, v = 0;
    EXPECT_EQ(rig.ir->GetIRResolution(&w, &h, &fmt), E_FAIL);
    EXPECT_EQ(rig.ir->GetIRInfo(&info), E_FAIL);
    // Firmware-backed queries answer E_FAIL, direct memory commands E_NOTIMPL.
    EXPECT_EQ(rig.ir->cmdXMemWriteByte2000(0x3F10, 0), E_NOTIMPL);
    EXPECT_EQ(rig.ir->cmdXMemReadByteAt(0x2000, 0, &v), E_NOTIMPL);
    EXPECT_FALSE(rig.ir->IsZds());
    EXPECT_FALSE(rig.ir->IsSupportIR());
    EXPECT_EQ(rig.ir->GetVidPid(&vid, &pid), E_FAIL);
    // A failed lookup leaves the caller's VID as it was.
    EXPECT_EQ(vid, 1);
}

TEST(ZdsIRCam, VidPidFromItsPath)
{
    IrRig rig(IrProfile());
    USHORT vid = 0, pid = 0;
    EXPECT_EQ(rig.ir->GetVidPid(&vid, &pid), E_FAIL); // nothing fills the path
    // The hex after vid_ and pid_ is parsed; a two-digit vid_04 below is refused.
    rig.ir->m_devicePath = L"\\\\?\\usb#vid_04f2&pid_b6cb&mi_02#6&2b8f1234&0&0002";
    EXPECT_EQ(rig.ir->GetVidPid(&vid, &pid), S_OK);
    EXPECT_EQ(vid, 0x04F2);
    EXPECT_EQ(pid, 0xB6CB);
    rig.ir->m_devicePath = L"\\\\?\\usb#vid_04&pid_b6cb";
    EXPECT_EQ(rig.ir->GetVidPid(&vid, &pid), E_FAIL);
}

TEST(ZdsIRCam, YTag)
{
    IrRig rig(IrProfile());
    CZdsIRCam &ir = *rig.ir;
    // Y tag: each of the first 16 Y samples gives one bit, the first sample bit 15 and the
    // sixteenth bit 0, from the sample's least significant bit.
    ir.m_yTagMode = 1;
    ir.m_uvTagMode = 0;
    std::vector<BYTE> yuy2(64, 0x80); // even values: LSB 0
    yuy2[0] = 0x81;
    EXPECT_EQ(ir.GetIRLEDFlag(yuy2.data(), ULONG(yuy2.size()), FMT_YUY2), 0x8000);
    yuy2[2] = 0x01;
    yuy2[30] = 0x03;
    yuy2[1] = 0xFF; // odd bytes are not tag bytes of YUY2
    // YUY2 Y samples sit at even offsets: byte 0 gives 0x8000, byte 2 gives 0x4000 and byte 30
    // gives 0x0001, so 0xC001; odd byte 1 is ignored.
    EXPECT_EQ(ir.GetIRLEDFlag(yuy2.data(), ULONG(yuy2.size()), FMT_YUY2), 0xC001);
    std::vector<BYTE> l8(16, 0);
    l8[15] = 1;
    l8[1] = 1;
    // In L8 every byte is a Y sample: bytes 1 and 15 give 0x4000 and 0x0001.
    EXPECT_EQ(ir.GetIRLEDFlag(l8.data(), 16, FMT_L8), 0x4001);
    // Too short for the tag: 0 in both modes, and no read past the frame.
    EXPECT_EQ(ir.GetIRLEDFlag(l8.data(), 15, FMT_L8), 0);
    // Sixteen YUY2 samples need 32 bytes, so 30 bytes are too short.
    EXPECT_EQ(ir.GetIRLEDFlag_Ytag(yuy2.data(), 30, FMT_YUY2), 0);
    ir.m_uvTagMode = 2;
    EXPECT_EQ(ir.GetIRLEDFlag(l8.data(), 15, FMT_L8), 0);
}

TEST(ZdsIRCam, UvTagRules)
{
    IrRig rig(IrProfile());
    CZdsIRCam &ir = *rig.ir;
    ir.m_yTagMode = 0; // no IR unit: the UV rule decides
    struct Case {
        int mode;
        BYTE u[4];
        USHORT tag;
    } cases[] = {
        {0, {128, 128, 128, 128}, 0x8000}, {0, {128, 128, 127, 128}, 0}, {0, {100, 90, 80, 127}, 0x4000},
        {0, {100, 90, 80, 128}, 0},        {0, {129, 0, 0, 0}, 0},       {2, {120, 130, 140, 112}, 0x8000},
        {2, {100, 90, 80, 111}, 0x4000},   {2, {100, 90, 80, 112}, 0},   {2, {145, 0, 0, 0}, 0},
        {2, {144, 144, 112, 130}, 0x8000}, {2, {112, 145, 120, 120}, 0},
    };
    for (auto &c : cases) {
        ir.m_uvTagMode = c.mode;
        // Bytes 1, 3, 5 and 7 are the chroma bytes of the first two YUY2 pixel pairs.
        BYTE frame[16] = {};
        frame[1] = c.u[0];
        frame[3] = c.u[1];
        frame[5] = c.u[2];
        frame[7] = c.u[3];
        // In mode 0 all four at 128 give 0x8000 and 100, 90, 80, 127 give 0x4000, while one 128 or
        // 129 among them gives 0; in mode 2 values from 112 to 144 give 0x8000, 111 as the highest
        // gives 0x4000, and 145 or a low value of 112 gives 0.
        EXPECT_EQ(ir.GetIRLEDFlag(frame, 16, FMT_YUY2), c.tag) << c.mode << " " << int(c.u[0]);
    }
}

TEST(ZdsIRCam, ItsMutexHandleIsTheTransformsMutex)
{
    IrRig rig(IrProfile());
    HANDLE transformMutex = CreateMutexW(nullptr, FALSE, kName);
    ASSERT_NE(transformMutex, nullptr);
    // The owner may go on through the helper's handle (the lock is recursive) ...
    ASSERT_EQ(WaitForSingleObject(transformMutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(rig.ir->cmdXMemWriteByte2000(0x1230, 0), S_OK);
    // ... while another thread waits in vain.
    SimHurryClock clock;
    HRESULT other = S_OK;
    platform::SetClock(&clock);
    // From another thread the helper's wait times out, so its write of 1 never runs and the byte
    // stays 0.
    std::thread([&] { other = rig.ir->cmdXMemWriteByte2000(0x1230, 1); }).join();
    platform::SetClock(nullptr);
    EXPECT_EQ(other, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_EQ(rig.camera->Firmware()->Memory(0x20001230), 0);
    ReleaseMutex(transformMutex);
    CloseHandle(transformMutex);
}
