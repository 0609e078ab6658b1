// The per-frame video processor as the output pins see it: a named processor with a priority
// pass, an enable flag, a crashed flag, the control it follows and the face rectangles its last
// run mapped into its output picture. The concrete processors derive from it.
//
// A processor whose guarded call faulted is abandoned: the faulting call never finished, so
// whatever it had locked stays locked. It is never called again and never destroyed, and its own
// locks turn away every waiter (see processorlock.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mfidl.h>
#include <windows.h>

#include "processing/processorlock.h"
#include "processing/propertyvalue.h"
#include "runtime/logging.h"
#include "processing/dropframe.h"

class IProcessorPin;
class CSampleManager;
class CrashDataManager;

// Priority passes of the chain; a successful pass-0 processor other than the shutter ends it.
constexpr uint32_t PRIORITY_0 = 0;
constexpr uint32_t PRIORITY_2 = 2;
constexpr uint32_t PRIORITY_3 = 3;

class CBaseVideoProcessor : public INotifyPropertyChange
{
  public:
    // The processor built for the control (set, id); name and priority come from the concrete
    // constructor.
    CBaseVideoProcessor(REFGUID propertySet, ULONG propertyId);
    // A bare named processor (helpers and tests).
    CBaseVideoProcessor(const char *name, int32_t priority);
    ~CBaseVideoProcessor() override;

    void OnPropertyChange(IPropertyValue *) override {}
    virtual HRESULT ChangeMediaType(IMFMediaType *) { return S_OK; }
    virtual HRESULT ChangeMediaTypeSEH(IMFMediaType *type, const std::string &name, CrashDataManager *crashData);
    // The operation the pin calls per frame. 1 (S_FALSE) without a holder.
    virtual HRESULT Process(CSampleManager *frame) { return frame ? S_OK : S_FALSE; }
    virtual HRESULT Process(IMFSample **, IMFMediaType *) { return E_NOTIMPL; }
    virtual HRESULT Process(BYTE *, UINT32, UINT32, UINT32 *) { return E_NOTIMPL; }
    // The six-argument form; no processor implements it.
    virtual HRESULT Process(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) { return E_NOTIMPL; }
    virtual HRESULT ProcessSEH(CSampleManager *frame, const std::string &name, CrashDataManager *crashData);
    virtual std::vector<RECT> GetProcessedROIs();
    virtual UINT32 HasProcessedROIs() { return m_bHasProcessedROIs.load(); }
    virtual UINT32 NeedRecreateSample() { return m_bNeedRecreateSample.load(); }
    virtual bool SupportTouchROI() { return false; }
    virtual bool ProcessTouchROI(UINT32, UINT32, const RECT *, RECT *) { return false; }
    virtual bool ProcessROIControl(UINT32, UINT32, const RECT *, RECT *) { return false; }
    virtual BOOL GetEnableProcess();

    uint32_t GetPriority() const { return m_priority; }
    std::string GetName() const { return m_name; }
    void SetEnableProcess(BOOL enable) { m_bEnableProcess.store(enable ? 1 : 0); }
    void EnableProcess() { m_bEnableProcess.store(1); }
    void DisableProcess() { m_bEnableProcess.store(0); }
    void SetOutPin(IProcessorPin *pin) { m_pOutPin = pin; }
    void SetCrashDetected();
    void ClearInitialized() { m_bInitialized.store(0, std::memory_order_release); }
    // True when the processor is already crashed (no new processing for it).
    bool IsCrashDetected() const { return m_bCrashDetected.load() != 0; }
    // True when a guarded call of this processor faulted and was abandoned half way.
    bool HasFaulted() const { return m_fault.Faulted(); }
    // Threads waiting for one of the processor's locks (tests wait for a waiter to be there).
    size_t LockWaiters() const { return m_fault.Waiters(); }
    // Whether the processor's work is asked for, crashed or not (GetEnableProcess also answers
    // false for a crashed processor).
    bool ProcessWanted() const { return m_bEnableProcess.load() != 0; }

    // The names the pins and the older helpers use.
    const std::string &Name() const { return m_name; }
    int32_t Priority() const { return int32_t(m_priority); }
    void SetOwnerPin(IProcessorPin *pin) { m_pOutPin = pin; }
    IProcessorPin *OwnerPin() const { return m_pOutPin; }
    const GUID &PropertySet() const { return m_propertySet; }
    ULONG PropertyId() const { return m_propertyId; }

    // Written from control requests, other processors and the pin; read on the frame thread.
    std::atomic<uint8_t> m_bEnableProcess{0};
    std::atomic<uint8_t> m_bCrashDetected{0};
    std::atomic<uint8_t> m_bInitialized{0};

  protected:
    // Lets go of what the processor holds of the outside (its host reference) without touching
    // its own locks; called once, when the processor is abandoned.
    virtual void ReleaseOuterReferences() {}

    CBaseVideoProcessor(const CBaseVideoProcessor &) = delete;
    CBaseVideoProcessor &operator=(const CBaseVideoProcessor &) = delete;

    // The crashed test every GetEnableProcess makes first; logs when it answers false.
    bool CrashedAnswer();
    // Sets (and logs) the need to re-create the sample when `facesValid`; answers the flag.
    UINT32 MarkRecreate(bool facesValid);
    // After a crash caught by a guarded call: logged and marked crashed and faulted, which sends
    // every waiter of the processor's locks on without it. The enable flag keeps saying whether
    // the work is wanted (a wanted privacy picture that cannot be made means frames must be
    // dropped).
    void OnGuardedCrash(const std::string &name);
    // Replaces the processed face rectangles (and their flag) in one step.
    void SetProcessedROIs(std::vector<RECT> rois, bool has);

    GUID m_propertySet = GUID_NULL;
    ULONG m_propertyId = 0;
    // The last fitted privacy picture (used by the privacy processor only).
    UINT32 m_prewidth = 0;
    UINT32 m_preheight = 0;
    UINT32 m_predataLen = 0;
    std::unique_ptr<BYTE[]> m_predataBuf;
    size_t m_predataCapacity = 0;
    int32_t m_preOrientation = 0;
    std::atomic<UINT32> m_bHasProcessedROIs{0};
    std::atomic<UINT32> m_bNeedRecreateSample{0};
    uint32_t m_priority = 0;
    std::string m_name;
    // Shared by the processor's locks; marked when a guarded call faults.
    CProcessorFault m_fault;
    // Guards the processor's control values between the control thread and the frame thread.
    CProcessorLock m_lock{m_fault, "m_lock"};
    IProcessorPin *m_pOutPin = nullptr;

  private:
    friend void AbandonVideoProcessor(std::unique_ptr<CBaseVideoProcessor> processor);

    // Guards m_processedROIs, which the pin reads while another frame's run replaces it.
    CProcessorLock m_roiLock{m_fault, "m_roiLock"};
    std::vector<RECT> m_processedROIs;
};

// Takes over a processor whose guarded call faulted: its outer references go, the processor
// itself stays allocated for the rest of the process (its destructor would wait for locks the
// abandoned call still holds). Any other processor is simply destroyed.
void AbandonVideoProcessor(std::unique_ptr<CBaseVideoProcessor> processor);
