#include "processing/basevideoprocessor.h"

#include <mutex>
#include <new>
#include <utility>

#include "processing/samplemanager.h"
#include "runtime/crashguard.h"

CBaseVideoProcessor::CBaseVideoProcessor(REFGUID propertySet, ULONG propertyId)
    : m_propertySet(propertySet), m_propertyId(propertyId)
{
}

CBaseVideoProcessor::CBaseVideoProcessor(const char *name, int32_t priority)
    : m_priority(priority < 0 ? 0u : uint32_t(priority)), m_name(name ? name : "")
{
}

CBaseVideoProcessor::~CBaseVideoProcessor() = default;

// Only reached while crash detection is on, which nothing in the product switches on. A processor
// that faulted before is not entered again: the abandoned call may still hold its locks. A call
// that was waiting for one of those locks comes back with kProcessorFaultedResult, as a call
// made after the fault does.
HRESULT CBaseVideoProcessor::ChangeMediaTypeSEH(IMFMediaType *type, const std::string &name,
                                                CrashDataManager *crashData)
{
    if (HasFaulted()) return kProcessorFaultedResult;
    bool crashed = false;
    const HRESULT hr = RunCrashGuarded(
        name.c_str(), crashData, [this, type] { return ChangeMediaType(type); }, &crashed);
    if (crashed) OnGuardedCrash(name);
    return hr;
}

HRESULT CBaseVideoProcessor::ProcessSEH(CSampleManager *frame, const std::string &name, CrashDataManager *crashData)
{
    if (HasFaulted()) return kProcessorFaultedResult;
    bool crashed = false;
    const HRESULT hr = RunCrashGuarded(
        name.c_str(), crashData, [this, frame] { return Process(frame); }, &crashed);
    if (crashed) OnGuardedCrash(name);
    return hr;
}

// A crash the guard swallowed switches the processor off for the rest of its life. The enable
// flag is left as the controls set it: the crashed flag alone keeps the work from running.
void CBaseVideoProcessor::OnGuardedCrash(const std::string &name)
{
    LOG_PREFIXED("Crash detected in %s", name.c_str());
    SetCrashDetected();
    m_fault.Mark();
}

std::vector<RECT> CBaseVideoProcessor::GetProcessedROIs()
{
    CProcessorLock::Scope lock(m_roiLock);
    if (!lock.Held()) return {};
    return m_processedROIs;
}

void CBaseVideoProcessor::SetProcessedROIs(std::vector<RECT> rois, bool has)
{
    CProcessorLock::Scope lock(m_roiLock);
    if (!lock.Held()) return;
    m_processedROIs = std::move(rois);
    m_bHasProcessedROIs.store(has ? 1 : 0);
}

BOOL CBaseVideoProcessor::GetEnableProcess()
{
    if (CrashedAnswer()) return FALSE;
    return m_bEnableProcess.load() != 0;
}

bool CBaseVideoProcessor::CrashedAnswer()
{
    if (!m_bCrashDetected.load()) return false;
    LOG_PREFIXED("Crash Detected, disable VP");
    return true;
}

void CBaseVideoProcessor::SetCrashDetected()
{
    m_bCrashDetected.store(1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

UINT32 CBaseVideoProcessor::MarkRecreate(bool facesValid)
{
    if (facesValid) {
        m_bNeedRecreateSample = 1;
        LOG_PREFIXED("Need Recreate Sample");
    }
    return m_bNeedRecreateSample.load();
}

void AbandonVideoProcessor(std::unique_ptr<CBaseVideoProcessor> processor)
{
    if (!processor || !processor->HasFaulted()) return;
    // Kept reachable for the life of the process; the list itself is never freed either, so no
    // exit-time destructor runs into the abandoned locks.
    static std::mutex *const parkedLock = new std::mutex;
    static auto *const parked = new std::vector<CBaseVideoProcessor *>; // guarded by *parkedLock
    LOG_PREFIXED("%s faulted: left allocated, never destroyed", processor->Name().c_str());
    processor->ReleaseOuterReferences();
    CBaseVideoProcessor *const kept = processor.release();
    std::lock_guard<std::mutex> guard(*parkedLock);
    try {
        parked->push_back(kept);
    } catch (const std::bad_alloc &) {
        // Still never destroyed, only no longer listed.
    }
}
