// The displays of the machine as Windows keeps them in its registry: the display enumeration
// (HKLM\SYSTEM\CurrentControlSet\Enum\DISPLAY\<maker><product>\<instance>) and the video device
// map with each device's desktop attachment and orientation. On Linux they come from the
// EDID blocks of the DRM connectors under SysfsRoot()/class/drm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <windef.h>

namespace platform
{

struct EdidInfo {
    std::string maker;  // three-letter manufacturer code, "QRV"
    uint16_t product;   // product code
    uint32_t width = 0; // active pixels of the preferred timing (0 when absent)
    uint32_t height = 0;
    // The display-enumeration key name Windows gives the panel: "QRV41B5".
    std::wstring KeyName() const;
};

// Parses a base EDID block: header, checksum and manufacturer letters are checked; bytes past
// `size` are never read. nullopt for anything that is not a valid block.
std::optional<EdidInfo> ParseEdid(const uint8_t *data, size_t size);

struct DisplayFacts {
    std::string connector; // "card0-eDP-1"
    EdidInfo edid;
    bool attached = false;   // connected (and enabled, where the kernel says)
    DWORD orientation = 0;   // Windows display-orientation code 0..3
};

// The connectors with a readable, valid EDID, in name order. A panel whose preferred mode is
// taller than wide is reported as turned a quarter (orientation 1): the desktop is laid out
// across it.
std::vector<DisplayFacts> ScanDisplays();

// Writes the displays into the registry as Windows keeps them (enumeration keys, the
// \Device\VideoN map and each device's Attach.ToDesktop and DefaultSettings.Orientation).
// At most three video devices are mapped.
LONG PublishDisplayFacts(const std::vector<DisplayFacts> &displays);

} // namespace platform
