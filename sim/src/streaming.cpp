/*
 * Runs the simulated camera's streams. Each running stream owns a SimFrameStream that numbers,
 * times and optionally paces its frames. UpdateFrames keeps, replaces or retires that object
 * according to the stream state and current type, saving the next frame number and time so that a
 * new object continues from where the old one stopped. SimCamera::ReadSample copies the object
 * under m_lock and generates the frame outside it, while m_readLock serializes readers. Raw frames
 * are written into recycled buffers; compressed ones come from SimFrameSource.
 */
#include <sim/streaming.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <mfapi.h>
#include <mferror.h>
#include <platform/clock.h>
#include <sim/pattern.h>

namespace sim
{

using Microsoft::WRL::ComPtr;

SimFrameStream::SimFrameStream(const SimFormat &format, SimPacing pacing, uint64_t firstFrame, LONGLONG firstTime)
    : m_format(format), m_source(format), m_pacing(pacing), m_first(firstFrame), m_next(firstFrame),
      m_nextTime(firstTime)
{
}

void SimFrameStream::WaitUntilDue()
{
    platform::Clock &clock = platform::GetClock();
    const int64_t now = clock.MonotonicNs();
    if (m_startNs < 0) m_startNs = now;
    // Duration is in 100 ns units: at 30 fps it is 333333, a period of 33,333,300 ns.
    const int64_t periodNs = int64_t(Duration()) * 100;
    // Deadlines count from the first paced read, not from the previous frame, so sleep rounding
    // does not accumulate.
    const int64_t due = m_startNs + int64_t(m_next - m_first) * periodNs;
    if (now < due) {
        // At most one period: the previous frame was due one period earlier and is past.
        const int64_t waitNs = std::min(due - now, periodNs);
        // Rounding up to whole milliseconds keeps a frame from going out early.
        clock.Sleep(DWORD((waitNs + 999'999) / 1'000'000));
    } else if (now - due > periodNs) {
        // A frame more than one period behind counts as late; it is still produced without
        // waiting.
        ++m_late;
    }
}

HRESULT SimFrameStream::FreeBuffer(DWORD bytes, DWORD room, IMFMediaBuffer **buffer)
{
    // Only the ring holds a buffer whose count is back to one: nobody can take it meanwhile.
    for (auto &kept : m_buffers) {
        DWORD max = 0;
        kept->AddRef();
        // The AddRef/Release pair reads the reference count: 1 means only m_buffers holds the
        // buffer, so no sample still uses it.
        if (kept->Release() != 1 || FAILED(kept->GetMaxLength(&max)) || max < bytes) continue;
        kept->SetCurrentLength(0);
        *buffer = kept.Get();
        kept->AddRef();
        return S_OK;
    }
    ComPtr<IMFMediaBuffer> fresh;
    HRESULT hr = MFCreateMemoryBuffer(room, fresh.GetAddressOf());
    if (FAILED(hr)) return hr;
    // A buffer too small for this frame makes room for the new one.
    auto small = std::find_if(m_buffers.begin(), m_buffers.end(), [&](const ComPtr<IMFMediaBuffer> &kept) {
        DWORD max = 0;
        return SUCCEEDED(kept->GetMaxLength(&max)) && max < bytes;
    });
    // When the ring is full and nothing in it is too small, the fresh buffer is handed out without
    // being kept.
    if (small != m_buffers.end())
        *small = fresh;
    else if (m_buffers.size() < kKeptBuffers)
        m_buffers.push_back(fresh);
    *buffer = fresh.Detach();
    return S_OK;
}

HRESULT SimFrameStream::MakeSample(IMFSample **sample)
{
    const uint32_t w = m_format.width, h = m_format.height;
    size_t bytes = PatternFrameBytes(m_format.subtype, w, h);
    std::vector<uint8_t> encoded;
    if (bytes == 0) {
        encoded = m_source.Frame(m_next);
        bytes = encoded.size();
    }
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return MF_E_INVALIDMEDIATYPE;

    ComPtr<IMFMediaBuffer> buffer;
    // Compressed frames vary in size: their buffers get room to spare, so one serves many frames.
    const uint64_t room = encoded.empty() ? bytes : std::min<uint64_t>(bytes * 5 / 4 + 0xFFFF, 0xFFFFFFFFu);
    HRESULT hr = FreeBuffer(DWORD(bytes), DWORD(room), buffer.GetAddressOf());
    BYTE *data = nullptr;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        // Raw formats are written straight into the buffer: no second copy per frame.
        if (encoded.empty())
            FillPatternFrame(m_format.subtype, w, h, m_next, data, bytes);
        else
            std::memcpy(data, encoded.data(), bytes);
        buffer->Unlock();
        hr = buffer->SetCurrentLength(DWORD(bytes));
    }
    ComPtr<IMFSample> out;
    if (SUCCEEDED(hr)) hr = MFCreateSample(out.GetAddressOf());
    if (SUCCEEDED(hr)) hr = out->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = out->SetSampleTime(m_nextTime);
    if (SUCCEEDED(hr)) hr = out->SetSampleDuration(Duration());
    if (SUCCEEDED(hr)) *sample = out.Detach();
    return hr;
}

HRESULT SimFrameStream::ReadSample(IMFSample **sample)
{
    if (!sample) return E_POINTER;
    *sample = nullptr;
    if (m_pacing == SimPacing::Clock) WaitUntilDue();
    HRESULT hr = MakeSample(sample);
    if (FAILED(hr)) return hr;
    // Counters advance only on success, so a failed read retries the same frame and time.
    ++m_next;
    m_nextTime += Duration();
    return S_OK;
}

const SimFormat *FindSimFormat(const SimStream &stream, IMFMediaType *type)
{
    if (!type) return nullptr;
    GUID subtype{};
    UINT32 w = 0, h = 0, num = 0, den = 0;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)))
        return nullptr;
    const bool hasRate = SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den));
    for (const SimFormat &f : stream.formats)
        if (f.subtype == subtype && f.width == w && f.height == h &&
            (!hasRate || (uint64_t(f.fpsNumerator) * den == uint64_t(num) * f.fpsDenominator)))
            return &f;
    return nullptr;
}

// ---- the camera's streams ----

namespace
{
bool SameFormat(const SimFormat &a, const SimFormat &b)
{
    return a.subtype == b.subtype && a.width == b.width && a.height == b.height && a.fpsNumerator == b.fpsNumerator &&
           a.fpsDenominator == b.fpsDenominator;
}
} // namespace

void SimCamera::UpdateFrames(DWORD id)
{
    StreamFrames &frames = m_frames[id];
    const SimFormat *format = m_streamStates[id] == DeviceStreamState_Run
                                  ? FindSimFormat(m_profile.streams[id], m_currentTypes[id].Get())
                                  : nullptr;
    if (frames.run && format && SameFormat(frames.run->Format(), *format))
        return; // still running with the same type: the stream goes on
    if (frames.run) {
        // The position is saved before the object goes, so a later object continues the numbering
        // and timestamps.
        frames.nextFrame = frames.run->NextFrame();
        frames.nextTime = frames.run->NextTime();
        frames.run.reset();
    }
    if (format) frames.run = std::make_shared<SimFrameStream>(*format, m_pacing, frames.nextFrame, frames.nextTime);
}

HRESULT SimCamera::ReadSample(DWORD stream, IMFSample **sample)
{
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::lock_guard readLock(m_readLock);
    std::shared_ptr<SimFrameStream> run;
    {
        std::lock_guard lock(m_lock);
        if (m_removed) return HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
        if (stream >= m_frames.size()) return MF_E_INVALIDSTREAMNUMBER;
        if (m_streamStates[stream] != DeviceStreamState_Run) return MF_E_INVALIDREQUEST;
        // Copying the shared_ptr keeps this object alive after m_lock is released, even if the
        // stream's entry is replaced meanwhile.
        run = m_frames[stream].run;
    }
    if (!run) return MF_E_INVALIDMEDIATYPE;
    return run->ReadSample(sample);
}

void SimCamera::SetPacing(SimPacing pacing)
{
    std::lock_guard readLock(m_readLock);
    std::lock_guard lock(m_lock);
    m_pacing = pacing;
    for (DWORD id = 0; id < m_frames.size(); ++id)
        if (m_frames[id].run) {
            m_frames[id].nextFrame = m_frames[id].run->NextFrame();
            m_frames[id].nextTime = m_frames[id].run->NextTime();
            // The reset comes first so UpdateFrames cannot keep the old object for an unchanged
            // format; the new object takes the new pacing and restarts its clock at its first
            // read.
            m_frames[id].run.reset();
            UpdateFrames(id);
        }
}

uint64_t SimCamera::NextFrameNumber(DWORD stream) const
{
    std::lock_guard readLock(m_readLock);
    // The lock order is m_readLock, then m_lock, as in SetPacing.
    std::lock_guard lock(m_lock);
    if (stream >= m_frames.size()) return 0;
    return m_frames[stream].run ? m_frames[stream].run->NextFrame() : m_frames[stream].nextFrame;
}

} // namespace sim
