// Saved control values: the built-in value-name table and the REG_QWORD form
// (value in the low half, KS flags in the high half).
#pragma once

#include <windows.h>
#include <ks.h>
#include <ksproxy.h>

#include <vector>

constexpr int kSavedValueRows = 100;
constexpr int kSavedValueNameChars = 50;
extern const WCHAR g_SavedValueNames[kSavedValueRows][kSavedValueNameChars];

// Row of a control in the table, or -1 when it has none (outside the table or empty row).
int SavedValueRow(REFGUID set, ULONG id);
// Value name of a control, or nullptr.
LPCWSTR SavedValueName(REFGUID set, ULONG id);

inline ULONGLONG EncodeSavedValue(LONG value, ULONG flags)
{
    return (static_cast<ULONGLONG>(flags) << 32) | static_cast<ULONG>(value);
}
inline void DecodeSavedValue(ULONGLONG stored, LONG *value, ULONG *flags)
{
    if (value) *value = static_cast<LONG>(static_cast<ULONG>(stored & 0xFFFFFFFFull));
    if (flags) *flags = static_cast<ULONG>(stored >> 32);
}

// Saves the value of a SET of a camera-control or proc-amp property; other sets write nothing.
// Power-line frequency is written only when `powerLineOffDistinct` is set; hue and saturation
// are left to their own rule.
void SaveControlValue(HKEY key, REFGUID set, ULONG id, LONGLONG value, ULONG flags, bool powerLineOffDistinct);
// Reads a saved control value; FALSE when there is none.
BOOL ReadSavedControlValue(HKEY key, REFGUID set, ULONG id, LONG *value, ULONG *flags);

struct SavedControlId {
    GUID set;
    ULONG id;
};
// Replays each listed control's saved value as a SET through `target`, without a range test.
// A refusal is logged and the walk goes on; returns the number of values applied.
int RestoreSavedControls(HKEY key, IKsControl *target, const std::vector<SavedControlId> &ids);
