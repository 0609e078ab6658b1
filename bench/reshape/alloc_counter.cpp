/*
 * Replaces the process's malloc family with wrappers that count each request of 64 KiB or more and
 * then pass it to the C library's internal __libc_ functions. LargeAllocations reads the running
 * count, and callers take the difference between two reads to see the frame-size blocks allocated
 * over a span of work.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace
{
constexpr size_t kLarge = 64 * 1024;
std::atomic<uint64_t> g_large{0};
inline void Note(size_t bytes)
{
    // Relaxed order is enough because the counter only keeps a total and orders no other memory.
    if (bytes >= kLarge) g_large.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

uint64_t LargeAllocations()
{
    return g_large.load();
}

extern "C" {
void *malloc(size_t bytes)
{
    Note(bytes);
    return __libc_malloc(bytes);
}
void *calloc(size_t count, size_t bytes)
{
    Note(count * bytes);
    return __libc_calloc(count, bytes);
}
void *realloc(void *p, size_t bytes)
{
    // Counts the requested size, so growing, shrinking or a null p all count when the new size is
    // 64 KiB or more.
    Note(bytes);
    return __libc_realloc(p, bytes);
}
void *aligned_alloc(size_t alignment, size_t bytes)
{
    Note(bytes);
    return __libc_memalign(alignment, bytes);
}
void *memalign(size_t alignment, size_t bytes)
{
    Note(bytes);
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void **out, size_t alignment, size_t bytes)
{
    Note(bytes);
    void *p = __libc_memalign(alignment, bytes);
    // Failure is reported in the return code and *out is left untouched, where the other wrappers
    // return null instead.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
