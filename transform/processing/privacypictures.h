// The built-in privacy pictures, looked up by picture kind and exact frame size. The real pictures
// are not part of this build: every entry is a labelled stand-in (a grid of flat colour blocks,
// distinct per kind, variant and size; its making is logged with kind, variant and size) made on
// first use as a baseline JFIF JPEG, 4:2:2, with the restart interval the real picture carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

struct PrivacyPictureEntry {
    const BYTE *data; // null when the stand-in could not be made
    size_t length;
    UINT32 width;
    UINT32 height;
    uint16_t restartInterval;
    uint32_t kind;    // the set the picture belongs to (2 for kind 8's type-4 road)
    uint32_t variant; // 1 for kind 2's lens-covered pictures, else 0
};

// The picture for a frame of width x height: kind 1..9 (other values behave as 2), the covered
// variant for kinds 2 and other values when `covered`, kind 2's not-covered set for kind 8 on a
// camera of privacy type 4; a size outside the set takes the set's fallback size.
PrivacyPictureEntry FindPrivacyPicture(uint32_t kind, bool covered, uint32_t privacyType, UINT32 width, UINT32 height);

// The sizes of a kind's set (variant 0; kind 2's variants share theirs) and its fallback size.
std::vector<SIZE> PrivacyPictureSizes(uint32_t kind);
SIZE PrivacyPictureFallback(uint32_t kind);

// A baseline JFIF JPEG of a packed RGB picture: 4:2:2 (luma 2 x 1), quality 90, the given restart
// interval in MCUs (0 for none). Empty on failure.
std::vector<uint8_t> EncodeJpeg422(const uint8_t *rgb, UINT32 width, UINT32 height, uint16_t restartInterval);

// The restart interval of a JPEG: the first define-restart-interval segment found by a byte scan
// before the first start of scan. Every read stays inside `length`.
bool CheckJpegRestartMarker(const BYTE *data, size_t length, int64_t *interval);
