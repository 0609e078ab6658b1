// How `camhost controls list` and `get` show a control, as v4l2-ctl does: kind, minimum,
// maximum, step, default and current value in named columns, flags as words, packed values
// decoded and the entries of a menu named. Built from the raw KS answers, so it is tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls_table.h"

struct ControlRow {
    std::string name, control, kind, minimum, maximum, step, def, current, flags;
    std::vector<std::string> notes; // lines under the row: menu entries, capability
};

// A standard control from its GET (KSPROPERTY_CAMERACONTROL_S), and, when answered, its basic
// support (description, members header, step, minimum, maximum) and default value answers.
ControlRow StandardRow(const HostControl &c, const std::vector<uint8_t> &value, const std::vector<uint8_t> *basic,
                       const std::vector<uint8_t> *defaults);
// An extended control from its GET answer: the 32-byte header and the payload after it.
ControlRow ExtendedRow(const HostControl &c, const std::vector<uint8_t> &value);
// An extended control's flags word in words ("continuous,full range" for focusmode 0x40100).
std::string ExtendedFlagsText(const char *control, uint64_t flags);
// A custom control from its GET answer.
ControlRow CustomRow(const HostControl &c, const std::vector<uint8_t> &value);

// The header line and the rows, in aligned columns, notes indented under their row.
std::string FormatControlTable(const std::vector<ControlRow> &rows);
