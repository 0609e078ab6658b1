#include "capture_run.h"

#include <unistd.h>

#include <cstdio>

#include <mfapi.h>
#include <sim/camera.h>
#include <sim/streaming.h>

#include "snapshot.h"
#include "transform_library.h"

namespace
{

// Resident memory in KiB, -1 when unknown.
long ResidentKiB()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = -1;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The sample's bytes, contiguous, while the returned buffer stays locked.
class CLockedFrame
{
  public:
    explicit CLockedFrame(IMFSample *sample)
    {
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(m_buffer.GetAddressOf())) &&
            FAILED(m_buffer->Lock(&m_data, nullptr, &m_size)))
            m_data = nullptr;
    }
    ~CLockedFrame()
    {
        if (m_data) m_buffer->Unlock();
    }
    const uint8_t *Data() const { return m_data; }
    size_t Size() const { return m_size; }

  private:
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_buffer;
    BYTE *m_data = nullptr;
    DWORD m_size = 0;
};

} // namespace

int CCaptureRun::Prepare(std::vector<FrameFormat> *offered, size_t *selected)
{
    std::string error;
    const DWORD streams = m_pipeline.OutputStreamCount();
    if (m_options.stream >= streams) {
        std::fprintf(stderr, "camhost capture: --stream %u: the camera has streams 0-%u\n", m_options.stream,
                     streams ? streams - 1 : 0);
        return 2;
    }
    HRESULT hr = m_pipeline.OutputTypes(m_options.stream, &m_types);
    if (FAILED(hr)) {
        std::fprintf(stderr, "camhost capture: GetOutputAvailableType failed, hr = %s\n", HrText(hr).c_str());
        return 1;
    }
    for (auto &type : m_types) {
        FrameFormat f;
        ReadFrameFormat(type.Get(), &f);
        offered->push_back(f);
    }
    if (!SelectOutputType(*offered, m_options, selected, &error)) {
        std::fprintf(stderr, "camhost capture: %s\n", error.c_str());
        return 2;
    }
    const FrameFormat &chosen = (*offered)[*selected];
    if (!m_options.output.empty() && !CY4mWriter::CanWrite(chosen.subtype)) {
        std::fprintf(stderr, "camhost capture: --output %s: %s frames cannot go to Y4M; offered: %s\n",
                     m_options.output.c_str(), SubtypeName(chosen.subtype).c_str(), OfferedText(*offered).c_str());
        return 2;
    }
    if (!m_options.output.empty() && !m_y4m.Open(m_options.output, chosen, &error)) {
        std::fprintf(stderr, "camhost capture: --output %s\n", error.c_str());
        return 1;
    }
    return 0;
}

bool CCaptureRun::TakeFrame(const PipelineFrame &frame, const FrameFormat &format)
{
    const bool needBytes = !m_options.output.empty() || (!m_options.snapshot.empty() && !m_snapshotTaken);
    if (needBytes) {
        CLockedFrame bytes(frame.sample);
        if (!bytes.Data()) {
            m_writeError = "frame " + std::to_string(frame.number) + ": no readable buffer";
            return false;
        }
        if (!m_options.snapshot.empty() && !m_snapshotTaken) {
            if (!WriteSnapshot(m_options.snapshot, format, bytes.Data(), bytes.Size(), &m_writeError)) return false;
            m_snapshotTaken = true;
        }
        if (!m_options.output.empty() && !m_y4m.WriteFrame(bytes.Data(), bytes.Size(), &m_writeError)) return false;
    }
    if (m_options.reportMemory && m_pipeline.Stats().framesOut == 1000) m_rssAt1000 = ResidentKiB();
    Progress(false);
    return true;
}

void CCaptureRun::Progress(bool final)
{
    if (!m_terminal) return;
    const int64_t now = PipelineNowNs();
    if (!final && now - m_lastProgressNs < 200'000'000) return;
    m_lastProgressNs = now;
    const PipelineStats &s = m_pipeline.Stats();
    std::fprintf(stderr, "\r\033[Kcycle %u/%u  frames out %llu/%llu  dropped %llu%s", m_cycle + 1, m_options.cycles,
                 static_cast<unsigned long long>(s.framesOut), static_cast<unsigned long long>(m_asked),
                 static_cast<unsigned long long>(s.Dropped()), final ? "\n" : "");
    std::fflush(stderr);
}

bool CCaptureRun::RunCycles(const std::vector<FrameFormat> &offered, size_t selected)
{
    bool ok = true;
    for (m_cycle = 0; m_cycle < m_options.cycles && ok; ++m_cycle) {
        const size_t index = m_options.switchTypes ? (selected + m_cycle) % offered.size() : selected;
        const FrameFormat &format = offered[index];
        if (m_typesUsed.find(FormatText(format)) == std::string::npos)
            m_typesUsed += (m_typesUsed.empty() ? "" : ", ") + FormatText(format);
        if (FAILED(m_pipeline.Start(m_options.stream, m_types[index].Get()))) {
            ok = false;
            break;
        }
        const uint64_t inBefore = m_pipeline.Stats().framesIn;
        const HRESULT run = m_pipeline.Run(m_options.frames, m_options.seconds.value_or(0),
                                           [&](const PipelineFrame &f) { return TakeFrame(f, format); });
        m_asked += m_options.seconds ? m_pipeline.Stats().framesIn - inBefore : m_options.frames;
        ok = SUCCEEDED(run);
        ok = SUCCEEDED(m_pipeline.Stop()) && ok;
    }
    Progress(true);
    return ok;
}

int CCaptureRun::Execute(IClassFactory *factory)
{
    m_terminal = isatty(fileno(stderr));
    MFStartup(MF_VERSION);
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    if (m_options.irCamera) profile = sim::SimProfile::IrInterfaceOf(profile);
    auto camera = sim::SimCamera::Create(profile);
    camera->SetPacing(m_options.pull ? sim::SimPacing::Pull : sim::SimPacing::Clock);

    int code = 0;
    bool ran = false;
    if (FAILED(m_pipeline.Create(factory, camera.Get()))) {
        code = 1;
    } else {
        std::vector<FrameFormat> offered;
        size_t selected = 0;
        code = Prepare(&offered, &selected);
        if (code == 0) {
            ran = RunCycles(offered, selected);
            if (!ran) code = 1;
        }
    }
    std::string closeError;
    if (!m_y4m.Close(&closeError) && m_writeError.empty()) m_writeError = closeError;
    if (m_options.reportMemory) m_rssAtEnd = ResidentKiB();
    const bool clean = SUCCEEDED(m_pipeline.Shutdown());
    camera.Reset();
    MFShutdown();
    if (code == 2) return 2;
    PrintSummary(clean);
    const PipelineStats &s = m_pipeline.Stats();
    const bool complete = s.framesOut == m_asked && s.Dropped() == 0;
    return ran && complete && clean && m_writeError.empty() ? 0 : 1;
}

void CCaptureRun::PrintSummary(bool shutdownClean)
{
    const PipelineStats &s = m_pipeline.Stats();
    auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    std::printf("%-16s %s camera, stream %u, %s\n", "capture", m_options.irCamera ? "ir" : "colour", m_options.stream,
                m_typesUsed.empty() ? "no type" : m_typesUsed.c_str());
    std::printf("%-16s %u\n", "cycles", m_cycle);
    std::printf("%-16s %llu\n", "frames asked", count(m_asked));
    std::printf("%-16s %llu\n", "frames in", count(s.framesIn));
    std::printf("%-16s %llu\n", "frames out", count(s.framesOut));
    std::string reasons;
    for (const char *reason : {kDropRefused, kDropLost, kDropOutOfOrder}) {
        auto it = s.dropped.find(reason);
        reasons += std::string(reasons.empty() ? "" : ", ") + reason + " " +
                   std::to_string(it == s.dropped.end() ? 0 : it->second);
    }
    std::printf("%-16s %llu (%s)\n", "dropped", count(s.Dropped()), reasons.c_str());
    std::printf("%-16s %.2f fps\n", "achieved rate", s.Rate());
    std::printf("%-16s median %.3f ms, p99 %.3f ms\n", "latency", s.latency.Quantile(0.5), s.latency.Quantile(0.99));
    if (!m_options.output.empty())
        std::printf("%-16s %s, %llu frames\n", "output", m_options.output.c_str(), count(m_y4m.Frames()));
    if (!m_options.snapshot.empty())
        std::printf("%-16s %s%s\n", "snapshot", m_options.snapshot.c_str(), m_snapshotTaken ? "" : " (not written)");
    if (m_options.reportMemory) {
        if (m_rssAt1000 < 0)
            std::printf("%-16s needs at least 1000 frames out\n", "memory");
        else
            std::printf("%-16s %ld KiB after 1000 frames, %ld KiB after %llu (%+ld KiB)\n", "memory", m_rssAt1000,
                        m_rssAtEnd, count(s.framesOut), m_rssAtEnd - m_rssAt1000);
    }
    if (!m_writeError.empty()) std::printf("%-16s %s\n", "write error", m_writeError.c_str());
    if (FAILED(m_pipeline.LastError()))
        std::printf("%-16s %s hr = %s\n", "error", m_pipeline.LastErrorCall(), HrText(m_pipeline.LastError()).c_str());
    std::printf("%-16s %s\n", "shutdown", shutdownClean ? "clean" : "FAILED");
    std::fflush(stdout);
}
