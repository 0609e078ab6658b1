// One camhost capture run: the camera, the pipeline, the writers, the progress line and the
// summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <objbase.h>

#include "capture_processing.h"
#include "capture_options.h"
#include "info_customerdata.h"
#include "pipeline.h"
#include "snapshot.h"
#include "y4m.h"

class CCaptureRun
{
  public:
    explicit CCaptureRun(const CaptureOptions &options);
    // 0: every frame asked for came out in order and the transform shut down cleanly; 1: the run
    // failed; 2: the options asked for something the camera does not offer; 128 + the signal
    // when the stop flag ended it early.
    int Execute(IClassFactory *factory);
    // Controls sent once the transform is set up, before the frames.
    void SetProcessing(const ProcessingOptions &processing) { m_processing = processing; }
    // Set by a signal: the run stops at the next frame boundary; `signal` names it for the exit code.
    void SetStopFlag(const std::atomic<bool> *flag, const std::atomic<int> *signal);
    // Where the summary goes: standard output, or standard error when the frames go there.
    FILE *Report() const { return m_report; }
    // The summary said that a signal stopped the run (or came after its last frame).
    bool StopSaid() const { return m_stopSaid; }
    // A summary was printed; a run refused before streaming says why in one line on stderr only.
    bool SummaryPrinted() const { return m_summaryPrinted; }

  private:
    int Prepare(std::vector<FrameFormat> *offered, size_t *selected);
    bool CreateTransform(IClassFactory *factory, sim::SimCamera *camera);
    bool CustomerDataUsable();
    void CloseOutput();
    void PrintStop();
    bool SendControls(sim::SimCamera *camera);
    bool RunCycles(const std::vector<FrameFormat> &offered, size_t selected);
    bool TakeFrame(const PipelineFrame &frame, const FrameFormat &format);
    // A write that failed or a stop that ended a wait for the reader; false, to stop the run.
    bool WriteStopped(bool interrupted, const std::string &error);
    // The summary's output line: the file and its frames, or why it was not written.
    std::string OutputText() const;
    // The summary's snapshot line: the file, or how much of it went in, or that it was not written.
    std::string SnapshotText() const;
    void Progress(bool final);
    void PrintSummary(bool shutdownClean);
    void NoteRoad(IMFMediaType *output);
    int64_t CameraPeriodNs(); // of the type the camera runs now, 0 without a rate

    CaptureOptions m_options;
    ProcessingOptions m_processing;
    std::string m_processorChain;
    std::vector<ControlOutcome> m_controls;
    SavedValues m_restored;             // control values the transform restored at start-up
    CustomerDataAccount m_customerData; // the file its start-up read
    std::string m_traceUnseen;          // why the start-up's lines were not seen, if they were not
    std::string m_transformDrops;       // the pin's drops by reason
    const std::atomic<bool> *m_stopFlag = nullptr;
    const std::atomic<int> *m_signal = nullptr;
    bool m_stopSaid = false;
    bool m_summaryPrinted = false;
    FILE *m_report = stdout;
    CPipeline m_pipeline;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_types;
    CY4mWriter m_y4m;
    bool m_snapshotTaken = false;
    SnapshotWrite m_snapshot; // how its write went
    std::string m_writeError;
    uint64_t m_asked = 0; // frames the run asked for
    uint32_t m_cycle = 0;
    int64_t m_lastProgressNs = 0;
    bool m_terminal = false;
    long m_rssAt1000 = -1, m_rssAtEnd = -1; // KiB
    std::string m_typesUsed;
    std::string m_roads; // the road of each type used, in order
};

// The summary's word on a signal that came once the last frame was out: "SIGINT came after the
// last frame; the run had finished".
std::string StopAfterTheRunText(int signal);
