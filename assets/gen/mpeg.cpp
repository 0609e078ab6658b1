// Stand-in clip: an MPEG-1 system stream (ISO/IEC 11172-1) of 2048-byte packs carrying
//  - video (11172-2): sequence header, user data naming the file a stand-in, one closed GOP, a mid-grey
//    I picture and P pictures whose macroblocks all repeat the previous picture, sequence end code;
//  - audio (11172-3): silent Layer II frames, 48 kHz mono at 64 kbit/s (every allocation zero).
// Packs are scheduled by presentation time with a fixed lead; packs without due data hold a padding packet, and
// the last pack ends with the ISO 11172 end code.
#include "assetgen.h"

#include <stdexcept>
#include <vector>

namespace assetgen
{
namespace
{

class BitWriter
{
  public:
    explicit BitWriter(Bytes &out) : m_out(out) {}
    void Put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_acc = static_cast<uint8_t>(m_acc << 1 | (value >> i & 1));
            if (++m_count == 8) {
                m_out.push_back(m_acc);
                m_acc = 0;
                m_count = 0;
            }
        }
    }
    void Align()
    {
        while (m_count != 0)
            Put(0, 1);
    }

  private:
    Bytes &m_out;
    uint8_t m_acc = 0;
    int m_count = 0;
};

constexpr uint64_t kClock = 90000;
constexpr uint64_t kPictureTicks = 3000;    // 30 pictures per second
constexpr uint64_t kAudioFrameTicks = 2160; // 1152 samples at 48 kHz
constexpr uint64_t kAudioFrameBytes = 192;  // 144 * 64000 / 48000
constexpr uint64_t kStartDelay = 45000;     // first presentation 0.5 s after the first pack
constexpr uint64_t kLead = 45000;           // data is sent up to 0.5 s before it is presented
constexpr uint64_t kPackSize = 2048;
constexpr uint8_t kVideoId = 0xE0, kAudioId = 0xC0, kPaddingId = 0xBE;

struct Stream {
    uint8_t id;
    Bytes data;
    std::vector<uint64_t> unitStart; // offset of each access unit
    std::vector<uint64_t> unitPts;
    uint64_t sent = 0;

    uint64_t Remaining() const { return data.size() - sent; }
    // Presentation time of the unit that holds the next byte to send.
    uint64_t DuePts() const
    {
        size_t i = 0;
        while (i + 1 < unitStart.size() && unitStart[i + 1] <= sent)
            ++i;
        return unitPts[i];
    }
    // The first unit that starts within [sent, sent + length), if any.
    const uint64_t *PtsStartingWithin(uint64_t length) const
    {
        for (size_t i = 0; i < unitStart.size(); ++i)
            if (unitStart[i] >= sent && unitStart[i] < sent + length) return &unitPts[i];
        return nullptr;
    }
};

Stream MakeVideo(unsigned width, unsigned height, unsigned pictures)
{
    if (width == 0 || height == 0 || width > 4095 || height > 2800 || pictures == 0)
        throw std::runtime_error("bad clip picture size or count");
    Stream s{kVideoId, {}, {}, {}, 0};
    BitWriter w(s.data);
    w.Put(0x000001B3, 32); // sequence header
    w.Put(width, 12);
    w.Put(height, 12);
    w.Put(1, 4);     // square pixels
    w.Put(5, 4);     // 30 pictures per second
    w.Put(2500, 18); // 1 Mbit/s in units of 400 bit/s
    w.Put(1, 1);
    w.Put(20, 10);         // VBV buffer, units of 16 kbit
    w.Put(0, 3);           // not constrained, default quantiser matrices
    w.Put(0x000001B2, 32); // user data
    for (char c : std::string("Camlumen stand-in clip, made at build time; not the real clip"))
        w.Put(static_cast<uint8_t>(c), 8);
    w.Put(0x000001B8, 32); // group of pictures, time code 00:00:00:00, closed
    w.Put(0, 1 + 5 + 6);
    w.Put(1, 1);
    w.Put(0, 6 + 6);
    w.Put(1, 1);
    w.Put(0, 1);
    w.Align();

    const unsigned mbColumns = (width + 15) / 16, mbRows = (height + 15) / 16;
    if (mbRows > 175) throw std::runtime_error("clip too tall for MPEG-1 slices");
    for (unsigned k = 0; k < pictures; ++k) {
        const bool intra = k == 0;
        s.unitStart.push_back(s.data.size());
        s.unitPts.push_back(kStartDelay + k * kPictureTicks);
        w.Put(0x00000100, 32);
        w.Put(k % 1024, 10); // temporal reference
        w.Put(intra ? 1 : 2, 3);
        w.Put(0xFFFF, 16); // variable VBV delay
        if (!intra) {
            w.Put(0, 1); // half-pel vectors
            w.Put(1, 3); // forward f code
        }
        w.Put(0, 1);
        w.Align();
        for (unsigned row = 0; row < mbRows; ++row) {
            w.Put(0x00000101 + row, 32);
            w.Put(8, 5); // quantiser scale
            w.Put(0, 1);
            for (unsigned column = 0; column < mbColumns; ++column) {
                if (intra) {
                    w.Put(0b11, 2); // address increment 1, intra
                    for (int b = 0; b < 4; ++b)
                        w.Put(0b10010, 5); // luminance DC size 0, end of block
                    for (int b = 0; b < 2; ++b)
                        w.Put(0b0010, 4); // chrominance DC size 0, end of block
                } else {
                    w.Put(0b100111, 6); // address increment 1, forward motion not coded, vector (0, 0)
                }
            }
            w.Align();
        }
    }
    w.Put(0x000001B7, 32); // sequence end
    return s;
}

Stream MakeAudio(uint64_t duration)
{
    Stream s{kAudioId, {}, {}, {}, 0};
    const uint64_t frames = (duration + kAudioFrameTicks - 1) / kAudioFrameTicks;
    for (uint64_t j = 0; j < frames; ++j) {
        s.unitStart.push_back(s.data.size());
        s.unitPts.push_back(kStartDelay + j * kAudioFrameTicks);
        // sync, MPEG-1, Layer II, no CRC; 64 kbit/s, 48 kHz; mono
        for (uint8_t b : {0xFF, 0xFD, 0x44, 0xC0})
            s.data.push_back(b);
        s.data.resize(s.data.size() + kAudioFrameBytes - 4, 0);
    }
    return s;
}

void PutTimestamp(BitWriter &w, unsigned prefix, uint64_t t)
{
    w.Put(prefix, 4);
    w.Put(t >> 30 & 7, 3);
    w.Put(1, 1);
    w.Put(t >> 15 & 0x7FFF, 15);
    w.Put(1, 1);
    w.Put(t & 0x7FFF, 15);
    w.Put(1, 1);
}

void PutPadding(Bytes &out, uint64_t total)
{
    BitWriter w(out);
    w.Put(0x000001, 24);
    w.Put(kPaddingId, 8);
    w.Put(total - 6, 16);
    w.Put(0x0F, 8);
    out.resize(out.size() + total - 7, 0xFF);
}

} // namespace

Bytes MakeMpeg(uint64_t size, unsigned width, unsigned height, unsigned pictures)
{
    Stream video = MakeVideo(width, height, pictures);
    Stream audio = MakeAudio(pictures * kPictureTicks);
    const uint64_t packs = (size + kPackSize - 1) / kPackSize;
    const uint64_t lastPack = size - (packs - 1) * kPackSize;
    if (packs < 2 || lastPack < 12 + 7 + 4)
        throw std::runtime_error("clip size " + std::to_string(size) + " too small for its packs");
    // Bytes per second so that the packs span the clip's duration, in units of 50 bytes per second.
    const uint64_t muxRate = (size * kClock / (pictures * kPictureTicks) + 49) / 50;
    const uint64_t bytesPerSecond = muxRate * 50;

    Bytes out;
    out.reserve(size);
    for (uint64_t i = 0; i < packs; ++i) {
        const uint64_t packStart = out.size();
        const uint64_t packSize = i + 1 == packs ? lastPack : kPackSize;
        const uint64_t scr = packStart * kClock / bytesPerSecond;
        BitWriter w(out);
        w.Put(0x000001BA, 32);
        PutTimestamp(w, 0b0010, scr);
        w.Put(1, 1);
        w.Put(muxRate, 22);
        w.Put(1, 1);
        if (i == 0) {
            w.Put(0x000001BB, 32); // system header
            w.Put(12, 16);
            w.Put(1, 1);
            w.Put(muxRate, 22);
            w.Put(1, 1);
            w.Put(1, 6); // one audio stream
            w.Put(0, 4); // not fixed, not CSPS, no locks
            w.Put(1, 1);
            w.Put(1, 5); // one video stream
            w.Put(0xFF, 8);
            w.Put(kVideoId, 8);
            w.Put(0b111, 3); // buffer bound in units of 1024 bytes
            w.Put(46, 13);
            w.Put(kAudioId, 8);
            w.Put(0b110, 3); // in units of 128 bytes
            w.Put(128, 13);
        }
        const uint64_t room = packSize - (out.size() - packStart);
        if (i + 1 == packs) {
            if (video.Remaining() + audio.Remaining() != 0)
                throw std::runtime_error("clip of " + std::to_string(size) + " bytes cannot hold its streams");
            PutPadding(out, room - 4);
            BitWriter(out).Put(0x000001B9, 32);
            continue;
        }
        // Room for data after a 6-byte packet start and a 5-byte time stamp field.
        const uint64_t capacity = room - 11;
        Stream *next = nullptr;
        for (Stream *s : {&video, &audio})
            if (s->Remaining() != 0 && (!next || s->DuePts() < next->DuePts())) next = s;
        const uint64_t remaining = video.Remaining() + audio.Remaining();
        const bool forced = remaining + 2 * kPackSize > (packs - 1 - i) * (kPackSize - 12 - 11 - 7);
        if (!next || (next->DuePts() > scr + kLead && !forced)) {
            PutPadding(out, room);
            continue;
        }
        const uint64_t payload = next->Remaining() < capacity ? next->Remaining() : capacity;
        uint64_t tail = capacity - payload;
        const uint64_t stuffing = tail >= 7 ? 0 : tail;
        const uint64_t *pts = next->PtsStartingWithin(payload);
        w.Put(0x000001, 24);
        w.Put(next->id, 8);
        w.Put(stuffing + 5 + payload, 16);
        out.resize(out.size() + stuffing, 0xFF);
        if (pts) {
            PutTimestamp(w, 0b0010, *pts);
        } else {
            out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
        }
        out.insert(out.end(), next->data.begin() + static_cast<std::ptrdiff_t>(next->sent),
                   next->data.begin() + static_cast<std::ptrdiff_t>(next->sent + payload));
        next->sent += payload;
        if (tail >= 7) PutPadding(out, tail);
    }
    return out;
}

} // namespace assetgen
