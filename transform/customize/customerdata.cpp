#include "customize/customerdata.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "runtime/logging.h"

#ifndef CAMLUMEN_CUSTOMER_DATA_INSTALLED
#define CAMLUMEN_CUSTOMER_DATA_INSTALLED "/usr/local/share/camlumen/customer.data"
#endif

namespace
{

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxLineTokens = 256;
constexpr size_t kMaxCustomerRows = 4096;
constexpr size_t kMaxChipSet = 32;

// Row shapes of the BIOS customization table: entries and characters per prefix.
constexpr std::pair<size_t, size_t> kBiosPrefixShapes[10] = {{7, 3}, {16, 3}, {2, 3}, {6, 4},  {1, 4},
                                                             {1, 4}, {7, 4},  {5, 4}, {24, 4}, {1, 4}};

bool ParseHex16(const std::string &text, WORD *value)
{
    if (text.empty() || text.size() > 6) return false;
    char *end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 16);
    if (*end || v > 0xFFFF) return false;
    *value = WORD(v);
    return true;
}

bool ParseNumber(const std::string &text, unsigned long max, unsigned long *value)
{
    if (text.empty() || text.size() > 10 || text[0] == '-') return false;
    char *end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (*end || v > max) return false;
    *value = v;
    return true;
}

// A code: printable ASCII, no spaces, exactly `chars` characters (any length up to 16 when 0).
bool ToCode(const std::string &text, size_t chars, std::wstring *out)
{
    if (text.empty() || text.size() > 16 || (chars && text.size() != chars)) return false;
    for (char c : text)
        if (c <= ' ' || c > '~') return false;
    out->assign(text.begin(), text.end());
    return true;
}

bool ToCodes(const std::vector<std::string> &tokens, size_t first, size_t chars, size_t maxCount,
             std::vector<std::wstring> *out)
{
    if (tokens.size() - first > maxCount) return false;
    std::vector<std::wstring> codes;
    for (size_t i = first; i < tokens.size(); ++i) {
        std::wstring code;
        if (!ToCode(tokens[i], chars, &code)) return false;
        codes.push_back(std::move(code));
    }
    *out = std::move(codes);
    return true;
}

const PrivacyListShape *ShapeOf(unsigned long id)
{
    for (const PrivacyListShape &s : kPrivacyListShapes)
        if (size_t(s.id) == id) return &s;
    return nullptr;
}

bool ParseCustomer(const std::vector<std::string> &t, CustomerData *data)
{
    WORD vid = 0, pid = 0;
    unsigned long cls = 0, sub = 0;
    if (t.size() != 5 || !ParseHex16(t[1], &vid) || !ParseHex16(t[2], &pid) || !ParseNumber(t[3], 255, &cls) ||
        !ParseNumber(t[4], 0xFFFFFFFFul, &sub))
        return false;
    auto &rows = data->customerRows;
    auto same = [&](const CustomerClassRow &r) { return r.vid == vid && r.pid == pid; };
    const ULONGLONG word = MakeSubscriberWord(BYTE(cls), DWORD(sub));
    // A row of the file replaces the built-in row of the same camera.
    if (auto it = std::find_if(rows.begin(), rows.end(), same); it != rows.end()) {
        it->word = word;
        return true;
    }
    if (rows.size() >= kMaxCustomerRows) return false;
    rows.push_back({vid, pid, word});
    return true;
}

// device <VID> <PID> <switch>=<0|1>...: at least one switch, each named once.
bool ParseDevice(const std::vector<std::string> &t, CustomerData *data)
{
    DeviceProfileRow row;
    if (t.size() < 4 || !ParseHex16(t[1], &row.vid) || !ParseHex16(t[2], &row.pid)) return false;
    for (size_t i = 3; i < t.size(); ++i) {
        const size_t eq = t[i].find('=');
        unsigned long value = 0;
        if (eq == std::string::npos || !ParseNumber(t[i].substr(eq + 1), 1, &value)) return false;
        const std::string name = t[i].substr(0, eq);
        size_t k = 0;
        while (k < std::size(kDeviceProfileSwitches) && name != kDeviceProfileSwitches[k].name)
            ++k;
        if (k == std::size(kDeviceProfileSwitches)) return false;
        for (const auto &[seen, unused] : row.switches)
            if (seen == k) return false;
        row.switches.emplace_back(k, UINT32(value));
    }
    auto &rows = data->deviceProfiles;
    auto same = [&](const DeviceProfileRow &r) { return r.vid == row.vid && r.pid == row.pid; };
    if (auto it = std::find_if(rows.begin(), rows.end(), same); it != rows.end()) {
        *it = std::move(row);
        return true;
    }
    if (rows.size() >= kMaxCustomerRows) return false;
    rows.push_back(std::move(row));
    return true;
}

bool ParseChip(const std::vector<std::string> &t, CustomerData *data)
{
    WORD pid = 0;
    if (t.size() != 3 || !ParseHex16(t[2], &pid) || pid == 0) return false;
    if (t[1] == "k46")
        data->chips.k46 = pid;
    else if (t[1] == "k55")
        data->chips.k55 = pid;
    else if (t[1] == "k56")
        data->chips.k56 = pid;
    else
        return false;
    return true;
}

bool ParseChipSet(const std::vector<std::string> &t, CustomerData *data)
{
    static const char *const kNames[CHIP_SET_COUNT] = {"family32", "hotfix", "esd-a", "esd-b",
                                                       "esd-c",    "esd-d",  "esd-e"};
    if (t.size() < 2 || t.size() - 2 > kMaxChipSet) return false;
    for (int s = 0; s < CHIP_SET_COUNT; ++s) {
        if (t[1] != kNames[s]) continue;
        std::vector<WORD> ids;
        for (size_t i = 2; i < t.size(); ++i) {
            WORD pid = 0;
            if (!ParseHex16(t[i], &pid) || pid == 0) return false;
            ids.push_back(pid);
        }
        data->chips.sets[s] = std::move(ids);
        return true;
    }
    return false;
}

bool ParseLine(const std::vector<std::string> &t, CustomerData *data)
{
    const std::string &kind = t[0];
    unsigned long n = 0;
    if (kind == "customer") return ParseCustomer(t, data);
    if (kind == "device") return ParseDevice(t, data);
    if (kind == "chip") return ParseChip(t, data);
    if (kind == "chip-set") return ParseChipSet(t, data);
    if (kind == "bios-prefixes") {
        std::vector<std::wstring> codes;
        if (t.size() < 2 || !ParseNumber(t[1], 9, &n)) return false;
        if (!ToCodes(t, 2, kBiosPrefixShapes[n].second, kBiosPrefixShapes[n].first, &codes)) return false;
        data->biosPrefixes[n] = CodeList(std::move(codes));
        return true;
    }
    if (kind == "bios-id") {
        std::vector<std::wstring> codes;
        if (t.size() < 2) return false;
        const bool single = t[1] == "block" || t[1] == "huesat";
        if (!ToCodes(t, 2, 4, single ? 1 : 4, &codes)) return false;
        if (t[1] == "matched")
            data->biosIdsMatched = std::move(codes);
        else if (t[1] == "block")
            data->biosIdBlock = codes.empty() ? L"" : codes[0];
        else if (t[1] == "huesat")
            data->biosIdHueSat = codes.empty() ? L"" : codes[0];
        else
            return false;
        return true;
    }
    if (kind == "privacy-list") {
        std::vector<std::wstring> codes;
        const PrivacyListShape *shape = t.size() >= 2 && ParseNumber(t[1], 999, &n) ? ShapeOf(n) : nullptr;
        if (!shape || !ToCodes(t, 2, shape->chars, shape->count, &codes)) return false;
        data->privacyLists[n] = CodeList(std::move(codes));
        return true;
    }
    if (kind == "blur") {
        struct BlurShape {
            const char *name;
            size_t chars, count;
            std::vector<std::wstring> CustomerData::*member;
        };
        static const BlurShape kShapes[] = {{"codes", 2, 5, &CustomerData::blurCodes},
                                            {"ids", 4, 4, &CustomerData::blurIds},
                                            {"codes-all", 2, 9, &CustomerData::blurCodesAll},
                                            {"ids-all", 4, 5, &CustomerData::blurIdsAll}};
        for (const BlurShape &s : kShapes)
            if (t.size() >= 2 && t[1] == s.name) return ToCodes(t, 2, s.chars, s.count, &(data->*s.member));
        return false;
    }
    return false;
}

std::mutex g_activeLock; // guards g_active
std::shared_ptr<const CustomerData> g_active;

} // namespace

const PrivacyListShape kPrivacyListShapes[34] = {
    {130, 25, 2}, {132, 105, 4}, {134, 3, 3},  {136, 11, 4}, {138, 18, 4}, {140, 10, 4},  {142, 7, 3},
    {144, 1, 2},  {146, 3, 4},   {148, 58, 2}, {150, 1, 4},  {154, 6, 3},  {156, 100, 4}, {158, 1, 2},
    {160, 10, 4}, {162, 11, 2},  {164, 1, 3},  {166, 24, 4}, {168, 2, 3},  {170, 16, 3},  {172, 2, 3},
    {174, 1, 2},  {176, 77, 4},  {178, 1, 4},  {180, 2, 2},  {182, 1, 3},  {184, 2, 4},   {186, 2, 2},
    {188, 12, 4}, {190, 1, 6},   {192, 3, 3},  {194, 21, 3}, {196, 2, 4},  {198, 2, 4},
};

CodeList::CodeList(std::vector<std::wstring> entries) : m_texts(std::move(entries))
{
    for (const std::wstring &t : m_texts)
        m_entries.push_back({t.c_str(), ULONGLONG(t.size())});
}

bool ChipIds::InSet(ChipSet set, WORD pid) const
{
    const auto &ids = sets[set];
    return pid != 0 && std::find(ids.begin(), ids.end(), pid) != ids.end();
}

std::vector<BiosCustomizationRecord> CustomerData::BiosTable() const
{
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
    return id >= 0 && size_t(id) < privacyLists.size() ? privacyLists[size_t(id)] : kEmpty;
}

const DeviceProfileRow *CustomerData::DeviceProfile(WORD vid, WORD pid) const
{
    for (const DeviceProfileRow &row : deviceProfiles)
        if (row.vid == vid && row.pid == pid) return &row;
    return nullptr;
}

CustomerData DefaultCustomerData()
{
    CustomerData data;
    CustomerClassTable builtIn = BuiltInCustomerClassTable();
    data.customerRows.assign(builtIn.begin(), builtIn.end());
    data.privacyLists[190] = CodeList({L"DOUBLE"});
    return data;
}

size_t ParseCustomerData(const std::string &text, CustomerData *data)
{
    std::istringstream in(text);
    std::string line;
    size_t skipped = 0, number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w && tokens.size() <= kMaxLineTokens;)
            tokens.push_back(w);
        if (tokens.empty()) continue;
        if (tokens.size() > kMaxLineTokens || !ParseLine(tokens, data)) {
            LogPrint("<DMFT> customer data line %zu skipped\n", number);
            ++skipped;
        }
    }
    return skipped;
}

std::string CustomerDataPath()
{
    const char *path = getenv("CAMLUMEN_CUSTOMER_DATA");
    return path && *path ? path : CAMLUMEN_CUSTOMER_DATA_INSTALLED;
}

bool LoadCustomerDataFile(const std::string &path, CustomerData *data)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string text(kMaxFileBytes + 1, '\0');
    f.read(text.data(), std::streamsize(text.size()));
    if (f.gcount() > std::streamsize(kMaxFileBytes)) {
        LogPrint("<DMFT> customer data file too large, not used\n");
        return false;
    }
    text.resize(size_t(f.gcount()));
    ParseCustomerData(text, data);
    return true;
}

std::shared_ptr<const CustomerData> ActiveCustomerData()
{
    std::lock_guard lock(g_activeLock);
    if (!g_active) {
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        LoadCustomerDataFile(CustomerDataPath(), data.get());
        g_active = std::move(data);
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
    std::swap(g_active, data);
}
