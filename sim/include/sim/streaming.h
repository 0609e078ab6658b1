// Frames of one source stream at the stream's rate: the test pattern (sim/pattern.h) in the
// stream's current format, as samples with sample time and duration. The camera keeps one per
// running stream (SimCamera::ReadSample); tests may also use it on its own.
#pragma once

#include <cstdint>
#include <vector>

#include <mfobjects.h>

#include <sim/camera.h>
#include <sim/frames.h>

namespace sim
{

class SimFrameStream
{
  public:
    // Frames are numbered from `firstFrame`; the first sample time is `firstTime` (100 ns).
    SimFrameStream(const SimFormat &format, SimPacing pacing, uint64_t firstFrame = 0, LONGLONG firstTime = 0);

    // The next frame as a sample with one contiguous buffer. Clock pacing sleeps until it is due,
    // never longer than one frame period; a reader that is late gets it at once (counted late).
    // One reader at a time.
    HRESULT ReadSample(IMFSample **sample);

    const SimFormat &Format() const { return m_format; }
    LONGLONG Duration() const { return m_source.Duration(); }
    uint64_t NextFrame() const { return m_next; }
    LONGLONG NextTime() const { return m_nextTime; }
    uint64_t LateFrames() const { return m_late; }

  private:
    void WaitUntilDue();
    HRESULT MakeSample(IMFSample **sample);
    // A frame buffer of at least `bytes`: one of the kept ones nobody else holds any more, as a
    // driver reuses its buffers, else a new one of `room` bytes (kept while there is room).
    HRESULT FreeBuffer(DWORD bytes, DWORD room, IMFMediaBuffer **buffer);

    SimFormat m_format;
    SimFrameSource m_source;
    SimPacing m_pacing;
    uint64_t m_first;
    uint64_t m_next;
    LONGLONG m_nextTime;
    int64_t m_startNs = -1; // clock time of the first read
    uint64_t m_late = 0;
    static constexpr size_t kKeptBuffers = 8;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaBuffer>> m_buffers;
};

// The offered format of `stream` that `type` describes (subtype, frame size and rate); null when
// the stream does not offer it.
const SimFormat *FindSimFormat(const SimStream &stream, IMFMediaType *type);

} // namespace sim
