/*
 * Wraps the system colour converter DMO behind a reader-writer lock. MftInit sets it up once for
 * one format pair and size, and MftShutdown releases it; the destructor also runs MftShutdown.
 * ProcessSample pushes one sample through ProcessInput and ProcessOutput into an output sample.
 * ProcessBuffer wraps raw bytes in a sample with ConvertBufferToMediaSample, converts it with
 * ProcessSample and copies the result into the caller's buffer. Before MftInit succeeds, and after
 * shutdown, conversions fail with E_POINTER.
 */
#include "processing/colorconverter.h"

#include <cstring>
#include <mutex>
#include <new>

#include <objbase.h>
#include <wmcodecdsp.h>

#include "runtime/dmftutils.h"
#include "runtime/logging.h"
#include "processing/systransform.h"

using Microsoft::WRL::ComPtr;

MftColorConvert::~MftColorConvert()
{
    MftShutdown();
}

HRESULT MftColorConvert::MftInit(REFGUID inputSubtype, REFGUID outputSubtype, UINT32 uWidth, UINT32 uHeight)
{
    LOG_PREFIXED("enter");
    std::unique_lock<std::shared_mutex> lock(m_srwLock);
    // A second call keeps the existing transform and returns S_OK even when the subtypes or size
    // differ; MftShutdown must run first to change them.
    if (m_pVPMFT) {
        LOG_PREFIXED("m_pVPMFT has been initalized");
        return S_OK;
    }
    LOG_PREFIXED("Do m_pVPMFT initalization, uWidth=%d, uHeight=%d, InputFormat=%ls, OutputFormat=%ls", int(uWidth),
                 int(uHeight), GetGuidNameW(inputSubtype), GetGuidNameW(outputSubtype));
    SystemTransformSetup setup;
    const HRESULT hr =
        SetUpSystemTransform(CLSID_CColorConvertDMO, inputSubtype, outputSubtype, uWidth, uHeight, &setup);
    // On failure nothing is adopted, so the transform stays unset and conversions keep failing
    // with E_POINTER.
    if (SUCCEEDED(hr)) Adopt(std::move(setup), uWidth, uHeight);
    LOG_PREFIXED("return %#x", unsigned(hr));
    return hr;
}

HRESULT MftColorConvert::MftShutdown()
{
    LOG_PREFIXED("MftShutdown");
    // The exclusive lock waits for every conversion holding the shared lock, so the transform is
    // never released in the middle of a ProcessInput or ProcessOutput.
    std::unique_lock<std::shared_mutex> lock(m_srwLock);
    ReleaseTransform();
    return S_OK;
}

HRESULT MftColorConvert::ProcessSample(IMFSample *pInSample, IMFSample **ppOutSample)
{
    if (!ppOutSample) return E_POINTER;
    // The output sample is made before the lock is taken. It is sized from the adopted output
    // buffer size, or 1 byte while that size is 0, and it stays with the caller even if the
    // conversion below fails.
    if (!*ppOutSample) {
        LOG_PREFIXED("Create MediaBuffer Internal\n");
        ComPtr<IMFMediaBuffer> buffer;
        ComPtr<IMFSample> sample;
        const DWORD size = m_cbOutBufsize.load() ? m_cbOutBufsize.load() : 1;
        HRESULT hr = MFCreateMemoryBuffer(size, buffer.GetAddressOf());
        if (SUCCEEDED(hr)) hr = MFCreateSample(sample.GetAddressOf());
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
        if (FAILED(hr)) return hr;
        *ppOutSample = sample.Detach();
    }
    // Shared, so conversions may overlap one another but never MftInit or MftShutdown.
    std::shared_lock<std::shared_mutex> lock(m_srwLock);
    if (!m_pVPMFT) return E_POINTER;
    HRESULT hr = m_pVPMFT->ProcessInput(0, pInSample, 0);
    LOG_PREFIXED("MFTProcessInput hr=0x%08X", unsigned(hr));
    if (FAILED(hr)) return hr;
    MFT_OUTPUT_DATA_BUFFER buffer{};
    buffer.pSample = *ppOutSample;
    DWORD status = 0;
    hr = m_pVPMFT->ProcessOutput(0, 1, &buffer, &status);
    // Events the transform attached belong to the caller and are released here; the status flags
    // are not examined.
    if (buffer.pEvents) buffer.pEvents->Release();
    LOG_PREFIXED("MFTProcessOutput hr=0x%08X", unsigned(hr));
    if (SUCCEEDED(hr)) LOG_PREFIXED("Color Convert OK");
    return hr;
}

HRESULT MftColorConvert::ConvertBufferToMediaSample(const BYTE *pBuffer, DWORD cbBuffer, LONGLONG sampleTime,
                                                    IMFSample **ppSample)
{
    if (!pBuffer || !ppSample) return E_POINTER;
    *ppSample = nullptr;
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    HRESULT hr = MFCreateMemoryBuffer(cbBuffer, buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    BYTE *data = nullptr;
    DWORD max = 0, current = 0;
    hr = buffer->Lock(&data, &max, &current);
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("bufferMaxLength=%d, bufferCurrentLength=%d", int(max), int(current));
    // The copy below needs at least cbBuffer bytes of room.
    if (max < cbBuffer) {
        buffer->Unlock();
        return E_UNEXPECTED;
    }
    std::memcpy(data, pBuffer, cbBuffer);
    buffer->Unlock();
    // Without this the buffer reports 0 bytes of data and the transform would see an empty input.
    hr = buffer->SetCurrentLength(cbBuffer);
    if (SUCCEEDED(hr)) hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(sampleTime);
    if (FAILED(hr)) return hr;
    *ppSample = sample.Detach();
    return S_OK;
}

HRESULT MftColorConvert::ProcessBuffer(const BYTE *pInBuffer, DWORD cbInBufferSize, BYTE *pOutBuffer,
                                       DWORD cbOutBufferSize, LONGLONG sampleTime)
{
    LOG_PREFIXED("enter, cbInBufferSize=%d, cbOutBufferSize=%d", int(cbInBufferSize), int(cbOutBufferSize));
    LOG_PREFIXED("convert InBuffer to InSample, pInBuffer=%#X, cbInBufferSize=%d", unsigned(uintptr_t(pInBuffer)),
                 int(cbInBufferSize));
    if (!pOutBuffer) return E_POINTER;
    ComPtr<IMFSample> in, out;
    HRESULT hr = ConvertBufferToMediaSample(pInBuffer, cbInBufferSize, sampleTime, in.GetAddressOf());
    DWORD count = 0, total = 0;
    if (SUCCEEDED(hr)) {
        in->GetBufferCount(&count);
        in->GetTotalLength(&total);
        LOG_PREFIXED("convert InBuffer to InSample ok, BufCount=%d, TotalLength=%d", int(count), int(total));
        LOG_PREFIXED("creat pOutSample");
        ComPtr<IMFMediaBuffer> buffer;
        // The output sample is made here with cbOutBufferSize bytes (1 when 0), so ProcessSample
        // does not create its own.
        hr = MFCreateMemoryBuffer(cbOutBufferSize ? cbOutBufferSize : 1, buffer.GetAddressOf());
        if (SUCCEEDED(hr)) hr = MFCreateSample(out.GetAddressOf());
        if (SUCCEEDED(hr)) hr = out->AddBuffer(buffer.Get());
    }
    if (SUCCEEDED(hr)) {
        LOG_PREFIXED("process sample");
        hr = ProcessSample(in.Get(), out.GetAddressOf());
    }
    ComPtr<IMFMediaBuffer> contiguous;
    if (SUCCEEDED(hr)) {
        LOG_PREFIXED("convert sample to buffer");
        // The result may span several buffers; one contiguous buffer gives a single block to copy.
        hr = out->ConvertToContiguousBuffer(contiguous.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        BYTE *data = nullptr;
        DWORD length = 0;
        hr = contiguous->Lock(&data, nullptr, &length);
        if (SUCCEEDED(hr)) {
            LOG_PREFIXED("copy to pInBuffer, cbInBufferSize %d, cbBufferSize %d", int(cbOutBufferSize), int(length));
            // Only a result that fits is copied. For example, a 640x480 YUY2 result of 614400
            // bytes against a 460800-byte buffer gives E_UNEXPECTED and leaves pOutBuffer
            // unchanged.
            if (length <= cbOutBufferSize) {
                std::memcpy(pOutBuffer, data, length);
            } else {
                LOG_PREFIXED("copy to pInBuffer fail");
                hr = E_UNEXPECTED;
            }
            contiguous->Unlock();
        }
    }
    LOG_PREFIXED("return %#x", unsigned(hr));
    return hr;
}
