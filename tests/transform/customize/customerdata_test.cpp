// The customer data file as an integrator meets it: every skipped line says why, and a file that
// cannot be used says why too.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "customize/customerdata.h"

namespace
{

// Returns true only when every byte is 0x20..0x7E, and true for an empty string. It shows that a
// reason never copies raw control or high bytes from the bad line.
bool AllPrintable(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

TEST(CustomerDataReasons, EachSkippedLineSaysWhy)
{
    struct Case {
        const char *line;
        const char *reason;
    };
    // Columns count from 1. "customer 04F2 B6CB 3 0" is 22 characters, so the trailing 0x7F is
    // reported at column 23. Reasons that list known names are matched only by their opening.
    const Case cases[] = {
        {"device 04F2 B6CB NV12Output=banana", "switch NV12Output wants 0 or 1, not 'banana'"},
        {"device 04F2 B6CB NV12Outptu=1", "unknown switch 'NV12Outptu' (known: NV12Output, "},
        {"device 04F2 B6CB Offer12MP=1 Offer12MP=0", "switch Offer12MP is given twice"},
        {"device 04F2 B6CB ExpandTo1080p", "'ExpandTo1080p' is not <switch>=<0|1>"},
        {"device 04F2 B6CB", "device wants <VID> <PID> <switch>=<0|1>..."},
        {"customer 12345 0001 3 0", "VID '12345' is not a 16-bit hex number"},
        {"customer 1234 0002 256 0", "class '256' is not a number 0..255"},
        {"customer 1234 0002", "customer wants <VID> <PID> <class> <subclass bits>"},
        {"bios-prefixes 0 TOOLONG", "entry 'TOOLONG' is not 3 printable characters"},
        {"privacy-list 131 P001", "privacy-list wants a list id first"},
        {"chip k99 0x1234", "unknown chip 'k99'"},
        {"chip-set esd-a 0x0000", "chip id '0x0000' is not a non-zero 16-bit hex number"},
        {"blur codes Q1 Q2 Q3 Q4 Q5 Q6", "more than 5 entries"},
        {"custmer 04F2 B6CB 3 0", "unknown entry 'custmer' (customer, device, "},
        {"\x01\xFE\x80 lid", "not text (byte 0x01 at column 1)"},
        {"customer 04F2 B6CB 3 0\x7F", "not text (byte 0x7F at column 23)"},
    };
    for (const Case &c : cases) {
        CustomerData data;
        // The newline is appended so that no case trips the cut-short note tested next. In both
        // tests the return value equals the number of skipped lines.
        EXPECT_EQ(ParseCustomerData(std::string(c.line) + "\n", &data), 1u) << c.line;
        ASSERT_EQ(data.source.skipped.size(), 1u) << c.line;
        EXPECT_EQ(data.source.skipped[0].first, 1u);
        const std::string &reason = data.source.skipped[0].second;
        // rfind with position 0 succeeds only at the start, making this a starts-with check on the
        // reason.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.line << " -> " << reason;
        EXPECT_TRUE(AllPrintable(reason)) << reason;
    }
}

TEST(CustomerDataReasons, LinesAreCountedAndACutLastLineIsNamed)
{
    CustomerData data;
    const std::string text = "# comment\n"
                             "device 04F2 B6CB ExpandTo1080p=1\n"
                             "\n"
                             "customer 1234 ABCD 3 0x80\n"
                             "device 04F2 B6CB NV12Outp"; // the file stops mid-word
    EXPECT_EQ(ParseCustomerData(text, &data), 1u);
    EXPECT_EQ(data.source.entriesTaken, 2u);
    EXPECT_EQ(data.source.linesSkipped, 1u);
    ASSERT_EQ(data.source.skipped.size(), 1u);
    EXPECT_EQ(data.source.skipped[0].first, 5u);
    EXPECT_NE(data.source.skipped[0].second.find("(the file ends inside this line: cut short?)"), std::string::npos)
        << data.source.skipped[0].second;
}

// Gives each test its own fresh folder. mkdtemp replaces the XXXXXX in place, and TearDown removes
// the folder with everything in it.
class CustomerDataFileSource : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/camlumen-custdata-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = dir + "/" + name;
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};

// The named flag decides the wording. When set, a missing file is "unreadable … (named by
// CAMLUMEN_CUSTOMER_DATA)" with the system error. When unset, it is merely "absent".
TEST_F(CustomerDataFileSource, WhatBecameOfTheFile)
{
    struct Case {
        const char *what;
        std::string path;
        bool named;
        bool loaded;
        std::string description;
    };
    // Three lines: the device and chip lines are taken and "bogus" is skipped, which gives the "2
    // entries taken, 1 line skipped" text.
    const std::string good = Write("good.data", "device 04F2 B6CB ExpandTo1080p=1\nchip k55 12\nbogus\n");
    const std::string empty = Write("empty.data", "");
    const Case cases[] = {
        {"read", good, true, true, "read: " + good + ", 2 entries taken, 1 line skipped"},
        {"empty", empty, true, true, "read: " + empty + ", no entries (empty, or comments only); built-in rows only"},
        {"named and missing", dir + "/none.data", true, false,
         "unreadable: " + dir +
             "/none.data (named by CAMLUMEN_CUSTOMER_DATA): No such file or directory; built-in "
             "rows only"},
        {"installed file missing", dir + "/none.data", false, false,
         "absent: " + dir + "/none.data; built-in rows only"},
        {"a folder", dir, true, false,
         "unreadable: " + dir + " (named by CAMLUMEN_CUSTOMER_DATA): it is a folder, not a file; built-in rows only"},
        {"below a file", good + "/x", true, false,
         "unreadable: " + good + "/x (named by CAMLUMEN_CUSTOMER_DATA): Not a directory; built-in rows only"},
    };
    for (const Case &c : cases) {
        // Starting from the defaults lets a failed load show that the built-in rows are kept.
        CustomerData data = DefaultCustomerData();
        data.source.named = c.named;
        EXPECT_EQ(LoadCustomerDataFile(c.path, &data), c.loaded) << c.what;
        EXPECT_EQ(DescribeCustomerDataSource(data.source), c.description) << c.what;
        if (!c.loaded) {
            // A file that cannot be read leaves the seven default customer rows in place.
            EXPECT_EQ(data.customerRows.size(), 7u) << c.what << ": the built-in rows stay";
        }
    }
    // A source value that was never filled in from a file describes as an empty string.
    EXPECT_EQ(DescribeCustomerDataSource(CustomerDataSource{}), "") << "data handed in whole has no file to describe";
}

// (1 << 20) + 1 bytes is one byte over 1024 KiB, so the file is refused for its size and the
// problem text says so.
TEST_F(CustomerDataFileSource, AFileTooLargeIsNotRead)
{
    const std::string big = Write("big.data", std::string((1 << 20) + 1, '#'));
    CustomerData data;
    EXPECT_FALSE(LoadCustomerDataFile(big, &data));
    EXPECT_EQ(data.source.problem, "it is larger than 1024 KiB");
}

} // namespace
