/*
 * Maps a picture kind and frame size to a picture set, a size and a restart interval, then makes
 * the picture on first request: a 4 x 4 grid of flat colour blocks encoded by EncodeJpeg422 as a
 * 4:2:2 JPEG. Pictures are kept in one process-wide map keyed by kind, variant, width and height.
 * MakeOrGet builds entries under the store's mutex and returns references into the map, which stay
 * valid after the lock is dropped because map entries never move. Encoder errors jump back through
 * OnJpegError to the setjmp in EncodeJpeg422.
 */
#include "processing/privacypictures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

// libjpeg declares INT32 itself unless told that a system header already has it.
#define XMD_H
#include <jpeglib.h>
#undef XMD_H

#include "runtime/logging.h"
#include "processing/pixelhelpers.h"

namespace
{

struct PictureSet {
    std::vector<SIZE> sizes;
    SIZE fallback;
};

const std::vector<SIZE> kSizesKind1 = {{320, 180}, {320, 240}, {352, 288}, {424, 240},  {640, 360},
                                       {640, 480}, {848, 480}, {960, 540}, {1280, 720}, {1920, 1080}};
const std::vector<SIZE> kSizesKind2 = {
    {320, 180},   {320, 240},   {352, 288},   {424, 240},   {640, 360},   {640, 480},   {800, 480},
    {848, 480},   {960, 540},   {1280, 720},  {1600, 1200}, {1920, 1080}, {2048, 1536}, {2400, 1800},
    {2560, 1440}, {2592, 1944}, {2880, 1620}, {2880, 1800}, {3680, 2760}, {3840, 2160}, {3840, 2400}};
const std::vector<SIZE> kSizesKind3 = {{320, 180},  {320, 240},   {352, 288},   {424, 240},   {640, 360},
                                       {640, 480},  {848, 480},   {864, 486},   {960, 540},   {1024, 768},
                                       {1280, 720}, {1600, 1200}, {1920, 1080}, {2048, 1536}, {2592, 1944}};
const std::vector<SIZE> kSizesKind6 = {{320, 240}, {640, 360}, {640, 480}, {1280, 720}, {1920, 1080}};
const std::vector<SIZE> kSizesKind7 = {{320, 240}, {640, 360}, {640, 480},  {640, 640},
                                       {848, 480}, {960, 540}, {1280, 720}, {1920, 1080}};
const std::vector<SIZE> kSizesKind8 = {{640, 360},  {640, 480},   {800, 480},   {800, 640},   {848, 480},  {960, 540},
                                       {1280, 720}, {1920, 1080}, {2560, 1440}, {2880, 1620}, {3840, 2160}};
const std::vector<SIZE> kSizesKind9 = {{320, 180},   {320, 240},   {352, 288},   {424, 240},   {640, 360},
                                       {640, 480},   {848, 480},   {960, 540},   {1024, 768},  {1280, 720},
                                       {1600, 1200}, {1920, 1080}, {2048, 1536}, {2560, 1440}, {2592, 1944}};

// Kinds outside 1..9 behave as kind 2.
uint32_t EffectiveKind(uint32_t kind)
{
    return kind >= 1 && kind <= 9 ? kind : 2;
}

PictureSet SetOf(uint32_t kind)
{
    // Kinds 1 and 5 yield the same set, and kind 4 differs from them only in its fallback. Kind 2
    // and every value outside 1..9 (already mapped to 2) take the default branch. Each call copies
    // the size list.
    switch (EffectiveKind(kind)) {
    case 1:
    case 5:
        return {kSizesKind1, {1280, 720}};
    case 4:
        return {kSizesKind1, {640, 480}};
    case 3:
        return {kSizesKind3, {640, 480}};
    case 6:
        return {kSizesKind6, {1920, 1080}};
    case 7:
        return {kSizesKind7, {1920, 1080}};
    case 8:
        return {kSizesKind8, {640, 480}};
    case 9:
        return {kSizesKind9, {1920, 1080}};
    default:
        return {kSizesKind2, {640, 480}};
    }
}

// Kind 3 carries its own restart intervals; every other picture uses 40 MCUs.
uint16_t RestartIntervalOf(uint32_t kind, UINT32 w, UINT32 h)
{
    if (kind != 3) return 40;
    struct Row {
        UINT32 w, h;
        uint16_t interval;
    };
    // Only kind 3 sizes listed here get their own interval; kind 3's 640 x 360, 640 x 480 and 864
    // x 486 fall through to 40. For 424 x 240 the row gives 27, which with the encoder's 16 x 8
    // MCUs is one MCU row (424 / 16 rounded up), while 1920 x 1080 gets 80 of its 120 MCUs per
    // row.
    static const Row kRows[] = {{320, 180, 20},   {320, 240, 20},   {352, 288, 22},   {424, 240, 27},
                                {848, 480, 53},   {960, 540, 60},   {1024, 768, 80},  {1280, 720, 80},
                                {1600, 1200, 80}, {1920, 1080, 80}, {2048, 1536, 80}, {2592, 1944, 80}};
    for (const Row &r : kRows)
        if (r.w == w && r.h == h) return r.interval;
    return 40;
}

struct JpegErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// Takes the place of libjpeg's default error_exit, which ends the process, and jumps back to
// EncodeJpeg422's setjmp instead. The cast reaches the jmp_buf because base is the first member of
// JpegErrorManager.
void OnJpegError(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegErrorManager *>(info->err)->jump, 1);
}

// The stand-in's blocks: a 4 x 4 grid whose colours shift with the picture's index, so no two
// entries of the table look alike.
std::vector<uint8_t> StandInRgb(UINT32 w, UINT32 h, uint32_t seed)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (UINT32 y = 0; y < h; ++y)
        for (UINT32 x = 0; x < w; ++x) {
            // Row band times 4 plus column band. In a 640 x 360 picture, pixel (200, 100) has 100
            // * 4 / 360 = 1 and 200 * 4 / 640 = 1, so it is in block 5. Integer division keeps
            // each band index in 0..3.
            const uint32_t block = (y * 4 / h) * 4 + x * 4 / w;
            const uint32_t v = (block + 1) * 2654435761u ^ seed * 40503u;
            uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(40 + (v & 0xFF) % 176);
            p[1] = uint8_t(40 + ((v >> 8) & 0xFF) % 176);
            p[2] = uint8_t(40 + ((v >> 16) & 0xFF) % 176);
        }
    return rgb;
}

using PictureKey = std::tuple<uint32_t, uint32_t, UINT32, UINT32>; // kind, variant, width, height

struct PictureStore {
    std::mutex lock; // guards the map; entries never move once made
    std::map<PictureKey, std::vector<uint8_t>> pictures;
};

PictureStore &Store()
{
    static PictureStore store;
    return store;
}

const std::vector<uint8_t> &MakeOrGet(uint32_t kind, uint32_t variant, UINT32 w, UINT32 h, uint16_t interval)
{
    PictureStore &store = Store();
    std::lock_guard<std::mutex> guard(store.lock);
    auto found = store.pictures.find({kind, variant, w, h});
    if (found != store.pictures.end()) return found->second;
    LogPrint("<DMFT> stand-in privacy picture: kind %u variant %u %ux%u\n", kind, variant, w, h);
    const std::vector<uint8_t> rgb = StandInRgb(w, h, kind * 64 + variant * 32 + w + h * 7);
    // A failed encode is stored as an empty vector, so later calls for the same key return it
    // empty without trying again.
    auto inserted = store.pictures.emplace(PictureKey{kind, variant, w, h}, EncodeJpeg422(rgb.data(), w, h, interval));
    return inserted.first->second;
}

} // namespace

std::vector<SIZE> PrivacyPictureSizes(uint32_t kind)
{
    return SetOf(kind).sizes;
}

SIZE PrivacyPictureFallback(uint32_t kind)
{
    return SetOf(kind).fallback;
}

PrivacyPictureEntry FindPrivacyPicture(uint32_t kind, bool covered, uint32_t privacyType, UINT32 width, UINT32 height)
{
    // Only effective kind 2 looks at `covered`. Kind 8 on a privacy-type-4 camera switches to kind
    // 2's set with variant 0, because the variant is settled before the switch. Example: kind 8,
    // type 4, 320 x 240 gives set 2, which lists that size, with interval 40; without type 4 it
    // would fall back to 640 x 480.
    uint32_t setKind = EffectiveKind(kind);
    uint32_t variant = 0;
    if (setKind == 2)
        variant = covered ? 1 : 0;
    else if (setKind == 8 && privacyType == 4)
        setKind = 2; // kind 2's not-covered pictures
    const PictureSet set = SetOf(setKind);
    SIZE size = set.fallback;
    // An exact match replaces the fallback; kind 3 asked for 1000 x 1000 keeps 640 x 480.
    for (const SIZE &s : set.sizes)
        if (UINT32(s.cx) == width && UINT32(s.cy) == height) size = s;
    const uint16_t interval = RestartIntervalOf(setKind, UINT32(size.cx), UINT32(size.cy));
    // Kinds 1, 4 and 5 share sizes, not pictures: the kind asked for keys the picture.
    const uint32_t pictureKind = (EffectiveKind(kind) == 8 && setKind == 2) ? 2 : EffectiveKind(kind);
    const std::vector<uint8_t> &bytes = MakeOrGet(pictureKind, variant, UINT32(size.cx), UINT32(size.cy), interval);
    return {bytes.empty() ? nullptr : bytes.data(),
            bytes.size(),
            UINT32(size.cx),
            UINT32(size.cy),
            interval,
            setKind,
            variant};
}

std::vector<uint8_t> EncodeJpeg422(const uint8_t *rgb, UINT32 width, UINT32 height, uint16_t restartInterval)
{
    if (!rgb || width == 0 || height == 0 || width > 16384 || height > 16384) return {};
    jpeg_compress_struct info{};
    JpegErrorManager error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnJpegError;
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    // Nothing with a destructor lives between setjmp and a longjmp back to it.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        // jpeg_mem_dest allocates the output with malloc, so it is given back with free on the
        // error path as on success.
        free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults needs in_color_space set first and resets the sampling factors, so the 2 x
    // 1 luma factors must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    // Luma 2 x 1 against chroma 1 x 1 makes each MCU 16 x 8 pixels, the unit that restart_interval
    // counts in.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
    info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
    info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    info.restart_interval = restartInterval;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(info.next_scanline) * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(out, out + outSize);
    free(out);
    return bytes;
}

bool CheckJpegRestartMarker(const BYTE *data, size_t length, int64_t *interval)
{
    FunctionTrace trace("CheckJpegRestartMarker");
    uint16_t found = 0;
    // When no interval is found, false is returned and *interval is left as it was. The pointer
    // may be null to only log.
    if (!FindJpegRestartInterval(data, length, &found)) return false;
    LogPrint("JPEG restart marker interval is %d.\n", int(found));
    if (interval) *interval = found;
    return true;
}
