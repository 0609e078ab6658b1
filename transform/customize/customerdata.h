// The customer data the transform matches cameras and laptops against: customer-class rows,
// BIOS-version prefixes and ids, privacy and blur code lists, and the chip ids of the module
// workarounds. Everything comes from one text file (format in customize/README.md); without the
// file only the rows built into the library apply.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "customize/bioscustomization.h"
#include "customize/codelists.h"
#include "runtime/customerclass.h"
#include "core/deviceconfig.h"

// One code list: its entries as text and as the counted entries the matchers take.
class CodeList
{
  public:
    CodeList() = default;
    explicit CodeList(std::vector<std::wstring> entries);
    CodeList(const CodeList &other) : CodeList(other.m_texts) {}
    CodeList &operator=(const CodeList &other)
    {
        if (this != &other) *this = CodeList(other.m_texts);
        return *this;
    }
    CodeList(CodeList &&) = default;
    CodeList &operator=(CodeList &&) = default;

    const CodeListEntry *Entries() const { return m_entries.empty() ? nullptr : m_entries.data(); }
    size_t Count() const { return m_entries.size(); }
    const std::vector<std::wstring> &Texts() const { return m_texts; }
    bool HasPrefixOf(const wchar_t *text) const { return ListHasPrefixOf(Entries(), Count(), text); }

  private:
    std::vector<std::wstring> m_texts;
    std::vector<CodeListEntry> m_entries; // point into m_texts, rebuilt on every copy
};

// Privacy lists by the trace id their text is sent with (130, 132, ... 198).
constexpr size_t PRIVACY_LIST_FIRST = 130;
constexpr size_t PRIVACY_LIST_LAST = 198;
struct PrivacyListShape {
    int id;
    size_t count; // the most entries the list holds
    size_t chars; // the length of every entry
};
// The shapes of the lists, in evaluation order of the privacy decision.
extern const PrivacyListShape kPrivacyListShapes[34];

// The K46/K55/K56 ids and the chip sets of the workarounds and the ESD recovery.
enum ChipSet {
    CHIP_SET_FAMILY32,
    CHIP_SET_HOTFIX,
    CHIP_SET_ESD_A,
    CHIP_SET_ESD_B,
    CHIP_SET_ESD_C,
    CHIP_SET_ESD_D,
    CHIP_SET_ESD_E,
    CHIP_SET_COUNT
};
struct ChipIds {
    // 0 stands for "not supplied": no chip id is 0.
    WORD k46 = 0;
    WORD k55 = 0;
    WORD k56 = 0;
    std::array<std::vector<WORD>, CHIP_SET_COUNT> sets;
    bool InSet(ChipSet set, WORD pid) const;
};

// A camera's device profile: switches of its device configuration, by their index in
// kDeviceProfileSwitches, with the value the profile gives them.
struct DeviceProfileRow {
    WORD vid = 0, pid = 0;
    std::vector<std::pair<size_t, UINT32>> switches;
};

// Where the data came from and what became of the file's lines, for the log and the host.
struct CustomerDataSource {
    std::string path;     // the file looked for; empty when the data was handed in whole
    bool named = false;   // $CAMLUMEN_CUSTOMER_DATA named it (then a file that cannot be read is an error)
    bool read = false;    // the file was read (its lines applied as far as they were valid)
    bool missing = false; // there was no file of that name
    std::string problem;  // why the file was not read
    size_t entriesTaken = 0;
    size_t linesSkipped = 0;
    std::vector<std::pair<size_t, std::string>> skipped; // line number and reason (the first 100)
};

struct CustomerData {
    CustomerDataSource source;
    std::vector<CustomerClassRow> customerRows;
    std::array<CodeList, 10> biosPrefixes; // by row of the BIOS customization table
    std::vector<std::wstring> biosIdsMatched;
    std::wstring biosIdBlock;
    std::wstring biosIdHueSat;
    std::array<CodeList, PRIVACY_LIST_LAST + 1> privacyLists; // indexed by trace id
    std::vector<std::wstring> blurCodes, blurIds;             // the live check
    std::vector<std::wstring> blurCodesAll, blurIdsAll;       // the check nothing calls
    ChipIds chips;
    std::vector<DeviceProfileRow> deviceProfiles;

    // The BIOS customization table with this data's prefix lists (rows as built in).
    std::vector<BiosCustomizationRecord> BiosTable() const;
    CustomerClassTable CustomerTable() const { return customerRows; }
    const CodeList &PrivacyList(int id) const;
    const DeviceProfileRow *DeviceProfile(WORD vid, WORD pid) const;
};

// What the text gives: the example customer rows and the lists whose entries are stated.
CustomerData DefaultCustomerData();

// Parses the file's text onto `data`. Lines that break the format are logged with their number
// and the reason and skipped; the other lines still apply. Returns the count of lines skipped;
// data->source counts the entries taken and keeps the skipped lines.
size_t ParseCustomerData(const std::string &text, CustomerData *data);

// Where the file is looked for: $CAMLUMEN_CUSTOMER_DATA, else the installed data file.
std::string CustomerDataPath();
// Reads the file (a regular file of at most 1 MiB); false, with the reason kept in data->source,
// when it is missing, a folder or unreadable (the defaults stay).
bool LoadCustomerDataFile(const std::string &path, CustomerData *data);

// One line on where the data came from: "read: PATH, N entries taken, M lines skipped",
// "unreadable: PATH (named by CAMLUMEN_CUSTOMER_DATA): REASON; built-in rows only" or
// "absent: PATH; built-in rows only"; empty for data handed in whole. Printable characters only.
std::string DescribeCustomerDataSource(const CustomerDataSource &source);

// The data in force: loaded from CustomerDataPath() on first use. Install replaces it (tests,
// integrators); null goes back to the file. The customer-class lookups follow it.
std::shared_ptr<const CustomerData> ActiveCustomerData();
void InstallCustomerData(std::shared_ptr<const CustomerData> data);
