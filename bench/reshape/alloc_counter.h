// Counts heap blocks of frame size (64 KiB and more) the whole process allocates, through the
// C library's allocation entry points.
#pragma once

#include <cstdint>

uint64_t LargeAllocations();
