// Property objects: each answers one kernel-streaming property (set and id) for the camera.
#pragma once

#include <windows.h>
#include <ks.h>
#include <ksproxy.h>

#include <vector>

#include "processing/propertyvalue.h"

class CZdDMFT;
class BaseProperty;

// The private answer with which a handler declines a request; it then goes to the driver.
constexpr HRESULT NotHandledResult = static_cast<HRESULT>(0x8FFFFFFF);

typedef HRESULT (*LegacyPropertyCallback)(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                          ULONG *bytesReturned, CZdDMFT *transform);
HRESULT NoOpPropertyGet(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
HRESULT NoOpPropertySet(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);

constexpr ULONG kStandardPayloadSize = 40;    // camera-control / proc-amp payload
constexpr ULONG kBasicSupportReplySize = 72;  // description, members header, stepping
constexpr ULONG kDefaultValuesReplySize = 60; // description, members header, default

class BaseProperty : public IPropertyValue
{
  public:
    BaseProperty(REFGUID set, ULONG id, IKsControl *device);
    virtual ~BaseProperty();
    BaseProperty(const BaseProperty &) = delete;
    BaseProperty &operator=(const BaseProperty &) = delete;

    virtual HRESULT IsMatch(const KSPROPERTY *property);
    virtual HRESULT Reserved() { return E_NOTIMPL; }
    virtual HRESULT HandleProperty(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                   ULONG *bytesReturned);
    virtual HRESULT PropertyGet(KSPROPERTY *, ULONG, void *, ULONG, ULONG *) { return E_NOTIMPL; }
    virtual HRESULT PropertySet(KSPROPERTY *, ULONG, void *, ULONG, ULONG *) { return E_NOTIMPL; }
    virtual HRESULT PropertyBasicSupport(KSPROPERTY *, ULONG, void *, ULONG, ULONG *) { return E_NOTIMPL; }
    virtual HRESULT PropertyDefaultValues(KSPROPERTY *, ULONG, void *, ULONG, ULONG *) { return E_NOTIMPL; }
    virtual HRESULT ValidateBufferSize(KSPROPERTY *, ULONG, void *, ULONG, ULONG *) { return E_NOTIMPL; }

    // Appends a listener (not owned); null is ignored, duplicates are called twice.
    void AddListener(INotifyPropertyChange *listener);
    void NotifyListeners();
    HRESULT GetRange(PropertyRange *range, LONGLONG *value) const override;

    // Where set values are saved (the transform's saved-property key; may be null) and whether
    // power-line frequency is saved as value and flags.
    void SetSaveKey(HKEY key, bool powerLineOffDistinct = false)
    {
        m_hSaveKey = key;
        m_bPowerLineOffDistinct = powerLineOffDistinct;
    }

    const GUID &Set() const override { return m_set; }
    ULONG Id() const override { return m_id; }
    LONGLONG CurrentValue() const override { return m_value; }
    IKsControl *Device() const { return m_device; }
    CZdDMFT *Transform() const { return m_transform; }

  protected:
    LONGLONG m_value = 0;
    PropertyRange m_range;
    GUID m_set;
    ULONG m_id;
    IKsControl *m_device;
    std::vector<INotifyPropertyChange *> m_listeners;
    CZdDMFT *m_transform = nullptr;
    HKEY m_hSaveKey = nullptr;
    bool m_bPowerLineOffDistinct = false;
};

class CLegacyProperty : public BaseProperty
{
  public:
    CLegacyProperty(REFGUID set, ULONG id, IKsControl *device, LegacyPropertyCallback getter,
                    LegacyPropertyCallback setter);

    HRESULT PropertyGet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                        ULONG *bytesReturned) override;
    HRESULT PropertySet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                        ULONG *bytesReturned) override;
    HRESULT PropertyBasicSupport(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                 ULONG *bytesReturned) override;
    HRESULT PropertyDefaultValues(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                  ULONG *bytesReturned) override;
    HRESULT ValidateBufferSize(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                               ULONG *bytesReturned) override;
    // Replaces the range when one is given, goes back to its default, records the transform
    // and tells the listeners.
    virtual HRESULT Init(const PropertyRange *range, CZdDMFT *transform);

    // A SET that the setter declined (NotHandledResult) is taken only after the driver
    // accepted the forwarded request: the transform calls this then.
    HRESULT CommitForwardedSet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength);

    // Callbacks the customer set-up installs (legacyrules.cpp).
    static HRESULT GetPowerLinePassThrough(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetPowerLinePassThrough(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetFrameRateControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetFrameRateControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetDarkFrameControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetDarkFrameControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetTamselCapabilityControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetTamselCapabilityControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT TmShEdgeGetZoom(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT TmShEdgeSetZoom(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    // Provided callbacks no customer set-up installs (makercallbacks.cpp): smart framing, light
    // correction, face tracking, blur and one laptop maker's controls on its own unit.
    static HRESULT GetTamselSmartFramingControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetTamselLightCorrectControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetFaceTrackControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetBlurControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOFaceAEControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOFaceAEControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOHDRControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOHDRControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOWDRControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOWDRControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVO4CBinningControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVO4CBinningControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOPrivacyShutterControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOPrivacyShutterControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOEnforcePrivacyControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOEnforcePrivacyControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOStaticFramerateControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOStaticFramerateControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOAWBLockControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOAWBLockControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOTNRControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOTNRControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOSoftSkinControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOStreamPauseControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOStreamPauseControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOPowerLineControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOPowerLineControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOBackLightControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOBackLightControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOCapabilitiesControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT SetWEVOCapabilitiesControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);
    static HRESULT GetWEVOBackgroundReplacementControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *);

    LegacyPropertyCallback Getter() const { return m_getter; }
    LegacyPropertyCallback Setter() const { return m_setter; }
    // Sets the current value without a request (start-up and tests).
    void SetCurrentValue(LONGLONG value) { m_value = value; }

  protected:
    // Takes the SET's value: the control-specific side effects, the current value, the saved
    // value. Runs only for a SET the setter (or, forwarded, the driver) accepted.
    void TakeValue(const KSPROPERTY *property, void *data, ULONG dataLength);
    HRESULT DescribedReply(void *data, ULONG dataLength, ULONG *bytesReturned, ULONG fullSize, bool basicSupport);
    // The control-specific rules (legacyrules.cpp). `handled` tells whether the rule answered.
    HRESULT GetRule(KSPROPERTY *property, void *data, ULONG dataLength, ULONG *bytesReturned, bool *handled);
    HRESULT SetRuleBefore(KSPROPERTY *property, void *data, ULONG dataLength, bool *handled);
    HRESULT SetRuleAfter(KSPROPERTY *property, void *data, ULONG dataLength, HRESULT setterResult, bool *handled);

    LegacyPropertyCallback m_getter;
    LegacyPropertyCallback m_setter;
};

// Shows applications a value range of its own over the device's range; every request goes to
// the device, with the value mapped on the way.
class CLegacyPropertyRemap : public CLegacyProperty
{
  public:
    CLegacyPropertyRemap(REFGUID set, ULONG id, HKEY saveKey, IKsControl *device, const PropertyRange &appRange);

    HRESULT PropertyGet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                        ULONG *bytesReturned) override;
    HRESULT PropertySet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                        ULONG *bytesReturned) override;
    HRESULT PropertyBasicSupport(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                 ULONG *bytesReturned) override;
    HRESULT PropertyDefaultValues(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                  ULONG *bytesReturned) override;

    // Device to application and back; the value passes unmapped when a range is empty.
    LONGLONG MapToApp(LONGLONG deviceValue) const;
    LONGLONG MapToDevice(LONGLONG appValue) const;
    LONGLONG DeviceMinimum() const { return m_devMin; }
    LONGLONG DeviceMaximum() const { return m_devMax; }
    LONGLONG DeviceDefault() const { return m_devDefault; }
    LONGLONG DeviceStep() const { return m_devStep; }

  private:
    LONGLONG m_devMin = 0, m_devMax = 0, m_devDefault = 0, m_devStep = 0;
};

class CExtendedProperty;
typedef HRESULT (*ExtendedPropertyHandler)(CExtendedProperty *property, KSPROPERTY *request, ULONG propertyLength,
                                           void *data, ULONG dataLength, ULONG *bytesReturned);
typedef HRESULT (*ExtendedCompletionCallback)(REFGUID eventSet, ULONG id, void *context);
class ExtUnitBase;

// One extended camera control served by a handler function.
class CExtendedProperty : public BaseProperty
{
  public:
    CExtendedProperty(REFGUID set, ULONG id, IKsControl *device, ExtendedPropertyHandler handler);

    HRESULT HandleProperty(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                           ULONG *bytesReturned) override;
    void SetCompletion(ExtendedCompletionCallback callback, void *context)
    {
        m_completion = callback;
        m_completionContext = context;
    }
    // Tells the completion callback that an asynchronous control finished; always S_OK.
    HRESULT SetAsyncEvent();

    void SetTransform(CZdDMFT *transform) { m_transform = transform; }
    void SetUnit(ExtUnitBase *unit) { m_pUnit = unit; }
    ExtUnitBase *Unit() const { return m_pUnit; }
    ULONG RequestFlags() const { return m_requestFlags; }
    bool IsGetRequest() const
    {
        return !(m_requestFlags & KSPROPERTY_TYPE_SET) && (m_requestFlags & KSPROPERTY_TYPE_GET);
    }
    bool IsSetRequest() const { return (m_requestFlags & KSPROPERTY_TYPE_SET) != 0; }
    ExtendedPropertyHandler Handler() const { return m_handler; }

    // Per-control state words of the photo-trigger-time handler and the first-set flag.
    ULONG m_stateOn = 0;
    ULONGLONG m_stateValue = 0;
    BYTE m_bFirstSet = 0;

  private:
    ULONG m_requestFlags = 0;
    ExtUnitBase *m_pUnit = nullptr;
    ExtendedPropertyHandler m_handler;
    ExtendedCompletionCallback m_completion = nullptr;
    void *m_completionContext = nullptr;
};
