// The process-wide table of pixel-format converters. Nothing in the library fills it: it is where
// a build installs the converters it has.
#pragma once

#include <cstddef>

#include <windows.h>

#include "runtime/formatcodes.h"

// (source bytes, width, height, source length, destination bytes, destination length, restart state,
// source parameter) -> nonzero on success. Width and height are the destination's; the destination
// length holds the source length on entry and the converted length on success.
typedef int (*FormatConverterFn)(const BYTE *source, UINT32 width, UINT32 height, UINT32 sourceLength,
                                 BYTE *destination, UINT32 *destinationLength, UINT32 restartState, UINT64 sourceParam);

constexpr size_t kFormatConverterColumns = 20;
constexpr size_t kFormatConverterRows = FMT_L8 - FMT_YUY2 + 1;

// The entry for source s and destination d is at (s - FMT_YUY2) * 20 + (d - FMT_YUY2); empty: none.
extern FormatConverterFn g_FormatConverterTable[kFormatConverterRows * kFormatConverterColumns];

// The entry for a pair of codes; null when empty or when either code lies outside the table.
FormatConverterFn FindFormatConverter(VideoFormatCode source, VideoFormatCode destination);
