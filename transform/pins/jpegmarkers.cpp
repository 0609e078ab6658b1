/*
 * Finds the JPEG restart interval of MJPG-to-MJPG frames, keeps it in the pin's and the device's
 * restart records, and derives the pin's format-change flags. ResaveJpegRestartMarker scans a
 * frame only while the pin's state is unknown; a device recheck request resets the state to
 * unknown. The scan runs through CheckJpegRestartMarker, and StoreJpegRestart writes the result
 * into both records. CompareFormatChange stores the flags that FormatChangeFlags computes.
 */
#include "pins/jpegmarkers.h"

#include "runtime/logging.h"
#include "pins/reshapecommon.h"

using Microsoft::WRL::ComPtr;

bool CheckJpegRestartMarker(const void *, const BYTE *jpeg, int32_t length, uint32_t *pInterval)
{
    FunctionTrace trace("COutPin::CheckJpegRestartMarker");
    if (!jpeg || !pInterval || length < 6) return false;
    // Every byte position up to length - 6 is a candidate, not only segment starts.
    for (int32_t i = 0; i <= length - 6; ++i) {
        const BYTE *p = jpeg + i;
        if (p[0] != 0xFF) continue;
        if (p[1] == 0xDD) {
            *pInterval = (uint32_t(p[4]) << 8) | p[5];
            LOG_PREFIXED("JPEG restart marker interval is %d, return true.", int(*pInterval));
            return true;
        }
        // The start-of-scan segment ends the search, because a restart interval is defined before
        // the scan. When neither marker is found, *pInterval keeps the caller's value.
        if (p[1] == 0xDA) {
            *pInterval = 0;
            LOG_PREFIXED("0xff == jpegPtr[0] && 0xda == jpegPtr[1], interval is %d, return false.", int(*pInterval));
            return false;
        }
    }
    return false;
}

void StoreJpegRestart(bool found, uint64_t interval, CPinJpegRestart &pin, CDeviceJpegRestart &device)
{
    // The interval is stored in every case: 0 after a start-of-scan, otherwise the value passed
    // in.
    pin.m_jpegRestartParam.store(interval);
    const uint32_t state = found ? kJpegRestartPresent : kJpegRestartNone;
    pin.m_jpegRestartState.store(state);
    device.m_devJpegRestartState.store(state);
    device.m_devJpegRestartInterval.store(interval);
}

void ResaveJpegRestartMarker(IMFSample *pSample, IMFMediaType *pInputType, IMFMediaType *pOutputType,
                             const CJpegRestartSwitches &switches, CPinJpegRestart &pin, CDeviceJpegRestart &device)
{
    if (switches.hwMjpegDecode) {
        LogPrint("<DMFT> direct return because support HW Mjpeg Decode\n");
        return;
    }
    const VideoFormatCode in = GetFormatCode(pInputType), out = GetFormatCode(pOutputType);
    if (in == FMT_UNKNOWN || out == FMT_UNKNOWN) {
        LogPrint("<DMFT> direct return because froamt is -1\n");
        return;
    }
    if (in != FMT_MJPG || out != FMT_MJPG || !pSample) return;
    // The exchange consumes the recheck request, so each request forces one rescan.
    if (device.m_bRestartRecheck.exchange(0) != 0) {
        pin.m_jpegRestartState.store(kJpegRestartUnknown);
        device.m_devJpegRestartState.store(kJpegRestartUnknown);
    }
    // Once present or none is stored, later frames skip the scan until the state is set to unknown
    // again.
    if (pin.m_jpegRestartState.load() != kJpegRestartUnknown) return;

    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = pSample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LOG_PREFIXED("ConvertToContiguousBuffer failure, hRet %#x, pInMediaBuffer %p\n", unsigned(hr),
                     static_cast<void *>(buffer.Get()));
        return;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr) || length == 0) {
        LOG_PREFIXED("GetCurrentLength failure, hRet %#x, dwInBufLength %d\n", unsigned(hr), int(length));
        return;
    }
    CBufferLock lock(buffer.Get());
    hr = lock.Lock();
    if (FAILED(hr)) {
        LOG_PREFIXED("Lock buffer failure, hRet %#x, pInBuffer %p\n", unsigned(hr), static_cast<void *>(lock.Data()));
        return;
    }
    LOG_PREFIXED("Lock buffer ok, pInBuffer %p\n", static_cast<void *>(lock.Data()));
    // The scan never reads past the bytes the buffer really holds.
    const DWORD bytes = length < lock.Max() ? length : lock.Max();
    // Preloaded so that a frame with neither marker keeps the stored interval.
    uint32_t interval = uint32_t(pin.m_jpegRestartParam.load());
    const bool found =
        CheckJpegRestartMarker(nullptr, lock.Data(), int32_t(bytes > INT32_MAX ? INT32_MAX : bytes), &interval);
    StoreJpegRestart(found, interval, pin, device);
    lock.Unlock();
    buffer->SetCurrentLength(length);
}

// Either switch forces a format change; otherwise MJPG into YUY2, MJPG or RGB24 counts as one. For
// example, MJPG to YUY2 gives change 1 and convert-after-process 0, and YUY2 to RGB24 gives 0 and
// 1.
void FormatChangeFlags(int32_t i, int32_t o, const CJpegRestartSwitches &switches, uint32_t *pFormatChange,
                       uint32_t *pConvertAfterProcess)
{
    *pFormatChange = (switches.outputYuvFromMjpg == 1 || switches.irMjpegPatch == 1 ||
                      (i == FMT_MJPG && (o == FMT_YUY2 || o == FMT_MJPG || o == FMT_RGB24)))
                         ? 1
                         : 0;
    *pConvertAfterProcess =
        ((i == FMT_YUY2 && o == FMT_RGB24) || (i == FMT_MJPG && (o == FMT_MJPG || o == FMT_RGB24))) ? 1 : 0;
}

uint32_t CompareFormatChange(IMFMediaType *pInputType, IMFMediaType *pOutputType, const CJpegRestartSwitches &switches,
                             CPinJpegRestart &pin)
{
    uint32_t change = 0, after = 0;
    FormatChangeFlags(GetFormatCode(pInputType), GetFormatCode(pOutputType), switches, &change, &after);
    pin.m_bFormatChange.store(change);
    pin.m_bConvertAfterProcess.store(after);
    LogPrint("CompareFormatChange result is %d %d .\n", int(change), int(after));
    return change;
}
