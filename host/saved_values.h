// The saved control values the transform read back at start-up, as camhost prints them: told
// apart by who wrote them (an application's SET, or the transform on its own), each said as the
// capture option that sets it, and flag words as words.
#pragma once

#include <string>
#include <vector>

struct SavedValues {
    std::vector<std::string> set; // values an application set ("CAMERA_ROOL 1 (--rotate 90)")
    std::vector<std::string> own; // values the transform writes itself, each with when it does
    bool Empty() const { return set.empty() && own.empty(); }
};

// From the transform's start-up trace lines ("ReadRegistryQWord CAMERA_ROOL: 1"), each value once.
SavedValues RestoredValues(const std::vector<std::string> &traceLines);
// One saved value as printed: "CAMERA_ZOOM 20 (--zoom 20)" (with the capture option that sets it
// when `withOption`), "EXT_FOCUSMODE continuous,full range (flags 0x40100)"; `value` is the
// stored word's low half, as the trace gives it.
std::string DescribeSavedValue(const std::string &name, long long value, bool withOption = true);
// The entries joined with ", "; "none" without any.
std::string SavedValuesList(const std::vector<std::string> &entries);
