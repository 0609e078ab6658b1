#include "device/stdcontrolroad.h"

#include <memory>
#include <new>

namespace
{

enum class StdOp { Get, Set, GetRange };

constexpr int kMaxOutputs = 6; // GetRange: min, max, step, default, caps

// One call to the interface with its own values: the caller may stop waiting and let its own
// go while the driver still writes the answer here.
template <class Face> class CStdControlCall : public CCameraCall
{
  public:
    CStdControlCall(Face *device, StdOp op, LONG property, LONG value, LONG flags, LONG *const *outputs, int count)
        : m_device(device), m_op(op), m_property(property), m_value(value), m_flags(flags)
    {
        // An output the caller did not give stays missing, so the driver answers as it would.
        for (int i = 0; i < count; ++i)
            m_bWanted[i] = outputs[i] != nullptr;
    }

    HRESULT Call() override
    {
        LONG *out[kMaxOutputs] = {};
        for (int i = 0; i < kMaxOutputs; ++i)
            out[i] = m_bWanted[i] ? &m_out[i] : nullptr;
        switch (m_op) {
        case StdOp::Get:
            return m_device->Get(m_property, out[0], out[1]);
        case StdOp::Set:
            return m_device->Set(m_property, m_value, m_flags);
        case StdOp::GetRange:
            return m_device->GetRange(m_property, out[0], out[1], out[2], out[3], out[4]);
        }
        return E_UNEXPECTED;
    }

    // Once answered with success: the values, into the caller's places.
    void Answer(LONG *const *outputs, int count) const
    {
        for (int i = 0; i < count; ++i)
            if (outputs[i]) *outputs[i] = m_out[i];
    }

  private:
    Microsoft::WRL::ComPtr<Face> m_device;
    const StdOp m_op;
    const LONG m_property, m_value, m_flags;
    bool m_bWanted[kMaxOutputs] = {};
    LONG m_out[kMaxOutputs] = {};
};

template <class Face>
HRESULT RunOnRoad(CDeadlineKsControl &road, Face *device, StdOp op, LONG property, LONG value, LONG flags,
                  LONG *const *outputs, int count)
{
    std::shared_ptr<CStdControlCall<Face>> call;
    try {
        call = std::make_shared<CStdControlCall<Face>>(device, op, property, value, flags, outputs, count);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = road.Run(call);
    if (SUCCEEDED(hr) && call->Answered()) call->Answer(outputs, count);
    return hr;
}

} // namespace

template <class Face>
HRESULT CStdControlRoad<Face>::GetRange(LONG property, LONG *min, LONG *max, LONG *step, LONG *def, LONG *caps)
{
    if (!m_device || !m_road) return E_POINTER;
    LONG *const outputs[] = {min, max, step, def, caps};
    return RunOnRoad(*m_road.Get(), m_device.Get(), StdOp::GetRange, property, 0, 0, outputs, 5);
}

template <class Face> HRESULT CStdControlRoad<Face>::Set(LONG property, LONG value, LONG flags)
{
    if (!m_device || !m_road) return E_POINTER;
    return RunOnRoad(*m_road.Get(), m_device.Get(), StdOp::Set, property, value, flags, nullptr, 0);
}

template <class Face> HRESULT CStdControlRoad<Face>::Get(LONG property, LONG *value, LONG *flags)
{
    if (!m_device || !m_road) return E_POINTER;
    LONG *const outputs[] = {value, flags};
    return RunOnRoad(*m_road.Get(), m_device.Get(), StdOp::Get, property, 0, 0, outputs, 2);
}

template class CStdControlRoad<IAMCameraControl>;
template class CStdControlRoad<IAMVideoProcAmp>;
