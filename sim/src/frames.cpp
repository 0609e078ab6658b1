/*
 * Builds each simulated camera frame from its frame number and wraps it in a Media Foundation
 * sample. Frame takes raw layouts from the shared pattern code. For MJPG it lays out 4:2:0 planes
 * from the same pattern and compresses them. NextSample copies the bytes into a memory buffer,
 * stamps the time as n times Duration, and advances m_next only when every step has succeeded.
 */
#include <sim/frames.h>
#include <sim/pattern.h>

#include <turbojpeg.h>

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

std::vector<uint8_t> Jpeg(uint32_t w, uint32_t h, uint64_t n)
{
    // Chroma sides round up, so an odd side still gets a last column or row: w = 641 gives cw =
    // 321.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            y[size_t(r) * w + c] = Luma(c, r, n);
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c) {
            // Each chroma sample takes the pattern value at the top-left luma pixel of its 2x2
            // block.
            u[size_t(r) * cw + c] = ChromaU(2 * c, 2 * r, n);
            v[size_t(r) * cw + c] = ChromaV(2 * c, 2 * r, n);
        }
    tjhandle handle = tjInitCompress();
    // Any failure, here or in compression, yields an empty vector, which NextSample turns into
    // MF_E_INVALIDMEDIATYPE.
    if (!handle) return {};
    const unsigned char *planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {int(w), int(cw), int(cw)};
    unsigned char *out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    if (tjCompressFromYUVPlanes(handle, planes, int(w), strides, int(h), TJSAMP_420, &out, &size, 85, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

} // namespace

SimFrameSource::SimFrameSource(const SimFormat &format) : m_format(format) {}

LONGLONG SimFrameSource::Duration() const
{
    // Duration is in 100 ns units, and a zero rate part falls back to 30 or 1. For example,
    // 30000/1001 gives 10'000'000 * 1001 / 30000 = 333666.
    const UINT32 num = m_format.fpsNumerator ? m_format.fpsNumerator : 30;
    const UINT32 den = m_format.fpsDenominator ? m_format.fpsDenominator : 1;
    return LONGLONG(10'000'000) * den / num;
}

std::vector<uint8_t> SimFrameSource::Frame(uint64_t n) const
{
    const uint32_t w = m_format.width, h = m_format.height;
    if (w == 0 || h == 0 || w > 8192 || h > 8192) return {};
    std::vector<uint8_t> f;
    // A nonzero size means a raw layout the pattern code fills; apart from those, only MJPG
    // produces bytes.
    if (const size_t raw = PatternFrameBytes(m_format.subtype, w, h)) {
        f.resize(raw);
        FillPatternFrame(m_format.subtype, w, h, n, f.data(), f.size());
    } else if (m_format.subtype == MFVideoFormat_MJPG) {
        f = Jpeg(w, h, n);
    }
    return f;
}

HRESULT SimFrameSource::NextSample(IMFSample **sample)
{
    if (!sample) return E_POINTER;
    *sample = nullptr;
    const uint64_t n = m_next;
    std::vector<uint8_t> bytes = Frame(n);
    if (bytes.empty()) return MF_E_INVALIDMEDIATYPE;
    // A pending corruption drops the second half of one MJPG frame; the flag clears on any call
    // that got a frame.
    if (m_corruptNext && m_format.subtype == MFVideoFormat_MJPG) bytes.resize(bytes.size() / 2);
    m_corruptNext = false;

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
    // On failure m_next stays, so the next call retries the same frame number.
    if (FAILED(hr)) return hr;
    ++m_next;
    *sample = out.Detach();
    return S_OK;
}

} // namespace sim
