#include "customize/streampause.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "logging.h"

CStreamPausePicture::Step CStreamPausePicture::Process(BYTE *frame, UINT32 length, UINT32 width, UINT32 height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    try {
        if (m_saved.empty()) {
            LogPrint("Allocate Stream Pause Buffer\n");
            m_saved.assign(frame, frame + length);
            m_working = m_saved;
            m_width = width, m_height = height;
            m_held.store(1);
            return Step::Kept;
        }
        if (width == m_width && height == m_height) {
            LogPrint("Use Stream Pause Buffer\n");
            std::memcpy(frame, m_working.data(), std::min<size_t>(length, m_working.size()));
            return Step::Used;
        }
        LogPrint("Stream Pause Resolution Changed, Resize Image\n");
        LogPrint("Original Buffer Size:%dx%d, Target Buffer Size:%dx%d\n", int(m_width), int(m_height), int(width),
                 int(height));
        // The paused picture continues at the new size from this frame.
        m_working.assign(frame, frame + length);
        m_width = width, m_height = height;
        return Step::SizeChanged;
    } catch (const std::bad_alloc &) {
        LogPrint("Stream Pause Resize image fail\n");
        return Step::NoMemory;
    }
}

void CStreamPausePicture::Release()
{
    if (!m_held.load()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_saved.empty()) LogPrint("Release WEVO Stream Pause Buffer\n");
    if (!m_working.empty()) LogPrint("Release WEVO Stream Pause Process Buffer\n");
    std::vector<BYTE>().swap(m_saved);
    std::vector<BYTE>().swap(m_working);
    m_width = m_height = 0;
    m_held.store(0);
}
