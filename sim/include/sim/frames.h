// Frames of the simulated camera: a moving test pattern in the source's formats (YUY2, NV12,
// L8, MJPEG through libjpeg-turbo), as samples with time stamps, for hosts and tests that feed
// the transform.
#pragma once

#include <cstdint>
#include <vector>

#include <mfapi.h>
#include <mfobjects.h>

#include <sim/camera.h>
#include <sim/jpegframes.h>

namespace sim
{

class SimFrameSource
{
  public:
    explicit SimFrameSource(const SimFormat &format);

    // The bytes of frame `n` (the pattern moves two pixels per frame). Empty for a format the
    // source cannot make.
    std::vector<uint8_t> Frame(uint64_t n) const;
    // The next frame as a sample with one buffer, sample time n × duration and the duration.
    HRESULT NextSample(IMFSample **sample);
    // The next MJPEG frame loses half of its coded data (a damaged frame).
    void CorruptNext() { DamageNext(JpegDamage::Truncated); }
    // The next MJPEG frame gets this damage; a size change holds for every later frame too.
    void DamageNext(JpegDamage damage) { m_damageNext = damage; }
    uint64_t FrameCount() const { return m_next; }
    LONGLONG Duration() const;

  private:
    std::vector<uint8_t> DamagedFrame(uint64_t n);

    SimFormat m_format;
    uint64_t m_next = 0;
    JpegDamage m_damageNext = JpegDamage::None;
    bool m_sizeChanged = false;
};

} // namespace sim
