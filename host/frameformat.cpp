/*
 * Names video subtypes, reads a media type's subtype, frame size and rate into a FrameFormat,
 * turns that into text, and works out the bytes of one raw frame. ReadFrameFormat fills the
 * structure that FormatText and RawFrameBytes then take, and FormatText names the subtype through
 * SubtypeName.
 */
#include "frameformat.h"

#include <cstdio>

#include <mfapi.h>

const FormatName kFormatNames[] = {
    {"NV12", &MFVideoFormat_NV12}, {"YUY2", &MFVideoFormat_YUY2},   {"MJPG", &MFVideoFormat_MJPG},
    {"L8", &MFVideoFormat_L8},     {"RGB24", &MFVideoFormat_RGB24},
};
const size_t kFormatNameCount = sizeof(kFormatNames) / sizeof(kFormatNames[0]);

std::string SubtypeName(const GUID &subtype)
{
    for (const FormatName &f : kFormatNames)
        if (*f.subtype == subtype) return f.name;
    if (subtype == MFVideoFormat_I420) return "I420";
    if (subtype == MFVideoFormat_RGB32) return "RGB32";
    // Video subtypes are a four-character code in the first field of a fixed GUID.
    std::string code;
    // The lowest byte of Data1 is the first character, so 0x3231564E reads as "NV12".
    for (int i = 0; i < 4; ++i) {
        const char c = char((subtype.Data1 >> (8 * i)) & 0xFF);
        // Any byte outside printable ASCII means the subtype carries no four-character code, so
        // the whole GUID text is returned instead.
        if (c < 0x20 || c > 0x7E) {
            WCHAR text[40] = {};
            StringFromGUID2(subtype, text, 40);
            return std::string(text, text + 38);
        }
        code += c;
    }
    return code;
}

bool ReadFrameFormat(IMFMediaType *type, FrameFormat *format)
{
    if (!type || !format) return false;
    FrameFormat f;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &f.subtype))) return false;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &f.width, &f.height))) return false;
    // A missing rate, or one with a zero denominator, becomes 0/1, which FormatText takes as no
    // rate.
    if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &f.fpsNumerator, &f.fpsDenominator)) ||
        f.fpsDenominator == 0) {
        f.fpsNumerator = 0;
        f.fpsDenominator = 1;
    }
    *format = f;
    return true;
}

std::string FormatText(const FrameFormat &format)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%s %ux%u", SubtypeName(format.subtype).c_str(), format.width, format.height);
    std::string out = text;
    if (format.fpsNumerator) {
        std::snprintf(text, sizeof(text), " %gfps", double(format.fpsNumerator) / format.fpsDenominator);
        out += text;
    }
    return out;
}

size_t RawFrameBytes(const FrameFormat &format)
{
    const size_t w = format.width, h = format.height;
    // The 16384 bound keeps the largest product, 16384 x 16384 x 3, within 32 bits.
    if (w == 0 || h == 0 || w > 16384 || h > 16384) return 0;
    const GUID &s = format.subtype;
    // NV12 and I420 need even sides for their half-size chroma: 1280x720 gives 1280*720*3/2 =
    // 1382400 bytes.
    if (s == MFVideoFormat_NV12 || s == MFVideoFormat_I420) return w % 2 || h % 2 ? 0 : w * h * 3 / 2;
    if (s == MFVideoFormat_YUY2) return w % 2 ? 0 : w * h * 2;
    if (s == MFVideoFormat_L8) return w * h;
    if (s == MFVideoFormat_RGB24) return w * h * 3;
    return 0;
}
