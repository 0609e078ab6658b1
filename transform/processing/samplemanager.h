// The holder of one frame while it passes the video processors: the sample and its media type,
// and the frame's contiguous buffer locked on demand (once per frame, however many buffer-level
// processors ask). It lives on one frame thread and has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <mfidl.h>
#include <windows.h>
#include <wrl/client.h>

#include "processing/frametrace.h"

constexpr UINT32 kFrameTraceBlobSize = sizeof(FrameTraceBlob);

// What a frame's record holds beyond its number has no reader in this system.
struct FrameInfo {
    uint32_t frameNumber = 0;
    uint32_t reserved[7] = {};
};

class CSampleManager
{
  public:
    CSampleManager(IMFSample *sample, IMFMediaType *type);
    ~CSampleManager();
    CSampleManager(const CSampleManager &) = delete;
    CSampleManager &operator=(const CSampleManager &) = delete;

    // Holds another sample and type (the caller has exported the previous one). S_OK always.
    HRESULT ImportSample(IMFSample *sample, IMFMediaType *type);
    // Hands the held sample and type to the caller, who then owns one reference on each, and
    // empties the holder; a locked buffer is unlocked first. E_FAIL when nothing is held.
    HRESULT ExportSample(IMFSample **sample, IMFMediaType **type);
    // The frame's contiguous buffer, locked; a second call hands out the same lock.
    HRESULT ExportSampleBuffer(BYTE **data, UINT32 *width, UINT32 *height, UINT32 *length);
    // The same with the frame's format code; reads no trace record and does not retry the lock.
    HRESULT ExportSampleBuffer(BYTE **data, UINT32 *width, UINT32 *height, UINT32 *length, UINT32 *formatCode);
    // The frame-illumination word of the camera's raw metadata (0 when there is none).
    HRESULT GetIRFlag(UINT32 *flag);
    HRESULT GetIRFlag(UINT32 *flag, UINT32 *reserved);
    std::shared_ptr<FrameInfo> GetFrameInfo();

    // Where the buffer-level processors take format and room from.
    UINT32 FormatCode() const { return m_formatCode; }
    // Bytes the locked buffer can hold (0 while none is locked).
    UINT32 BufferCapacity() const { return m_bufferCapacity; }
    // The length a buffer-level processor reports becomes the buffer's length at export.
    void SetBufferLength(UINT32 length) { m_MediaBufferSize = length; }
    UINT32 Width() const { return m_width; }
    UINT32 Height() const { return m_height; }
    UINT32 FrameNumber() const { return m_frameNumber; }
    UINT32 HoldType() const { return m_holdType; }

    // Face rectangles each processor mapped for this frame (frame-local, so parallel frames
    // cannot mix them).
    void SetProcessedROIs(const std::string &processor, std::vector<RECT> rois);
    const std::vector<std::pair<std::string, std::vector<RECT>>> &ProcessedROIs() const { return m_processedROIs; }

  private:
    void Hold(IMFSample *sample, IMFMediaType *type);
    void ReadFrameSize();
    void ReleaseBuffer();
    HRESULT LockBuffer(bool retry);

    UINT32 m_holdType = 0; // 0 sample held, 1 buffer locked, 3 released
    Microsoft::WRL::ComPtr<IMFSample> m_pSample;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_pMediaBuffer;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pMediaType;
    BYTE *m_pData = nullptr;
    UINT32 m_width = 0;
    UINT32 m_height = 0;
    UINT32 m_MediaBufferSize = 0;
    UINT32 m_bufferCapacity = 0;
    UINT32 m_frameNumber = 0;
    UINT32 m_formatCode = 0;
    std::shared_ptr<FrameInfo> m_frameInfo;
    std::vector<std::pair<std::string, std::vector<RECT>>> m_processedROIs;
};

// Gives `target` the buffers of `source`: removes all of target's, then adds source's in order.
HRESULT CopySampleBuffers(IMFSample *source, IMFSample *target);
