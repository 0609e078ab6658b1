// Companion of the transform for an IR camera interface: its own handle on the camera's
// vendor-command mutex, the IR extension unit, the IR vendor commands, the state of the
// 04F2/B6CB IR-LED work-around and the IR-LED frame-tag decoders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <platform/handles.h>
#include <windows.h>

#include "device/extunit.h"
#include "runtime/formatcodes.h"

class CZdsIRCam
{
  public:
    // `mutexName` is the transform's per-camera mutex name.
    CZdsIRCam(IUnknown *const *ppSource, const std::atomic<int32_t> *pDeviceGone, LPCWSTR mutexName);
    template <class T>
    CZdsIRCam(Microsoft::WRL::ComPtr<T> *holder, const std::atomic<int32_t> *pDeviceGone, LPCWSTR mutexName)
        : CZdsIRCam(ExtUnitBase::SourceAddress(holder), pDeviceGone, mutexName)
    {
    }
    ~CZdsIRCam();
    CZdsIRCam(const CZdsIRCam &) = delete;
    CZdsIRCam &operator=(const CZdsIRCam &) = delete;

    HRESULT cmdXMemWriteByte2000(USHORT addressLow, BYTE value);
    int StopIRPreview();
    bool IsZds();
    bool IsSupportIR();
    void EnableIRMode(BYTE enable);
    HRESULT GetIRResolution(USHORT *width, USHORT *height, BYTE *format);
    HRESULT IsSupportUVTag(BYTE *support);
    HRESULT IsMJPEGSupportUVTag(USHORT *width, USHORT *height, BYTE *format, BYTE *support);
    HRESULT GetIRInfo(USHORT *info);
    HRESULT GetHwVer(USHORT *version);
    HRESULT cmdXMemReadByteAt(USHORT addressHigh, USHORT addressLow, BYTE *value);
    HRESULT cmdXMemWriteByte(USHORT address, BYTE value);
    HRESULT GetVidPid(USHORT *vid, USHORT *pid);
    // `formatCode` is the frame's VideoFormatCode (FMT_L8 selects the 8-bit stride).
    USHORT GetIRLEDFlag(const BYTE *frame, ULONG length, int formatCode);
    USHORT GetIRLEDFlag_Ytag(const BYTE *frame, ULONG length, int formatCode);
    USHORT GetIRLEDFlag_UVtag(const BYTE *frame, ULONG length);
    bool HasIRUnit() const { return m_pIRUnit != nullptr; }

    // One frame of the work-around: the count moves from 1..7 to the next value. Returns the
    // new count, or 0 when the count was idle or already at its end.
    int32_t AdvanceLedFrameCount();

    // The chip maker's 8-byte qualification signature answered to command 00 D0; supplied as
    // data by the product configuration (IsZds is false until it is set).
    static void SetQualificationSignature(const BYTE signature[8]);

    std::atomic<int32_t> m_bLedWorkaround{0};
    std::atomic<int32_t> m_ledFrameCount{0};
    std::atomic<int32_t> m_yTagMode{0};
    std::atomic<int32_t> m_uvTagMode{0};
    platform::UniqueHandle m_hMutex;
    ExtUnitBase *m_pExtendedUnit = nullptr;  // borrowed from the transform
    ExtUnitBase *m_pVendorCmdUnit = nullptr; // borrowed from the transform
    std::unique_ptr<ExtUnitBase> m_pIRUnit;
    std::wstring m_devicePath;
};
