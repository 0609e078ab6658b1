// What the video processors may ask of the transform they serve and of the output pin they sit
// on. The processors sit below both, so they reach them only through these two views.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

#include "processing/jpegrestart.h"

class CBaseVideoProcessor;

// The transform implements it; a processor holds it counted, so the transform outlives every
// processor still at work.
class IProcessorHost
{
  public:
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

    // The camera's saved-property key (may be null).
    virtual HKEY SavedValuesKey() = 0;
    virtual bool IsIRCamera() = 0;
    virtual uint32_t CustomerClass() const = 0;
    virtual uint32_t PrivacyType() = 0;
    virtual INT32 GetDisplayOrientation() = 0;
    // The pipeline's device manager (AddRef'ed), or a failure without one.
    virtual HRESULT GetD3DDeviceManager(IUnknown **ppManager) = 0;
    virtual CDeviceJpegRestart &DeviceJpegRestart() = 0;

    // The face state of the capture metadata, read under the ROI state lock: whether it holds,
    // and a copy of its rectangles (none while it does not hold, with `onlyWhileValid`).
    virtual bool FacesValid() = 0;
    virtual std::vector<RECT> CurrentFaces(bool onlyWhileValid) = 0;

    // Exposure state as the controls last set it.
    virtual bool AutoExposureMode() = 0;
    virtual bool AutoAE() = 0;
    // Privacy from the module's electronic function, and the saved privacy of privacy mode 3.
    virtual bool EPrivacyOn() = 0;
    virtual bool PrivacyShutterOn() = 0;
    // The software shutter's verdict becomes the transform's shutter state.
    virtual void SetShutterClosed(bool closed) = 0;

  protected:
    ~IProcessorHost() = default;
};

// The output pin a processor is attached to.
class IProcessorPin
{
  public:
    virtual HRESULT GetStreamCategory(GUID *category) = 0;
    virtual CBaseVideoProcessor *GetVideoProcessor(const char *name) = 0;

  protected:
    ~IProcessorPin() = default;
};
