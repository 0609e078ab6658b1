// The working state of one frame on its way through an output pin. Decisions that belong to one
// frame live here rather than in the pin, so that frames processed in parallel and two streams
// never overwrite each other's.
#pragma once

#include <cstdint>
#include <future>
#include <optional>

#include <mfidl.h>
#include <windows.h>
#include <wrl/client.h>

#include "pins/frametiming.h"
#include "pins/samplewrapper.h"
#include "processing/dropframe.h"

class CInPin;

// Why a frame did not reach the output queue. Counted per pin.
enum class FrameDropReason : uint32_t {
    PinNotRunning,    // admission while the pin was not running
    Overload,         // every executor worker busy
    TaskNotStarted,   // the frame task could not be queued
    InvalidType,      // a subtype without a format code
    SizeAdaptation,   // the frame's size could not be adapted to the output type
    NoBuffer,         // the sample has no (contiguous) buffer
    ShortBuffer,      // the buffer is shorter than the type's frame
    Pacing,           // the pacing rule
    Processor,        // a processor asked for the drop
    NoConverter,      // a conversion was needed and none is available
    NoSampleTime,     // a decoded frame without a sample time
    QueueRefused,     // the output queue did not take the frame
    Flushed,          // a flush came while the frame was on its way
    Privacy,          // privacy is wanted and the privacy processor has crashed
    DecoderQueueFull, // the decoder wrapper's queue was full (the decoder took no frames)
    Count
};
const char *FrameDropReasonName(FrameDropReason reason);

struct FrameContext {
    Microsoft::WRL::ComPtr<IMFSample> sample; // the frame as it is now (a hook may replace it)
    Microsoft::WRL::ComPtr<CInPin> inPin;
    Microsoft::WRL::ComPtr<IMFMediaType> inputType;
    Microsoft::WRL::ComPtr<IMFMediaType> outputType;
    Microsoft::WRL::ComPtr<IMFMediaType> decodedType; // made on demand by the conversions

    uint32_t frameNumber = 0; // from the trace record; 0 without one
    uint32_t generation = 0;  // the pin's flush generation at admission
    uint32_t illumination = 0;
    bool hwRoad = false;          // the hardware MJPEG decoder serves this stream
    bool decoderFrame = false;    // came back from the decoder wrapper
    bool reCreated = false;       // size adaptation or buffer enlargement made a new sample
    bool allocatorSample = false; // the sample came from the pipeline's allocator

    UINT32 inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    int32_t inCode = -1, outCode = -1;
    int32_t currentCode = -1; // the format the sample's bytes are in now
    UINT32 rateNumerator = 0, rateDenominator = 0;
    FrameTimingSample timing;

    bool preConversion = false;
    bool postConversion = false;
    bool privacyEnable = false;
    bool swShutterEnable = false;
    bool needFullProcess = false;
    bool needProcess = false;

    // The frame as the size adaptation left it, held with the output type until the step ends.
    std::optional<CSampleWrapper> wrapper;

    // The previous frame's completion; waited for once, before delivery or on any exit.
    std::shared_future<void> previous;
    bool previousWaited = false;
    FrameDropReason dropReason = FrameDropReason::Count;
};
