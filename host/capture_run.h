// One camhost capture run: the camera, the pipeline, the writers, the progress line and the
// summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <objbase.h>

#include "capture_options.h"
#include "pipeline.h"
#include "y4m.h"

class CCaptureRun
{
  public:
    explicit CCaptureRun(const CaptureOptions &options) : m_options(options) {}
    // 0: every frame asked for came out in order and the transform shut down cleanly; 1: the run
    // failed; 2: the options asked for something the camera does not offer.
    int Execute(IClassFactory *factory);

  private:
    int Prepare(std::vector<FrameFormat> *offered, size_t *selected);
    bool RunCycles(const std::vector<FrameFormat> &offered, size_t selected);
    bool TakeFrame(const PipelineFrame &frame, const FrameFormat &format);
    void Progress(bool final);
    void PrintSummary(bool shutdownClean);

    CaptureOptions m_options;
    CPipeline m_pipeline;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_types;
    CY4mWriter m_y4m;
    bool m_snapshotTaken = false;
    std::string m_writeError;
    uint64_t m_asked = 0; // frames the run asked for
    uint32_t m_cycle = 0;
    int64_t m_lastProgressNs = 0;
    bool m_terminal = false;
    long m_rssAt1000 = -1, m_rssAtEnd = -1; // KiB
    std::string m_typesUsed;
};
