// KS requests from applications: random sets, ids, flags, lengths and payloads (property, event
// and method requests) against a transform started on the simulated camera with every control.
#include <cstring>
#include <vector>

#include <ks.h>
#include <ksmedia.h>
#include <sim/camera.h>
#include <windows.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "controls/legacyrules.h"
#include "fuzz_support.h"

namespace
{

using fuzzsupport::Bytes;
using fuzzsupport::Input;
using fuzzsupport::Output;

const GUID kUnknownSet = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
const GUID *const kSets[] = {&PROPSETID_VIDCAP_CAMERACONTROL,
                             &PROPSETID_VIDCAP_VIDEOPROCAMP,
                             &KSPROPERTYSETID_ExtendedCameraControl,
                             &KSEVENTSETID_ExtendedCameraControl,
                             &KSPROPSETID_ZendariCustom,
                             &PROPSETID_VIDCAP_VIDEOCONTROL,
                             &kUnknownSet};
const ULONG kFlags[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT,
                        KSPROPERTY_TYPE_DEFAULTVALUES, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET};

struct Rig {
    Rig()
    {
        camera = sim::SimCamera::Create(sim::SimProfile::ControlsCamera());
        camera->SetLogging(false);
        transform.Attach(new CZdDMFT());
        transform->AddRef();
        Microsoft::WRL::ComPtr<IMFAttributes> attributes;
        camera->CreateTransformAttributes(attributes.GetAddressOf());
        fuzzsupport::Check(SUCCEEDED(transform->InitializeTransform(attributes.Get())), "transform starts");
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    Microsoft::WRL::ComPtr<sim::SimCamera> camera;
    Microsoft::WRL::ComPtr<CZdDMFT> transform;
    HANDLE event = nullptr;
};

Rig &TheRig()
{
    static Rig *rig = new Rig(); // lives for the process: the fuzzer never unloads it
    return *rig;
}

void OneRequest(Rig &rig, Input &in)
{
    const uint8_t kind = in.U8() % 4;
    KSPROPERTY header{};
    header.Set = *kSets[in.U8() % std::size(kSets)];
    header.Id = in.Bool() ? in.U8() % 48 : in.U32();
    header.Flags = in.Bool() ? kFlags[in.U8() % std::size(kFlags)] : in.U32();
    // The header as the caller hands it: its length may be short.
    const ULONG headerLength = in.Bool() ? sizeof(KSPROPERTY) : in.U8() % 40;
    std::vector<uint8_t> headerBytes(std::max<size_t>(headerLength, 1), 0);
    std::memcpy(headerBytes.data(), &header, std::min<size_t>(headerLength, sizeof(header)));
    Bytes payload = in.Block(640);
    const bool nullData = in.U8() % 8 == 0;
    ULONG returned = 0;
    ULONG *returnedPtr = in.U8() % 8 == 0 ? nullptr : &returned;
    void *data = nullData || payload.empty() ? nullptr : payload.data();
    const ULONG dataLength = data ? ULONG(payload.size()) : 0;
    auto *property = reinterpret_cast<KSPROPERTY *>(headerBytes.data());
    switch (kind) {
    case 0:
    case 1:
        rig.transform->KsProperty(property, headerLength, data, dataLength, returnedPtr);
        break;
    case 2: {
        // Events carry a real handle or none; the data is only compared on a disable.
        KSEVENTDATA eventData{};
        eventData.NotificationType = 1;
        eventData.EventHandle.Event = in.Bool() ? rig.event : nullptr;
        const bool disable = in.U8() % 4 == 0;
        rig.transform->KsEvent(disable ? nullptr : property, headerLength, &eventData,
                               in.Bool() ? sizeof(eventData) : in.U8() % sizeof(eventData), returnedPtr);
        break;
    }
    default:
        rig.transform->KsMethod(property, headerLength, data, dataLength, returnedPtr);
        break;
    }
}

void Seeds(const fuzzsupport::SeedSink &add)
{
    // One request of each set and verb with a standard, extended and region payload.
    int n = 0;
    for (uint8_t set = 0; set < std::size(kSets); ++set)
        for (uint8_t flags = 0; flags < std::size(kFlags); ++flags) {
            Bytes payload(set == 2 ? 64 : 40, 0);
            payload[0] = 1;
            payload[8] = uint8_t(payload.size());
            Output out;
            out.U8(0).U8(set).U8(1).U8(set == 2 ? 13 : 3).U8(1).U8(flags).U8(1).Block(payload).U8(1).U8(1);
            add("request-" + std::to_string(n++), out.Get());
        }
    // A region request with one exposure region.
    Bytes roi(104, 0);
    roi[32] = 72;
    roi[36] = 1;
    roi[48] = 12;
    roi[52] = 1;
    Output out;
    out.U8(0).U8(2).U8(1).U8(22).U8(1).U8(1).U8(1).Block(roi).U8(1).U8(1);
    add("roi", out.Get());
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Rig &rig = TheRig();
    Input in(data, size);
    // The output size and streaming state a request meets (0 before an output type).
    rig.transform->m_streamingState = in.Bool() ? 2 : 0;
    const uint32_t width = in.Bool() ? 1280 : in.U16() % 5000;
    rig.transform->m_outputWidth = width;
    rig.transform->m_outputHeight = width ? (width * 9) / 16 : 0;
    rig.transform->m_inputWidth = in.U16() % 5000;
    rig.transform->m_inputHeight = in.U16() % 5000;
    for (int i = 0, n = 1 + in.U8() % 6; i < n && in.Left(); ++i)
        OneRequest(rig, in);
    return 0;
}
