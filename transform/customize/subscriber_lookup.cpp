/*
 * Looks up a USB VID/PID in a table the caller installs, published through two atomics. The scan
 * is linear and returns the first matching row's customer word or its class byte.
 */
#include "customize/subscriber_lookup.h"

#include <atomic>

namespace
{

std::atomic<const CustomerClassRow *> g_rows{nullptr};
std::atomic<size_t> g_count{0};

const CustomerClassRow *Find(WORD vid, WORD pid)
{
    const CustomerClassRow *rows = g_rows.load();
    size_t count = rows ? g_count.load() : 0;
    for (size_t i = 0; i < count; ++i)
        if (rows[i].vid == vid && rows[i].pid == pid) return &rows[i];
    return nullptr;
}

} // namespace

void SetCustomerClassTable(const CustomerClassRow *rows, size_t count)
{
    // A Find that loads the null pointer treats the table as empty. The pointer is cleared before
    // the count changes and set again afterwards.
    g_rows = nullptr;
    g_count = rows ? count : 0;
    g_rows = rows;
}

ULONGLONG GetSubscriberFlags(WORD vid, WORD pid)
{
    const CustomerClassRow *row = Find(vid, pid);
    return row ? row->word : 1;
}

BYTE GetMainSubscriber(WORD vid, WORD pid)
{
    const CustomerClassRow *row = Find(vid, pid);
    return row ? BYTE(row->word >> 32) : 0;
}
