// Helpers of the output format map (COutPin::BuildFormatMap and its steps live in formatmap.cpp).
#pragma once

#include <cstdint>

#include "core/deviceconfig.h"
#include "runtime/formatcodes.h"

// Room of the pair selection's out array: 15 pairs.
constexpr uint32_t kMaxResolutionPairEntries = 30;

// Copies the pairs (source, replacement) of `entries` whose source has `formatCode` and whose two
// entries differ in size or frame rate into `out` (kMaxResolutionPairEntries entries); returns the
// number of entries copied (twice the pairs).
uint32_t SelectResolutionPairs(const ResolutionMapEntry *entries, uint32_t count, ResolutionMapEntry *out,
                               VideoFormatCode formatCode);

// Modules that always lose their 424x240 types.
bool IsRemove424x240Module(USHORT vid, USHORT pid);
