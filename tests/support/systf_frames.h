// Small helpers for the system-transform tests: JPEG making, samples, types and frame access.
#pragma once

#include <cstring>
#include <vector>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <turbojpeg.h>
#include <wrl/client.h>

namespace systf_test
{

using Microsoft::WRL::ComPtr;

// A JPEG of the given planar YUV picture (planes at the sampling's sizes), quality 100.
inline std::vector<unsigned char> MakeJpeg(int w, int h, int subsamp, const std::vector<std::vector<unsigned char>> &p)
{
    tjhandle tj = tjInitCompress();
    const unsigned char *planes[3] = {p[0].data(), p.size() > 1 ? p[1].data() : nullptr,
                                      p.size() > 2 ? p[2].data() : nullptr};
    unsigned char *out = nullptr;
    unsigned long size = 0;
    int rc = tjCompressFromYUVPlanes(tj, planes, w, nullptr, h, subsamp, &out, &size, 100, 0);
    std::vector<unsigned char> jpeg;
    if (rc == 0) jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Planes of a smooth picture: luma a horizontal ramp, chroma constant (u, v).
inline std::vector<std::vector<unsigned char>> RampPlanes(int w, int h, int subsamp, unsigned char u, unsigned char v)
{
    std::vector<std::vector<unsigned char>> planes;
    int count = subsamp == TJSAMP_GRAY ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        int pw = tjPlaneWidth(i, w, subsamp), ph = tjPlaneHeight(i, h, subsamp);
        std::vector<unsigned char> plane(size_t(pw) * ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                plane[size_t(y) * pw + x] = i == 0 ? (unsigned char)(40 + (x * 160) / pw) : (i == 1 ? u : v);
        planes.push_back(plane);
    }
    return planes;
}

// A sample of one memory buffer holding `bytes` (of `capacity` bytes when that is larger).
inline ComPtr<IMFSample> SampleOf(const void *bytes, DWORD size, DWORD capacity = 0)
{
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.GetAddressOf());
    MFCreateMemoryBuffer(capacity > size ? capacity : (size ? size : 1), buffer.GetAddressOf());
    BYTE *p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    if (size) std::memcpy(p, bytes, size);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    sample->AddBuffer(buffer.Get());
    return sample;
}

inline ComPtr<IMFSample> EmptySample(DWORD size)
{
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.GetAddressOf());
    MFCreateMemoryBuffer(size, buffer.GetAddressOf());
    sample->AddBuffer(buffer.Get());
    return sample;
}

// The sample's bytes; none when they cannot be read.
inline std::vector<BYTE> BytesOf(IMFSample *sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()))) return {};
    BYTE *p = nullptr;
    DWORD length = 0;
    buffer->Lock(&p, nullptr, &length);
    std::vector<BYTE> bytes(p, p + length);
    buffer->Unlock();
    return bytes;
}

inline ComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 w, UINT32 h)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (w && h) MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, w, h);
    return type;
}

// One ProcessInput/ProcessOutput round; the output sample is made by the caller.
inline HRESULT RunOnce(IMFTransform *mft, IMFSample *in, IMFSample *out)
{
    HRESULT hr = mft->ProcessInput(0, in, 0);
    if (FAILED(hr)) return hr;
    MFT_OUTPUT_DATA_BUFFER buffer = {0, out, 0, nullptr};
    DWORD status = 0;
    return mft->ProcessOutput(0, 1, &buffer, &status);
}

} // namespace systf_test
