/*
 * Tests the pin queue that holds a transform's output samples, and the chain of tees it rebuilds
 * in front of itself. CTestQueue can force insert failures, and it can swap in accepting tees so
 * the chain choice can be checked without the system's transforms. PinQueueTest builds one queue
 * per test over the fixture's transform. It reads the chain back from the head tee's dynamic type
 * and drains the transform's event queue to count METransformHaveOutput events. The tests cover
 * first-in-first-out order, concurrent insert and remove, chain choice, delivery through the
 * chain, clearing, shutdown, and teardown or rebuild racing a delivering thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// A transform tee that accepts its types and passes the sample itself on, so the chain the
// rebuild picks can be seen and used without the system's transforms.
template <class Base> class CAcceptingTee : public Base
{
  public:
    using Base::Base;
    // Stores the types on the base's members and always succeeds, so a rebuild never fails on the
    // type pair.
    HRESULT SetMediaTypes(IMFMediaType *in, IMFMediaType *out) override
    {
        this->m_spInputType = in;
        this->m_spOutputType = out;
        return S_OK;
    }
    // Counts each call and returns the input sample itself with one added reference, which the
    // caller owns like a new sample; the queue therefore receives the very sample that was
    // delivered.
    HRESULT ProcessSample(IMFSample *in, IMFSample **out) override
    {
        ++m_processed;
        *out = in;
        in->AddRef();
        return S_OK;
    }
    // DeliveryRunsTheChain reads this to confirm the tee ran once per delivery.
    int m_processed = 0;
};

// Queue whose insert result can be forced and whose transform tees can be replaced by accepting
// ones.
class CTestQueue : public CPinQueue
{
  public:
    using CPinQueue::CPinQueue;
    // A failing m_insertAnswer is returned before the base runs, so nothing is queued and no event
    // is raised; S_OK falls through to the real insert.
    HRESULT InsertSample(IMFSample *sample) override
    {
        if (FAILED(m_insertAnswer)) return m_insertAnswer;
        return CPinQueue::InsertSample(sample);
    }
    HRESULT m_insertAnswer = S_OK;
    // When false, CreateTransformTee defers to the base and the system's transforms are used, as
    // TransformTeesRealOrNoChain needs.
    bool m_bAccepting = true;

  protected:
    // Maps each kind to its accepting tee with next as successor; the AddRef gives *out the
    // reference the caller owns.
    HRESULT CreateTransformTee(TeeKind kind, Ctee *next, IMFVideoSampleAllocator *allocator,
                               CVideoProcTee **out) override
    {
        if (!m_bAccepting) return CPinQueue::CreateTransformTee(kind, next, allocator, out);
        CVideoProcTee *tee = nullptr;
        switch (kind) {
        case TeeKind::Decoder:
            tee = new CAcceptingTee<CDecoderTee>(next, GUID_NULL, 7);
            break;
        case TeeKind::VideoProcessor:
            tee = new CAcceptingTee<CXvptee>(next, GUID_NULL);
            break;
        case TeeKind::SampleCopy:
            tee = new CAcceptingTee<CSampleCopytee>(next, GUID_NULL, allocator);
            break;
        }
        tee->AddRef();
        *out = tee;
        return S_OK;
    }
};

// Allocator that accepts every setup call and refuses to allocate; the tests use only its identity
// and its reference count.
class CFakeAllocator : public CStackObject<IMFVideoSampleAllocator>
{
  public:
    STDMETHODIMP SetDirectXManager(IUnknown *) override { return S_OK; }
    STDMETHODIMP UninitializeSampleAllocator() override { return S_OK; }
    STDMETHODIMP InitializeSampleAllocator(DWORD, IMFMediaType *) override { return S_OK; }
    STDMETHODIMP AllocateSample(IMFSample **) override { return E_NOTIMPL; }
};

// None means no head tee; the other values name the head tee's kind as ChainOf reads it.
enum class Chain { None, Null, Decoder, Xvp, Copy };

class PinQueueTest : public PinTest
{
  protected:
    void SetUp() override
    {
        PinTest::SetUp();
        // Attach takes over the constructor's reference without adding one, so Reset in TearDown
        // frees the queue.
        m_queue.Attach(new CTestQueue(0, m_dmft.Get()));
    }
    void TearDown() override
    {
        // The queue goes before the fixture tears down the transform it was built on.
        m_queue.Reset();
        PinTest::TearDown();
    }
    // A lone null tee gives Null; any other head must be a wrapper whose next tee is the null tee,
    // and its dynamic type then picks Decoder, Xvp or Copy. A head matching none of these records
    // a failure and gives None.
    Chain ChainOf()
    {
        Ctee *head = m_queue->PeekHead();
        if (!head) return Chain::None;
        if (dynamic_cast<CNullTee *>(head)) return Chain::Null;
        auto *wrap = dynamic_cast<CWrapTee *>(head);
        EXPECT_NE(wrap, nullptr);
        if (!wrap) return Chain::None;
        // Every transform tee hands on to the null tee.
        EXPECT_NE(dynamic_cast<CNullTee *>(wrap->PeekNext()), nullptr);
        if (dynamic_cast<CDecoderTee *>(head)) return Chain::Decoder;
        if (dynamic_cast<CXvptee *>(head)) return Chain::Xvp;
        if (dynamic_cast<CSampleCopytee *>(head)) return Chain::Copy;
        return Chain::None;
    }
    // Drains the event queue without waiting and counts only METransformHaveOutput, dropping other
    // events; any answer but S_OK, an empty queue included, ends the loop. Each call therefore
    // starts the next count from zero.
    int HaveOutputEvents()
    {
        int count = 0;
        for (;;) {
            ComPtr<IMFMediaEvent> event;
            if (m_dmft->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()) != S_OK) break;
            MediaEventType type = 0;
            event->GetType(&type);
            if (type == METransformHaveOutput) ++count;
        }
        return count;
    }
    static ComPtr<IMFSample> NewSample()
    {
        ComPtr<IMFSample> sample;
        MFCreateSample(sample.GetAddressOf());
        return sample;
    }
    ComPtr<CTestQueue> m_queue;
};

// An empty queue answers need-more-input and leaves out null, and a null out pointer is
// E_INVALIDARG; five inserts then raise five events and come back in insertion order.
TEST_F(PinQueueTest, SamplesLeaveInArrivalOrderWithOneEventEach)
{
    ComPtr<IMFSample> out;
    EXPECT_EQ(m_queue->RemoveSample(out.GetAddressOf()), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_FALSE(out);
    EXPECT_EQ(m_queue->RemoveSample(nullptr), E_INVALIDARG);

    std::vector<ComPtr<IMFSample>> samples;
    for (int i = 0; i < 5; ++i) {
        samples.push_back(NewSample());
        ASSERT_EQ(m_queue->InsertSample(samples.back().Get()), S_OK);
    }
    EXPECT_EQ(HaveOutputEvents(), 5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_queue->RemoveSample(out.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(out.Get(), samples[i].Get()) << i;
    }
    EXPECT_EQ(m_queue->RemoveSample(out.ReleaseAndGetAddressOf()), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

// The decoder road inserts from its own thread while the pipeline removes: nothing is lost or
// doubled.
TEST_F(PinQueueTest, ConcurrentInsertAndRemoveKeepEverySample)
{
    // Four producers insert 150 samples each, 600 in all; the main thread removes until it has
    // taken all 600 and yields whenever the queue is momentarily empty.
    constexpr int kThreads = 4, kEach = 150;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([this] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_EQ(m_queue->InsertSample(NewSample().Get()), S_OK);
        });
    int removed = 0;
    while (removed < kThreads * kEach) {
        ComPtr<IMFSample> out;
        if (m_queue->RemoveSample(out.GetAddressOf()) == S_OK) {
            ASSERT_TRUE(out);
            ++removed;
        } else {
            std::this_thread::yield();
        }
    }
    // The loop can only end once every insert has landed, so the joins here never wait on
    // unfinished inserts.
    for (auto &p : producers)
        p.join();
    EXPECT_EQ(m_queue->Count(), 0u);
    // Each of the 600 inserts must have raised exactly one event.
    EXPECT_EQ(HaveOutputEvents(), kThreads * kEach);
}

TEST_F(PinQueueTest, QueueAnswersOnlyIUnknown)
{
    IUnknown *unknown = nullptr;
    // IUnknown is the only interface answered; another IID gives E_NOINTERFACE and a null out
    // pointer gives E_POINTER.
    ASSERT_EQ(m_queue->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
    unknown->Release();
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(m_queue->QueryInterface(IID_IMFAttributes, &other), E_NOINTERFACE);
    EXPECT_EQ(m_queue->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// The chain is picked from how the pin's input and output types differ.
TEST_F(PinQueueTest, ChainFromTypeDifference)
{
    using Edit = std::function<void(IMFMediaType *)>;
    // No-op edit that leaves a type as MakeVideoType built it.
    auto none = [](IMFMediaType *) {};
    // The input is always NV12 at 1280x720; each case sets the output's subtype and size, edits
    // either type, and names the chain the rebuild must pick.
    struct Case {
        const char *name;
        GUID outSubtype;
        UINT32 outWidth, outHeight;
        Edit editIn, editOut;
        Chain chain;
    } cases[] = {
        {"same", MFVideoFormat_NV12, 1280, 720, none, none, Chain::Null},
        {"other subtype", MFVideoFormat_MJPG, 1280, 720, none, none, Chain::Decoder},
        {"other size", MFVideoFormat_NV12, 640, 360, none, none, Chain::Xvp},
        {"rotation", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) { t->SetUINT32(MF_MT_VIDEO_ROTATION, 90); }, Chain::Xvp},
        {"frame rate", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 60, 1); }, Chain::Xvp},
        {"equal rate ratio", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 60, 2); }, Chain::Null},
        {"nominal range", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) { t->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235); }, Chain::Xvp},
        {"primaries", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) { t->SetUINT32(MF_MT_VIDEO_PRIMARIES, 2); }, Chain::Xvp},
        {"interlace", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 3); }, Chain::Xvp},
        {"full-frame aperture", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) {
             // The aperture starts at the origin and covers the whole 1280x720 frame, so it crops
             // nothing and needs no processor.
             MFVideoArea area = {};
             area.Area.cx = 1280;
             area.Area.cy = 720;
             t->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8 *>(&area), sizeof(area));
         },
         Chain::Null},
        {"cropping aperture", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) {
             // At 1280x640 the aperture is smaller than the 1280x720 frame, which counts as a crop
             // and needs the video processor.
             MFVideoArea area = {};
             area.Area.cx = 1280;
             area.Area.cy = 640;
             t->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8 *>(&area), sizeof(area));
         },
         Chain::Xvp},
        {"other major type", MFVideoFormat_NV12, 1280, 720, none,
         [](IMFMediaType *t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }, Chain::Null},
    };
    // Fresh types per case keep one case's edits out of the next; false selects the
    // type-difference rule, and no allocator is given.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
        auto out = MakeVideoType(c.outSubtype, c.outWidth, c.outHeight);
        c.editIn(in.Get());
        c.editOut(out.Get());
        EXPECT_EQ(RebuildPinQueueTee(m_queue.Get(), false, in.Get(), out.Get(), nullptr,
                                     MFSampleAllocatorUsage_DoesNotAllocate, nullptr),
                  S_OK);
        EXPECT_EQ(ChainOf(), c.chain);
    }
    // No input type at all: the null tee alone.
    auto out = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    // A null input type leaves the null tee alone, whatever the output type.
    EXPECT_EQ(m_queue->RecreateTee(nullptr, out.Get(), nullptr), S_OK);
    EXPECT_EQ(ChainOf(), Chain::Null);
}

// Builds above 19040 pick the chain from the allocator usage instead.
TEST_F(PinQueueTest, ChainFromAllocatorUsageOnNewerBuilds)
{
    // Lives on the stack, so the queue must drop every reference it holds before the test returns.
    CFakeAllocator allocator;
    auto in = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    auto out = MakeVideoType(MFVideoFormat_MJPG, 640, 360); // would need a decoder by type
    // Under the allocator rule, DoesNotAllocate gives the null tee even for types that need a
    // decoder, and both allocator usages give a copy tee. A provided usage with a null allocator
    // fails with E_INVALIDARG and leaves no chain.
    struct Case {
        MFSampleAllocatorUsage usage;
        IMFVideoSampleAllocator *allocator;
        HRESULT expected;
        Chain chain;
        IMFVideoSampleAllocator *provided;
    } cases[] = {
        {MFSampleAllocatorUsage_DoesNotAllocate, &allocator, S_OK, Chain::Null, nullptr},
        {MFSampleAllocatorUsage_UsesProvidedAllocator, &allocator, S_OK, Chain::Copy, &allocator},
        {MFSampleAllocatorUsage_UsesProvidedAllocator, nullptr, E_INVALIDARG, Chain::None, nullptr},
        {MFSampleAllocatorUsage_UsesCustomAllocator, &allocator, S_OK, Chain::Copy, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.usage));
        // true selects the allocator-usage rule in place of the type difference.
        EXPECT_EQ(RebuildPinQueueTee(m_queue.Get(), true, in.Get(), out.Get(), nullptr, c.usage, c.allocator),
                  c.expected);
        EXPECT_EQ(ChainOf(), c.chain);
        if (c.chain == Chain::Copy) {
            // The copy tee keeps the allocator only under UsesProvidedAllocator; under
            // UsesCustomAllocator it reports none.
            EXPECT_EQ(dynamic_cast<CSampleCopytee *>(m_queue->PeekHead())->ProvidedAllocator(), c.provided);
        }
    }
    // The same types on an older build go by type difference.
    EXPECT_EQ(RebuildPinQueueTee(m_queue.Get(), false, in.Get(), out.Get(), nullptr,
                                 MFSampleAllocatorUsage_DoesNotAllocate, &allocator),
              S_OK);
    EXPECT_EQ(ChainOf(), Chain::Decoder);
    m_queue.Reset(); // lets go of the allocator before it leaves the stack
    // A count of 1 means every reference the chains took on the allocator has been returned.
    EXPECT_EQ(allocator.m_ref.load(), 1u);
}

TEST_F(PinQueueTest, DeliveryRunsTheChain)
{
    // With no chain built, delivery is refused with MF_E_NOTACCEPTING.
    auto sample = NewSample();
    // No chain yet: refused.
    EXPECT_EQ(m_queue->DeliverSample(sample.Get()), MF_E_NOTACCEPTING);

    auto in = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(m_queue->RecreateTee(in.Get(), in.Get(), nullptr), S_OK);
    EXPECT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
    // The null sample is reported but leaves the count at 1 and adds no event, so the check below
    // sees one.
    EXPECT_EQ(m_queue->DeliverSample(nullptr), S_OK); // reported, nothing queued
    EXPECT_EQ(m_queue->Count(), 1u);
    EXPECT_EQ(HaveOutputEvents(), 1);
    ComPtr<IMFSample> out;
    ASSERT_EQ(m_queue->RemoveSample(out.GetAddressOf()), S_OK);
    EXPECT_EQ(out.Get(), sample.Get());

    // Through a transform tee: the tee's product is queued.
    auto big = MakeVideoType(MFVideoFormat_NV12, 1920, 1080);
    // The 1920x1080 output differs in size, so the head is a video processor, here the accepting
    // one since m_bAccepting is still true.
    ASSERT_EQ(m_queue->RecreateTee(in.Get(), big.Get(), nullptr), S_OK);
    auto *tee = dynamic_cast<CAcceptingTee<CXvptee> *>(m_queue->PeekHead());
    ASSERT_NE(tee, nullptr);
    EXPECT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
    // The tee ran once and its product, the same sample, was queued.
    EXPECT_EQ(tee->m_processed, 1);
    EXPECT_EQ(m_queue->Count(), 1u);
}

// With the system's transforms the rebuild sets a real tee up; one that cannot be set up (an
// input no decoder takes) leaves no chain, and delivery is refused rather than lost silently.
TEST_F(PinQueueTest, TransformTeesRealOrNoChain)
{
    // Uses the system's transforms: MJPG to NV12 sets up a real decoder, while RGB24 input fails
    // with MF_E_NOT_AVAILABLE and leaves no chain, so delivery is refused.
    m_queue->m_bAccepting = false;
    auto mjpg = MakeVideoType(MFVideoFormat_MJPG, 1280, 720);
    auto nv12 = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    EXPECT_EQ(m_queue->RecreateTee(mjpg.Get(), nv12.Get(), nullptr), S_OK);
    EXPECT_EQ(ChainOf(), Chain::Decoder);

    auto rgb = MakeVideoType(MFVideoFormat_RGB24, 1280, 720);
    EXPECT_EQ(m_queue->RecreateTee(rgb.Get(), nv12.Get(), nullptr), MF_E_NOT_AVAILABLE);
    EXPECT_EQ(ChainOf(), Chain::None);
    EXPECT_EQ(m_queue->DeliverSample(NewSample().Get()), MF_E_NOTACCEPTING);
}

TEST_F(PinQueueTest, NullTeeReturnsTheInsertResult)
{
    auto in = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(m_queue->RecreateTee(in.Get(), in.Get(), nullptr), S_OK);
    // The null tee returns the insert's failure to the deliverer; nothing is queued and no event
    // is raised.
    m_queue->m_insertAnswer = E_OUTOFMEMORY;
    EXPECT_EQ(m_queue->DeliverSample(NewSample().Get()), E_OUTOFMEMORY);
    EXPECT_EQ(m_queue->Count(), 0u);
    EXPECT_EQ(HaveOutputEvents(), 0);
}

TEST_F(PinQueueTest, ClearDropsSamplesAndTheChainKeepsWorking)
{
    auto in = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(m_queue->RecreateTee(in.Get(), in.Get(), nullptr), S_OK);
    auto sample = NewSample();
    // The same sample is queued three times, so the queue holds three references to it until
    // Clear.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
    m_queue->Clear();
    EXPECT_EQ(m_queue->Count(), 0u);
    // Our reference is the only one left.
    EXPECT_EQ(sample.Get()->AddRef(), 2u);
    // Undoes the probe AddRef above.
    sample.Get()->Release();
    // Clear empties the queue but keeps the chain, so delivery still works.
    EXPECT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
    EXPECT_EQ(m_queue->Count(), 1u);
}

// Shutting the queue down releases its samples and detaches its tees: a tee kept by someone
// else finds no queue any more.
TEST_F(PinQueueTest, ShutdownReleasesSamplesAndDetachesTees)
{
    auto in = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(m_queue->RecreateTee(in.Get(), in.Get(), nullptr), S_OK);
    // kept holds its own reference to the head tee, so the tee outlives the queue.
    ComPtr<Ctee> kept = m_queue->PeekHead();
    auto sample = NewSample();
    ASSERT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
    // Dropping the last queue reference releases the queued sample (AddRef returns 2, ours and the
    // probe's), and the kept tee's later delivery fails with E_UNEXPECTED.
    m_queue.Reset();
    EXPECT_EQ(sample.Get()->AddRef(), 2u);
    sample.Get()->Release();
    EXPECT_EQ(kept->DeliverSample(sample.Get()), E_UNEXPECTED);
}

} // namespace

namespace
{

// A tee kept by another thread (as a decoder's work queue keeps it) delivers while the queue's
// last reference goes: every delivery either lands on a live queue or finds none, and the
// queue is never used after it is freed.
TEST_F(PinQueueTest, DeliveryFromAnotherThreadWhileTheQueueGoes)
{
    auto type = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    // Fifty rounds move the race to different points; the deliverer spins on go so its deliveries
    // start about when Reset runs.
    for (int round = 0; round < 50; ++round) {
        ComPtr<CTestQueue> queue;
        queue.Attach(new CTestQueue(0, m_dmft.Get()));
        ASSERT_EQ(queue->RecreateTee(type.Get(), type.Get(), nullptr), S_OK);
        ComPtr<Ctee> kept = queue->PeekHead();
        std::atomic<bool> go{false};
        std::atomic<int> delivered{0}, refused{0};
        std::thread deliverer([&] {
            auto sample = NewSample();
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i)
                (kept->DeliverSample(sample.Get()) == S_OK ? delivered : refused)++;
        });
        go = true;
        queue.Reset();
        deliverer.join();
        // Every one of the 200 calls must come back either delivered or refused, with no crash.
        EXPECT_EQ(delivered + refused, 200);
    }
    // Drains the events from the deliveries that landed; their number varies, so it is not
    // checked.
    HaveOutputEvents();
}

// A rebuild of the chain while frames are delivered: each delivery runs on a whole chain.
TEST_F(PinQueueTest, RebuildWhileDelivering)
{
    // Alternating the output between NV12 and YUY2 switches the chain between the null tee alone
    // and a decoder tee on each rebuild.
    auto nv12 = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    auto yuy2 = MakeVideoType(MFVideoFormat_YUY2, 1280, 720);
    ASSERT_EQ(m_queue->RecreateTee(nv12.Get(), nv12.Get(), nullptr), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread deliverer([&] {
        auto sample = NewSample();
        while (!stop) {
            HRESULT hr = m_queue->DeliverSample(sample.Get());
            // MF_E_NOTACCEPTING and E_UNEXPECTED are allowed while a chain is being swapped; any
            // other failure counts. Removing after each delivery keeps the queue from growing.
            if (FAILED(hr) && hr != MF_E_NOTACCEPTING && hr != E_UNEXPECTED) ++failed;
            ComPtr<IMFSample> out;
            m_queue->RemoveSample(out.GetAddressOf());
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(m_queue->RecreateTee(nv12.Get(), i % 2 ? yuy2.Get() : nv12.Get(), nullptr), S_OK);
    stop = true;
    deliverer.join();
    EXPECT_EQ(failed, 0);
    // Drains leftover events so they do not reach later tests.
    HaveOutputEvents();
}

} // namespace

// Traces are captured while trace is in scope; the test needs exactly one record whose text
// contains the marker and that has an argument.
TEST_F(PinQueueTest, RecreateTeeOperationLineEndsWithTwoLineBreaks)
{
    ScopedDmftTrace trace;
    auto in = MakeVideoType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(m_queue->RecreateTee(in.Get(), in.Get(), nullptr), S_OK);
    int seen = 0;
    for (const auto &r : trace.Records()) {
        if (r.text.find("] DMFT operation:3") == std::string::npos || r.args.empty()) continue;
        ++seen;
        // Building the string from the argument's iterators keeps any embedded NUL, so the
        // expected tail must be the marker, two line breaks and a terminating NUL, with nothing
        // after.
        const std::string raw(r.args[0].begin(), r.args[0].end());
        const std::string tail = raw.substr(raw.find("operation:3"));
        EXPECT_EQ(tail, std::string("operation:3\n\n") + '\0');
    }
    EXPECT_EQ(seen, 1);
}
