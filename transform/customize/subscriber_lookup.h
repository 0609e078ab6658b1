// The customer-class lookup by USB VID/PID over a table given at run time.
//
// Stand-in until the customer-class table and its lookups (customer customisation) arrive;
// the table is data the caller installs (tests use their own), nothing is built in.
#pragma once

#include <cstddef>

#include <windows.h>

struct CustomerClassRow {
    WORD vid;
    WORD pid;
    ULONGLONG word; // bits 0..31 subclass flags, bits 32..39 customer class
};

// Installs the table (the caller keeps it alive); null or 0 rows: empty.
void SetCustomerClassTable(const CustomerClassRow *rows, size_t count);
// The customer word of the first matching row; 1 when none matches.
ULONGLONG GetSubscriberFlags(WORD vid, WORD pid);
// The customer class (bits 32..39) of the matching row; 0 when none matches.
BYTE GetMainSubscriber(WORD vid, WORD pid);
