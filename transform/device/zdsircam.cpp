/*
 * Drives the IR camera through vendor commands and reads LED tags from its frames. The constructor
 * opens the named vendor mutex and tries to bind the IR extension unit. Each query runs one
 * VendorCmdTransaction on m_pVendorCmdUnit under m_hMutex and writes its outputs only on success.
 * IsZds compares the device's qualification answer with a process-wide signature that
 * SetQualificationSignature must have stored first. GetIRLEDFlag decodes a tag from the first
 * bytes of a frame, choosing the Y or UV form by m_yTagMode and m_uvTagMode.
 */
#include "device/zdsircam.h"

#include <array>
#include <cstring>
#include <mutex>

#include "device/devicepath.h"
#include "device/vendorcmd.h"
#include "runtime/logging.h"

namespace
{

// One signature for the process, shared by every instance and guarded by g_signatureLock.
std::mutex g_signatureLock;
// Keeps IsZds false until a signature has been stored, whatever its bytes.
bool g_signatureSet = false;
std::array<BYTE, 8> g_signature{};

} // namespace

// Copies exactly 8 bytes, so the caller must pass 8 readable bytes. A later call replaces the
// signature.
void CZdsIRCam::SetQualificationSignature(const BYTE signature[8])
{
    std::lock_guard lock(g_signatureLock);
    std::memcpy(g_signature.data(), signature, 8);
    g_signatureSet = true;
}

CZdsIRCam::CZdsIRCam(IUnknown *const *ppSource, const std::atomic<int32_t> *pDeviceGone, LPCWSTR mutexName)
{
    FunctionTrace trace("CZdsIRCam::CZdsIRCam");
    // With a name, CreateMutexW opens the existing mutex when another holder made it, so every
    // user of that name is serialised. GetLastError is logged straight after so it still reports
    // ERROR_ALREADY_EXISTS. A null name gives a private mutex.
    m_hMutex.Reset(CreateMutexW(nullptr, FALSE, mutexName));
    LogPrint("<IR> Created mutex:%ls, handle:%p, LastError:%d\n", mutexName ? mutexName : L"", m_hMutex.Get(),
             int(GetLastError()));
    HRESULT hr = E_FAIL;
    auto unit = std::make_unique<ExtUnitBase>(ppSource, XU_GUID_IR, &hr, pDeviceGone);
    // The unit is kept only when its constructor reports exactly S_OK; otherwise m_pIRUnit stays
    // empty, and EnableIRMode reads that.
    if (hr == S_OK) m_pIRUnit = std::move(unit);
    m_bLedWorkaround = 0;
    m_ledFrameCount = 0;
    m_yTagMode = 0;
    m_uvTagMode = 0;
}

CZdsIRCam::~CZdsIRCam()
{
    // The workaround write needs the unit and the mutex, so the resets below must come after it.
    if (m_bLedWorkaround) {
        cmdXMemWriteByte2000(0x3F10, 0);
        LogPrint("<DMFT> StopIRPreview End 04F2/B6CB work worund, 20003F10 -> 0\n");
    }
    m_pIRUnit.reset();
    m_hMutex.Reset();
}

// Counts only from 1 up to 8. Starting at 3 it stores 4 and answers 4; at 0 or at 8 or above it
// answers 0 and changes nothing. A failed compare_exchange_weak reloads `count`, so the range is
// checked again before each retry.
int32_t CZdsIRCam::AdvanceLedFrameCount()
{
    int32_t count = m_ledFrameCount.load();
    while (count >= 1 && count <= 7) {
        if (m_ledFrameCount.compare_exchange_weak(count, count + 1)) return count + 1;
    }
    return 0;
}

// One byte to extended memory with the high address fixed at 0x2000.
HRESULT CZdsIRCam::cmdXMemWriteByte2000(USHORT addressLow, BYTE value)
{
    if (!HasUnit(m_pVendorCmdUnit)) return E_NOTIMPL;
    return VendorCmdTransaction(m_pVendorCmdUnit, m_hMutex,
                                MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_WRITE, addressLow, 1, 0x2000),
                                VendorDataPhase::Write, &value, 1, "<DMFT> 0 cmdXMemWrite SetCmd fail, hr=0x%08X\n",
                                "<DMFT> 0 cmdXMemWrite set fail, hr=0x%08X\n");
}

int CZdsIRCam::StopIRPreview()
{
    // Answers 0 whether or not the write succeeded.
    if (m_bLedWorkaround) {
        cmdXMemWriteByte2000(0x3F10, 0);
        LogPrint("<DMFT> StopIRPreview End 04F2/B6CB work worund, 20003F10 -> 0\n");
    }
    return 0;
}

bool CZdsIRCam::IsZds()
{
    LogPrint("<DMFT> IsZds device for %ls\n", m_devicePath.c_str());
    if (!HasUnit(m_pVendorCmdUnit)) return false;
    BYTE answer[8] = {};
    // The 8-byte answer fits one unit. Any failure answers false before the signature is looked
    // at.
    HRESULT hr = VendorCmdTransaction(
        m_pVendorCmdUnit, m_hMutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_DEV_QUALIFY, 0, 8), VendorDataPhase::Read,
        answer, sizeof(answer), "<DMFT> cmdDevQualify set data fail, hr=0x%08X\n",
        "<DMFT> zdsFlag Get data fail, hr=0x%08X\n");
    if (FAILED(hr)) return false;
    // Same lock as SetQualificationSignature, so the comparison never sees a half-written
    // signature.
    std::lock_guard lock(g_signatureLock);
    return g_signatureSet && std::memcmp(answer, g_signature.data(), 8) == 0;
}

bool CZdsIRCam::IsSupportIR()
{
    if (!HasUnit(m_pVendorCmdUnit)) return false;
    BYTE mode = 1;
    // Writes 1, the same byte EnableIRMode(0) sends, with a block length of 0. Support means both
    // the command and the data step succeeded.
    HRESULT hr = VendorCmdTransaction(
        m_pVendorCmdUnit, m_hMutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_IR_MODE, 0, 0), VendorDataPhase::Write,
        &mode, 1, "<DMFT> IsSupportIR SetCmd fail, hr=0x%08X\n", "<DMFT> IsSupportIR SetData fail, hr=0x%08X\n");
    if (FAILED(hr)) return false;
    LogPrint("<DMFT> IsSupportIR = true\n");
    return true;
}

void CZdsIRCam::EnableIRMode(BYTE enable)
{
    // Only devices whose IR unit did not bind get the mode by vendor command.
    if (!HasUnit(m_pVendorCmdUnit) || m_pIRUnit) return;
    // The firmware takes the inverted flag.
    BYTE mode = BYTE(enable ^ 1);
    HRESULT hr = VendorCmdTransaction(
        m_pVendorCmdUnit, m_hMutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_IR_MODE, 0, 0), VendorDataPhase::Write,
        &mode, 1, "<DMFT> EnableIRMode SetCmd fail, hr=0x%08X\n", "<DMFT> EnableIRMode SetData fail, hr=0x%08X\n");
    // Only the low bit flips: enable 1 sends 0 and enable 0 sends 1.
    if (SUCCEEDED(hr)) LogPrint("<DMFT> CZdsIRCam::EnableIRMode %d\n", int(enable));
}

HRESULT CZdsIRCam::GetIRResolution(USHORT *width, USHORT *height, BYTE *format)
{
    if (!HasUnit(m_pVendorCmdUnit)) return E_FAIL;
    if (!width || !height || !format) return E_POINTER;
    BYTE data[5] = {};
    // Five bytes in one unit: width from bytes 0–1, height from 2–3, format byte 4. {0x80, 0x02,
    // 0xE0, 0x01, f} reads as 640x480.
    HRESULT hr = VendorCmdTransaction(m_pVendorCmdUnit, m_hMutex,
                                      MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_IR_FORMAT, 0, 5), VendorDataPhase::Read,
                                      data, sizeof(data), "<DMFT> GetIRResolution SetCmd fail, hr=0x%08X\n",
                                      "<DMFT> GetIRResolution GetData fail, hr=0x%08X\n");
    if (FAILED(hr)) return hr;
    *width = USHORT(data[0] | (data[1] << 8));
    *height = USHORT(data[2] | (data[3] << 8));
    *format = data[4];
    LogPrint("<DMFT> CZdsIRCam::GetIRResolution %dx%d fmt=%d\n", *width, *height, *format);
    return hr;
}

HRESULT CZdsIRCam::IsSupportUVTag(BYTE *support)
{
    if (!HasUnit(m_pVendorCmdUnit)) return E_FAIL;
    if (!support) return E_POINTER;
    BYTE data[6] = {};
    // Same command as GetIRResolution, one byte longer; byte 5 is the UV-tag support flag.
    HRESULT hr = VendorCmdTransaction(m_pVendorCmdUnit, m_hMutex,
                                      MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_IR_FORMAT, 0, 6), VendorDataPhase::Read,
                                      data, sizeof(data), "<DMFT> IsSupportUVTag SetCmd fail, hr=0x%08X\n",
                                      "<DMFT> IsSupportUVTag GetData fail, hr=0x%08X\n");
    if (FAILED(hr)) return hr;
    *support = data[5];
    LogPrint("<DMFT> CZdsIRCam::IsSupportUVTag = %d\n", *support);
    return hr;
}

HRESULT CZdsIRCam::IsMJPEGSupportUVTag(USHORT *width, USHORT *height, BYTE *format, BYTE *support)
{
    if (!HasUnit(m_pVendorCmdUnit)) return E_FAIL;
    if (!width || !height || !format || !support) return E_POINTER;
    BYTE data[6] = {};
    // One read fills all four outputs, with the same layout as GetIRResolution plus byte 5.
    HRESULT hr =
        VendorCmdTransaction(m_pVendorCmdUnit, m_hMutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_IR_FORMAT, 0, 6),
                             VendorDataPhase::Read, data, sizeof(data), "<DMFT> IsMJPEGSupportUVTag fail, hr=0x%08X\n",
                             "<DMFT> IsMJPEGSupportUVTag set data fail, hr=0x%08X\n");
    if (FAILED(hr)) return hr;
    *width = USHORT(data[0] | (data[1] << 8));
    *height = USHORT(data[2] | (data[3] << 8));
    *format = data[4];
    *support = data[5];
    LogPrint("<DMFT> CZdsIRCam::IsMJPEGSupportUVTag =%d\n", *support);
    return hr;
}

namespace
{

// A little-endian word read by one vendor command, logged under the reading method's name.
HRESULT ReadWord(ExtUnitBase *unit, HANDLE mutex, const VendorCommandBlock &command, const char *setCmdFail,
                 const char *getDataFail, const char *method, USHORT *out)
{
    // Answers E_FAIL without a unit, where the free helpers answer E_NOTIMPL.
    if (!HasUnit(unit)) return E_FAIL;
    if (!out) return E_POINTER;
    BYTE data[2] = {};
    HRESULT hr =
        VendorCmdTransaction(unit, mutex, command, VendorDataPhase::Read, data, sizeof(data), setCmdFail, getDataFail);
    if (FAILED(hr)) return hr;
    *out = USHORT(data[0] | (data[1] << 8));
    LogPrint("<DMFT> CZdsIRCam::%s 0x%04X\n", method, *out);
    return hr;
}

} // namespace

HRESULT CZdsIRCam::GetIRInfo(USHORT *info)
{
    return ReadWord(m_pVendorCmdUnit, m_hMutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_IR_INFO, 0, 2),
                    "<DMFT> GetIRInfo SetCmd fail, hr=0x%08X\n", "<DMFT> GetIRInfo GetData fail, hr=0x%08X\n",
                    "GetIRInfo", info);
}

HRESULT CZdsIRCam::GetHwVer(USHORT *version)
{
    // A two-byte extended-memory read at 0xFE21, high address 0.
    return ReadWord(m_pVendorCmdUnit, m_hMutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_READ, 0xFE21, 2, 0),
                    "<DMFT> GetHwVer SetCmd fail, hr=0x%08X\n", "<DMFT> GetHwVer GetData fail, hr=0x%08X\n", "GetHwVer",
                    version);
}

HRESULT CZdsIRCam::cmdXMemReadByteAt(USHORT addressHigh, USHORT addressLow, BYTE *value)
{
    // Forwards to the free function with this object's unit and mutex.
    return ::cmdXMemReadByteAt(m_pVendorCmdUnit, m_hMutex, addressHigh, addressLow, value);
}

HRESULT CZdsIRCam::cmdXMemWriteByte(USHORT address, BYTE value)
{
    return ::cmdXMemWriteByte(m_pVendorCmdUnit, m_hMutex, address, value);
}

HRESULT CZdsIRCam::GetVidPid(USHORT *vid, USHORT *pid)
{
    if (!HasUnit(m_pVendorCmdUnit)) return E_FAIL;
    if (!vid || !pid) return E_POINTER;
    // Works on a copy of the path. The first "vid_" and "pid_" are found case-sensitively, and the
    // four characters after each go through FourHex. Both outputs are written only when both
    // parse.
    const std::wstring path = m_devicePath;
    LogPrint("<DMFT> CZdsIRCam::GetVidPid camPath=%ls\n", path.c_str());
    const size_t v = path.find(L"vid_");
    const size_t p = path.find(L"pid_");
    USHORT newVid = 0, newPid = 0;
    if (v == std::wstring::npos || p == std::wstring::npos || !FourHex(path, v + 4, &newVid) ||
        !FourHex(path, p + 4, &newPid))
        return E_FAIL;
    *vid = newVid;
    *pid = newPid;
    LogPrint("<DMFT> CZdsIRCam::GetVidPid VID 0x%04X, PID 0x%04X\n", *vid, *pid);
    return S_OK;
}

USHORT CZdsIRCam::GetIRLEDFlag(const BYTE *frame, ULONG length, int formatCode)
{
    // Frames shorter than 16 bytes carry no tag. The Y form is used only with Y tagging on and UV
    // tagging off.
    if (!frame || length < 16) return 0;
    if (m_yTagMode && m_uvTagMode == 0) return GetIRLEDFlag_Ytag(frame, length, formatCode);
    return GetIRLEDFlag_UVtag(frame, length);
}

USHORT CZdsIRCam::GetIRLEDFlag_Ytag(const BYTE *frame, ULONG length, int formatCode)
{
    // L8 frames tag every byte; any other format tags every second byte.
    const ULONG stride = formatCode == FMT_L8 ? 1 : 2;
    // The sixteen tag bytes must lie inside the frame.
    if (!frame || length < 15 * stride + 1) return 0;
    USHORT tag = 0;
    for (ULONG i = 0; i < 16; ++i)
        if (frame[i * stride] & 1) tag |= USHORT(1u << (15 - i));
    LogPrint("<DMFT> CZdsIRCam::GetIRLEDFlag_Ytag 0x%4X, %1d, %1d, %1d, %1d\n", tag, (tag >> 15) & 1, (tag >> 14) & 1,
             (tag >> 13) & 1, (tag >> 12) & 1);
    return tag;
}

USHORT CZdsIRCam::GetIRLEDFlag_UVtag(const BYTE *frame, ULONG length)
{
    if (!frame || length < 8) return 0;
    // Only bytes 1, 3, 5 and 7 are looked at.
    const BYTE u0 = frame[1], b3 = frame[3], b5 = frame[5], b7 = frame[7];
    USHORT tag = 0;
    if (m_uvTagMode == 2) {
        auto low = [](BYTE b) { return b < 112; };
        auto mid = [](BYTE b) { return b >= 112 && b <= 144; };
        // A band from 112 to 144 around grey: all four bytes below it gives 0x4000, all inside it
        // gives 0x8000, and u0 above it gives 0. For example, 100, 90, 80 and 110 give 0x4000.
        if (u0 > 144)
            tag = 0;
        else if (u0 < 112)
            tag = low(b3) && low(b5) && low(b7) ? 0x4000 : 0;
        else
            tag = mid(b3) && mid(b5) && mid(b7) ? 0x8000 : 0;
    } else {
        // Exact form: all four equal to 128 gives 0x8000, all below 128 gives 0x4000, and anything
        // else gives 0.
        if (u0 == 128)
            tag = b3 == 128 && b5 == 128 && b7 == 128 ? 0x8000 : 0;
        else
            tag = u0 < 128 && b3 < 128 && b5 < 128 && b7 < 128 ? 0x4000 : 0;
    }
    LogPrint("<DMFT> CZdsIRCam::GetIRLEDFlag_UVtag %d\n", tag);
    return tag;
}
