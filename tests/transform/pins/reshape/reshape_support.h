// Helpers of the reshaping tests: pitched frames with a known picture and padding, packed
// pictures to compare with, samples and types.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <platform/d3d.h>
#include <platform/mf.h>
#include <wrl/client.h>

#include "pins/reshapecommon.h"
#include <support/systf_frames.h>

namespace reshape_test
{

using Microsoft::WRL::ComPtr;

constexpr BYTE kPad = 0xEE;

// The picture byte at (plane, row, column): distinct per plane and position, never the padding.
inline BYTE PictureByte(int plane, UINT32 row, UINT32 col)
{
    BYTE b = BYTE((row * 7 + col * 3 + plane * 101) % 200 + 1);
    return b == kPad ? BYTE(1) : b;
}

inline size_t RowBytes(VideoFormatCode f, UINT32 w)
{
    return f == FMT_YUY2 ? size_t(w) * 2 : size_t(w);
}

// The packed picture of a W x H frame.
inline std::vector<BYTE> PackedPicture(VideoFormatCode f, UINT32 w, UINT32 h)
{
    std::vector<BYTE> out(size_t(PackedFrameBytes(f, w, h)));
    const size_t row = RowBytes(f, w);
    for (UINT32 r = 0; r < h; ++r)
        for (size_t c = 0; c < row; ++c)
            out[r * row + c] = PictureByte(0, r, UINT32(c));
    if (f == FMT_NV12)
        for (UINT32 r = 0; r < h / 2; ++r)
            for (UINT32 c = 0; c < w; ++c)
                out[size_t(w) * h + size_t(r) * w + c] = PictureByte(1, r, c);
    return out;
}

// A decoded frame in a texture: rows at `pitch`, chroma after `texHeight` rows, padding kPad.
inline ComPtr<IMFSample> TextureSample(VideoFormatCode f, UINT32 w, UINT32 h, DWORD pitch, DWORD texHeight)
{
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = platform::CreateMfTextureBuffer(w, h, f == FMT_NV12 ? DXGI_FORMAT_NV12 : DXGI_FORMAT_YUY2, pitch,
                                                 texHeight, buffer.GetAddressOf());
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return nullptr;
    ComPtr<IMF2DBuffer2> twoD;
    buffer.As(&twoD);
    BYTE *scan0 = nullptr, *start = nullptr;
    LONG p = 0;
    DWORD length = 0;
    twoD->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan0, &p, &start, &length);
    std::memset(start, kPad, length);
    const size_t row = RowBytes(f, w);
    for (UINT32 r = 0; r < h; ++r)
        for (size_t c = 0; c < row; ++c)
            scan0[size_t(r) * p + c] = PictureByte(0, r, UINT32(c));
    if (f == FMT_NV12)
        for (UINT32 r = 0; r < h / 2; ++r)
            for (UINT32 c = 0; c < w; ++c)
                scan0[size_t(p) * texHeight + size_t(r) * p + c] = PictureByte(1, r, c);
    twoD->Unlock2D();
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(1234);
    sample->SetSampleDuration(333);
    sample->SetUINT32(MF_MT_INTERLACE_MODE, 7); // an attribute that must travel along
    return sample;
}

// A sample of `bytes` with the time, duration and marker attribute ExpectCarried looks for.
inline ComPtr<IMFSample> BytesSample(const std::vector<BYTE> &bytes, DWORD capacity = 0)
{
    ComPtr<IMFSample> sample = systf_test::SampleOf(bytes.data(), DWORD(bytes.size()), capacity);
    sample->SetSampleTime(1234);
    sample->SetSampleDuration(333);
    sample->SetUINT32(MF_MT_INTERLACE_MODE, 7);
    return sample;
}

inline std::vector<BYTE> SampleBytes(IMFSample *sample)
{
    return systf_test::BytesOf(sample);
}

inline ComPtr<IMFMediaType> Type(REFGUID subtype, UINT32 w, UINT32 h)
{
    return systf_test::VideoType(subtype, w, h);
}

// A DXGI device manager over a stand-in device of the given adapter.
inline ComPtr<IMFDXGIDeviceManager> FakeManager(uint64_t luid, D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1,
                                                std::map<DXGI_FORMAT, UINT> support = {})
{
    platform::FakeD3D11DeviceConfig config;
    config.adapterLuid = luid;
    config.featureLevel = level;
    config.formatSupport = std::move(support);
    ComPtr<ID3D11Device> device;
    EXPECT_EQ(platform::CreateFakeD3D11Device(config, device.GetAddressOf()), S_OK);
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    MFCreateDXGIDeviceManager(&token, manager.GetAddressOf());
    manager->ResetDevice(device.Get(), token);
    return manager;
}

// Time, duration and the marker attribute came along to a new sample.
inline void ExpectCarried(IMFSample *sample)
{
    LONGLONG v = 0;
    EXPECT_EQ(sample->GetSampleTime(&v), S_OK);
    EXPECT_EQ(v, 1234);
    EXPECT_EQ(sample->GetSampleDuration(&v), S_OK);
    EXPECT_EQ(v, 333);
    EXPECT_EQ(MFGetAttributeUINT32(sample, MF_MT_INTERLACE_MODE, 0), 7u);
}

} // namespace reshape_test
