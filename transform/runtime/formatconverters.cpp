/*
 * Finds the converter for a pair of format codes in a flat, zero-initialised process-wide table.
 */
#include "runtime/formatconverters.h"

FormatConverterFn g_FormatConverterTable[kFormatConverterRows * kFormatConverterColumns] = {};

FormatConverterFn FindFormatConverter(VideoFormatCode source, VideoFormatCode destination)
{
    // FMT_UNKNOWN (-1) fails the first test before any subtraction, so no negative index is ever
    // formed.
    if (source < FMT_YUY2 || size_t(source - FMT_YUY2) >= kFormatConverterRows || destination < FMT_YUY2 ||
        size_t(destination - FMT_YUY2) >= kFormatConverterColumns)
        return nullptr;
    return g_FormatConverterTable[size_t(source - FMT_YUY2) * kFormatConverterColumns + size_t(destination - FMT_YUY2)];
}
