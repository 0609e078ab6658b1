/*
 * Tells what the transform did with its customer data file at start-up, as its trace lines report
 * it. ReadCustomerDataAccount pulls a status, a detail and the skipped lines out of those lines.
 * StartupCustomerData uses that parse, or, when the trace left the lines out, only checks whether
 * the file named by CAMLUMEN_CUSTOMER_DATA can be read. PrintCustomerData prints the result and
 * decides whether it passes.
 */
#include "info_customerdata.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/printable.h>
#include <platform/smallfile.h>

namespace
{

void Row(const char *what, const std::string &text)
{
    std::printf("%-48s %s\n", what, text.c_str());
}

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool StartsWith(const std::string &text, const std::string &head)
{
    return text.compare(0, head.size(), head) == 0;
}

// Why the transform could not read the file at `path`, told as its start-up line tells it; empty
// when it can be read. Only a regular file of at most 1 MiB is taken, as by the transform.
std::string DataFileProblem(const std::string &path)
{
    std::string text;
    // The file's contents are dropped, and only the answer of ReadSmallFile matters.
    return platform::ReadSmallFile(path, 1 << 20, &text);
}

} // namespace

CustomerDataAccount StartupCustomerData(const std::vector<std::string> &traceLines, const std::string &unseen)
{
    if (unseen.empty()) return ReadCustomerDataAccount(traceLines);
    CustomerDataAccount account;
    const char *named = std::getenv("CAMLUMEN_CUSTOMER_DATA");
    // With no file named, the status stays empty, and the printout says the account is not known.
    if (!named || !*named) return account;
    if (const std::string problem = DataFileProblem(named); !problem.empty()) {
        account.status = "unreadable";
        account.detail =
            platform::Printable(named) + " (named by CAMLUMEN_CUSTOMER_DATA): " + problem + "; built-in rows only";
    }
    return account;
}

CustomerDataAccount ReadCustomerDataAccount(const std::vector<std::string> &traceLines)
{
    const std::string summaryTag = "<DMFT> Customer data ", lineTag = "<DMFT> Customer data line ";
    CustomerDataAccount account;
    std::string summary;
    for (const std::string &line : traceLines) {
        // The line tag begins with the summary tag, so it must be tested first, or every skipped
        // line would pass as the summary.
        if (StartsWith(line, lineTag)) {
            std::string skipped = WithoutLineEnd(line.substr(lineTag.size()));
            if (const size_t cut = skipped.find(" skipped: "); cut != std::string::npos) skipped.replace(cut, 10, ": ");
            account.skipped.push_back("line " + skipped);
        } else if (StartsWith(line, summaryTag) && summary.empty()) {
            summary = WithoutLineEnd(line.substr(summaryTag.size()));
        }
    }
    // "read: ...", "absent: ..." or "unreadable: ...": the status word, then the account.
    const size_t colon = summary.find(": ");
    // An empty summary leaves the status empty, which is read as not traced; a summary without ":
    // " is all status.
    account.status = summary.substr(0, colon);
    if (colon != std::string::npos) account.detail = summary.substr(colon + 2);
    return account;
}

bool PrintCustomerData(const std::vector<std::string> &traceLines, const std::string &unseen)
{
    const CustomerDataAccount account = StartupCustomerData(traceLines, unseen);
    if (account.status.empty()) {
        Row("  customer data", unseen.empty() ? "not traced" : "not known: " + unseen);
        return true;
    }
    Row(("  customer data (" + account.status + ")").c_str(), account.detail);
    constexpr size_t kShown = 50;
    for (size_t i = 0; i < account.skipped.size() && i < kShown; ++i)
        Row("    skipped", account.skipped[i]);
    // With 73 skipped lines, 50 rows show and then "... and 23 more".
    if (account.skipped.size() > kShown)
        Row("    skipped",
            "... and " + std::to_string(account.skipped.size() - kShown) + " more (CAMLUMEN_TRACE shows all)");
    return !account.Unreadable() && account.skipped.empty();
}
