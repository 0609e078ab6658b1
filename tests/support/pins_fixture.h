// Helpers for the pin tests: a transform to own pins, a stream store that also answers
// IKsControl (as a source stream's store does), a recording device control and recording
// output pins and processors.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/mf.h>
#include <platform/sysfacts.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "pins/basepin.h"
#include "processing/basevideoprocessor.h"
#include "support/core_trace.h"
#include "support/mf_fakes.h"
#include "support/transform_fixture.h"

// A device control that counts and answers a fixed result.
class CRecordingKsControl : public CStackObject<IKsControl>
{
  public:
    STDMETHODIMP KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG *) override
    {
        ++m_properties;
        return m_answer;
    }
    STDMETHODIMP KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *) override { return E_FAIL; }
    STDMETHODIMP KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *) override { return E_FAIL; }
    std::atomic<int> m_properties{0};
    HRESULT m_answer = S_OK;
};

// A source stream's attribute store: attributes plus the stream's IKsControl.
class CStreamStore : public CBasePin
{
  public:
    explicit CStreamStore(const GUID &category, IKsControl *control = nullptr) : CBasePin(0, nullptr)
    {
        MFCreateAttributes(m_spAttributes.GetAddressOf(), 2);
        m_spAttributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, category);
        m_spKsControl = control;
    }
};

// An output pin whose frame admission records what reaches it.
class CRecordingOutPin : public COutPin
{
  public:
    explicit CRecordingOutPin(CZdDMFT *transform, ULONG streamId = 0) : COutPin(streamId, transform, nullptr) {}
    HRESULT AddSample(IMFSample *pSample, CInPin *pInPin) override
    {
        m_samples.push_back(pSample);
        m_fromPin = pInPin;
        return m_answer;
    }
    std::vector<IMFSample *> m_samples;
    CInPin *m_fromPin = nullptr;
    HRESULT m_answer = S_OK;
};

// A processor that notes its destruction in a shared log.
class CRecordingProcessor : public CBaseVideoProcessor
{
  public:
    CRecordingProcessor(const char *name, std::vector<std::string> *log, std::mutex *lock)
        : CBaseVideoProcessor(name, 0), m_log(log), m_lock(lock)
    {
    }
    ~CRecordingProcessor() override
    {
        std::lock_guard<std::mutex> guard(*m_lock);
        m_log->push_back(std::string("delete ") + m_name);
    }
    HRESULT Process(ULONG_PTR a, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) override
    {
        m_lastArg = a;
        return m_answer;
    }
    ULONG_PTR m_lastArg = 0;
    HRESULT m_answer = E_NOTIMPL;

  private:
    std::vector<std::string> *m_log;
    std::mutex *m_lock;
};

// Owns a transform for the pins of one test and puts the machine facts back afterwards.
class PinTest : public TransformTest
{
  protected:
    // The pins are dropped without a shutdown, as the tests made them by hand.
    void ReleaseTransform() override
    {
        CTaskExecutor::SetCreateHook(nullptr);
        platform::SetProcessorCount(0);
        m_dmft->m_outputPins.clear();
        m_dmft->m_inputPins.clear();
        m_dmft.Reset();
    }
    // A referenced, initialised output pin.
    template <class Pin, class... Args> Microsoft::WRL::ComPtr<Pin> MakeOutPin(Args &&...args)
    {
        Microsoft::WRL::ComPtr<Pin> pin = new Pin(std::forward<Args>(args)...);
        EXPECT_EQ(pin->Initialize(), S_OK);
        return pin;
    }
    static bool HasLine(const std::vector<std::string> &lines, const std::string &text)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }
    static size_t CountLines(const std::vector<std::string> &lines, const std::string &text)
    {
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string &l) { return l.find(text) != std::string::npos; }));
    }
};
