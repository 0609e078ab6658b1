/*
 * Drives one capture run of the simulated camera through the transform and prints its summary.
 * Execute starts Media Foundation and the camera, then calls in order CreateTransform,
 * CustomerDataUsable, Prepare, SendControls and RunCycles. RunCycles' per-frame callback,
 * TakeFrame, writes the snapshot and the output file. CloseOutput, shutdown and PrintSummary then
 * follow whatever happened. The members carry state between these steps: offered types, control
 * outcomes, roads, types used, frames asked and the first write error, which together decide the
 * exit code.
 */
#include "capture_run.h"

#include "capture_road.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <mfapi.h>
#include <sim/camera.h>
#include <sim/streaming.h>

#include "controls_table.h"
#include "snapshot.h"
#include "stop_signals.h"
#include "transform_library.h"

namespace
{

// Resident memory in KiB, -1 when unknown.
long ResidentKiB()
{
    // statm's second field counts resident pages, so it is scaled by the page size in KiB: 3000
    // pages of 4096 bytes give 12000 KiB. A missing file or fewer than two fields read gives -1.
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
    // Data stays null when either getting a contiguous buffer or locking it fails. The destructor
    // unlocks only when the lock succeeded, so each successful Lock is paired with one Unlock.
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

// "1 frame", "3 frames".
std::string FramesText(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

} // namespace

// Report lines go to stderr when frames go to standard output ("-"), so the summary never mixes
// into the frame stream.
CCaptureRun::CCaptureRun(const CaptureOptions &options)
    : m_options(options), m_report(options.output == "-" ? stderr : stdout)
{
}

// The same flag is handed to the pipeline, so one signal both stops Run and is seen by the writers
// and the report; the signal number is read later for its name and the exit code.
void CCaptureRun::SetStopFlag(const std::atomic<bool> *flag, const std::atomic<int> *signal)
{
    m_pipeline.SetStopFlag(flag);
    m_stopFlag = flag;
    m_signal = signal;
}

// Returns 2 for a usage problem (stream out of range, no matching type, an output or snapshot path
// that cannot take the frames) and 1 when the transform refuses to list types. On 0, offered holds
// one FrameFormat per entry of m_types at the same index, and *selected points into both.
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
        // The read's result is not checked, so every type still takes a slot, which keeps
        // offered's indexes in step with m_types.
        ReadFrameFormat(type.Get(), &f);
        offered->push_back(f);
    }
    if (!SelectOutputType(*offered, m_options, selected, &error)) {
        std::fprintf(stderr, "camhost capture: %s\n", error.c_str());
        return 2;
    }
    const FrameFormat &chosen = (*offered)[*selected];
    if (!m_options.output.empty() && !CY4mWriter::CanWrite(m_options.output, chosen.subtype)) {
        std::fprintf(stderr, "camhost capture: --output %s: %s frames cannot go to %s; offered: %s\n",
                     m_options.output.c_str(), SubtypeName(chosen.subtype).c_str(),
                     CY4mWriter::IsMjpegPath(m_options.output) ? "an MJPEG file (MJPG only)" : "Y4M",
                     OfferedText(*offered).c_str());
        return 2;
    }
    if (!m_options.snapshot.empty() && !CanCreateFile(m_options.snapshot, &error)) {
        std::fprintf(stderr, "camhost capture: --snapshot %s\n", error.c_str());
        return 2;
    }
    // Refused as a missing --snapshot folder is: nothing streamed, nothing to sum up. The file
    // itself is made only when the first frame is ready.
    if (!m_options.output.empty() && !CY4mWriter::CanOpen(m_options.output, &error)) {
        std::fprintf(stderr, "camhost capture: --output %s\n", error.c_str());
        return 2;
    }
    return 0;
}

bool CCaptureRun::CreateTransform(IClassFactory *factory, sim::SimCamera *camera)
{
    StartupTrace trace;
    // The pipeline's Create runs inside StartReadingTrace so its start-up lines are captured. The
    // saved values are parsed only when the trace could show them, while the customer data is
    // given unseen so it can say why it is not known.
    const HRESULT hr = StartReadingTrace([&] { return m_pipeline.Create(factory, camera); }, &trace);
    m_traceUnseen = trace.unseen;
    if (trace.unseen.empty()) m_restored = RestoredValues(trace.lines);
    m_customerData = StartupCustomerData(trace.lines, trace.unseen);
    // Success depends only on creating the transform, not on what the trace showed.
    return SUCCEEDED(hr);
}

// A data file that cannot be read leaves the transform on its built-in rows, not the set-up the
// user asked for: nothing is streamed.
bool CCaptureRun::CustomerDataUsable()
{
    if (!m_customerData.Unreadable()) return true;
    std::string why = m_customerData.detail;
    // The tail "; built-in rows only" is cut from the detail because this message says instead
    // that nothing was streamed.
    if (const size_t tail = why.rfind("; built-in rows only"); tail != std::string::npos) why.erase(tail);
    std::fprintf(stderr, "camhost capture: customer data unreadable: %s; nothing streamed\n", why.c_str());
    return false;
}

void CCaptureRun::CloseOutput()
{
    // With a whole frame the file takes its place at the path; without one it goes, and what was
    // at the path (a file, a FIFO, a device) stays as it was.
    std::string closeError;
    // Keeps the first error: a write error found during the run is not replaced by one from
    // closing.
    if (!m_y4m.Close(&closeError) && m_writeError.empty()) m_writeError = closeError;
}

bool CCaptureRun::SendControls(sim::SimCamera *camera)
{
    // Runs after Prepare has checked the stream. On failure, back() is the refused control because
    // ApplyProcessingOptions stops right after pushing it.
    if (ApplyProcessingOptions(m_pipeline.Transform(), camera, m_options.stream, m_processing, &m_controls))
        return true;
    // A refused control leaves the picture other than asked: nothing is streamed.
    const ControlOutcome &refused = m_controls.back();
    std::fprintf(stderr, "camhost capture: %s refused: %s; the request went to %s\n", refused.option.c_str(),
                 HrWords(refused.hr).c_str(), refused.route.c_str());
    return false;
}

bool CCaptureRun::TakeFrame(const PipelineFrame &frame, const FrameFormat &format)
{
    // The sample is locked only when something needs its bytes: an output path, or a snapshot not
    // yet taken. The snapshot comes from the first frame, written before that frame goes to the
    // output.
    const bool needBytes = !m_options.output.empty() || (!m_options.snapshot.empty() && !m_snapshotTaken);
    if (needBytes) {
        CLockedFrame bytes(frame.sample);
        if (!bytes.Data()) {
            m_writeError = "frame " + std::to_string(frame.number) + ": no readable buffer";
            return false;
        }
        // The wake descriptor is handed to the writers with the stop flag, so a write waiting on a
        // FIFO's reader can be ended by a signal.
        const int wake = CStopSignals::WakeFd();
        if (!m_options.snapshot.empty() && !m_snapshotTaken) {
            std::string error;
            if (!WriteSnapshot(m_options.snapshot, format, bytes.Data(), bytes.Size(), &error, m_stopFlag, wake,
                               &m_snapshot))
                return WriteStopped(m_snapshot.interrupted, error);
            m_snapshotTaken = true;
        }
        if (!m_options.output.empty()) {
            // Made only now: a run that ends before its first frame leaves the path as it was.
            std::string error;
            if (!m_y4m.IsOpen()) {
                m_y4m.SetStop(m_stopFlag, wake);
                // The output is opened on the first frame and takes that frame's format.
                if (!m_y4m.Open(m_options.output, format, &error)) return WriteStopped(m_y4m.Interrupted(), error);
            }
            if (!m_y4m.WriteFrame(bytes.Data(), bytes.Size(), &error)) return WriteStopped(m_y4m.Interrupted(), error);
        }
    }
    // Memory is sampled when exactly the thousandth frame has come out; a shorter run leaves the
    // value as it was.
    if (m_options.reportMemory && m_pipeline.Stats().framesOut == 1000) m_rssAt1000 = ResidentKiB();
    Progress(false);
    return true;
}

// Always returns false, so TakeFrame can return its result and end the run through Run's callback.
bool CCaptureRun::WriteStopped(bool interrupted, const std::string &error)
{
    // A stop that ended a wait for a FIFO's reader is no write error: the run was interrupted.
    if (interrupted)
        m_pipeline.SinkInterrupted();
    else
        m_writeError = error;
    return false;
}

void CCaptureRun::Progress(bool final)
{
    if (!m_terminal) return;
    const int64_t now = PipelineNowNs();
    // Updates are printed only on a terminal, at most once every 200 ms (200'000'000 ns), unless
    // this is the final call.
    if (!final && now - m_lastProgressNs < 200'000'000) return;
    m_lastProgressNs = now;
    const PipelineStats &s = m_pipeline.Stats();
    // With --seconds the total is not known ahead: the line shows the frames so far.
    char total[32] = "";
    // The total is frames times cycles: 300 frames over 2 cycles shows "frames out 120/600".
    if (!m_options.seconds)
        std::snprintf(total, sizeof(total), "/%llu",
                      static_cast<unsigned long long>(m_options.frames * uint64_t(m_options.cycles)));
    // "\r\033[K" returns to the start of the line and clears it, so each update overwrites the
    // last; only the final call ends the line. The cycle shown is capped at cycles, because
    // m_cycle equals cycles once RunCycles has finished.
    std::fprintf(stderr, "\r\033[Kcycle %u/%u  frames out %llu%s  dropped %llu%s",
                 std::min(m_cycle + 1, m_options.cycles), m_options.cycles,
                 static_cast<unsigned long long>(s.framesOut), total, static_cast<unsigned long long>(s.Dropped()),
                 final ? "\n" : "");
    std::fflush(stderr);
}

int64_t CCaptureRun::CameraPeriodNs()
{
    Microsoft::WRL::ComPtr<IMFMediaType> input;
    FrameFormat f;
    if (FAILED(m_pipeline.InputType(input.GetAddressOf())) || !ReadFrameFormat(input.Get(), &f) || !f.fpsNumerator)
        return 0;
    // The period comes from the input rate: 30000/1001 fps gives 1e9 * 1001 / 30000, about
    // 33366666 ns. It is 0 when the type or its rate is unknown.
    return int64_t(1e9 * double(f.fpsDenominator) / double(f.fpsNumerator));
}

void CCaptureRun::NoteRoad(IMFMediaType *output)
{
    Microsoft::WRL::ComPtr<IMFMediaType> input;
    m_pipeline.InputType(input.GetAddressOf());
    const std::string road = DescribeRoad(input.Get(), output);
    // Each road is added once, joined with "; ", so a run that switches types lists every road it
    // took.
    if (m_roads.find(road) == std::string::npos) m_roads += (m_roads.empty() ? "" : "; ") + road;
}

bool CCaptureRun::RunCycles(const std::vector<FrameFormat> &offered, size_t selected)
{
    bool ok = true;
    for (m_cycle = 0; m_cycle < m_options.cycles && ok && !m_pipeline.Interrupted(); ++m_cycle) {
        // With switchTypes, each cycle moves to the next offered type and wraps: 3 offered,
        // selected 1 and 4 cycles give indexes 1, 2, 0, 1.
        const size_t index = m_options.switchTypes ? (selected + m_cycle) % offered.size() : selected;
        const FrameFormat &format = offered[index];
        if (m_typesUsed.find(FormatText(format)) == std::string::npos)
            m_typesUsed += (m_typesUsed.empty() ? "" : ", ") + FormatText(format);
        // A failed start breaks out before m_cycle is incremented, so that cycle does not count in
        // the summary.
        if (FAILED(m_pipeline.Start(m_options.stream, m_types[index].Get()))) {
            ok = false;
            break;
        }
        NoteRoad(m_types[index].Get());
        // In pull mode the period is 0, and the pipeline is not paced to the camera's frame rate.
        m_pipeline.SetFramePeriodNs(m_options.pull ? 0 : CameraPeriodNs());
        const uint64_t inBefore = m_pipeline.Stats().framesIn;
        const HRESULT run = m_pipeline.Run(m_options.frames, m_options.seconds.value_or(0),
                                           [&](const PipelineFrame &f) { return TakeFrame(f, format); });
        // With --seconds, no count was set, so the frames asked are those the camera delivered
        // during this cycle; otherwise they are the fixed --frames.
        m_asked += m_options.seconds ? m_pipeline.Stats().framesIn - inBefore : m_options.frames;
        ok = SUCCEEDED(run);
        // Stop runs even after a failed Run, and a failed Stop also fails the cycle.
        ok = SUCCEEDED(m_pipeline.Stop()) && ok;
    }
    Progress(true);
    return ok;
}

int CCaptureRun::Execute(IClassFactory *factory)
{
    // Progress lines are drawn only when stderr is a terminal.
    m_terminal = isatty(fileno(stderr));
    MFStartup(MF_VERSION);
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    if (m_options.irCamera) profile = sim::SimProfile::IrInterfaceOf(profile);
    auto camera = sim::SimCamera::Create(profile);
    camera->SetPacing(m_options.pull ? sim::SimPacing::Pull : sim::SimPacing::Clock);

    // Exit codes: 2 for usage errors from Prepare, with no summary; 1 for failures; 128 plus the
    // signal number once a stop was reported. The result is 0 only when every asked frame came
    // out, none was dropped, shutdown was clean, there was no write error and no customer-data row
    // was skipped.
    int code = 0;
    bool ran = false, summary = true;
    if (!CreateTransform(factory, camera.Get())) {
        code = 1;
    } else if (!CustomerDataUsable()) {
        code = 1;
        summary = false;
    } else {
        std::vector<FrameFormat> offered;
        size_t selected = 0;
        code = Prepare(&offered, &selected);
        if (code == 0 && !SendControls(camera.Get())) {
            code = 1;
            summary = false;
        } else if (code == 0) {
            m_processorChain = ProcessorChainText(m_pipeline.Transform(), m_options.stream);
            ran = RunCycles(offered, selected);
            m_transformDrops = TransformDropText(m_pipeline.Transform(), m_options.stream);
            if (!ran) code = 1;
        }
    }
    // The output is closed on every path, even after a failed creation, before the stop marker and
    // shutdown.
    CloseOutput();
    // Every file is whole now: a further signal may end the process at once.
    CStopSignals::MarkActedOn();
    if (m_options.reportMemory) m_rssAtEnd = ResidentKiB();
    const bool clean = SUCCEEDED(m_pipeline.Shutdown());
    // The camera is released after the pipeline's shutdown and before MFShutdown.
    camera.Reset();
    MFShutdown();
    if (code == 2) return 2;
    if (summary) PrintSummary(clean);
    if (!summary) return 1;
    // Stopped by a signal, or one came after the last frame: the user asked for a stop either way.
    if (m_stopSaid) return 128 + (m_signal ? m_signal->load() : SIGINT);
    const PipelineStats &s = m_pipeline.Stats();
    const bool complete = s.framesOut == m_asked && s.Dropped() == 0;
    return ran && complete && clean && m_writeError.empty() && m_customerData.skipped.empty() ? 0 : 1;
}

void CCaptureRun::PrintStop()
{
    // Prints nothing unless the stop flag is set. It tells a run the pipeline interrupted apart
    // from a signal that came after the run had finished.
    if (!m_stopFlag || !m_stopFlag->load()) return;
    const int signal = m_signal ? m_signal->load() : 0;
    const std::string text =
        m_pipeline.Interrupted()
            ? "interrupted after " + FramesText(m_pipeline.Stats().framesOut) + " (" + CStopSignals::Name(signal) + ")"
            : StopAfterTheRunText(signal);
    std::fprintf(m_report, "%-16s %s\n", "stopped", text.c_str());
    m_stopSaid = true;
}

std::string StopAfterTheRunText(int signal)
{
    return std::string(CStopSignals::Name(signal)) + " came after the last frame; the run had finished";
}

std::string CCaptureRun::OutputText() const
{
    const std::string signal = CStopSignals::Name(m_signal ? m_signal->load() : SIGINT);
    const bool toStdout = m_options.output == "-";
    const std::string name = toStdout ? "standard output" : m_options.output;
    // The open waited for a reader and was stopped before anything was written.
    if (!m_y4m.Opened() && m_y4m.Interrupted())
        return name + " not written: " + signal + " came while it waited for a reader to open it";
    // Written directly (a FIFO, a pipe, a device): what went in is there, whatever ended the run;
    // "not written" means that nothing went in.
    if (m_y4m.Opened() && m_y4m.Direct() && (m_y4m.BytesIn() > 0 || m_y4m.Interrupted())) {
        std::string text = name + ", " + FramesText(m_y4m.Frames());
        // "0 frames" alone would read as nothing at all.
        if (m_y4m.Frames() == 0 && m_y4m.HeaderIn() && m_y4m.BytesIn() > 0 && m_y4m.CutBytes() == 0)
            text += ": only the header went in (" + std::to_string(m_y4m.BytesIn()) + " bytes)";
        // The part that was cut or waiting is "the header" until the header has gone in, and after
        // that the frame following the last whole one.
        const std::string next = m_y4m.HeaderIn() ? "frame " + std::to_string(m_y4m.Frames() + 1) : "the header";
        const std::string cut = " short after " + std::to_string(m_y4m.CutBytes()) + " bytes";
        if (m_y4m.Interrupted() && m_y4m.CutBytes() > 0)
            text += "; " + signal + " cut " + next + cut + " (the reader took nothing more)";
        else if (m_y4m.Interrupted())
            text += "; " + signal + " came while " + next + " waited for the reader";
        else if (m_y4m.CutBytes() > 0)
            text += "; the write error cut " + next + cut;
        return text;
    }
    // Frames were written but the file could not be moved into place at the path.
    if (m_y4m.Frames() > 0 && !m_y4m.Placed())
        return name + " not written: its " + FramesText(m_y4m.Frames()) + " could not be put in place";
    if (m_y4m.Frames() > 0) return name + ", " + FramesText(m_y4m.Frames());
    // The last case tells a run that never produced a frame from one that ended at a write error
    // after a frame came out.
    return name + " not written: " +
           (m_pipeline.Stats().framesOut > 0 && !m_writeError.empty()
                ? "a frame came out, but the run ended at a write error"
                : "no frame came out");
}

std::string CCaptureRun::SnapshotText() const
{
    const std::string &name = m_options.snapshot;
    // A direct target keeps partial bytes, so it reports how many of the picture's bytes went in;
    // any other unfinished snapshot is reported as not written.
    if (m_snapshotTaken) return name;
    // A FIFO or a device keeps what went in of the picture.
    if (m_snapshot.direct && m_snapshot.bytesIn > 0)
        return name + ", cut short: " + std::to_string(m_snapshot.bytesIn) + " of " + std::to_string(m_snapshot.bytes) +
               " bytes went in";
    return name + " (not written)";
}

void CCaptureRun::PrintSummary(bool shutdownClean)
{
    const PipelineStats &s = m_pipeline.Stats();
    auto count = [](uint64_t n) { return std::to_string(n); };
    // Every line uses a key left-aligned in 16 columns.
    auto line = [this](const char *key, const std::string &value) {
        std::fprintf(m_report, "%-16s %s\n", key, value.c_str());
    };
    line("capture", std::string(m_options.irCamera ? "ir" : "colour") + " camera, stream " +
                        std::to_string(m_options.stream) + ", " + (m_typesUsed.empty() ? "no type" : m_typesUsed));
    if (!m_roads.empty()) line("road", m_roads);
    line("cycles", std::to_string(m_cycle));
    line("processors", m_processorChain.empty() ? "none" : m_processorChain);
    // When the trace could not show the start-up lines, the saved values and the customer data
    // both print "not known" with the same reason.
    if (!m_traceUnseen.empty()) {
        line("saved values", "not known: " + m_traceUnseen);
    } else {
        if (!m_restored.set.empty()) line("saved values", SavedValuesList(m_restored.set));
        if (!m_restored.own.empty()) line("transform saved", SavedValuesList(m_restored.own));
    }
    if (!m_traceUnseen.empty())
        line("customer data", "not known: " + m_traceUnseen);
    else if (!m_customerData.status.empty())
        line("customer data", m_customerData.status + ": " + m_customerData.detail);
    constexpr size_t kSkippedShown = 10;
    for (size_t i = 0; i < m_customerData.skipped.size() && i < kSkippedShown; ++i)
        line("  skipped", m_customerData.skipped[i]);
    // Only ten skipped rows are listed: 13 skipped show ten rows, then "... and 3 more".
    if (m_customerData.skipped.size() > kSkippedShown)
        line("  skipped", "... and " + count(m_customerData.skipped.size() - kSkippedShown) +
                              " more (camhost info or CAMLUMEN_TRACE shows them)");
    for (const ControlOutcome &c : m_controls)
        line("control", c.option + ": " + (SUCCEEDED(c.hr) ? "ok" : HrWords(c.hr)) + ", sent to " + c.route);
    line("frames asked", count(m_asked));
    line("frames in", count(s.framesIn));
    line("frames out", count(s.framesOut));
    std::string reasons;
    // Always lists all three reasons, with 0 for any reason the stats do not hold.
    for (const char *reason : {kDropRefused, kDropLost, kDropOutOfOrder}) {
        auto it = s.dropped.find(reason);
        reasons += std::string(reasons.empty() ? "" : ", ") + reason + " " +
                   std::to_string(it == s.dropped.end() ? 0 : it->second);
    }
    line("dropped", count(s.Dropped()) + " (" + reasons + ")");
    // Why, as far as the stream's output pin counted it.
    if (s.Dropped() > 0 || !m_transformDrops.empty())
        line("transform drops", m_transformDrops.empty() ? "none counted by the output pin" : m_transformDrops);
    char text[96];
    std::snprintf(text, sizeof(text), "%.2f fps", s.Rate());
    line("achieved rate", text);
    std::snprintf(text, sizeof(text), "median %.3f ms, p99 %.3f ms", s.latency.Quantile(0.5), s.latency.Quantile(0.99));
    line("latency", text);
    if (!m_options.output.empty()) line("output", OutputText());
    if (!m_options.snapshot.empty()) line("snapshot", SnapshotText());
    if (m_options.reportMemory) {
        // A negative value means the thousandth frame never came out.
        if (m_rssAt1000 < 0)
            line("memory", "needs at least 1000 frames out");
        else
            line("memory", std::to_string(m_rssAt1000) + " KiB after 1000 frames, " + std::to_string(m_rssAtEnd) +
                               " KiB after " + count(s.framesOut) + " (" + (m_rssAtEnd >= m_rssAt1000 ? "+" : "") +
                               std::to_string(m_rssAtEnd - m_rssAt1000) + " KiB)");
    }
    // Called here so the stop line sits inside the summary; this also sets m_stopSaid, which
    // Execute reads for the exit code.
    PrintStop();
    if (!m_writeError.empty()) line("write error", m_writeError);
    if (FAILED(m_pipeline.LastError()))
        line("error", std::string(m_pipeline.LastErrorCall()) + ": " + HrWords(m_pipeline.LastError()));
    line("shutdown", shutdownClean ? "clean" : "FAILED");
    std::fflush(m_report);
    m_summaryPrinted = true;
}
