/*
 * Checks property-variant copying and clearing, the DXGI device manager's handle life cycle, and
 * that null pointers are refused with E_POINTER. The manager test installs a plain attributes
 * object as the device and checks that GetVideoService hands back that same pointer. In the
 * null-pointer table each call is made once while the array is built, and the results are compared
 * afterwards.
 */
#include <gtest/gtest.h>

#include <mfapi.h>
#include <mfidl.h>
#include <propvarutil.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace
{

TEST(MfPropVariant, CopyIsDeepAndClearEmpties)
{
    PROPVARIANT a, b;
    ASSERT_EQ(InitPropVariantFromString(L"abc", &a), S_OK);
    ASSERT_EQ(PropVariantCopy(&b, &a), S_OK);
    // Different pointers show that the copy owns its own string, so clearing a below leaves b's
    // text readable.
    EXPECT_NE(a.pwszVal, b.pwszVal);
    EXPECT_STREQ(b.pwszVal, L"abc");
    PropVariantClear(&a);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_STREQ(b.pwszVal, L"abc");
    PropVariantClear(&b);

    ComPtr<IMFAttributes> unk;
    MFCreateAttributes(unk.GetAddressOf(), 0);
    PropVariantInit(&a);
    // a is filled by hand without AddRef, so it holds no reference of its own and is never
    // cleared.
    a.vt = VT_UNKNOWN;
    a.punkVal = unk.Get();
    ASSERT_EQ(PropVariantCopy(&b, &a), S_OK); // takes its own reference
    unk->AddRef();
    // An AddRef then Release pair reads the count without changing it: unk's reference plus the
    // copy's makes 2.
    EXPECT_EQ(unk->Release(), 2u);
    PropVariantClear(&b);
    unk->AddRef();
    // After b is cleared, only unk's own reference is left.
    EXPECT_EQ(unk->Release(), 1u);
}

TEST(MfDxgiManager, HandsOutTheDeviceItWasGiven)
{
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager.GetAddressOf()), S_OK);
    HANDLE h = nullptr;
    // A handle cannot be opened before any device has been set.
    EXPECT_EQ(manager->OpenDeviceHandle(&h), MF_E_DXGI_DEVICE_NOT_INITIALIZED);
    ComPtr<IMFAttributes> device; // any object stands for the device
    MFCreateAttributes(device.GetAddressOf(), 0);
    // ResetDevice accepts only the token that MFCreateDXGIDeviceManager returned; if that token
    // were 5, then 6 is refused.
    EXPECT_EQ(manager->ResetDevice(device.Get(), token + 1), E_INVALIDARG);
    ASSERT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
    ASSERT_EQ(manager->OpenDeviceHandle(&h), S_OK);
    ComPtr<IMFAttributes> service;
    EXPECT_EQ(manager->GetVideoService(h, IID_PPV_ARGS(service.GetAddressOf())), S_OK);
    EXPECT_EQ(service.Get(), device.Get());
    EXPECT_EQ(manager->TestDevice(h), S_OK);
    EXPECT_EQ(manager->CloseDeviceHandle(h), S_OK);
    // Closing the same handle twice is refused, because the first close already invalidated it.
    EXPECT_EQ(manager->CloseDeviceHandle(h), E_HANDLE);
}

} // namespace

namespace
{

// Null out-pointers and inputs answer E_POINTER across the layer.
TEST(MfNullPointers, Table)
{
    // Real objects are created so that the member calls in the table reach their own null checks.
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(16, buffer.GetAddressOf());
    ComPtr<IMFMediaEventQueue> queue;
    MFCreateEventQueue(queue.GetAddressOf());
    // Every call runs once while the array is initialised, in listed order; the loop below only
    // compares the stored results.
    const struct {
        const char *name;
        HRESULT hr;
    } cases[] = {
        {"MFCreateAttributes", MFCreateAttributes(nullptr, 0)},
        {"MFCreateMediaType", MFCreateMediaType(nullptr)},
        {"MFCreateSample", MFCreateSample(nullptr)},
        {"MFCreateMemoryBuffer", MFCreateMemoryBuffer(4, nullptr)},
        {"MFCreate2DMediaBuffer", MFCreate2DMediaBuffer(4, 4, MFVideoFormat_NV12.Data1, FALSE, nullptr)},
        {"MFCreateEventQueue", MFCreateEventQueue(nullptr)},
        {"MFCreateMediaEvent", MFCreateMediaEvent(MEError, GUID_NULL, S_OK, nullptr, nullptr)},
        {"MFCreateVideoSampleAllocatorEx", MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, nullptr)},
        {"MFCalculateImageSize", MFCalculateImageSize(MFVideoFormat_NV12, 2, 2, nullptr)},
        {"GetMajorType", type->GetMajorType(nullptr)},
        {"IsCompressedFormat", type->IsCompressedFormat(nullptr)},
        {"CopyAllItems", type->CopyAllItems(nullptr)},
        {"Compare", type->Compare(nullptr, MF_ATTRIBUTES_MATCH_ALL_ITEMS, nullptr)},
        {"GetCount", type->GetCount(nullptr)},
        {"AddBuffer", sample->AddBuffer(nullptr)},
        {"GetTotalLength", sample->GetTotalLength(nullptr)},
        {"CopyToBuffer", sample->CopyToBuffer(nullptr)},
        {"Lock", buffer->Lock(nullptr, nullptr, nullptr)},
        {"GetMaxLength", buffer->GetMaxLength(nullptr)},
        {"QueueEvent", queue->QueueEvent(nullptr)},
        {"BeginGetEvent", queue->BeginGetEvent(nullptr, nullptr)},
        {"GetEvent", queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, nullptr)},
        {"MFPutWorkItemEx", MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.hr, E_POINTER) << c.name;
}

} // namespace
