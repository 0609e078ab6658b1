// Per-frame costs of the Media Foundation stand-in: a pooled 1080p NV12 sample taken, locked
// and given back, and one attribute read.
#include <benchmark/benchmark.h>

#include <mfapi.h>
#include <mfidl.h>

namespace
{

// Measures one pool round trip per iteration: take a sample, lock its first buffer, read one byte,
// unlock it, then release the buffer and the sample. The allocator starts with 4 samples and
// allows at most 8, and releasing the sample hands it back to the pool.
void BM_PooledNv12SampleLockRelease(benchmark::State &state)
{
    IMFVideoSampleAllocatorEx *alloc = nullptr;
    MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, reinterpret_cast<void **>(&alloc));
    IMFMediaType *type = nullptr;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 1920, 1080);
    // After SkipWithError outside the loop, Google Benchmark does not enter the timed loop.
    if (FAILED(alloc->InitializeSampleAllocatorEx(4, 8, nullptr, type))) state.SkipWithError("init failed");
    for (auto _ : state) {
        IMFSample *sample = nullptr;
        alloc->AllocateSample(&sample);
        IMFMediaBuffer *buffer = nullptr;
        sample->GetBufferByIndex(0, &buffer);
        BYTE *p = nullptr;
        DWORD max = 0;
        buffer->Lock(&p, &max, nullptr);
        // Reading the first byte through DoNotOptimize keeps the lock and the access from being
        // optimized away.
        benchmark::DoNotOptimize(p[0]);
        buffer->Unlock();
        buffer->Release();
        sample->SetSampleTime(1);
        sample->Release();
    }
    type->Release();
    alloc->Release();
}
BENCHMARK(BM_PooledNv12SampleLockRelease);

// MFSetAttributeSize stores 1920 in the high 32 bits and 1080 in the low 32 bits, so the timed
// read returns the packed UINT64. The other attributes make the lookup search a type holding
// several entries.
void BM_AttributeReadUINT64(benchmark::State &state)
{
    IMFMediaType *type = nullptr;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    type->SetUINT32(MF_MT_INTERLACE_MODE, 2);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 30, 1);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 1920, 1080);
    for (auto _ : state) {
        UINT64 v = 0;
        type->GetUINT64(MF_MT_FRAME_SIZE, &v);
        benchmark::DoNotOptimize(v);
    }
    type->Release();
}
BENCHMARK(BM_AttributeReadUINT64);

} // namespace
