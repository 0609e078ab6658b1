#include <sim/frames.h>

#include <cstring>

namespace sim
{

using Microsoft::WRL::ComPtr;

namespace
{

uint8_t Luma(uint32_t x, uint32_t y, uint64_t n)
{
    return uint8_t(16 + ((x + y + 2 * n) % 220));
}
uint8_t ChromaU(uint32_t x, uint32_t, uint64_t n)
{
    return uint8_t(64 + ((x / 2 + n) % 128));
}
uint8_t ChromaV(uint32_t, uint32_t y, uint64_t n)
{
    return uint8_t(64 + ((y / 2 + 3 * n) % 128));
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
    if (m_format.subtype == MFVideoFormat_YUY2) {
        if (w % 2) return {};
        f.resize(size_t(w) * h * 2);
        for (uint32_t r = 0; r < h; ++r) {
            uint8_t *row = f.data() + size_t(r) * w * 2;
            for (uint32_t c = 0; c < w; c += 2) {
                row[2 * c] = Luma(c, r, n);
                row[2 * c + 1] = ChromaU(c, r, n);
                row[2 * c + 2] = Luma(c + 1, r, n);
                row[2 * c + 3] = ChromaV(c, r, n);
            }
        }
    } else if (m_format.subtype == MFVideoFormat_NV12) {
        if (w % 2 || h % 2) return {};
        f.resize(size_t(w) * h * 3 / 2);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
                f[size_t(r) * w + c] = Luma(c, r, n);
        uint8_t *uv = f.data() + size_t(w) * h;
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t c = 0; c < w; c += 2) {
                uv[size_t(r) * w + c] = ChromaU(c, 2 * r, n);
                uv[size_t(r) * w + c + 1] = ChromaV(c, 2 * r, n);
            }
    } else if (m_format.subtype == MFVideoFormat_L8) {
        f.resize(size_t(w) * h);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
                f[size_t(r) * w + c] = Luma(c, r, n);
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
