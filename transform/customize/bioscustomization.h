// The BIOS customization table: the laptop's BIOS vendor and version select a row whose flags
// switch per-model behaviour, plus the Tamsel BIOS-id checks on the first four characters of
// the version.
#pragma once

#include <cstddef>
#include <span>

#include <windows.h>

#include "customize/codelists.h"

// The BIOS strings the tables are matched against.
constexpr size_t BIOS_STRING_CHARS = 260;
struct BiosStrings {
    WCHAR vendor[BIOS_STRING_CHARS];
    WCHAR version[BIOS_STRING_CHARS];
};
// Reads "BIOSVendor" and "BIOSVersion" of HKLM\HARDWARE\DESCRIPTION\SYSTEM\BIOS; a value that
// cannot be read (missing, or too long for the buffer) leaves its string empty.
void ReadBiosStrings(BiosStrings *strings);

// The seventeen BIOS custom flags, in their logging order.
struct BiosCustomFlags {
    BYTE supportBIOSBlack;
    BYTE supportBIOSBlack2;
    BYTE supportAIOBIOSAI;
    BYTE bypassECC;
    BYTE fix848_480;
    BYTE disable848_480_Update2DBuffer;
    BYTE supportHWDecoderBlack;
    BYTE supportAIBlack;
    BYTE supportTNRBlack;
    BYTE rotate90Mode1;
    BYTE rotate180Mode1;
    BYTE supportAIOPrivacy;
    BYTE disableTouchAE;
    BYTE supportDouble;
    BYTE supportSerialProcess;
    BYTE supportZdrWorkQueue;
    BYTE supportHLKFix;
};
static_assert(sizeof(BiosCustomFlags) == 17);

constexpr size_t BIOS_CUSTOM_FLAG_COUNT = 17;
struct BiosCustomFlagName {
    const char *name;
    BYTE BiosCustomFlags::*member;
};
// Name and member of each flag, in order.
extern const BiosCustomFlagName kBiosCustomFlagNames[BIOS_CUSTOM_FLAG_COUNT];

// Rows of this group are never matched.
constexpr INT32 BIOS_GROUP_NEVER_MATCHED = 6;

struct BiosCustomizationRecord {
    INT32 group;
    const CodeListEntry *vendors;
    size_t vendorCount;
    const CodeListEntry *prefixes;
    size_t prefixCount;
    BiosCustomFlags flags;
};

using BiosCustomizationTable = std::span<const BiosCustomizationRecord>;

// The ten rows built into the transform: groups, vendor and flags as shipped; their BIOS-version
// prefix lists are supplied as data and are empty until then (such a row matches nothing).
BiosCustomizationTable BuiltInBiosCustomizationTable();

// The first row, group 6 skipped, whose vendor list holds the vendor and whose prefix list holds
// a prefix of the version; null when none, or when vendor or version is null.
const BiosCustomizationRecord *FindBiosCustomization(BiosCustomizationTable table, const wchar_t *vendor,
                                                     const wchar_t *version);

// Logs the match (or "Not Match BIOS Customization") and copies the row's flags; with no row the
// flags are left as they are.
void InitBiosCustomization(const BiosCustomizationRecord *record, BiosCustomFlags *flags);
// Logs "<name>=true" for every set flag, in order.
void DumpBiosCustomFlags(const BiosCustomFlags &flags);

// True when the vendor is "Tamsel" and the first four characters of the version equal one of
// the four-character ids (a shorter version matches none). Each id's text is traced, followed by
// ",", before its test; every id is tested.
bool MatchTamselBiosId(const wchar_t *vendor, const wchar_t *version, const wchar_t *const *ids, size_t count);

// The fixed BIOS ids the Tamsel checks compare with: the list that sets m_biosIdMatched, the id
// that sets m_biosIdBlock and the id that sets m_bHueSatDefaults (with camera 04F2:B604).
struct TamselBiosIds {
    std::span<const wchar_t *const> matched;
    const wchar_t *block;
    const wchar_t *hueSat;
};
// The ids built into the transform; supplied as data, empty until then (nothing matches).
TamselBiosIds BuiltInTamselBiosIds();

// The older form of the check (nothing calls it): for the vendor "Tamsel", bit i of the result is
// set when the prefix list of row i matches the version; each list's text is traced first.
DWORD MatchTamselBiosPrefixLists(BiosCustomizationTable table, const wchar_t *vendor, const wchar_t *version);
