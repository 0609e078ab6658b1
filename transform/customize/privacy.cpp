/*
 * Decides the privacy members of a PrivacyDecision and keeps the saved PrivacyMode, PrivacyState,
 * TSP and PrivacyStatus values in step with that decision. The inputs are debug registry switches,
 * the OS build, the vendor and camera ids, the SMBIOS verdict, customer privacy lists tested
 * against `version`, and machine registry values. InitPrivacyType takes either the debug path or
 * NormalRoad. NormalRoad applies its sources in a fixed order, so later steps overwrite earlier
 * ones. ClearPrivacyState resets the saved state afterwards, and every trace message goes out
 * under one GUID.
 */
#include "customize/privacy.h"

#include "customize/cameralists.h"
#include "customize/regvalues.h"
#include "runtime/logging.h"
#include "runtime/registry.h"
#include "runtime/systemfacts.h"

namespace
{

// {5B3A8E21-6C0D-4F1B-9A57-2E41C3D8B6F0}: trace messages of the privacy decision.
const GUID kPrivacyTraceGuid = {0x5B3A8E21, 0x6C0D, 0x4F1B, {0x9A, 0x57, 0x2E, 0x41, 0xC3, 0xD8, 0xB6, 0xF0}};

// Sentinel for a ListRule field: Set skips it, so only the other values in the table are ever
// written.
constexpr int8_t KEEP = -1;

// What a matching privacy list sets; KEEP leaves a member as it is.
struct ListRule {
    // The customer privacy list this rule tests; the same number is the trace id of the list's
    // text, and id + 1 traces a match.
    int id;
    int8_t detect, noControl, ecp, kind, type, noPrivacyControl;
    uint32_t PrivacyDecision::*flag; // a further switch set to 1, or null
};

// ApplyLists walks these rows in order, so when several lists match, the later row's values win; a
// match of 138 and then 144 leaves kind 0 and type 1. Rows 150 and 190 set nothing through their
// fields and are handled by id in ApplyLists.
constexpr ListRule kRules[] = {
    {130, 1, KEEP, 1, KEEP, 2, KEEP, nullptr},
    {132, 1, KEEP, 1, KEEP, 2, KEEP, nullptr},
    {134, 1, KEEP, 1, KEEP, 2, KEEP, nullptr},
    {136, 1, KEEP, 1, KEEP, 2, KEEP, nullptr},
    {138, KEEP, 1, 1, 2, 2, KEEP, nullptr},
    {140, 1, KEEP, 1, 3, 2, KEEP, nullptr},
    {142, 1, KEEP, 1, 3, 2, KEEP, nullptr},
    {144, KEEP, KEEP, KEEP, 0, 1, 1, nullptr},
    {146, KEEP, KEEP, KEEP, 0, 1, 1, nullptr},
    {148, KEEP, KEEP, KEEP, 2, 3, KEEP, nullptr},
    {150, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, nullptr}, // rotation, camera 5986:11AC only
    {154, KEEP, KEEP, KEEP, 2, 3, KEEP, nullptr},
    {156, KEEP, KEEP, KEEP, 2, 3, KEEP, nullptr},
    {158, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, nullptr},
    {160, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, nullptr},
    {162, KEEP, KEEP, KEEP, 2, 4, KEEP, nullptr},
    {164, 0, KEEP, 0, 2, 4, KEEP, nullptr},
    {166, 0, KEEP, 0, 2, 4, KEEP, nullptr},
    {168, KEEP, KEEP, KEEP, 8, 3, KEEP, nullptr},
    {170, KEEP, KEEP, KEEP, 8, 4, KEEP, nullptr},
    {172, KEEP, KEEP, KEEP, 2, 3, KEEP, nullptr},
    {174, KEEP, KEEP, KEEP, 2, 5, KEEP, nullptr},
    {176, KEEP, KEEP, KEEP, 2, 5, KEEP, nullptr},
    {178, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, &PrivacyDecision::m_bPrivacyBiosMatch},
    {180, KEEP, KEEP, KEEP, 2, 6, KEEP, nullptr},
    {182, KEEP, KEEP, KEEP, 2, 6, KEEP, nullptr},
    {184, KEEP, KEEP, KEEP, 2, 6, KEEP, nullptr},
    {186, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, &PrivacyDecision::m_DisableTouchAE},
    {188, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, &PrivacyDecision::m_DisableTouchAE},
    {190, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, nullptr}, // m_bRemoveYuvFormats
    {192, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, &PrivacyDecision::m_bInputPacing},
    {194, KEEP, KEEP, KEEP, 8, KEEP, KEEP, nullptr},
};

void Set(uint32_t *member, int8_t value)
{
    if (value != KEEP) *member = uint32_t(value);
}

void TraceId(int id, const wchar_t *text)
{
    // The trace call is skipped entirely when general information tracing is off.
    if (TraceEnabled(TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION))
        TraceTextW(TraceLogger(), USHORT(id), kPrivacyTraceGuid, text);
}

void UpperAscii(WCHAR *text)
{
    // A null pointer is a no-op; only 'a' to 'z' change, and every other character passes through
    // untouched.
    for (; text && *text; ++text)
        if (*text >= L'a' && *text <= L'z') *text = WCHAR(*text - L'a' + L'A');
}

void NormalisePrivacyMode(HKEY key)
{
    DWORD mode = 0;
    // When PrivacyMode is absent or not a 4-byte REG_DWORD, the defaults mode 2, state 0 and TSP 0
    // are written.
    if (!ReadDwordValue(key, L"PrivacyMode", &mode)) {
        WriterRegistryWord(key, L"PrivacyMode", 2);
        WriterRegistryWord(key, L"PrivacyState", 0);
        WriterRegistryWord(key, L"TSP", 0);
        return;
    }
    // Mode 1..3 is kept and anything else becomes 0; PrivacyState and TSP are 1 only for mode 3,
    // so saved 3 gives 3/1/1 and saved 7 gives 0/0/0.
    WriterRegistryWord(key, L"PrivacyMode", mode >= 1 && mode <= 3 ? mode : 0);
    WriterRegistryWord(key, L"PrivacyState", mode == 3);
    WriterRegistryWord(key, L"TSP", mode == 3);
}

void ApplyLists(const PrivacyContext &ctx, const CustomerData &data, const WCHAR *version, PrivacyDecision *s,
                uint32_t *rotation, UINT32 *rotateDegree)
{
    for (const ListRule &rule : kRules) {
        const CodeList &list = data.PrivacyList(rule.id);
        // List 150 applies only to camera 5986:11AC; for any other camera it is neither traced nor
        // tested.
        if (rule.id == 150 && !IsCamera(ctx.vid, ctx.pid, 0x5986, 0x11AC)) continue;
        // Each tested list is traced whether or not it matches.
        TraceCodeList(rule.id, list);
        // A rule whose list does not accept `version` through HasPrefixOf changes nothing.
        if (!list.HasPrefixOf(version)) continue;
        TraceId(rule.id + 1, L"");
        Set(&s->m_bShutterDetect, rule.detect);
        Set(&s->m_bShutterDetectNoControl, rule.noControl);
        Set(&s->m_bEcpMode, rule.ecp);
        Set(&s->m_privacyPictureKind, rule.kind);
        Set(&s->m_privacyType, rule.type);
        Set(&s->m_bNoPrivacyControl, rule.noPrivacyControl);
        // The pointer-to-member lets one rule shape switch m_bPrivacyBiosMatch, m_DisableTouchAE
        // or m_bInputPacing to 1.
        if (rule.flag) s->*rule.flag = 1;
        if (rule.id == 190) s->m_bRemoveYuvFormats = 1;
        // Both rotation outputs are optional; each one given is set to 1.
        if (rule.id == 150) {
            if (rotateDegree) *rotateDegree = 1;
            if (rotation) *rotation = 1;
        }
    }
}

void ReadPrivacyShutter(LPCWSTR path, PrivacyDecision *s, bool clearFirst)
{
    DWORD value = 0;
    // An absent or wrongly typed value leaves the state as it is, even when clearFirst is set.
    if (!ReadMachineDword(path, L"PrivacyShutter", &value)) return;
    // The clear runs only once a value was read, so a present value other than 1 or 2 turns the
    // shutter off.
    if (clearFirst) s->m_bPrivacyShutter = s->m_privacyShutterKind = 0;
    if (value == 1 || value == 2) {
        s->m_bPrivacyShutter = 1;
        s->m_privacyShutterKind = value;
    }
}

void NormalRoad(const PrivacyContext &ctx, const CustomerData &data, WCHAR *vendor, const WCHAR *version,
                PrivacyDecision *s, uint32_t *rotation, UINT32 *rotateDegree)
{
    // Builds up to 16299 return with no change: the state keeps the privacyType 1 that the caller
    // set, and no registry value is written.
    if (ctx.osBuild <= 16299) return;
    // PrivacyStatus starts at 0 and is raised to 1 at the end only when shutter detection was
    // chosen.
    WriterRegistryWord(ctx.saveKey, L"PrivacyStatus", 0);
    NormalisePrivacyMode(ctx.saveKey);
    // The vendor is upper-cased before the vendor-list comparisons, and the caller sees the
    // upper-cased text afterwards.
    UpperAscii(vendor);
    // The defaults are kind 2 and type 5, or type 4 for cameras in kT4List; later steps overwrite
    // them.
    s->m_privacyPictureKind = 2;
    s->m_privacyType = 5;
    if (InCameraList(kT4List, ctx.vid, ctx.pid)) s->m_privacyType = 4;
    if (ListHasVendor(vendor, kVendorListV4, 4)) {
        // The verdict comes from the injected function when one is given, else from the machine's
        // SMBIOS table.
        const UINT32 smbios = ctx.smbiosPrivacy ? ctx.smbiosPrivacy() : GetPrivacyTypeFromSMBIOSType11Strings();
        // The verdict is the index: 0 keeps the type, 1 gives 0, 2 gives 3, and 3 and 4 give 4; a
        // verdict of 5 or more is ignored.
        static const int8_t kSmbiosType[5] = {KEEP, 0, 3, 4, 4};
        if (smbios < 5) Set(&s->m_privacyType, kSmbiosType[smbios]);
        // The lists run only for vendors in kVendorListV4 and after the SMBIOS step, so a matching
        // list overrides the verdict.
        ApplyLists(ctx, data, version, s, rotation, rotateDegree);
    }
    // For either vendor, a match of its list (196 or 198) forces kind 2 and type 3 over everything
    // above.
    if ((ListHasVendor(vendor, kVendorListVtr, 1) && data.PrivacyList(196).HasPrefixOf(version)) ||
        (ListHasVendor(vendor, kVendorListTolven, 1) && data.PrivacyList(198).HasPrefixOf(version))) {
        s->m_privacyPictureKind = 2;
        s->m_privacyType = 3;
    }
    if (IsCamera(ctx.vid, ctx.pid, 0x04F2, 0xB7CA)) s->m_bNoPrivacyControl = 1;
    DWORD oem = 0;
    // An OEM PrivacyMode of 3 or 4 gives type 5 or 6 with kind 9, and it clears
    // m_bNoPrivacyControl, undoing the B7CA setting above; other values change nothing.
    if (ReadMachineDword(L"SOFTWARE\\VKNT\\CameraModuleSetting", L"PrivacyMode", &oem) && (oem == 3 || oem == 4)) {
        s->m_privacyType = oem == 3 ? 5 : 6;
        s->m_privacyPictureKind = 9;
        s->m_bNoPrivacyControl = 0;
    }
    // The DISPLAY value is read first without clearing; a Camera value read next clears and
    // replaces it, so the Camera key wins when present.
    ReadPrivacyShutter(L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY", s, false);
    ReadPrivacyShutter(L"SYSTEM\\CurrentControlSet\\Enum\\Camera", s, true);
    if (IsCamera(ctx.vid, ctx.pid, 0x174F, 0x1814)) s->m_bShutterDetect = s->m_bEcpMode = 1;
    if (InCameraList(kLenovoPrivacyList, ctx.vid, ctx.pid)) {
        s->m_privacyPictureKind = 2;
        s->m_privacyType = 3;
    }
    if (s->m_bShutterDetect || s->m_bShutterDetectNoControl) WriterRegistryWord(ctx.saveKey, L"PrivacyStatus", 1);
}

} // namespace

// The entries are joined into one buffer of CODE_LIST_TEXT_CHARS characters and sent as a single
// trace message.
void TraceCodeList(int id, const CodeList &list)
{
    wchar_t text[CODE_LIST_TEXT_CHARS];
    JoinCodeListText(list.Entries(), list.Count(), text, CODE_LIST_TEXT_CHARS);
    TraceId(id, text);
}

void InitPrivacyType(const PrivacyContext &ctx, WCHAR *vendor, const WCHAR *version, PrivacyDecision *s,
                     uint32_t *rotation, UINT32 *rotateDegree)
{
    // A null state returns before any registry write.
    if (!s) return;
    CustomerData defaults;
    // Without customer data, a default-constructed CustomerData serves every list test.
    const CustomerData &data = ctx.data ? *ctx.data : defaults;
    // Type 1 is the answer whenever NormalRoad returns early on an old build.
    s->m_privacyType = 1;
    DWORD newMode = 0, ecp = 0;
    const bool hasNewMode = ReadDwordValue(ctx.saveKey, L"DebugECPNewMode", &newMode);
    if (hasNewMode) LogPrint("Enable DebugECPNewMode\n");
    const bool hasEcp = ReadDwordValue(ctx.saveKey, L"DebugECP", &ecp);
    if (hasEcp) LogPrint("Enable DebugECP\n");
    // Only a value of exactly 1 in either debug switch takes the debug path; otherwise NormalRoad
    // decides, and trace 199 marks its end.
    if (!(hasNewMode && newMode == 1) && !(hasEcp && ecp == 1)) {
        NormalRoad(ctx, data, vendor, version, s, rotation, rotateDegree);
        TraceId(199, L"");
        return;
    }
    // The debug path runs no list, vendor or SMBIOS step; DebugECPNewMode 1 adds ECP mode.
    if (hasNewMode && newMode == 1) s->m_bEcpMode = 1;
    WriterRegistryWord(ctx.saveKey, L"PrivacyStatus", 0);
    NormalisePrivacyMode(ctx.saveKey);
    // With DebugECP alone, the normalised values are overwritten with mode 2, state 0 and TSP 0.
    if (!s->m_bEcpMode) {
        WriterRegistryWord(ctx.saveKey, L"PrivacyMode", 2);
        WriterRegistryWord(ctx.saveKey, L"PrivacyState", 0);
        WriterRegistryWord(ctx.saveKey, L"TSP", 0);
    }
    // The debug path always enables shutter detection, so it always leaves PrivacyStatus at 1.
    s->m_bShutterDetect = 1;
    WriterRegistryWord(ctx.saveKey, L"PrivacyStatus", 1);
}

void ClearPrivacyState(HKEY saveKey, const std::function<bool()> &clearProcessor)
{
    DWORD status = 0, mode = 0;
    // A failed read counts as 0, which makes the clear below skip.
    if (!ReadDwordValue(saveKey, L"PrivacyStatus", &status)) {
        LogPrint("Read PrivacyStatus Fail\n");
        status = 0;
    }
    if (!ReadDwordValue(saveKey, L"PrivacyMode", &mode)) {
        LogPrint("Read PrivacyMode Fail\n");
        mode = 0;
    }
    // The clear acts only for status 1 with mode 2; every other pair leaves both the registry and
    // the processor alone.
    if (status != 1 || mode != 2) return;
    LogPrint("<DMFT> Write PrivacyState to 0\n");
    WriterRegistryWord(saveKey, L"PrivacyState", 0);
    WriterRegistryWord(saveKey, L"TSP", 0);
    // The callback is optional; the log line appears only when it reports a processor.
    if (clearProcessor && clearProcessor()) LogPrint("<DMFT> Clear Privacy\n");
}
