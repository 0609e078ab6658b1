// The IR output pin's frame hook: ends the IR-LED work-around a few frames after it started,
// reads the IR information word once per stream start, decodes the LED tag the camera writes into
// the first pixels and publishes it as the frame's illumination metadata.
#include <mfapi.h>

#include "core/ZdDMFT.h"
#include "device/zdsircam.h"
#include "pins/basepin.h"
#include "runtime/formatcodes.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Bit 15 of the tag marks the LED on. Bit 13 of the information word says the tag carries that
// state in its own bit 13 instead.
constexpr uint16_t kLedOnBit = 0x8000, kInfoLedBit13 = 0x2000;

enum class LedState { Off, On, Drop };

LedState Classify(uint16_t tag)
{
    if (tag & kLedOnBit) return LedState::On;
    // This is checked after the on bit: 0x7F00 (bits 8 to 14 set) is Drop, while 0xFF00 is On.
    if (((tag >> 8) & 0x7F) == 0x7F) return LedState::Drop;
    return LedState::Off;
}

// When the sample already has capture metadata, the value is set there and the result returned is
// that of the face-ROI blob-size lookup. Otherwise a one-item attribute store is made, filled and
// attached.
HRESULT PublishIllumination(IMFSample *sample, UINT64 flag)
{
    ComPtr<IMFAttributes> metadata;
    if (SUCCEEDED(sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_IMFAttributes,
                                     reinterpret_cast<void **>(metadata.GetAddressOf())))) {
        LogPrint("<DMFT> MFSampleExtension_CaptureMetadata found, add FRAME_ILLUMINATION %d\n", int(flag));
        metadata->SetUINT64(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, flag);
        UINT32 size = 0;
        HRESULT hr = metadata->GetBlobSize(MF_CAPTURE_METADATA_FACEROIS, &size);
        if (SUCCEEDED(hr)) LogPrint("<DMFT> MF_CAPTURE_METADATA_FACEROIS found\n");
        return hr;
    }
    LogPrint("<DMFT> No MFSampleExtension_CaptureMetadata found, create and add the attribute\n");
    HRESULT hr = MFCreateAttributes(metadata.GetAddressOf(), 1);
    if (SUCCEEDED(hr)) hr = metadata->SetUINT64(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, flag);
    if (SUCCEEDED(hr)) hr = sample->SetUnknown(MFSampleExtension_CaptureMetadata, metadata.Get());
    return hr;
}

} // namespace

HRESULT CIROutPin::ProcessSample(IMFSample *pSample, CInPin *pInPin)
{
    FunctionTrace trace("CIROutPin::ProcessSample");
    if (!pSample) return E_POINTER;
    // The register write happens only on the call whose advanced count equals 5.
    if (m_pIRCam && m_pIRCam->m_bLedWorkaround.load() && m_pIRCam->AdvanceLedFrameCount() == 5) {
        m_pIRCam->cmdXMemWriteByte2000(0x3F10, 0);
        LogPrint("<DMFT> End 04F2/B6CB work worund, 20003F10 -> 0\n");
    }
    // On a discontinuity the information word is read again; a failed read keeps the previous
    // value.
    if (m_bDiscontinuity) {
        USHORT info = m_irInfo.load();
        if (m_pIRCam && SUCCEEDED(m_pIRCam->GetIRInfo(&info))) m_irInfo = info;
        LogPrint("<DMFT_surro> GetIRInfo = 0x%04X\n", unsigned(m_irInfo.load()));
    }

    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = pSample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LOG_PREFIXED("ConvertToContiguousBuffer failure, hRet %#x, pMediaBuffer %p", unsigned(hr),
                     (void *)buffer.Get());
        // Buffer failures return S_FALSE and leave the sample without illumination metadata,
        // whereas a Drop tag returns E_FAIL.
        return S_FALSE;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr) || length == 0) {
        LOG_PREFIXED("GetCurrentLength failure, hRet %#x, dwMediaBufLen %d", unsigned(hr), int(length));
        return S_FALSE;
    }
    BYTE *data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr) || !data) {
        // A successful lock that gave no data is still unlocked, so Lock and Unlock stay paired.
        if (SUCCEEDED(hr)) buffer->Unlock();
        LOG_PREFIXED("Lock buffer failure, hRet %#x, pBuffer %p", unsigned(hr), (void *)data);
        return S_FALSE;
    }
    LOG_PREFIXED("Lock buffer ok, pBuffer %p", (void *)data);
    // YUY2 is assumed when the input pin, its type or its subtype cannot be read.
    int format = FMT_YUY2;
    ComPtr<IMFMediaType> inType;
    GUID subtype = GUID_NULL;
    if (pInPin && SUCCEEDED(pInPin->GetMediaType(inType.GetAddressOf())) && inType &&
        SUCCEEDED(inType->GetGUID(MF_MT_SUBTYPE, &subtype)))
        format = SubtypeToFormatCode(subtype);
    uint16_t tag = m_pIRCam ? m_pIRCam->GetIRLEDFlag(data, length, format) : 0;
    // The buffer is released as soon as the tag is read; everything after this works on the tag
    // alone.
    buffer->Unlock();

    // For example, tag 0x2000 becomes 0xA000 (On), and tag 0x8000 becomes 0x0000 (Off).
    if (m_irInfo.load() & kInfoLedBit13) tag = uint16_t((tag & 0x7FFF) | ((tag & kInfoLedBit13) ? kLedOnBit : 0));
    switch (Classify(tag)) {
    case LedState::Drop:
        LogPrint("<DMFT> IR LED = drop\n");
        return E_FAIL;
    case LedState::On:
        LogPrint("<DMFT> IR LED = on\n");
        return PublishIllumination(pSample, 1);
    default:
        LogPrint("<DMFT> IR LED = off\n");
        return PublishIllumination(pSample, 0);
    }
}
