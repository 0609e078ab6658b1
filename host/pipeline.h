// The camera pipeline as camhost plays it: creates the transform through the library's class
// factory, starts it on the simulated camera, negotiates the output type, answers the transform's
// events (METransformInputStreamStateChanged with SetInputStreamState, METransformHaveOutput with
// ProcessOutput), feeds the camera's frames to ProcessInput and counts what comes out. Every wait
// is bounded. End-to-end tests drive the transform through the same class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "pipeline_stats.h"

class CPipelineEvents;

// One frame handed out by the transform, in order.
struct PipelineFrame {
    IMFSample *sample = nullptr; // valid for the sink call
    uint64_t number = 0;         // the camera's frame number
    LONGLONG time = 0;
    double latencyMs = 0; // ProcessInput called to ProcessOutput returned
};
// Takes each frame; false stops the run (the frame still counts as out).
using FrameSink = std::function<bool(const PipelineFrame &frame)>;

class CPipeline
{
  public:
    // The transform while the pipeline holds it (null before Create and after Shutdown).
    IMFDeviceTransform *Transform() const { return m_transform.Get(); }
    struct Bounds {
        // A frame's output after its ProcessInput: twice the transform's own 5 s bound on a frame
        // step, so a slow step ends in the transform's answer rather than in camhost giving up.
        DWORD outputWaitMs = 10000;
        DWORD eventWaitMs = 5000; // the input-stream state change around SetOutputStreamState
    };

    CPipeline();
    ~CPipeline();
    CPipeline(const CPipeline &) = delete;
    CPipeline &operator=(const CPipeline &) = delete;

    void SetBounds(const Bounds &bounds) { m_bounds = bounds; }
    // Run stops at the next frame boundary once `*flag` is set (a signal handler sets it).
    void SetStopFlag(const std::atomic<bool> *flag) { m_stopFlag = flag; }
    // The camera's frame period when it paces the frames (0 when they are pulled): the last
    // frame's interval is at least that long.
    void SetFramePeriodNs(int64_t ns) { m_framePeriodNs = ns; }
    // Run ended because the stop flag was set; a flag set while the transform starts shuts it down
    // (which ends a start waiting for the camera) and Create answers MF_E_SHUTDOWN.
    bool Interrupted() const { return m_interrupted; }
    // Called by a sink before it refuses a frame because the stop flag ended its wait (a FIFO's
    // reader): the run ends as interrupted, not as a failed write.
    void SinkInterrupted() { m_sinkInterrupted = true; }

    // Creates the transform with the library's class factory and initialises it on `camera`.
    HRESULT Create(IClassFactory *factory, sim::SimCamera *camera);
    // The output types a stream offers, in order; MF_E_INVALIDSTREAMNUMBER for no such stream.
    HRESULT OutputTypes(DWORD stream, std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> *types);
    DWORD OutputStreamCount() const { return m_outputStreams; }

    // Begin-streaming, the output stream running with `type`, start-of-stream.
    HRESULT Start(DWORD stream, IMFMediaType *type);
    // Feeds `frames` frames (or for `seconds`, when above 0) and hands what comes out to `sink`.
    // Fails when the camera stops giving frames or the sink refuses one.
    HRESULT Run(uint64_t frames, double seconds, const FrameSink &sink);
    // The output stream stopped, end-of-stream, end-streaming; frames still in flight are lost.
    HRESULT Stop();
    // IMFShutdown::Shutdown and the last release: S_OK only when both went cleanly.
    HRESULT Shutdown();

    // The type the transform's input stream runs with now (the camera's type).
    HRESULT InputType(IMFMediaType **type);
    const PipelineStats &Stats() const { return m_stats; }
    // The last failure and the call it came from ("ProcessInput", ...), for the summary.
    HRESULT LastError() const { return m_lastError; }
    const char *LastErrorCall() const { return m_lastErrorCall; }

  private:
    struct InFlight {
        LONGLONG time;
        uint64_t number;
        int64_t fedNs;
    };
    HRESULT Fail(const char *call, HRESULT hr);
    HRESULT FeedOne(bool *sourceDone);
    HRESULT CollectOutput(DWORD waitMs, const FrameSink &sink, bool *sinkStopped);
    void Deliver(IMFSample *sample, const FrameSink &sink, bool *sinkStopped);

    Bounds m_bounds;
    const std::atomic<bool> *m_stopFlag = nullptr;
    int64_t m_framePeriodNs = 0;
    bool m_interrupted = false;
    bool m_sinkInterrupted = false;
    bool m_shutDown = false; // by a stop during Create
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_transform;
    Microsoft::WRL::ComPtr<sim::SimCamera> m_camera;
    Microsoft::WRL::ComPtr<CPipelineEvents> m_events;
    DWORD m_outputStreams = 0;
    DWORD m_outputStream = 0;
    DWORD m_inputStream = 0;
    bool m_streaming = false;
    std::vector<InFlight> m_inFlight; // fed, not yet out (oldest first)
    LONGLONG m_lastOutTime = 0;
    bool m_anyOut = false;
    PipelineStats m_stats;
    HRESULT m_lastError = S_OK;
    const char *m_lastErrorCall = "";
};

// Monotonic nanoseconds (the platform clock).
int64_t PipelineNowNs();
