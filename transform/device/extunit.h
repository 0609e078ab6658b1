// Access to one UVC extension unit of the camera through topology-node requests on the
// source's IKsControl, and the stand-in used when the camera lacks the unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <windows.h>
#include <wrl/client.h>

// Extension units of the camera module.
DEFINE_GUID(XU_GUID_VENDOR_CMD, 0x1229A78C, 0x47B4, 0x4094, 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38);
DEFINE_GUID(XU_GUID_EXTENDED, 0x26B8105A, 0x0713, 0x4870, 0x97, 0x9D, 0xDA, 0x79, 0x44, 0x4B, 0xB6, 0x8E);
DEFINE_GUID(XU_GUID_IR, 0x45B5DA73, 0x23C1, 0x4A3D, 0xA3, 0x68, 0x61, 0x0F, 0x07, 0x8C, 0x43, 0x97);

// Control selectors of the extended-controls unit.
enum ZdrExtControl : ULONG {
    ZDR_EXT_ISP_SPECIAL_EFFECT_CTL = 1,
    ZDR_EXT_EVCOM_CTL = 2,
    ZDR_EXT_CTE_CTL = 3,
    ZDR_EXT_AE_LOCK_CTL = 4,
    ZDR_EXT_AWB_LOCK_CTL = 5,
    ZDR_EXT_AF_LOCK_CTL = 6,
    ZDR_EXT_LED_TORCH_CTL = 7,
    ZDR_EXT_LED_FLASH_CTL = 8,
    ZDR_EXT_ISO_CTL = 9,
    ZDR_EXT_PHOTO_SCENEMODE_CTL = 10,
    ZDR_EXT_MANUAL_FLASH_CAPTURE = 11,
    ZDR_EXT_COLOR_ENABLE_CTL = 12,
    ZDR_EXT_COVER_MODE_CTL = 13,
    ZDR_EXT_HALVERTINE_IR_LED_CTL = 14,
    // 15..17 are unnamed in the unit's table ("not_used"); their users know them by role.
    ZDR_EXT_DARK_FRAME_CTL = 15,
    ZDR_EXT_PRIVACY_ENABLE_CTL = 16,
    ZDR_EXT_FRAME_RATE_CTL = 17,
    ZDR_EXT_not_used_0x12 = 18,
    ZDR_EXT_ROI_MODE_CTL = 19,
    ZDR_EXT_ROI_CTL = 20,
    ZDR_EXT_3ASTS_CTL = 21,
    ZDR_EXT_BURSTMODE_CTL = 22,
    ZDR_EXT_STILLMODE_CTL = 23,
    ZDR_EXT_STILLSETTING_CTL = 24,
    ZDR_EXT_VISTORB_SENSITIVITY_CTL = 25,
    ZDR_EXT_VISTORB_STATUS_CTL = 26,
    ZDR_EXT_VISTORB_MODE_CTL = 27,
    ZDR_EXT_CTL_SEL_SLAVE_SENSOR_PREVIEW = 28,
    ZDR_EXT_IQ_MODE_CTL = 29,
    ZDR_EXT_IQ_PARAMETER_CTL = 30,
};

// Vendor-command unit selectors.
constexpr ULONG VENDOR_CMD_COMMAND_CTL = 10;
constexpr ULONG VENDOR_CMD_DATA_CTL = 11;

// Names of the extended unit's controls by selector, for log lines.
extern const wchar_t *const g_ExtControlNames[32];
// The name of a selector; "Unk_ZdxExt_PropId" for 0, unnamed and out-of-table selectors.
const wchar_t *ExtControlName(ULONG selector);

struct ExtUnitControlInfo {
    uint32_t accessFlags; // bit 0 GET, bit 1 SET; 0 = control absent
    uint32_t length;      // bytes, as the driver reports it
};

class ExtUnitBase
{
  public:
    static constexpr ULONG kMaxSelector = 32;
    static constexpr ULONG kNodeCount = 12;

    // Binds to the unit `unitGuid` of the source `*ppSource`; `*pResult` is S_OK when bound, else
    // the failure, and then the owner deletes the object.
    ExtUnitBase(IUnknown *const *ppSource, REFGUID unitGuid, HRESULT *pResult, const std::atomic<int32_t> *pDeviceGone);
    // The same over the owner's smart pointer (the transform's m_spIkscontrol).
    template <class T>
    ExtUnitBase(Microsoft::WRL::ComPtr<T> *holder, REFGUID unitGuid, HRESULT *pResult,
                const std::atomic<int32_t> *pDeviceGone)
        : ExtUnitBase(SourceAddress(holder), unitGuid, pResult, pDeviceGone)
    {
    }
    template <class T> static IUnknown *const *SourceAddress(Microsoft::WRL::ComPtr<T> *holder)
    {
        static_assert(std::is_base_of_v<IUnknown, T>);
        // COM interfaces derive from IUnknown alone, so the interface pointer is the IUnknown pointer.
        return holder ? reinterpret_cast<IUnknown *const *>(holder->GetAddressOf()) : nullptr;
    }
    virtual ~ExtUnitBase();
    ExtUnitBase(const ExtUnitBase &) = delete;
    ExtUnitBase &operator=(const ExtUnitBase &) = delete;

    virtual HRESULT GetControlLength(ULONG selector, ULONG *length);
    virtual HRESULT GetRangeBuffer(ULONG selector, BYTE *minimum, BYTE *maximum, BYTE *resolution, BYTE *def,
                                   ULONG bufferSize);
    virtual HRESULT GetRangeValue(ULONG selector, LONGLONG *minimum, LONGLONG *maximum, LONGLONG *resolution,
                                  LONGLONG *def);
    virtual HRESULT GetBuffer(ULONG selector, BYTE *buffer, ULONG bufferSize);
    virtual HRESULT GetValue(ULONG selector, LONGLONG *value);
    virtual HRESULT SetBuffer(ULONG selector, const BYTE *buffer, ULONG bufferSize);
    virtual HRESULT SetValue(ULONG selector, LONGLONG value);
    virtual HRESULT SetBufferChunked(ULONG selector, const BYTE *data, ULONG length);
    virtual HRESULT GetBufferChunked(ULONG selector, BYTE *data, ULONG length);
    virtual void ParseRangeBuffer(ULONG selector, const BYTE *members, BYTE *minimum, BYTE *maximum, BYTE *resolution);
    virtual void ParseRangeValue(ULONG selector, const BYTE *members, LONGLONG *minimum, LONGLONG *maximum,
                                 LONGLONG *resolution);
    virtual void ParseDefaultBuffer(ULONG selector, const BYTE *members, BYTE *def);
    virtual void ParseDefaultValue(ULONG selector, const BYTE *members, LONGLONG *def);

    // False for the stand-in of a missing unit: callers' "without the unit" branches test it.
    virtual bool IsPresent() const { return m_bound; }
    REFGUID UnitGuid() const { return m_unitGuid; }
    LONG NodeId() const { return m_nodeId; }
    LONG MaxSelector() const { return m_maxSelector; }

  protected:
    ExtUnitBase(REFGUID unitGuid, const std::atomic<int32_t> *pDeviceGone);

    IKsControl *m_pKsControl = nullptr;
    LONG m_nodeId = 0;
    LONG m_maxSelector = 0;
    ExtUnitControlInfo m_controlInfo[kMaxSelector + 1] = {};
    GUID m_unitGuid;
    const std::atomic<int32_t> *m_pDeviceGone;

  private:
    HRESULT Bind(IUnknown *const *ppSource);
    HRESULT NodeRequest(ULONG selector, ULONG flags, void *data, ULONG dataLength, ULONG *returned);
    const ExtUnitControlInfo *Info(ULONG selector) const;
    bool DeviceGone() const;
    HRESULT RangeQuery(ULONG selector, bool asValues, BYTE *minimum, BYTE *maximum, BYTE *resolution, BYTE *def,
                       LONGLONG *vMin, LONGLONG *vMax, LONGLONG *vRes, LONGLONG *vDef);
    bool m_bound = false;
};

class ExtUnitDummy : public ExtUnitBase
{
  public:
    ExtUnitDummy(REFGUID unitGuid, const std::atomic<int32_t> *pDeviceGone);
    ~ExtUnitDummy() override;

    HRESULT GetControlLength(ULONG, ULONG *) override { return E_NOTIMPL; }
    HRESULT GetRangeBuffer(ULONG, BYTE *, BYTE *, BYTE *, BYTE *, ULONG) override { return E_NOTIMPL; }
    HRESULT GetRangeValue(ULONG, LONGLONG *, LONGLONG *, LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
    HRESULT GetBuffer(ULONG, BYTE *, ULONG) override { return E_NOTIMPL; }
    HRESULT GetValue(ULONG, LONGLONG *) override { return E_NOTIMPL; }
    HRESULT SetBuffer(ULONG, const BYTE *, ULONG) override { return E_NOTIMPL; }
    HRESULT SetValue(ULONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT SetBufferChunked(ULONG, const BYTE *, ULONG) override { return E_NOTIMPL; }
    HRESULT GetBufferChunked(ULONG, BYTE *, ULONG) override { return E_NOTIMPL; }
    void ParseRangeBuffer(ULONG, const BYTE *, BYTE *, BYTE *, BYTE *) override {}
    void ParseRangeValue(ULONG, const BYTE *, LONGLONG *, LONGLONG *, LONGLONG *) override {}
    void ParseDefaultBuffer(ULONG, const BYTE *, BYTE *) override {}
    void ParseDefaultValue(ULONG, const BYTE *, LONGLONG *) override {}
    bool IsPresent() const override { return false; }
};

// Binds the unit, or answers the stand-in when the camera lacks it; `*pResult` is the binding's
// outcome for the caller's report.
ExtUnitBase *CreateExtUnitOrDummy(IUnknown *const *ppSource, REFGUID unitGuid, const std::atomic<int32_t> *pDeviceGone,
                                  HRESULT *pResult);
template <class T>
ExtUnitBase *CreateExtUnitOrDummy(Microsoft::WRL::ComPtr<T> *holder, REFGUID unitGuid,
                                  const std::atomic<int32_t> *pDeviceGone, HRESULT *pResult)
{
    return CreateExtUnitOrDummy(ExtUnitBase::SourceAddress(holder), unitGuid, pDeviceGone, pResult);
}

// Logs the length of each control 1..31 of the extended unit that the unit reports.
void DumpExtendedUnitControls(ExtUnitBase *unit);

// True when `unit` is a bound unit (not null, not the stand-in).
inline bool HasUnit(const ExtUnitBase *unit)
{
    return unit && unit->IsPresent();
}
