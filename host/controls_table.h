// The controls `camhost controls` knows by name, and HRESULTs in words.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

enum class ControlKind { Standard, Extended, Custom };

struct HostControl {
    const char *name;
    const GUID *set;
    ULONG id;
    ControlKind kind;
    ULONG payload; // bytes of a SET (extended and custom controls)
};

const std::vector<HostControl> &HostControls();
// By name ("zoom") or by set and id ("procamp:1", "ext:13"); null when unknown.
const HostControl *FindHostControl(const std::string &text);
const char *SetName(const GUID &set);
// "VALUE", "VALUE,auto" or "FLAGS,VALUE" (decimal or 0x hex).
bool ParseValue(const std::string &text, long long *first, long long *second, bool *hasSecond, bool *automatic);
// "0x80070057 E_INVALIDARG (an argument is not valid)".
std::string HrWords(HRESULT hr);
