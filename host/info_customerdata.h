// The customer data file the transform read at start-up, as its trace lines tell it: for
// camhost info and camhost capture.
#pragma once

#include <string>
#include <vector>

struct CustomerDataAccount {
    std::string status;               // "read", "absent" or "unreadable"; empty when not traced
    std::string detail;               // the file and the entries taken, or why it could not be read
    std::vector<std::string> skipped; // "line 2: unknown switch ..."
    // A file that exists but cannot be read, or one named by CAMLUMEN_CUSTOMER_DATA that is missing.
    bool Unreadable() const { return status == "unreadable"; }
};

// Reads the account from the trace lines of a transform's start.
CustomerDataAccount ReadCustomerDataAccount(const std::vector<std::string> &traceLines);
// The account of a transform's start: from its trace lines, or, when the user's trace left them
// out (`unseen` says why), camhost's own look at the file CAMLUMEN_CUSTOMER_DATA names, which
// tells only whether it can be read ("unreadable", else no status).
CustomerDataAccount StartupCustomerData(const std::vector<std::string> &traceLines, const std::string &unseen);

// Prints, from the trace lines of a transform's start, the data file read, the entries taken and
// each skipped line with its number and reason; `unseen` says why the lines are missing when the
// user's trace leaves them out (then only a named file that cannot be read is told, as
// StartupCustomerData finds it). False when the file had skipped lines or could not be read.
bool PrintCustomerData(const std::vector<std::string> &traceLines, const std::string &unseen = "");
