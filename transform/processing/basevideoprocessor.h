// The per-frame video processor as the output pins see it: a named processor with a priority
// pass, an enable flag and a crashed flag. The processors themselves derive from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <mfidl.h>
#include <windows.h>

class COutPin;
class CSampleManager;

class CBaseVideoProcessor
{
  public:
    CBaseVideoProcessor(const char *name, int32_t priority) : m_name(name ? name : ""), m_priority(priority) {}
    virtual void OnPropertyChange() {}
    virtual ~CBaseVideoProcessor() = default;
    virtual HRESULT ChangeMediaType(IMFMediaType *) { return S_OK; }
    virtual HRESULT Process(CSampleManager *) { return S_OK; }
    // The six-argument form; no processor implements it.
    virtual HRESULT Process(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) { return E_NOTIMPL; }
    virtual BOOL GetEnableProcess() { return !m_bCrashed.load() && m_bEnableProcess.load() != 0; }
    virtual void SetEnableProcess(BOOL enable) { m_bEnableProcess.store(enable ? 1 : 0); }

    const std::string &Name() const { return m_name; }
    int32_t Priority() const { return m_priority; }
    void SetOwnerPin(COutPin *pin) { m_pOwnerPin = pin; }
    COutPin *OwnerPin() const { return m_pOwnerPin; }

    std::atomic<uint8_t> m_bEnableProcess{0};
    std::atomic<uint8_t> m_bCrashed{0};

  protected:
    CBaseVideoProcessor(const CBaseVideoProcessor &) = delete;
    CBaseVideoProcessor &operator=(const CBaseVideoProcessor &) = delete;

    std::string m_name;
    int32_t m_priority;
    COutPin *m_pOwnerPin = nullptr;
};
