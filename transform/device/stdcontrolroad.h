// The source's IAMCameraControl and IAMVideoProcAmp on the road of the transform's IKsControl:
// every call runs as a CCameraCall through CDeadlineKsControl::Run, with its own copies of the
// values. The start-up's budget and Shutdown's abort cover it, a CCameraRequestBound scope bounds
// it, and an application's call (no scope, start-up over) goes to the driver on the caller's
// thread as before. Outputs reach the caller only when the camera answered with success; a call
// given up on or refused answers kWaitTimeoutResult and leaves them as they were.
#pragma once

#include <strmif.h>
#include <windows.h>
#include <wrl/client.h>
#include <wrl/implements.h>

#include "device/ksdeadline.h"

template <class Face>
class CStdControlRoad
    : public Microsoft::WRL::RuntimeClass<Microsoft::WRL::RuntimeClassFlags<Microsoft::WRL::ClassicCom>, Face>
{
  public:
    // `device` is the source's own interface; `road` the IKsControl whose road the calls take.
    CStdControlRoad(Face *device, CDeadlineKsControl *road) : m_device(device), m_road(road) {}

    STDMETHOD(GetRange)(LONG property, LONG *min, LONG *max, LONG *step, LONG *def, LONG *caps) override;
    STDMETHOD(Set)(LONG property, LONG value, LONG flags) override;
    STDMETHOD(Get)(LONG property, LONG *value, LONG *flags) override;

  private:
    ~CStdControlRoad() override = default;

    Microsoft::WRL::ComPtr<Face> m_device;
    Microsoft::WRL::ComPtr<CDeadlineKsControl> m_road;
};

using CCameraControlRoad = CStdControlRoad<IAMCameraControl>;
using CVideoProcAmpRoad = CStdControlRoad<IAMVideoProcAmp>;
extern template class CStdControlRoad<IAMCameraControl>;
extern template class CStdControlRoad<IAMVideoProcAmp>;

// The source's interface behind the road, or null when there is none. Null `road`: the interface
// itself (nothing to route through).
template <class Face> Microsoft::WRL::ComPtr<Face> OnCameraRoad(Face *device, CDeadlineKsControl *road)
{
    if (!device || !road) return device;
    return Microsoft::WRL::Make<CStdControlRoad<Face>>(device, road);
}
