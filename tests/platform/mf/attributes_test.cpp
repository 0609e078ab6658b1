/*
 * Exercises the attribute store and the media-type helpers built on it: typed reads against each
 * stored type, buffer sizes and null arguments, insertion order, copying and the Compare match
 * modes, cross-thread locking, packed size and ratio values, IsEqual flags, compression checks and
 * image size and stride. MakeStore fills one store with a value of each of the seven types, keyed
 * so that key i holds the type that reader i reads, and the typed-read test walks that grid. The
 * IsEqual test builds two identical NV12 types per case, changes one and expects the same answer
 * in both directions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <mfapi.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace
{

// Keys differ only in their last byte; MakeStore never stores kMissing, so it serves as the absent
// key.
DEFINE_GUID(kU32, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1);
DEFINE_GUID(kU64, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2);
DEFINE_GUID(kDbl, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3);
DEFINE_GUID(kGuid, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4);
DEFINE_GUID(kStr, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5);
DEFINE_GUID(kBlob, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 6);
DEFINE_GUID(kUnk, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7);
DEFINE_GUID(kMissing, 0x11111111, 0, 0, 1, 0, 0, 0, 0, 0, 0, 8);

// EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void;
// inner is an empty store used only as the IUnknown value.
ComPtr<IMFAttributes> MakeStore()
{
    ComPtr<IMFAttributes> a;
    EXPECT_EQ(MFCreateAttributes(a.ReleaseAndGetAddressOf(), 0), S_OK);
    ComPtr<IMFAttributes> inner;
    MFCreateAttributes(inner.ReleaseAndGetAddressOf(), 0);
    a->SetUINT32(kU32, 7);
    a->SetUINT64(kU64, 0x123456789ABCull);
    a->SetDouble(kDbl, 2.5);
    a->SetGUID(kGuid, MFVideoFormat_NV12);
    a->SetString(kStr, L"hello");
    const UINT8 blob[3] = {1, 2, 3};
    a->SetBlob(kBlob, blob, 3);
    a->SetUnknown(kUnk, inner.Get());
    return a;
}

// Each typed read against each stored type: the right type reads, any other answers
// MF_E_INVALIDTYPE, a missing key MF_E_ATTRIBUTENOTFOUND.
TEST(MfAttributes, TypedReadsByStoredType)
{
    auto a = MakeStore();
    const GUID keys[] = {kU32, kU64, kDbl, kGuid, kStr, kBlob, kUnk};
    using Reader = HRESULT (*)(IMFAttributes *, REFGUID);
    // Captureless lambdas convert to the plain function pointer Reader; their order matches keys,
    // so reader r and key r share a type.
    const Reader readers[] = {
        [](IMFAttributes *s, REFGUID k) {
            UINT32 v;
            return s->GetUINT32(k, &v);
        },
        [](IMFAttributes *s, REFGUID k) {
            UINT64 v;
            return s->GetUINT64(k, &v);
        },
        [](IMFAttributes *s, REFGUID k) {
            double v;
            return s->GetDouble(k, &v);
        },
        [](IMFAttributes *s, REFGUID k) {
            GUID v;
            return s->GetGUID(k, &v);
        },
        [](IMFAttributes *s, REFGUID k) {
            // 16 elements fit "hello" plus its terminator and the 3-byte blob, so any failure here
            // comes from the type and not the size.
            WCHAR b[16];
            return s->GetString(k, b, 16, nullptr);
        },
        [](IMFAttributes *s, REFGUID k) {
            UINT8 b[16];
            return s->GetBlob(k, b, 16, nullptr);
        },
        [](IMFAttributes *s, REFGUID k) {
            ComPtr<IUnknown> u;
            return s->GetUnknown(k, IID_PPV_ARGS(u.ReleaseAndGetAddressOf()));
        },
    };
    // 7 × 7 = 49 typed reads, plus one missing-key read per reader.
    for (size_t r = 0; r < 7; ++r) {
        for (size_t k = 0; k < 7; ++k) {
            HRESULT hr = readers[r](a.Get(), keys[k]);
            EXPECT_EQ(hr, r == k ? S_OK : MF_E_INVALIDTYPE) << "reader " << r << " key " << k;
        }
        EXPECT_EQ(readers[r](a.Get(), kMissing), MF_E_ATTRIBUTENOTFOUND) << "reader " << r;
    }
}

TEST(MfAttributes, ValuesShortBuffersAndNulls)
{
    auto a = MakeStore();
    UINT32 u = 0;
    UINT64 q = 0;
    EXPECT_EQ(a->GetUINT32(kU32, &u), S_OK);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(a->GetUINT64(kU64, &q), S_OK);
    EXPECT_EQ(q, 0x123456789ABCull);
    // The length excludes the terminator, so 5 characters need a 6-element buffer: 5 fails and 6
    // succeeds.
    UINT32 len = 0;
    EXPECT_EQ(a->GetStringLength(kStr, &len), S_OK);
    EXPECT_EQ(len, 5u);
    WCHAR small[5];
    EXPECT_EQ(a->GetString(kStr, small, 5, &len), E_NOT_SUFFICIENT_BUFFER);
    WCHAR big[6];
    EXPECT_EQ(a->GetString(kStr, big, 6, &len), S_OK);
    EXPECT_STREQ(big, L"hello");
    UINT8 b2[2];
    // The stored blob is 3 bytes, one more than this buffer holds.
    EXPECT_EQ(a->GetBlob(kBlob, b2, 2, nullptr), E_NOT_SUFFICIENT_BUFFER);
    UINT8 *alloc = nullptr;
    // GetAllocatedBlob allocates the copy itself; the caller frees it with CoTaskMemFree.
    EXPECT_EQ(a->GetAllocatedBlob(kBlob, &alloc, &len), S_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(alloc[2], 3);
    CoTaskMemFree(alloc);
    EXPECT_EQ(a->GetUINT32(kU32, nullptr), E_POINTER);
    EXPECT_EQ(a->GetItem(kU32, nullptr), S_OK); // presence test
    EXPECT_EQ(a->GetItem(kMissing, nullptr), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(a->SetString(kStr, nullptr), E_POINTER);
    PROPVARIANT bad;
    PropVariantInit(&bad);
    // UINT32 values are stored as VT_UI4; VT_I4 is not a type the store accepts, so SetItem must
    // refuse it without touching the old value.
    bad.vt = VT_I4;
    EXPECT_EQ(a->SetItem(kU32, bad), MF_E_INVALIDTYPE);
    EXPECT_EQ(a->GetUINT32(kU32, &u), S_OK); // the refused value changed nothing
    EXPECT_EQ(u, 7u);
}

TEST(MfAttributes, OrderIsInsertionAndReplaceKeepsPosition)
{
    ComPtr<IMFAttributes> a;
    MFCreateAttributes(a.ReleaseAndGetAddressOf(), 0);
    a->SetUINT32(kU32, 1);
    a->SetUINT32(kU64, 2);
    a->SetUINT32(kDbl, 3);
    a->SetUINT64(kU32, 9); // replaced with another type, same place
    GUID key;
    PROPVARIANT v;
    PropVariantInit(&v);
    ASSERT_EQ(a->GetItemByIndex(0, &key, &v), S_OK);
    EXPECT_EQ(key, kU32);
    // VT_UI8 shows that the replacement changed the type while keeping index 0.
    EXPECT_EQ(v.vt, VT_UI8);
    PropVariantClear(&v);
    // Deleting the middle item shifts the rest down: the store becomes kU32, kDbl, so index 1 is
    // kDbl and index 2 is past the end.
    a->DeleteItem(kU64);
    ASSERT_EQ(a->GetItemByIndex(1, &key, nullptr), S_OK);
    EXPECT_EQ(key, kDbl);
    EXPECT_EQ(a->GetItemByIndex(2, &key, nullptr), E_INVALIDARG);
}

TEST(MfAttributes, CopyAllItemsReplacesAndCompare)
{
    auto a = MakeStore();
    ComPtr<IMFAttributes> b;
    MFCreateAttributes(b.ReleaseAndGetAddressOf(), 0);
    // CopyAllItems replaces the destination's contents, so this prior item is gone afterwards and
    // the count is 7, not 8.
    b->SetUINT32(kMissing, 1);
    ASSERT_EQ(a->CopyAllItems(b.Get()), S_OK);
    UINT32 n = 0;
    b->GetCount(&n);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(b->GetItem(kMissing, nullptr), MF_E_ATTRIBUTENOTFOUND);
    BOOL same = FALSE;
    EXPECT_EQ(a->Compare(b.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    // Now b holds a's 7 items plus kMissing: ALL and THEIR fail on the extra item, OUR passes
    // since each of a's items matches in b, and SMALLER passes since it compares over a, the store
    // with fewer items.
    b->SetUINT32(kMissing, 1);
    a->Compare(b.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same);
    EXPECT_FALSE(same);
    a->Compare(b.Get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, &same);
    EXPECT_TRUE(same);
    a->Compare(b.Get(), MF_ATTRIBUTES_MATCH_THEIR_ITEMS, &same);
    EXPECT_FALSE(same);
    a->Compare(b.Get(), MF_ATTRIBUTES_MATCH_SMALLER, &same);
    EXPECT_TRUE(same);
    // The key both stores share now differs, so the intersection no longer matches.
    b->SetUINT32(kU32, 8);
    a->Compare(b.Get(), MF_ATTRIBUTES_MATCH_INTERSECTION, &same);
    EXPECT_FALSE(same);
}

TEST(MfAttributes, LockStoreHoldsOtherThreadsOff)
{
    ComPtr<IMFAttributes> a;
    MFCreateAttributes(a.ReleaseAndGetAddressOf(), 0);
    // The lock is held by this thread, which may still write; another thread's write must wait
    // until UnlockStore.
    ASSERT_EQ(a->LockStore(), S_OK);
    std::atomic<bool> wrote{false};
    std::thread t([&] {
        a->SetUINT32(kU32, 1);
        wrote = true;
    });
    a->SetUINT32(kU64, 2); // the owner still writes
    // The 20 ms wait gives the other thread time to try; a false flag shows only that it had not
    // written within that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(wrote);
    a->UnlockStore();
    // Joined only after UnlockStore, since the thread cannot finish while the store is locked.
    t.join();
    EXPECT_TRUE(wrote);
}

TEST(MfAttributes, SizeAndRatioHelpersKeepFull32BitValues)
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    // 0x80000001 has the top bit set, so any signed handling of either half would show in the read
    // back.
    ASSERT_EQ(MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, 0xFFFFFFFF, 0x80000001), S_OK);
    UINT32 w = 0, h = 0;
    ASSERT_EQ(MFGetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
    EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_EQ(h, 0x80000001u);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    UINT64 packed = 0;
    t->GetUINT64(MF_MT_FRAME_SIZE, &packed);
    // Width goes in the high 32 bits and height in the low: 1280 × 2^32 = 5,497,558,138,880, plus
    // 720 = 5,497,558,139,600.
    EXPECT_EQ(packed, 5497558139600ull);
    // No frame rate was ever set on this type.
    EXPECT_EQ(MFGetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, &w, &h), MF_E_ATTRIBUTENOTFOUND);
    // With MF_MT_SAMPLE_SIZE absent the helper returns the given default, 42.
    EXPECT_EQ(MFGetAttributeUINT32(t.Get(), MF_MT_SAMPLE_SIZE, 42), 42u);
}

// One IsEqual case: a name for messages, a change applied to the second type only, and the HRESULT
// and flags expected in either direction.
struct IsEqualCase {
    const char *name;
    void (*change)(IMFMediaType *);
    HRESULT hr;
    DWORD flags;
};

void BaseNv12(IMFMediaType *t)
{
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1280, 720);
    MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 30, 1);
}

TEST(MfMediaType, IsEqualFlagsPerDifferingField)
{
    // All four equality bits set: MAJOR_TYPES, FORMAT_TYPES, FORMAT_DATA and FORMAT_USER_DATA.
    const DWORD all = 0xF;
    // A changed subtype also clears FORMAT_DATA, while a subtype present on only one side clears
    // only FORMAT_TYPES; an attribute present on one side only, or a frame-rate range, leaves the
    // types equal; with no major type the call fails and reports no flags.
    const IsEqualCase cases[] = {
        {"same", [](IMFMediaType *) {}, S_OK, all},
        {"user data only",
         [](IMFMediaType *t) {
             const UINT8 d[1] = {1};
             t->SetBlob(MF_MT_USER_DATA, d, 1);
         },
         S_FALSE, all & ~DWORD(MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA)},
        {"frame size", [](IMFMediaType *t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 640, 480); }, S_FALSE,
         all & ~DWORD(MF_MEDIATYPE_EQUAL_FORMAT_DATA)},
        {"subtype", [](IMFMediaType *t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2); }, S_FALSE,
         MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA},
        {"major", [](IMFMediaType *t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }, S_FALSE,
         all & ~DWORD(MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA)},
        {"extra attribute on one side", [](IMFMediaType *t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 2); }, S_OK, all},
        {"frame-rate range ignored", [](IMFMediaType *t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE_RANGE_MAX, 60, 1); },
         S_OK, all},
        {"subtype missing on one side", [](IMFMediaType *t) { t->DeleteItem(MF_MT_SUBTYPE); }, S_FALSE,
         all & ~DWORD(MF_MEDIATYPE_EQUAL_FORMAT_TYPES)},
        {"no major type", [](IMFMediaType *t) { t->DeleteItem(MF_MT_MAJOR_TYPE); }, E_INVALIDARG, 0},
    };
    for (const auto &c : cases) {
        ComPtr<IMFMediaType> a, b;
        MFCreateMediaType(a.ReleaseAndGetAddressOf());
        MFCreateMediaType(b.ReleaseAndGetAddressOf());
        BaseNv12(a.Get());
        BaseNv12(b.Get());
        c.change(b.Get());
        // Preset to 0xFFFF so that flags left unwritten, including on the failing case, are
        // caught.
        DWORD flags = 0xFFFF;
        EXPECT_EQ(a->IsEqual(b.Get(), &flags), c.hr) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
        flags = 0xFFFF;
        EXPECT_EQ(b->IsEqual(a.Get(), &flags), c.hr) << c.name << " (reversed)";
        EXPECT_EQ(flags, c.flags) << c.name << " (reversed)";
    }
    ComPtr<IMFMediaType> a;
    MFCreateMediaType(a.ReleaseAndGetAddressOf());
    DWORD flags;
    // A null type to compare against is refused before any flags are judged.
    EXPECT_EQ(a->IsEqual(nullptr, &flags), E_POINTER);
}

TEST(MfMediaType, MajorTypeAndCompression)
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    GUID major;
    EXPECT_EQ(t->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    BaseNv12(t.Get());
    EXPECT_EQ(t->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
    BOOL compressed = FALSE;
    t->IsCompressedFormat(&compressed);
    EXPECT_TRUE(compressed); // no independence flag
    t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    t->IsCompressedFormat(&compressed);
    EXPECT_FALSE(compressed);
    // An explicit compressed flag overrides the independence flag set just before.
    t->SetUINT32(MF_MT_COMPRESSED, 1);
    t->IsCompressedFormat(&compressed);
    EXPECT_TRUE(compressed);
}

TEST(MfMediaType, ImageSizeAndStride)
{
    struct {
        GUID subtype;
        UINT32 w, h;
        HRESULT hr;
        UINT32 size;
    } cases[] = {
        {MFVideoFormat_YUY2, 1280, 720, S_OK, 1280 * 720 * 2},
        {MFVideoFormat_NV12, 1920, 1080, S_OK, 1920 * 1080 * 3 / 2},
        {MFVideoFormat_I420, 640, 480, S_OK, 640 * 480 * 3 / 2},
        {MFVideoFormat_RGB24, 101, 2, S_OK, 304 * 2}, // rows DWORD-aligned
        {MFVideoFormat_RGB32, 3, 3, S_OK, 36},
        {MFVideoFormat_L8, 7, 3, S_OK, 21},
        {MFVideoFormat_MJPG, 640, 480, S_OK, 0},
        {MFVideoFormat_NV12, 0xFFFFFFF0, 0xFFFF, HRESULT_FROM_WIN32(534), 0},
    };
    for (const auto &c : cases) {
        // Preset to 1 so that a size left unwritten is caught even where 0 is expected.
        UINT32 size = 1;
        EXPECT_EQ(MFCalculateImageSize(c.subtype, c.w, c.h, &size), c.hr);
        EXPECT_EQ(size, c.size);
    }
    LONG stride = 0;
    // Stride follows bytes per pixel of the first plane: RGB24 101 × 3 = 303 padded to 304, NV12
    // luma 1 × 1280, YUY2 2 × 1280 = 2560; MJPG has no stride.
    EXPECT_EQ(MFGetStrideForBitmapInfoHeader(MFVideoFormat_RGB24.Data1, 101, &stride), S_OK);
    EXPECT_EQ(stride, 304);
    EXPECT_EQ(MFGetStrideForBitmapInfoHeader(MFVideoFormat_NV12.Data1, 1280, &stride), S_OK);
    EXPECT_EQ(stride, 1280);
    EXPECT_EQ(MFGetStrideForBitmapInfoHeader(MFVideoFormat_YUY2.Data1, 1280, &stride), S_OK);
    EXPECT_EQ(stride, 2560);
    EXPECT_EQ(MFGetStrideForBitmapInfoHeader(MFVideoFormat_MJPG.Data1, 1280, &stride), E_INVALIDARG);
}

} // namespace
