/*
 * The two tees that run a Media Foundation transform on each sample: a video processor (CXvptee)
 * and a sample copier (CSampleCopytee). SetMediaTypes has the subclass's Configure build the
 * transform, which sets up the output allocator on the way, and then starts streaming. m_hrStatus
 * keeps the first failure; a stop records MF_E_SHUTDOWN, and Start clears it again only while it
 * is still that value. ProcessSample runs under m_lock: it refuses once a failure is recorded,
 * then feeds the input, allocates an output sample and pulls exactly one output into it.
 */
#include "pins/transformtees.h"

#include <objbase.h>

using Microsoft::WRL::ComPtr;

// ---- CVideoProcTee ----

CVideoProcTee::CVideoProcTee(Ctee *next, REFGUID streamCategory, IMFVideoSampleAllocator *pProvided)
    : CWrapTee(next), m_spProvidedAllocator(pProvided), m_streamCategory(streamCategory)
{
}

// Only the allocator this tee made is uninitialized; a provided allocator is left as it is.
CVideoProcTee::~CVideoProcTee()
{
    if (m_spOwnAllocator) m_spOwnAllocator->UninitializeSampleAllocator();
}

// Only replaces S_OK, so the first status wins. For example, a transform error recorded before a
// stop stays, and the stop's MF_E_SHUTDOWN is dropped.
void CVideoProcTee::RecordStatus(HRESULT hr)
{
    HRESULT expected = S_OK;
    m_hrStatus.compare_exchange_strong(expected, hr);
}

void CVideoProcTee::SetDeviceManager(IUnknown *pDeviceManager)
{
    if (m_spDeviceManager.Get() != pDeviceManager) m_spDeviceManager = pDeviceManager;
}

// The types are stored before Configure because CreateAllocator reads m_spOutputType.
// m_spTransform is replaced only on success, so a failed Configure keeps the earlier transform.
HRESULT CVideoProcTee::SetMediaTypes(IMFMediaType *pInput, IMFMediaType *pOutput)
{
    FunctionTrace trace("CVideoProcTee::SetMediaTypes");
    m_spInputType = pInput;
    m_spOutputType = pOutput;
    ComPtr<IMFTransform> transform;
    HRESULT hr = Configure(pInput, pOutput, transform.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    m_spTransform = transform;
    hr = StartStreaming();
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

// Nothing is set up while m_dwProvidesSamples is nonzero. A provided allocator is preferred and
// re-initialized for the new type. Otherwise the tee's own allocator is released and a fresh one
// is made.
HRESULT CVideoProcTee::CreateAllocator()
{
    FunctionTrace trace("CVideoProcTee::CreateAllocator");
    if (m_dwProvidesSamples != 0) return S_OK;
    if (m_spOwnAllocator) {
        RETURN_IF_FAILED_REPORTED(m_spOwnAllocator->UninitializeSampleAllocator());
        m_spOwnAllocator.Reset();
    }
    if (m_spProvidedAllocator) {
        m_spProvidedAllocator->UninitializeSampleAllocator();
        RETURN_IF_FAILED_REPORTED(ConfigureAllocator(m_spOutputType.Get(), m_streamCategory, m_spDeviceManager.Get(),
                                                     &m_bAllocatorOnD3D, m_spProvidedAllocator.Get()));
        return S_OK;
    }
    RETURN_IF_FAILED_REPORTED(
        MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, (void **)m_spOwnAllocator.GetAddressOf()));
    RETURN_IF_FAILED_REPORTED(ConfigureAllocator(m_spOutputType.Get(), m_streamCategory, m_spDeviceManager.Get(),
                                                 &m_bAllocatorOnD3D, m_spOwnAllocator.Get()));
    return S_OK;
}

// Checks in the same order as CreateAllocator. Returns E_UNEXPECTED when neither allocator exists,
// for example when CreateAllocator skipped the setup.
HRESULT CVideoProcTee::AllocateOutputSample(IMFSample **ppSample)
{
    if (m_spProvidedAllocator) return m_spProvidedAllocator->AllocateSample(ppSample);
    if (m_spOwnAllocator) return m_spOwnAllocator->AllocateSample(ppSample);
    return E_UNEXPECTED;
}

// Start of stream is sent only after begin streaming succeeded.
HRESULT CVideoProcTee::SendStartMessages()
{
    if (!m_spTransform) return MF_E_UNEXPECTED;
    HRESULT hr = m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

// The flush comes first so queued input is dropped before end of stream. With stopAtFailure false,
// all three messages are sent and S_OK is returned; with true, the first failure is returned and
// the later messages are not sent.
HRESULT CVideoProcTee::SendStopMessages(bool stopAtFailure)
{
    if (!m_spTransform) return S_OK;
    const MFT_MESSAGE_TYPE messages[] = {MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_END_OF_STREAM,
                                         MFT_MESSAGE_NOTIFY_END_STREAMING};
    for (MFT_MESSAGE_TYPE message : messages) {
        HRESULT hr = m_spTransform->ProcessMessage(message, 0);
        if (FAILED(hr) && stopAtFailure) return hr;
    }
    return S_OK;
}

// The output goes into the caller's sample. An event collection handed back by ProcessOutput is
// released here.
HRESULT CVideoProcTee::ProcessOutputInto(IMFSample *pSample)
{
    MFT_OUTPUT_DATA_BUFFER buffer{};
    buffer.pSample = pSample;
    DWORD status = 0;
    HRESULT hr = m_spTransform->ProcessOutput(0, 1, &buffer, &status);
    if (buffer.pEvents) buffer.pEvents->Release();
    return hr;
}

// The flag is set only when StopStreaming succeeded, so Start restarts only after a real stop. A
// failed stop also leaves the next tee running.
HRESULT CVideoProcTee::Stop()
{
    HRESULT hr = StopStreaming();
    if (FAILED(hr)) return hr;
    m_bStoppedByFlush = true;
    return m_spNext ? m_spNext->Stop() : S_OK;
}

// The next tee is started in every case. The exchange means only the first Start after a stop
// sends the start messages.
HRESULT CVideoProcTee::Start()
{
    if (m_spNext) m_spNext->Start();
    if (!m_bStoppedByFlush.exchange(false)) return S_OK;
    CAutoLock lock(m_lock);
    // Only the stop's own status is lifted; a transform failure before it stays.
    HRESULT stopped = MF_E_SHUTDOWN;
    // Any status other than MF_E_SHUTDOWN is returned as it is, and the messages are not sent.
    if (!m_hrStatus.compare_exchange_strong(stopped, S_OK)) return m_hrStatus.load();
    HRESULT hr = SendStartMessages();
    if (FAILED(hr)) RecordStatus(hr);
    return hr;
}

// ---- CXvptee ----

HRESULT CXvptee::Configure(IMFMediaType *pInput, IMFMediaType *pOutput, IMFTransform **ppTransform)
{
    if (!ppTransform) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppTransform = nullptr;
    ComPtr<IMFTransform> processor;
    HRESULT hr = CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                  (void **)processor.GetAddressOf());
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(hr)) hr = processor->GetAttributes(attributes.GetAddressOf());
    // Frame-rate conversion is turned off, and output buffers must come from the caller, which is
    // why ProcessSample allocates each output.
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_XVP_DISABLE_FRC, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_XVP_CALLER_ALLOCATES_OUTPUT, 1);
    // Reset so that CreateAllocator below always sets up an allocator for this processor.
    m_dwProvidesSamples = 0;
    if (SUCCEEDED(hr)) hr = processor->SetInputType(0, pInput, 0);
    if (SUCCEEDED(hr)) hr = processor->SetOutputType(0, pOutput, 0);
    if (SUCCEEDED(hr)) hr = CreateAllocator();
    // The device manager is passed only when the allocator ended up on D3D.
    if (SUCCEEDED(hr) && m_bAllocatorOnD3D)
        hr = processor->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(m_spDeviceManager.Get()));
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    *ppTransform = processor.Detach();
    return S_OK;
}

HRESULT CXvptee::StartStreaming()
{
    CAutoLock lock(m_lock);
    return SendStartMessages();
}

HRESULT CXvptee::StopStreaming()
{
    CAutoLock lock(m_lock);
    // The status is recorded before the messages, so a ProcessSample waiting on m_lock finds
    // MF_E_SHUTDOWN and refuses. Message failures are ignored, and the result is always S_OK.
    RecordStatus(MF_E_SHUTDOWN);
    SendStopMessages(false);
    return S_OK;
}

HRESULT CXvptee::ProcessSample(IMFSample *pIn, IMFSample **ppOut)
{
    if (!ppOut) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppOut = nullptr;
    CAutoLock lock(m_lock);
    HRESULT hr = m_hrStatus.load();
    if (FAILED(hr) || !m_spTransform) {
        hr = FAILED(hr) ? hr : E_UNEXPECTED;
        LOG_FAILED(hr);
        return hr;
    }
    hr = m_spTransform->ProcessInput(0, pIn, 0);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    ComPtr<IMFSample> out;
    hr = AllocateOutputSample(out.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        // The input the processor took would come out with the next frame's output.
        m_spTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        return hr;
    }
    // A failed output is returned without a log line.
    hr = ProcessOutputInto(out.Get());
    if (FAILED(hr)) return hr;
    hr = CopyMissingAttributes(pIn, out.Get());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // Duration and time are copied from the input after the attributes. When the input lacks one
    // of them, the output keeps whatever it had.
    LONGLONG value = 0;
    if (SUCCEEDED(pIn->GetSampleDuration(&value))) out->SetSampleDuration(value);
    if (SUCCEEDED(pIn->GetSampleTime(&value))) out->SetSampleTime(value);
    *ppOut = out.Detach();
    return S_OK;
}

// Sends the stop messages even when a stop already ran.
CXvptee::~CXvptee()
{
    CAutoLock lock(m_lock);
    RecordStatus(MF_E_SHUTDOWN);
    SendStopMessages(false);
    m_spDeviceManager.Reset();
}

// ---- CSampleCopytee ----

HRESULT CSampleCopytee::Configure(IMFMediaType *pInput, IMFMediaType *pOutput, IMFTransform **ppTransform)
{
    FunctionTrace trace("CSampleCopytee::Configure");
    if (!ppTransform) return E_INVALIDARG;
    *ppTransform = nullptr;
    {
        CMediaTypeFormatter in(pInput), out(pOutput);
        LOG_PREFIXED("Input MediaType %s", in.FormatAll());
        LOG_PREFIXED("Output MediaType %s", out.FormatAll());
    }
    ComPtr<IMFTransform> copier;
    RETURN_IF_FAILED_REPORTED(MFCreateSampleCopierMFT(copier.GetAddressOf()));
    // The copier is told its types, so it can check the frames it copies.
    if (pInput) RETURN_IF_FAILED_REPORTED(copier->SetInputType(0, pInput, 0));
    if (pOutput) RETURN_IF_FAILED_REPORTED(copier->SetOutputType(0, pOutput, 0));
    // m_dwProvidesSamples is not reset here, so CreateAllocator skips the allocator whenever it is
    // nonzero.
    RETURN_IF_FAILED_REPORTED(CreateAllocator());
    if (m_bAllocatorOnD3D)
        RETURN_IF_FAILED_REPORTED(
            copier->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(m_spDeviceManager.Get())));
    *ppTransform = copier.Detach();
    return S_OK;
}

HRESULT CSampleCopytee::StartStreaming()
{
    CAutoLock lock(m_lock);
    if (!m_spTransform) return MF_E_UNEXPECTED;
    RETURN_IF_FAILED_REPORTED(m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    RETURN_IF_FAILED_REPORTED(m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
    return S_OK;
}

HRESULT CSampleCopytee::StopStreaming()
{
    CAutoLock lock(m_lock);
    RecordStatus(MF_E_SHUTDOWN);
    // The first failing message is returned. Stop then neither marks the stop nor stops the next
    // tee.
    return SendStopMessages(true);
}

HRESULT CSampleCopytee::ProcessSample(IMFSample *pIn, IMFSample **ppOut)
{
    if (!ppOut) return E_INVALIDARG;
    *ppOut = nullptr;
    CAutoLock lock(m_lock);
    HRESULT hr = m_hrStatus.load();
    if (FAILED(hr)) return hr;
    if (!m_spTransform) return E_UNEXPECTED;
    RETURN_IF_FAILED_REPORTED(m_spTransform->ProcessInput(0, pIn, 0));
    ComPtr<IMFSample> out;
    hr = AllocateOutputSample(out.GetAddressOf());
    if (FAILED(hr)) {
        m_spTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        RETURN_IF_FAILED_REPORTED(hr);
    }
    // Unlike CXvptee, no attributes, duration or time are copied from the input here.
    hr = ProcessOutputInto(out.Get());
    if (FAILED(hr)) return hr;
    *ppOut = out.Detach();
    return S_OK;
}

CSampleCopytee::~CSampleCopytee()
{
    CAutoLock lock(m_lock);
    RecordStatus(MF_E_SHUTDOWN);
    // The first failing message ends the sequence here too, and its result is ignored.
    SendStopMessages(true);
    m_spDeviceManager.Reset();
}
