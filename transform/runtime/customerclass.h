// The customer-class table: which laptop maker a camera module belongs to and which feature
// switches that maker ordered, keyed by the module's exact USB VID and PID.
#pragma once

#include <cstddef>
#include <span>

#include <windows.h>

// Customer word: bits 0..31 the subclass feature bits, bits 32..39 the customer class.
constexpr BYTE MAIN_SUBSCRIBER(ULONGLONG word)
{
    return BYTE(word >> 32);
}
constexpr DWORD SUBSCRIBER_SUBCLASS(ULONGLONG word)
{
    return DWORD(word);
}
constexpr ULONGLONG MakeSubscriberWord(BYTE customerClass, DWORD subclass)
{
    return (ULONGLONG(customerClass) << 32) | subclass;
}

// The word of a camera the table does not know: class 0, bit 0x1 only.
constexpr ULONGLONG DEFAULT_SUBSCRIBER_WORD = 1;

// Customer classes (MAIN_SUBSCRIBER). 5 is handled as 4; 9, 11, 12 and every value without a
// name are handled as GENERAL_SUBSCRIBER.
enum : BYTE {
    GENERAL_SUBSCRIBER = 0,
    QJ_MARQUEL_CLASS = 1,
    RW_MARQUEL_CLASS = 2,
    TAMSEL_JAPAN_CLASS = 3,
    TAMSEL_JAPAN_AIO_CLASS = 4,
    TAMSEL_JAPAN_AIO2_CLASS = 5,
    TAMSEL_SHANGHAI_CLASS = 6,
    FENMO_CLASS = 7,
    KRUV_CLASS = 8,
    PARVEL_CLASS = 10,
};

// Subclass bits (SUBSCRIBER_SUBCLASS). One bit can mean different things in different classes;
// SubclassBitName gives the reading of a class.
enum : DWORD {
    SUB_AddPhotoPin = 0x2,
    SUB_NoPhotoPin = 0x4,
    SUB_VGA = 0x8,               // classes 3 and 6
    SUB_AutoFlickerParvel = 0x8, // class 10
    SUB_HideIR = 0x10,
    SUB_TNR10 = 0x20,
    SUB_TNR18 = 0x300040, // any of the three bits
    SUB_TNR40 = 0x80,     // class 6 also 0x400000
    SUB_TNR40Shanghai = 0x400000,
    SUB_AutoFlicker = 0x100, // class 3 and general
    SUB_SkinBeautify = 0x400,
    SUB_NoRGB = 0x800,
    SUB_QlixAvc = 0x1000,
    SUB_SarnKo = 0x2000,
    SUB_Torva = 0x4000,
    SUB_TmResMap = 0x8000,
    SUB_LedMode = 0x10000,
    SUB_OvikProper = 0x20000,
    SUB_RGB = 0x40000,
    SUB_NoTNR = 0x80000,
    SUB_SoftwarePtz = 0x800000,        // software pan/tilt/zoom, no vendor colour enable
    SUB_PrivacyRangeCheck = 0x4000000, // privacy-range check, privacy-picture kind 1
};

struct CustomerClassRow {
    WORD vid;
    WORD pid;
    ULONGLONG word;
};

using CustomerClassTable = std::span<const CustomerClassRow>;

// The table built into the transform.
CustomerClassTable BuiltInCustomerClassTable();

// The word of the first row with this exact VID and PID; DEFAULT_SUBSCRIBER_WORD when none.
ULONGLONG GetSubscriberFlags(CustomerClassTable table, WORD vid, WORD pid);
// MAIN_SUBSCRIBER of that row; 0 when none.
BYTE GetMainSubscriber(CustomerClassTable table, WORD vid, WORD pid);

// The table the transform looks cameras up in: the built-in one unless another is installed
// (the caller keeps it alive). Null rows go back to the built-in table.
void SetCustomerClassTable(const CustomerClassRow *rows, size_t count);
CustomerClassTable ActiveCustomerClassTable();
ULONGLONG GetSubscriberFlags(WORD vid, WORD pid);
BYTE GetMainSubscriber(WORD vid, WORD pid);

// The class whose rules apply: 5 gives 4; 9, 11, 12 and unnamed values give GENERAL_SUBSCRIBER.
BYTE HandlingClass(BYTE customerClass);
// The class name the start-up logs ("GENERAL_SUBSCRIBER", "QJ_MARQUEL_CLASS", ...).
const char *CustomerClassName(BYTE customerClass);
// The SUB_* name of one subclass bit as the class reads it; null when the class gives that bit
// no name (bit 0x1, 0x200, 0x2000000, or a bit the class does not read).
const char *SubclassBitName(BYTE customerClass, DWORD bit);
