#include <sim/frames.h>
#include <sim/pattern.h>

#include <cstring>

namespace sim
{

using Microsoft::WRL::ComPtr;

namespace
{

uint8_t Luma(uint32_t x, uint32_t y, uint64_t n)
{
    return PatternY(x, y, n);
}
uint8_t ChromaU(uint32_t x, uint32_t y, uint64_t n)
{
    return PatternU(x, y, n);
}
uint8_t ChromaV(uint32_t x, uint32_t y, uint64_t n)
{
    return PatternV(x, y, n);
}

std::vector<uint8_t> Jpeg(uint32_t w, uint32_t h, uint64_t n, uint16_t restartInterval)
{
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            y[size_t(r) * w + c] = Luma(c, r, n);
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c) {
            u[size_t(r) * cw + c] = ChromaU(2 * c, 2 * r, n);
            v[size_t(r) * cw + c] = ChromaV(2 * c, 2 * r, n);
        }
    return EncodeJpeg420(y.data(), u.data(), v.data(), w, h, 85, restartInterval);
}

} // namespace

SimFrameSource::SimFrameSource(const SimFormat &format) : m_format(format) {}

LONGLONG SimFrameSource::Duration() const
{
    const UINT32 num = m_format.fpsNumerator ? m_format.fpsNumerator : 30;
    const UINT32 den = m_format.fpsDenominator ? m_format.fpsDenominator : 1;
    return LONGLONG(10'000'000) * den / num;
}

std::vector<uint8_t> SimFrameSource::Frame(uint64_t n) const
{
    const uint32_t w = m_format.width, h = m_format.height;
    if (w == 0 || h == 0 || w > 8192 || h > 8192) return {};
    std::vector<uint8_t> f;
    if (const size_t raw = PatternFrameBytes(m_format.subtype, w, h)) {
        f.resize(raw);
        FillPatternFrame(m_format.subtype, w, h, n, f.data(), f.size());
    } else if (m_format.subtype == MFVideoFormat_MJPG) {
        f = Jpeg(w, h, n, m_format.jpegRestartInterval);
    }
    return f;
}

std::vector<uint8_t> SimFrameSource::DamagedFrame(uint64_t n)
{
    const JpegDamage damage = m_format.subtype == MFVideoFormat_MJPG ? m_damageNext : JpegDamage::None;
    m_damageNext = JpegDamage::None;
    if (damage == JpegDamage::SizeChange) m_sizeChanged = true;
    if (damage == JpegDamage::WrongSize || m_sizeChanged) {
        // Half the announced size, as a camera that switched modes without telling.
        SimFormat other = m_format;
        other.width = (m_format.width / 2 + 15) & ~15u;
        other.height = (m_format.height / 2 + 15) & ~15u;
        return SimFrameSource(other).Frame(n);
    }
    std::vector<uint8_t> bytes = Frame(n);
    DamageJpeg(bytes, damage);
    return bytes;
}

HRESULT SimFrameSource::NextSample(IMFSample **sample)
{
    if (!sample) return E_POINTER;
    *sample = nullptr;
    const uint64_t n = m_next;
    std::vector<uint8_t> bytes = DamagedFrame(n);
    if (bytes.empty()) return MF_E_INVALIDMEDIATYPE;

    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateMemoryBuffer(DWORD(bytes.size()), buffer.GetAddressOf());
    BYTE *data = nullptr;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        std::memcpy(data, bytes.data(), bytes.size());
        buffer->Unlock();
        hr = buffer->SetCurrentLength(DWORD(bytes.size()));
    }
    ComPtr<IMFSample> out;
    if (SUCCEEDED(hr)) hr = MFCreateSample(out.GetAddressOf());
    if (SUCCEEDED(hr)) hr = out->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = out->SetSampleTime(LONGLONG(n) * Duration());
    if (SUCCEEDED(hr)) hr = out->SetSampleDuration(Duration());
    if (FAILED(hr)) return hr;
    ++m_next;
    *sample = out.Detach();
    return S_OK;
}

} // namespace sim
