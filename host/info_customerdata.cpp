#include "info_customerdata.h"

#include <cstdio>
#include <string>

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

} // namespace

bool PrintCustomerData(const std::vector<std::string> &traceLines)
{
    const std::string summaryTag = "<DMFT> Customer data ", lineTag = "<DMFT> Customer data line ";
    std::vector<std::string> skipped;
    std::string summary;
    for (const std::string &line : traceLines) {
        if (StartsWith(line, lineTag))
            skipped.push_back(WithoutLineEnd(line.substr(lineTag.size())));
        else if (StartsWith(line, summaryTag) && summary.empty())
            summary = WithoutLineEnd(line.substr(summaryTag.size()));
    }
    if (summary.empty()) {
        Row("  customer data", "not traced");
        return true;
    }
    // "read: ...", "absent: ..." or "unreadable: ...": the status word, then the account.
    const size_t colon = summary.find(": ");
    const std::string status = summary.substr(0, colon);
    Row(("  customer data (" + status + ")").c_str(), colon == std::string::npos ? "" : summary.substr(colon + 2));
    constexpr size_t kShown = 50;
    for (size_t i = 0; i < skipped.size() && i < kShown; ++i) {
        std::string line = skipped[i];
        if (const size_t cut = line.find(" skipped: "); cut != std::string::npos) line.replace(cut, 10, ": ");
        Row("    skipped", "line " + line);
    }
    if (skipped.size() > kShown)
        Row("    skipped", "... and " + std::to_string(skipped.size() - kShown) + " more (CAMLUMEN_TRACE shows all)");
    const bool namedUnreadable = status == "unreadable";
    return !namedUnreadable && skipped.empty();
}
