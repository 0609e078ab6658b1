/*
 * Turns the transform's trace of registry reads into readable lists of saved control values.
 * Values that the transform writes by itself go in one list and all others in a second. Each value
 * is described either as flag text or, for the values capture's own options set, together with the
 * matching option.
 */
#include "saved_values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "controls_print.h"

namespace
{

// Saved values whose stored word is an extended control's flags, and that control's name.
const struct {
    const char *saved, *control;
} kFlagWords[] = {
    {"EXT_FOCUSMODE", "focusmode"},
    {"EXT_WB", "wbmode"},
    {"EXT_EXPOSURE", "exposuremode"},
    {"EXT_FACEAUTHMODE", "faceauth"},
};

// The values the transform writes by itself, not on an application's request: it puts focus,
// exposure and white balance back to automatic when a stream ends, and writes the zoom of 100
// when the first stream starts without a zoom set.
const struct {
    const char *name;
    long long value;
    const char *when;
} kTransformOwn[] = {
    {"EXT_FOCUSMODE", 0x40100, "when a stream ends"},
    {"EXT_EXPOSURE", 1, "when a stream ends"},
    {"EXT_WB", 1, "when a stream ends"},
    {"EXT_FACEAUTHMODE", 1, "when a stream ends"},
    {"CAMERA_ZOOM", 100, "when a stream starts with no zoom set"},
};

// Matches both the name and the value; returns the when-text, or null when the pair is not one the
// transform writes.
const char *TransformOwn(const std::string &name, long long value)
{
    for (const auto &own : kTransformOwn)
        if (name == own.name && value == own.value) return own.when;
    return nullptr;
}

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps tolower away from negative char values, which are undefined
    // for it.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string DescribeSavedValue(const std::string &name, long long value, bool withOption)
{
    for (const auto &f : kFlagWords)
        if (name == f.saved) {
            char hex[24];
            // Only the low 32 bits are shown, in hex, and the same bits are passed to the flag
            // text.
            std::snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(uint32_t(value)));
            return name + " " + ExtendedFlagsText(f.control, uint32_t(value)) + " (flags " + hex + ")";
        }
    std::string entry = name + " " + std::to_string(value);
    // The values capture's own options set, said as the option.
    if (!withOption) return entry;
    // The index 0 to 3 is shown in degrees, so 2 gives --rotate 180.
    if (name == "CAMERA_ROOL" && value >= 0 && value <= 3)
        entry += " (--rotate " + std::to_string(90 * value) + ")";
    else if (name == "CAMERA_ZOOM" || name == "CAMERA_PAN" || name == "CAMERA_TILT")
        entry += " (--" + Lower(name.substr(7)) + " " + std::to_string(value) + ")";
    else if (name == "CAMERA_PRIVACY")
        entry += value == 0 ? " (--privacy off)" : " (--privacy on)";
    return entry;
}

SavedValues RestoredValues(const std::vector<std::string> &traceLines)
{
    static const std::string kTag = "ReadRegistryQWord ";
    static const char *const kSavedPrefixes[] = {"CAMERA_", "PROC_", "EXT_", "NS_"};
    SavedValues restored;
    for (const std::string &line : traceLines) {
        // Lines look like "ReadRegistryQWord NAME: number"; any line without the tag is skipped.
        const size_t at = line.find(kTag);
        if (at == std::string::npos) continue;
        std::string entry = line.substr(at + kTag.size());
        // Line endings are trimmed so that the strtoll end check below sees only the digits.
        while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r'))
            entry.pop_back();
        const size_t colon = entry.find(": ");
        if (colon == std::string::npos) continue;
        const std::string name = entry.substr(0, colon), number = entry.substr(colon + 2);
        bool saved = false;
        for (const char *prefix : kSavedPrefixes)
            saved |= name.rfind(prefix, 0) == 0;
        char *end = nullptr;
        const long long value = std::strtoll(number.c_str(), &end, 10);
        // The whole rest must be a decimal number; an empty or trailing-text value is skipped.
        if (!saved || number.empty() || *end != '\0') continue;
        const char *when = TransformOwn(name, value);
        // Values the transform writes itself are described without the option, followed by when
        // they are written.
        std::vector<std::string> &list = when ? restored.own : restored.set;
        const std::string text =
            when ? DescribeSavedValue(name, value, false) + ", written " + when : DescribeSavedValue(name, value);
        // Repeated entries are kept once, in the order first seen.
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    }
    return restored;
}

std::string SavedValuesList(const std::vector<std::string> &entries)
{
    std::string text;
    for (const std::string &entry : entries)
        text += (text.empty() ? "" : "; ") + entry;
    // Entries are joined with "; ", and an empty list reads "none".
    return text.empty() ? "none" : text;
}
