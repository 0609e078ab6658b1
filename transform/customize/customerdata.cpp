/*
 * Builds the customer data from the built-in customer rows and privacy list 190, then from a
 * line-based text file. Each line names one entry kind, and that kind's parser either changes the
 * data or returns a reason. ParseCustomerData splits the lines, strips comments, refuses non-text
 * and counts taken and skipped lines in the data's source record. ActiveCustomerData loads once
 * under a lock and keeps the result in a shared pointer, and InstallCustomerData replaces it. Both
 * point the customer class table at the held rows.
 */
#include "customize/customerdata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <platform/printable.h>
#include <platform/smallfile.h>

#include "runtime/logging.h"

#ifndef CAMLUMEN_CUSTOMER_DATA_INSTALLED
// Used when CAMLUMEN_CUSTOMER_DATA is unset or empty; a build may define another path.
#define CAMLUMEN_CUSTOMER_DATA_INSTALLED "/usr/local/share/camlumen/customer.data"
#endif

namespace
{

// Caps: 1 MiB per file, 256 words per line, 4096 rows each for customer and device rows, 32 ids
// per chip set, and 100 kept skip reasons (later skips are still counted).
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxLineTokens = 256;
constexpr size_t kMaxCustomerRows = 4096;
constexpr size_t kMaxChipSet = 32;
constexpr size_t kMaxSkippedKept = 100;

// Row shapes of the BIOS customization table: entries and characters per prefix.
constexpr std::pair<size_t, size_t> kBiosPrefixShapes[10] = {{7, 3}, {16, 3}, {2, 3}, {6, 4},  {1, 4},
                                                             {1, 4}, {7, 4},  {5, 4}, {24, 4}, {1, 4}};

bool ParseHex16(const std::string &text, WORD *value)
{
    // Up to six characters, so a 0x prefix fits: strtoul in base 16 accepts 0x1A2B. A trailing
    // character or a value past 0xFFFF fails, and the output is untouched on failure.
    if (text.empty() || text.size() > 6) return false;
    char *end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 16);
    if (*end || v > 0xFFFF) return false;
    *value = WORD(v);
    return true;
}

bool ParseNumber(const std::string &text, unsigned long max, unsigned long *value)
{
    // Base 0 takes decimal, 0x hex and leading-zero octal, so 010 is 8. A leading minus is refused
    // before strtoul, which would otherwise wrap it to a large value.
    if (text.empty() || text.size() > 10 || text[0] == '-') return false;
    char *end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (*end || v > max) return false;
    *value = v;
    return true;
}

// A word of the file as it may appear in a reason.
std::string Quoted(const std::string &word)
{
    // The word goes through platform::Printable with a limit of 40 before it enters a reason.
    return "'" + platform::Printable(word, 40) + "'";
}

std::string Hex16Reason(const char *what, const std::string &word)
{
    return std::string(what) + " " + Quoted(word) + " is not a 16-bit hex number";
}

// A code: printable ASCII, no spaces, exactly `chars` characters (any length up to 16 when 0).
bool ToCode(const std::string &text, size_t chars, std::wstring *out)
{
    // Characters from space downward and from DEL upward are refused; the code is widened
    // character by character.
    if (text.empty() || text.size() > 16 || (chars && text.size() != chars)) return false;
    for (char c : text)
        if (c <= ' ' || c > '~') return false;
    out->assign(text.begin(), text.end());
    return true;
}

// Empty when the words from `first` on are at most `maxCount` codes of `chars` characters each.
std::string ToCodes(const std::vector<std::string> &tokens, size_t first, size_t chars, size_t maxCount,
                    std::vector<std::wstring> *out)
{
    // Too many entries fail before any entry is checked. Out is assigned only when every entry
    // passes, so a bad line leaves the list as it was; zero entries pass and give an empty list.
    // Callers ensure that first is at most the word count.
    if (tokens.size() - first > maxCount) return "more than " + std::to_string(maxCount) + " entries";
    std::vector<std::wstring> codes;
    for (size_t i = first; i < tokens.size(); ++i) {
        std::wstring code;
        if (!ToCode(tokens[i], chars, &code))
            return "entry " + Quoted(tokens[i]) + " is not " +
                   (chars ? std::to_string(chars) + " printable characters" : "1 to 16 printable characters");
        codes.push_back(std::move(code));
    }
    *out = std::move(codes);
    return {};
}

const PrivacyListShape *ShapeOf(unsigned long id)
{
    // A linear search of the 34 shapes by list id; an id not in the table gives null.
    for (const PrivacyListShape &s : kPrivacyListShapes)
        if (size_t(s.id) == id) return &s;
    return nullptr;
}

std::string ParseCustomer(const std::vector<std::string> &t, CustomerData *data)
{
    WORD vid = 0, pid = 0;
    unsigned long cls = 0, sub = 0;
    // Example: customer 1234 ABCD 14 0x3 gives VID 0x1234, PID 0xABCD, class 14 and subclass bits
    // 3.
    if (t.size() != 5) return "customer wants <VID> <PID> <class> <subclass bits>";
    if (!ParseHex16(t[1], &vid)) return Hex16Reason("VID", t[1]);
    if (!ParseHex16(t[2], &pid)) return Hex16Reason("PID", t[2]);
    if (!ParseNumber(t[3], 255, &cls)) return "class " + Quoted(t[3]) + " is not a number 0..255";
    if (!ParseNumber(t[4], 0xFFFFFFFFul, &sub)) return "subclass bits " + Quoted(t[4]) + " are not a 32-bit number";
    auto &rows = data->customerRows;
    auto same = [&](const CustomerClassRow &r) { return r.vid == vid && r.pid == pid; };
    const ULONGLONG word = MakeSubscriberWord(BYTE(cls), DWORD(sub));
    // A row of the file replaces the built-in row of the same camera.
    if (auto it = std::find_if(rows.begin(), rows.end(), same); it != rows.end()) {
        it->word = word;
        return {};
    }
    if (rows.size() >= kMaxCustomerRows) return "more than " + std::to_string(kMaxCustomerRows) + " customer rows";
    rows.push_back({vid, pid, word});
    return {};
}

std::string KnownSwitches()
{
    std::string names;
    for (const auto &s : kDeviceProfileSwitches)
        names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

// device <VID> <PID> <switch>=<0|1>...: at least one switch, each named once.
std::string ParseDevice(const std::vector<std::string> &t, CustomerData *data)
{
    // The row is filled completely before it touches the data, so any error leaves the profiles
    // unchanged.
    DeviceProfileRow row;
    if (t.size() < 4) return "device wants <VID> <PID> <switch>=<0|1>...";
    if (!ParseHex16(t[1], &row.vid)) return Hex16Reason("VID", t[1]);
    if (!ParseHex16(t[2], &row.pid)) return Hex16Reason("PID", t[2]);
    for (size_t i = 3; i < t.size(); ++i) {
        const size_t eq = t[i].find('=');
        if (eq == std::string::npos) return Quoted(t[i]) + " is not <switch>=<0|1>";
        const std::string name = t[i].substr(0, eq);
        size_t k = 0;
        // k is the switch's index in kDeviceProfileSwitches, and that index is what the row
        // stores.
        while (k < std::size(kDeviceProfileSwitches) && name != kDeviceProfileSwitches[k].name)
            ++k;
        if (k == std::size(kDeviceProfileSwitches))
            return "unknown switch " + Quoted(name) + " (known: " + KnownSwitches() + ")";
        unsigned long value = 0;
        if (!ParseNumber(t[i].substr(eq + 1), 1, &value))
            return "switch " + name + " wants 0 or 1, not " + Quoted(t[i].substr(eq + 1));
        // Duplicates are found by index, so naming the same switch twice fails even with equal
        // values.
        for (const auto &[seen, unused] : row.switches)
            if (seen == k) return "switch " + name + " is given twice";
        row.switches.emplace_back(k, UINT32(value));
    }
    auto &rows = data->deviceProfiles;
    auto same = [&](const DeviceProfileRow &r) { return r.vid == row.vid && r.pid == row.pid; };
    // A line for a camera already listed replaces its whole row; the switches of the earlier line
    // are not merged.
    if (auto it = std::find_if(rows.begin(), rows.end(), same); it != rows.end()) {
        *it = std::move(row);
        return {};
    }
    if (rows.size() >= kMaxCustomerRows) return "more than " + std::to_string(kMaxCustomerRows) + " device rows";
    rows.push_back(std::move(row));
    return {};
}

std::string ParseChip(const std::vector<std::string> &t, CustomerData *data)
{
    static const std::pair<const char *, WORD ChipIds::*> kChips[] = {
        {"k46", &ChipIds::k46}, {"k55", &ChipIds::k55}, {"k56", &ChipIds::k56}};
    WORD pid = 0;
    if (t.size() != 3) return "chip wants k46|k55|k56 <PID>";
    // The PID is checked before the chip name, so a bad PID is reported even for an unknown chip.
    // A later line for the same chip overwrites the earlier one.
    if (!ParseHex16(t[2], &pid) || pid == 0) return "chip id " + Quoted(t[2]) + " is not a non-zero 16-bit hex number";
    for (const auto &[name, member] : kChips)
        if (t[1] == name) {
            data->chips.*member = pid;
            return {};
        }
    return "unknown chip " + Quoted(t[1]) + " (k46, k55, k56)";
}

std::string ParseChipSet(const std::vector<std::string> &t, CustomerData *data)
{
    static const char *const kNames[CHIP_SET_COUNT] = {"family32", "hotfix", "esd-a", "esd-b",
                                                       "esd-c",    "esd-d",  "esd-e"};
    if (t.size() < 2) return "chip-set wants a set name and ids";
    // The id count is checked before the set name, and a set line with no ids empties that set.
    if (t.size() - 2 > kMaxChipSet) return "more than " + std::to_string(kMaxChipSet) + " ids";
    for (int s = 0; s < CHIP_SET_COUNT; ++s) {
        if (t[1] != kNames[s]) continue;
        std::vector<WORD> ids;
        for (size_t i = 2; i < t.size(); ++i) {
            WORD pid = 0;
            if (!ParseHex16(t[i], &pid) || pid == 0)
                return "chip id " + Quoted(t[i]) + " is not a non-zero 16-bit hex number";
            ids.push_back(pid);
        }
        // The set is replaced only after every id has parsed.
        data->chips.sets[s] = std::move(ids);
        return {};
    }
    return "unknown chip set " + Quoted(t[1]) + " (family32, hotfix, esd-a ... esd-e)";
}

std::string ParseBiosPrefixes(const std::vector<std::string> &t, CustomerData *data)
{
    unsigned long n = 0;
    std::vector<std::wstring> codes;
    // The row number, 0 to 9, picks the row's shape: row 8 takes up to 24 prefixes of exactly 4
    // characters.
    if (t.size() < 2 || !ParseNumber(t[1], 9, &n)) return "bios-prefixes wants a row 0..9 first";
    std::string reason = ToCodes(t, 2, kBiosPrefixShapes[n].second, kBiosPrefixShapes[n].first, &codes);
    if (reason.empty()) data->biosPrefixes[n] = CodeList(std::move(codes));
    return reason;
}

std::string ParseBiosId(const std::vector<std::string> &t, CustomerData *data)
{
    std::vector<std::wstring> codes;
    if (t.size() < 2) return "bios-id wants matched|block|huesat and ids";
    // block and huesat hold a single id and matched holds up to four; every id is exactly 4
    // characters.
    const bool single = t[1] == "block" || t[1] == "huesat";
    if (!single && t[1] != "matched") return "unknown bios-id list " + Quoted(t[1]) + " (matched, block, huesat)";
    if (std::string reason = ToCodes(t, 2, 4, single ? 1 : 4, &codes); !reason.empty()) return reason;
    // A block or huesat line with no ids sets that id to the empty string.
    if (t[1] == "matched")
        data->biosIdsMatched = std::move(codes);
    else if (t[1] == "block")
        data->biosIdBlock = codes.empty() ? L"" : codes[0];
    else
        data->biosIdHueSat = codes.empty() ? L"" : codes[0];
    return {};
}

std::string ParsePrivacyList(const std::vector<std::string> &t, CustomerData *data)
{
    unsigned long n = 0;
    std::vector<std::wstring> codes;
    // Any id from 0 to 999 parses, but only ids in kPrivacyListShapes are accepted, each with its
    // own entry count and length.
    const PrivacyListShape *shape = t.size() >= 2 && ParseNumber(t[1], 999, &n) ? ShapeOf(n) : nullptr;
    if (!shape) return "privacy-list wants a list id first (130, 132, ... 198)";
    std::string reason = ToCodes(t, 2, shape->chars, shape->count, &codes);
    if (reason.empty()) data->privacyLists[n] = CodeList(std::move(codes));
    return reason;
}

std::string ParseBlur(const std::vector<std::string> &t, CustomerData *data)
{
    struct BlurShape {
        const char *name;
        size_t chars, count;
        std::vector<std::wstring> CustomerData::*member;
    };
    // Each kind fixes the entry length and count: codes takes up to 5 of 2 characters, ids up to 4
    // of 4, codes-all up to 9 of 2, and ids-all up to 5 of 4.
    static const BlurShape kShapes[] = {{"codes", 2, 5, &CustomerData::blurCodes},
                                        {"ids", 4, 4, &CustomerData::blurIds},
                                        {"codes-all", 2, 9, &CustomerData::blurCodesAll},
                                        {"ids-all", 4, 5, &CustomerData::blurIdsAll}};
    for (const BlurShape &s : kShapes)
        if (t.size() >= 2 && t[1] == s.name) return ToCodes(t, 2, s.chars, s.count, &(data->*s.member));
    return "blur wants codes|ids|codes-all|ids-all and entries";
}

// Empty when the line was taken, else why not.
std::string ParseLine(const std::vector<std::string> &t, CustomerData *data)
{
    using Parser = std::string (*)(const std::vector<std::string> &, CustomerData *);
    static const std::pair<const char *, Parser> kKinds[] = {{"customer", ParseCustomer},
                                                             {"device", ParseDevice},
                                                             {"chip", ParseChip},
                                                             {"chip-set", ParseChipSet},
                                                             {"bios-prefixes", ParseBiosPrefixes},
                                                             {"bios-id", ParseBiosId},
                                                             {"privacy-list", ParsePrivacyList},
                                                             {"blur", ParseBlur}};
    // The caller guarantees that t is not empty; kinds are matched exactly, with case significant.
    for (const auto &[kind, parse] : kKinds)
        if (t[0] == kind) return parse(t, data);
    return "unknown entry " + Quoted(t[0]) +
           " (customer, device, chip, chip-set, bios-prefixes, bios-id, privacy-list, blur)";
}

// Random or binary bytes: named by the first byte that is not text.
std::string NotText(const std::string &line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // Tab and carriage return pass, so CRLF files parse; the column is counted from 1.
        if ((c < 0x20 && c != '\t' && c != '\r') || c >= 0x7F) {
            char text[64];
            std::snprintf(text, sizeof(text), "not text (byte 0x%02X at column %zu)", c, i + 1);
            return text;
        }
    }
    return {};
}

std::string Counted(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::mutex g_activeLock; // guards g_active
// Null until the first ActiveCustomerData call or after InstallCustomerData with null; while it is
// null, the next ActiveCustomerData call loads again.
std::shared_ptr<const CustomerData> g_active;

} // namespace

// ShapeOf looks these up by id; the other two fields give each list's entry count and entry length
// for ToCodes.
const PrivacyListShape kPrivacyListShapes[34] = {
    {130, 25, 2}, {132, 105, 4}, {134, 3, 3},  {136, 11, 4}, {138, 18, 4}, {140, 10, 4},  {142, 7, 3},
    {144, 1, 2},  {146, 3, 4},   {148, 58, 2}, {150, 1, 4},  {154, 6, 3},  {156, 100, 4}, {158, 1, 2},
    {160, 10, 4}, {162, 11, 2},  {164, 1, 3},  {166, 24, 4}, {168, 2, 3},  {170, 16, 3},  {172, 2, 3},
    {174, 1, 2},  {176, 77, 4},  {178, 1, 4},  {180, 2, 2},  {182, 1, 3},  {184, 2, 4},   {186, 2, 2},
    {188, 12, 4}, {190, 1, 6},   {192, 3, 3},  {194, 21, 3}, {196, 2, 4},  {198, 2, 4},
};

// Each entry points at the text and length of one string in m_texts, and the entries are built
// after m_texts holds its final strings.
CodeList::CodeList(std::vector<std::wstring> entries) : m_texts(std::move(entries))
{
    for (const std::wstring &t : m_texts)
        m_entries.push_back({t.c_str(), ULONGLONG(t.size())});
}

bool ChipIds::InSet(ChipSet set, WORD pid) const
{
    const auto &ids = sets[set];
    // A zero PID is never in a set, whatever the set holds.
    return pid != 0 && std::find(ids.begin(), ids.end(), pid) != ids.end();
}

std::vector<BiosCustomizationRecord> CustomerData::BiosTable() const
{
    // Starts from the built-in rows and takes the prefixes for each row index present in both the
    // table and biosPrefixes.
    BiosCustomizationTable builtIn = BuiltInBiosCustomizationTable();
    std::vector<BiosCustomizationRecord> rows(builtIn.begin(), builtIn.end());
    for (size_t i = 0; i < rows.size() && i < biosPrefixes.size(); ++i) {
        rows[i].prefixes = biosPrefixes[i].Entries();
        rows[i].prefixCount = biosPrefixes[i].Count();
    }
    return rows;
}

const CodeList &CustomerData::PrivacyList(int id) const
{
    static const CodeList kEmpty;
    // A negative or out-of-range id gives a shared empty list instead of failing.
    return id >= 0 && size_t(id) < privacyLists.size() ? privacyLists[size_t(id)] : kEmpty;
}

const DeviceProfileRow *CustomerData::DeviceProfile(WORD vid, WORD pid) const
{
    // Returns the first row with the exact VID and PID; the parser keeps only one row per camera.
    for (const DeviceProfileRow &row : deviceProfiles)
        if (row.vid == vid && row.pid == pid) return &row;
    return nullptr;
}

CustomerData DefaultCustomerData()
{
    CustomerData data;
    CustomerClassTable builtIn = BuiltInCustomerClassTable();
    data.customerRows.assign(builtIn.begin(), builtIn.end());
    // List 190 starts with the single entry DOUBLE, as kCodeListL190 does; a privacy-list 190 line
    // replaces it.
    data.privacyLists[190] = CodeList({L"DOUBLE"});
    return data;
}

size_t ParseCustomerData(const std::string &text, CustomerData *data)
{
    CustomerDataSource &source = data->source;
    size_t skipped = 0, number = 0;
    // Lines are split at the newline character; a final line without one is still parsed but
    // marked as cut short.
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        const bool cutShort = nl == std::string::npos;
        std::string line = text.substr(pos, cutShort ? std::string::npos : nl - pos);
        pos = cutShort ? text.size() : nl + 1;
        ++number;
        // The comment is cut off before the text check, so anything after a # is ignored, even
        // binary bytes.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::string reason = NotText(line);
        std::vector<std::string> tokens;
        if (reason.empty()) {
            std::istringstream words(line);
            // Reading stops at 257 words, one past the cap, so an over-long line is refused
            // without storing all its words.
            for (std::string w; words >> w && tokens.size() <= kMaxLineTokens;)
                tokens.push_back(w);
            // Blank and comment-only lines count as neither taken nor skipped.
            if (tokens.empty()) continue;
            reason = tokens.size() > kMaxLineTokens ? "more than " + std::to_string(kMaxLineTokens) + " words"
                                                    : ParseLine(tokens, data);
        }
        // Lines take effect one by one, so a skipped line leaves in place what earlier lines set.
        if (reason.empty()) {
            ++source.entriesTaken;
            continue;
        }
        // Example: a file that ends in chip k99 12 without a newline skips that line with the
        // unknown-chip reason plus this note.
        if (cutShort) reason += " (the file ends inside this line: cut short?)";
        LogPrint("<DMFT> Customer data line %zu skipped: %s\n", number, reason.c_str());
        // Every skip is logged and counted, but only the first 100 reasons are kept.
        if (source.skipped.size() < kMaxSkippedKept) source.skipped.emplace_back(number, std::move(reason));
        ++skipped;
    }
    // The source totals add up across calls, while the return value counts only this text.
    source.linesSkipped += skipped;
    return skipped;
}

std::string CustomerDataPath()
{
    const char *path = getenv("CAMLUMEN_CUSTOMER_DATA");
    // An empty variable counts as unset.
    return path && *path ? path : CAMLUMEN_CUSTOMER_DATA_INSTALLED;
}

bool LoadCustomerDataFile(const std::string &path, CustomerData *data)
{
    CustomerDataSource &source = data->source;
    source.path = path;
    std::string text;
    // ReadSmallFile reports trouble as a non-empty problem string and may set missing. On failure
    // nothing is parsed, and the data keeps what it held before the call.
    source.problem = platform::ReadSmallFile(path, kMaxFileBytes, &text, &source.missing);
    if (!source.problem.empty()) return false;
    source.read = true;
    ParseCustomerData(text, data);
    return true;
}

std::string DescribeCustomerDataSource(const CustomerDataSource &source)
{
    if (source.path.empty()) return {};
    const std::string path = platform::Printable(source.path);
    if (source.read && source.entriesTaken == 0 && source.linesSkipped == 0)
        return "read: " + path + ", no entries (empty, or comments only); built-in rows only";
    if (source.read)
        return "read: " + path + ", " + Counted(source.entriesTaken, "entry", "entries") + " taken, " +
               Counted(source.linesSkipped, "line", "lines") + " skipped";
    // Without a name the installed file is optional: its absence is no fault.
    if (!source.named && source.missing) return "absent: " + path + "; built-in rows only";
    // Reached for a named file that cannot be read, or for an installed file that exists but
    // cannot be read.
    return "unreadable: " + path + (source.named ? " (named by CAMLUMEN_CUSTOMER_DATA): " : ": ") + source.problem +
           "; built-in rows only";
}

std::shared_ptr<const CustomerData> ActiveCustomerData()
{
    std::lock_guard lock(g_activeLock);
    // Built once: the defaults first, then the file over them, so a failed load still leaves the
    // defaults active.
    if (!g_active) {
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        const char *named = getenv("CAMLUMEN_CUSTOMER_DATA");
        // Recorded before loading so that the description can tell a named file from the installed
        // one.
        data->source.named = named && *named;
        LoadCustomerDataFile(CustomerDataPath(), data.get());
        g_active = std::move(data);
        // The class table points into g_active's rows, which stay alive while g_active holds them.
        SetCustomerClassTable(g_active->customerRows.data(), g_active->customerRows.size());
    }
    return g_active;
}

void InstallCustomerData(std::shared_ptr<const CustomerData> data)
{
    std::lock_guard lock(g_activeLock);
    // The lookups move to the new rows before the old ones can go.
    if (data)
        SetCustomerClassTable(data->customerRows.data(), data->customerRows.size());
    else
        SetCustomerClassTable(nullptr, 0);
    // The previous data ends up in the parameter and is released when the parameter goes out of
    // scope, after the table already points at the new rows. Callers that still hold the previous
    // data keep it alive.
    std::swap(g_active, data);
}
