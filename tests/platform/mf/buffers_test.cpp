/*
 * Exercises 2D and plain memory buffers, samples and the video sample allocator. The 2D tests
 * check that a padded buffer's row view and its packed Lock view hold the same pixels and cannot
 * be locked together, while a packed buffer locks both in place. The sample tests cover
 * timestamps, merging buffers and the lengths merging uses, using GrowingBuffer from the shared
 * fakes. The allocator tests cover pool limits, recycling of returned samples, memory residency at
 * initialisation and the release callback. PitchGuard changes a process-wide pitch alignment and
 * restores it to 1 on scope exit.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <mfapi.h>
#include <mfidl.h>
#include <platform/mf.h>
#include <wrl/client.h>

#include "support/mf_fakes.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The destructor puts the alignment back to 1 even when an ASSERT leaves the test early, so later
// tests see unpadded rows.
struct PitchGuard {
    explicit PitchGuard(DWORD a) { platform::SetMf2DPitchAlignment(a); }
    ~PitchGuard() { platform::SetMf2DPitchAlignment(1); }
};

// 6×4 NV12 with rows padded to 16 bytes: the rows hold their own bytes, the plain Lock gives
// the packed frame, and writes through either view reach the other.
TEST(Mf2DBuffer, PaddedNv12LockViewsAgree)
{
    PitchGuard pad(16);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(6, 4, MFVideoFormat_NV12.Data1, FALSE, buffer.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMF2DBuffer2> b2;
    ASSERT_EQ(buffer.As(&b2), S_OK);
    BOOL contiguous = TRUE;
    b2->IsContiguousFormat(&contiguous);
    EXPECT_FALSE(contiguous);
    DWORD clen = 0;
    b2->GetContiguousLength(&clen);
    // 6 × 4 luma bytes = 24 plus half that in chroma = 36, the packed length without padding.
    EXPECT_EQ(clen, 6u * 4 * 3 / 2);

    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan0, &pitch, &start, &length), S_OK);
    // Rows of 6 bytes padded up to the 16-byte alignment.
    EXPECT_EQ(pitch, 16);
    EXPECT_EQ(length, 16u * 6); // 4 luma rows + 2 chroma rows
    // Pitch is positive, so the first scanline is also the start of the buffer.
    EXPECT_EQ(scan0, start);
    // Each row's 6 pixels get r × 10 + c and the padding gets 0xEE, so later reads can tell a
    // moved pixel from untouched padding.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 16; ++c)
            scan0[r * 16 + c] = c < 6 ? BYTE(r * 10 + c) : 0xEE;
    // A plain lock while the rows are locked would hand out a stale copy.
    BYTE *p = nullptr;
    EXPECT_EQ(buffer->Lock(&p, nullptr, nullptr), MF_E_INVALIDREQUEST);
    ASSERT_EQ(b2->Unlock2D(), S_OK);
    // No 2D lock is outstanding any more, so a second unlock is refused.
    EXPECT_EQ(b2->Unlock2D(), MF_E_INVALIDREQUEST);

    DWORD max = 0, cur = 0;
    // The plain lock presents the packed 36-byte frame, in which row r, column c sits at r × 6 +
    // c.
    ASSERT_EQ(buffer->Lock(&p, &max, &cur), S_OK);
    EXPECT_EQ(max, clen);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(p[r * 6 + c], BYTE(r * 10 + c)) << r << "," << c;
    p[5 * 6 + 5] = 0x42; // last chroma byte
    BYTE *rows = nullptr;
    // The refusal runs the other way too: while the packed view is out, the row view is refused.
    EXPECT_EQ(b2->Lock2D(&rows, &pitch), MF_E_INVALIDREQUEST);
    buffer->Unlock();
    ASSERT_EQ(b2->Lock2D(&rows, &pitch), S_OK);
    // Packed offset 35 is row 5, column 5, which in the padded layout is 5 × 16 + 5 once the plain
    // Unlock has written back.
    EXPECT_EQ(rows[5 * 16 + 5], 0x42);
    EXPECT_EQ(rows[5 * 16 + 6], 0xEE); // padding untouched
    b2->Unlock2D();

    std::vector<BYTE> out(clen);
    // A destination even one byte short of the packed length is refused.
    EXPECT_EQ(b2->ContiguousCopyTo(out.data(), clen - 1), E_INVALIDARG);
    ASSERT_EQ(b2->ContiguousCopyTo(out.data(), clen), S_OK);
    // Offset 35 = 5 × 6 + 5, the byte written through the plain lock.
    EXPECT_EQ(out[35], 0x42);
    std::vector<BYTE> in(clen, 7);
    EXPECT_EQ(b2->ContiguousCopyFrom(in.data(), clen - 1), E_INVALIDARG);
    ASSERT_EQ(b2->ContiguousCopyFrom(in.data(), clen), S_OK);
    b2->Lock2D(&rows, &pitch);
    // Row 1, column 5 took the copied 7 while column 6 is padding and keeps 0xEE.
    EXPECT_EQ(rows[16 + 5], 7);
    EXPECT_EQ(rows[16 + 6], 0xEE);
    b2->Unlock2D();
}

TEST(Mf2DBuffer, PackedBufferLocksInPlaceAndBottomUpPitch)
{
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(4, 3, MFVideoFormat_RGB32.Data1, TRUE, buffer.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMF2DBuffer> b2;
    buffer.As(&b2);
    BYTE *p = nullptr, *scan0 = nullptr;
    LONG pitch = 0;
    buffer->Lock(&p, nullptr, nullptr);
    ASSERT_EQ(b2->Lock2D(&scan0, &pitch), S_OK); // packed: both views may coexist
    // RGB32 rows are 4 × 4 = 16 bytes and RGB is bottom-up, so the pitch is negative.
    EXPECT_EQ(pitch, -16);
    // The first scanline is the last row in memory: 2 rows × 16 bytes = offset 32.
    EXPECT_EQ(scan0, p + 32);
    b2->Unlock2D();
    buffer->Unlock();
    // MJPG has no 2D row layout, so no 2D buffer can be made for it.
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 3, MFVideoFormat_MJPG.Data1, FALSE, buffer.ReleaseAndGetAddressOf()),
              MF_E_INVALIDMEDIATYPE);
}

TEST(Mf2DBuffer, TextureLayoutPutsChromaAfterAllRows)
{
    ComPtr<IMFMediaBuffer> buffer;
    // Pitch 2048 and 1088 allocated luma rows stand around a 1920 × 1080 frame, so the chroma
    // plane begins after all 1088 rows, not after the 1080 visible ones.
    ASSERT_EQ(platform::CreateMf2DBufferWithLayout(1920, 1080, MFVideoFormat_NV12.Data1, 2048, 1088,
                                                   buffer.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IMF2DBuffer2> b2;
    buffer.As(&b2);
    BYTE *scan0, *start;
    LONG pitch;
    DWORD length;
    ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &scan0, &pitch, &start, &length), S_OK);
    EXPECT_EQ(pitch, 2048);
    // 1088 luma rows plus 1080 / 2 = 540 chroma rows, each 2048 bytes wide.
    EXPECT_EQ(length, 2048u * 1088 + 2048u * 540);
    start[2048 * 1088] = 0x99; // first chroma byte
    b2->Unlock2D();
    std::vector<BYTE> packed(1920 * 1080 * 3 / 2);
    ASSERT_EQ(b2->ContiguousCopyTo(packed.data(), DWORD(packed.size())), S_OK);
    // The packed copy drops the extra rows, so the first chroma byte lands right after 1920 × 1080
    // luma bytes.
    EXPECT_EQ(packed[1920 * 1080], 0x99);
}

TEST(MfMemoryBuffer, LengthsAlignmentAndUnlock)
{
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(MFCreateAlignedMemoryBuffer(100, MF_64_BYTE_ALIGNMENT, b.ReleaseAndGetAddressOf()), S_OK);
    BYTE *p = nullptr;
    // cur is preset to 1 so the reported 0 is seen to be written; a new buffer holds no data yet.
    DWORD max = 0, cur = 1;
    b->Lock(&p, &max, &cur);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(max, 100u);
    EXPECT_EQ(cur, 0u);
    b->Unlock();
    EXPECT_EQ(b->Unlock(), MF_E_INVALIDREQUEST);
    // The current length may not exceed the 100-byte maximum.
    EXPECT_EQ(b->SetCurrentLength(101), E_INVALIDARG);
    EXPECT_EQ(b->SetCurrentLength(100), S_OK);
    // Alignment values take the form 2^n − 1, as MF_64_BYTE_ALIGNMENT does, and 5 + 1 is not a
    // power of two.
    EXPECT_EQ(MFCreateAlignedMemoryBuffer(10, 5, b.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST(MfSample, TimesBuffersAndCopies)
{
    ComPtr<IMFSample> s;
    ASSERT_EQ(MFCreateSample(s.ReleaseAndGetAddressOf()), S_OK);
    LONGLONG t = 0;
    EXPECT_EQ(s->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(s->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
    s->SetSampleTime(333);
    EXPECT_EQ(s->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, 333);
    ComPtr<IMFMediaBuffer> contiguous;
    // A sample with no buffers has nothing to merge.
    EXPECT_EQ(s->ConvertToContiguousBuffer(contiguous.ReleaseAndGetAddressOf()), E_UNEXPECTED);
    // Two buffers of capacity 4, each holding 3 bytes of 1 or 2, so the sample's data is 6 bytes.
    for (BYTE v : {BYTE(1), BYTE(2)}) {
        ComPtr<IMFMediaBuffer> b;
        MFCreateMemoryBuffer(4, b.ReleaseAndGetAddressOf());
        BYTE *p;
        b->Lock(&p, nullptr, nullptr);
        std::fill(p, p + 3, v);
        b->Unlock();
        b->SetCurrentLength(3);
        s->AddBuffer(b.Get());
    }
    DWORD total = 0;
    s->GetTotalLength(&total);
    EXPECT_EQ(total, 6u);
    ComPtr<IMFMediaBuffer> small;
    MFCreateMemoryBuffer(5, small.ReleaseAndGetAddressOf());
    EXPECT_EQ(s->CopyToBuffer(small.Get()), MF_E_BUFFERTOOSMALL);
    // Merging leaves one buffer in the sample; bytes 2 and 3 are the end of the first buffer and
    // the start of the second.
    ASSERT_EQ(s->ConvertToContiguousBuffer(contiguous.ReleaseAndGetAddressOf()), S_OK);
    DWORD count = 0;
    s->GetBufferCount(&count);
    EXPECT_EQ(count, 1u);
    BYTE *p;
    DWORD cur;
    contiguous->Lock(&p, nullptr, &cur);
    EXPECT_EQ(cur, 6u);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 2);
    contiguous->Unlock();
    // Only index 0 remains after the merge.
    EXPECT_EQ(s->RemoveBufferByIndex(1), E_INVALIDARG);
    ComPtr<IMFMediaBuffer> none;
    EXPECT_EQ(s->GetBufferByIndex(3, none.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

// A buffer whose length grows between the sample's measuring and its copying, as another
// thread's SetCurrentLength can make it.
struct GrowingBuffer : CStackObject<IMFMediaBuffer> {
    BYTE bytes[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // The current length reported to the sample; Lock claims all 8 bytes, so a merge that trusted
    // Lock's length would copy more than it measured.
    DWORD reported = 2;
    STDMETHODIMP Lock(BYTE **p, DWORD *max, DWORD *cur) override
    {
        *p = bytes;
        if (max) *max = sizeof(bytes);
        if (cur) *cur = sizeof(bytes);
        return S_OK;
    }
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD *cb) override
    {
        *cb = reported;
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxLength(DWORD *cb) override
    {
        *cb = sizeof(bytes);
        return S_OK;
    }
};

// Merging copies no more than the merged buffer was made for.
TEST(MfSample, ContiguousMergeStaysInsideItsBuffer)
{
    // Declared outside the inner block so they outlive the sample and the merged buffer.
    GrowingBuffer first, second;
    {
        ComPtr<IMFSample> s;
        ASSERT_EQ(MFCreateSample(s.ReleaseAndGetAddressOf()), S_OK);
        s->AddBuffer(&first);
        s->AddBuffer(&second);
        ComPtr<IMFMediaBuffer> merged;
        ASSERT_EQ(s->ConvertToContiguousBuffer(merged.ReleaseAndGetAddressOf()), S_OK);
        DWORD length = 0;
        merged->GetCurrentLength(&length);
        // Two buffers at the reported 2 bytes each give 4, not the 16 that Lock would claim.
        EXPECT_EQ(length, 4u);
    }
    // A count of 1 once the sample is gone shows it kept no reference to either buffer.
    EXPECT_EQ(first.m_ref.load(), 1u);
    EXPECT_EQ(second.m_ref.load(), 1u);
}

// The minimum a video type needs for the allocator here: major type, subtype and frame size.
ComPtr<IMFMediaType> Nv12Type(UINT32 w, UINT32 h)
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, w, h);
    return t;
}

TEST(MfSampleAllocator, PoolRecyclesAndRunsDry)
{
    ComPtr<IMFVideoSampleAllocatorEx> alloc;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(alloc.ReleaseAndGetAddressOf())), S_OK);
    ComPtr<IMFSample> s;
    EXPECT_EQ(alloc->AllocateSample(s.ReleaseAndGetAddressOf()), MF_E_NOT_INITIALIZED);
    // An initial count of 3 above the maximum of 2 is refused.
    EXPECT_EQ(alloc->InitializeSampleAllocatorEx(3, 2, nullptr, Nv12Type(64, 48).Get()), E_INVALIDARG);
    ASSERT_EQ(alloc->InitializeSampleAllocatorEx(1, 2, nullptr, Nv12Type(64, 48).Get()), S_OK);
    ComPtr<IMFVideoSampleAllocatorCallback> cb;
    ASSERT_EQ(alloc.As(&cb), S_OK);
    LONG free = 0;
    cb->GetFreeSampleCount(&free);
    EXPECT_EQ(free, 1);

    ComPtr<IMFSample> a, b, c;
    ASSERT_EQ(alloc->AllocateSample(a.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(alloc->AllocateSample(b.ReleaseAndGetAddressOf()), S_OK); // grows to the maximum
    EXPECT_EQ(alloc->AllocateSample(c.ReleaseAndGetAddressOf()), MF_E_SAMPLEALLOCATOR_EMPTY);
    ComPtr<IMFMediaBuffer> buf;
    a->GetBufferByIndex(0, buf.ReleaseAndGetAddressOf());
    DWORD max = 0;
    buf->GetMaxLength(&max);
    // 64 × 48 NV12 = 3072 luma + 1536 chroma = 4608 bytes.
    EXPECT_EQ(max, 64u * 48 * 3 / 2);
    // An attribute and a time are set so the recycled sample can be seen to come back cleared.
    a->SetUINT32(MF_MT_SAMPLE_SIZE, 5);
    a->SetSampleTime(10);
    // Kept without a reference only to compare pointers after the sample has been recycled.
    IMFSample *raw = a.Get();
    // The buffer also refers back into the sample, so both are released before the sample counts
    // as returned.
    buf.Reset();
    a.Reset();
    cb->GetFreeSampleCount(&free);
    EXPECT_EQ(free, 1);
    ASSERT_EQ(alloc->AllocateSample(c.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(c.Get(), raw); // the same sample, reset
    UINT32 n = 0;
    c->GetCount(&n);
    EXPECT_EQ(n, 0u);
    LONGLONG t;
    EXPECT_EQ(c->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    // Samples still out when the allocator goes are freed on their last release.
    alloc.Reset();
    // The callback interface and the samples still out are released after the allocator itself.
    cb.Reset();
    b.Reset();
    c.Reset();
}

// Whether every page of [data, data + length) is in memory.
bool Resident(const BYTE *data, size_t length)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const size_t pages = (reinterpret_cast<uintptr_t>(data) + length - first + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void *>(first), pages * page, in.data()) != 0) return false;
    return std::all_of(in.begin(), in.end(), [](unsigned char v) { return (v & 1) != 0; });
}

// The pool's memory is settled when it is initialised: its initial samples are resident at once
// (none first becomes so on a late frame), and samples made beyond them while more are out are
// freed when they come back, not kept.
TEST(MfSampleAllocator, MemoryIsSettledAtInitialisation)
{
    ComPtr<IMFVideoSampleAllocatorEx> alloc;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(alloc.ReleaseAndGetAddressOf())), S_OK);
    ASSERT_EQ(alloc->InitializeSampleAllocatorEx(2, 4, nullptr, Nv12Type(1280, 720).Get()), S_OK);
    ComPtr<IMFVideoSampleAllocatorCallback> cb;
    ASSERT_EQ(alloc.As(&cb), S_OK);

    std::vector<ComPtr<IMFSample>> out(4);
    // All four up to the maximum succeed; the first two handed out are taken to be the initial
    // samples.
    for (auto &sample : out)
        ASSERT_EQ(alloc->AllocateSample(sample.ReleaseAndGetAddressOf()), S_OK);
    for (size_t i = 0; i < 2; ++i) {
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(out[i]->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
        ComPtr<IMF2DBuffer2> twoD;
        ASSERT_EQ(buffer.As(&twoD), S_OK);
        BYTE *scanline0 = nullptr, *start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        ASSERT_EQ(twoD->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &length), S_OK);
        EXPECT_TRUE(Resident(start, length)) << "initial sample " << i;
        twoD->Unlock2D();
    }
    ComPtr<IMFSample> none;
    // The pool is at its maximum of 4.
    EXPECT_EQ(alloc->AllocateSample(none.GetAddressOf()), MF_E_SAMPLEALLOCATOR_EMPTY);

    // Releasing all four returns them to the pool.
    out.clear();
    LONG free = 0;
    cb->GetFreeSampleCount(&free);
    EXPECT_EQ(free, 2) << "the two made beyond the initial count are not kept";
    // They can be made again while more are out.
    for (int round = 0; round < 2; ++round) {
        out.resize(4);
        for (auto &sample : out)
            ASSERT_EQ(alloc->AllocateSample(sample.ReleaseAndGetAddressOf()), S_OK);
        out.clear();
        cb->GetFreeSampleCount(&free);
        EXPECT_EQ(free, 2);
    }
}

struct CountingNotify : CStackObject<IMFVideoSampleAllocatorNotify> {
    // Atomic because a sample may be released, and the callback run, on another thread.
    std::atomic<int> releases{0};
    STDMETHODIMP NotifyRelease() override
    {
        ++releases;
        return S_OK;
    }
};

// A callback set before the allocator is initialised, or kept across a new initialisation, hears
// of every sample that comes back; the allocator lets go of it when it goes.
TEST(MfSampleAllocator, CallbackOutlivesInitialisation)
{
    CountingNotify notify;
    {
        ComPtr<IMFVideoSampleAllocatorEx> alloc;
        ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(alloc.ReleaseAndGetAddressOf())), S_OK);
        ComPtr<IMFVideoSampleAllocatorCallback> cb;
        ASSERT_EQ(alloc.As(&cb), S_OK);
        // Set before any initialisation, and kept through the two that follow.
        ASSERT_EQ(cb->SetCallback(&notify), S_OK);
        for (int round = 1; round <= 2; ++round) {
            ASSERT_EQ(alloc->InitializeSampleAllocatorEx(1, 1, nullptr, Nv12Type(64, 48).Get()), S_OK);
            ComPtr<IMFSample> s;
            ASSERT_EQ(alloc->AllocateSample(s.ReleaseAndGetAddressOf()), S_OK);
            s.Reset();
            // The count equals the round, one release heard per round, so the second
            // initialisation did not drop the callback.
            EXPECT_EQ(notify.releases.load(), round);
        }
    }
    // Back to 1 once the allocator is gone, showing it released its reference to the callback.
    EXPECT_EQ(notify.m_ref.load(), 1u);
}

} // namespace
