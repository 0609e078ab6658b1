// Capture metadata from the camera is outside input: crafted blobs and item streams.
#include "controls/facemetadata.h"
#include "controls_fixture.h"

namespace
{

// Builds a face blob: the size and count words as given, then each entry as a raw int32 in host
// order. Because size is taken as given, a test can make it disagree with the 8 + 4 × entries
// bytes actually present.
std::vector<BYTE> Blob(uint32_t size, uint32_t count, std::vector<int32_t> entries)
{
    std::vector<BYTE> b(8 + entries.size() * 4);
    std::memcpy(b.data(), &size, 4);
    std::memcpy(b.data() + 4, &count, 4);
    if (!entries.empty()) std::memcpy(b.data() + 8, entries.data(), entries.size() * 4);
    return b;
}

// Builds one metadata item: an id word, a size word taken as given, then the payload. Item(1, 12,
// {1, 2, 3, 4}) is a well-formed 12-byte item, because the size counts the 8-byte header too.
std::vector<BYTE> Item(uint32_t id, uint32_t size, std::vector<BYTE> payload)
{
    std::vector<BYTE> b(8);
    std::memcpy(b.data(), &id, 4);
    std::memcpy(b.data() + 4, &size, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(FaceBlob, ParsesWithinItsLength)
{
    struct Case {
        const char *name;
        std::vector<BYTE> blob;
        HRESULT hr;
        size_t faces;
    };
    // Each face is five int32 words, so one face fills 8 + 20 = 28 bytes. A count of 1000 still
    // yields one face because parsing stops at the blob's length. Blob(28, 1, {1, 2, 3}) is only
    // 20 bytes, too short for one entry.
    const Case cases[] = {
        {"one face", Blob(28, 1, {0x40000000, 0x40000000, 0x60000000, 0x60000000, 90}), S_OK, 1},
        {"count too large for the blob", Blob(28, 1000, {0x40000000, 0x40000000, 0x60000000, 0x60000000, 90}), S_OK, 1},
        {"count of zero", Blob(8, 0, {}), S_OK, 0},
        {"shorter than its header", std::vector<BYTE>(6, 0), E_INVALIDARG, 0},
        {"partial entry is not read", Blob(28, 1, {1, 2, 3}), S_OK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RoiRect> faces;
        EXPECT_EQ(ParseFaceRoiBlob(c.blob.data(), c.blob.size(), 1280, 720, &faces), c.hr);
        EXPECT_EQ(faces.size(), c.faces);
    }
    std::vector<RoiRect> faces;
    auto one = Blob(28, 1, {0x40000000, 0x40000000, 0x60000000, 0x60000000, 90});
    ParseFaceRoiBlob(one.data(), one.size(), 1280, 720, &faces);
    // Q31 fractions of the frame: 0x40000000 is 0.5, giving 640 of 1280 and 360 of 720. 0x60000000
    // is 0.75, giving 960 and 540.
    EXPECT_EQ(faces[0].left, 640);
    EXPECT_EQ(faces[0].top, 360);
    EXPECT_EQ(faces[0].right, 960);
    EXPECT_EQ(faces[0].bottom, 540);
}

TEST(FaceBlob, Q31LimitsAreClamped)
{
    std::vector<RoiRect> faces;
    auto extreme = Blob(28, 1, {INT32_MIN, -1, INT32_MAX, INT32_MAX, 0});
    ASSERT_EQ(ParseFaceRoiBlob(extreme.data(), extreme.size(), 1280, 720, &faces), S_OK);
    // Negative fractions clamp to 0. INT32_MAX, just under 1.0, lands on the last column and row,
    // 1279 and 719, not on the width or height.
    EXPECT_EQ(faces[0].left, 0);
    EXPECT_EQ(faces[0].top, 0);
    EXPECT_EQ(faces[0].right, 1279);
    EXPECT_EQ(faces[0].bottom, 719);
    // Writing back: coordinates past the frame stay inside Q31; rounding halves away from zero.
    auto blob = BuildFaceRoiBlob({{640, 360, 5000, 720}}, 1280, 720);
    ASSERT_EQ(blob.size(), 28u);
    int32_t q[5];
    std::memcpy(q, blob.data() + 8, sizeof(q));
    // 640 of 1280 writes back as 0x40000000. The right edge at 5000 is past the frame and
    // saturates at 0x7FFFFFFF instead of wrapping.
    EXPECT_EQ(q[0], 0x40000000);
    EXPECT_EQ(q[2], 0x7FFFFFFF);
    EXPECT_EQ(q[4], 100);
    // With no faces, only the 8-byte header is written. With zero frame sizes the entry is still
    // written, 28 bytes in all.
    EXPECT_EQ(BuildFaceRoiBlob({}, 1280, 720).size(), 8u);
    EXPECT_EQ(BuildFaceRoiBlob({{1, 1, 2, 2}}, 0, 0).size(), 28u) << "zero sizes give zero fractions";
}

TEST(MetadataWalker, StopsAtTheFirstItemThatDoesNotFit)
{
    struct Case {
        const char *name;
        std::vector<BYTE> stream;
        size_t items;
    };
    auto concat = [](std::vector<std::vector<BYTE>> parts) {
        std::vector<BYTE> out;
        for (auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Size 4 is below the 8-byte header and size 0 would never advance, so both stop the walk at
    // once even with a valid item following. 0xFFFFFFFF must not wrap past the end check.
    const Case cases[] = {
        {"two items", concat({Item(1, 12, {1, 2, 3, 4}), Item(2, 8, {})}), 2},
        {"item past the end", concat({Item(1, 12, {1, 2, 3, 4}), Item(2, 64, {1, 2})}), 1},
        {"size below the header", concat({Item(1, 4, {}), Item(2, 8, {})}), 0},
        {"size of zero", Item(1, 0, {1, 2, 3, 4}), 0},
        {"header cut short", std::vector<BYTE>(6, 0), 0},
        {"huge size", Item(1, 0xFFFFFFFF, {1}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MetadataItemWalker walker(c.stream.data(), c.stream.size());
        MetadataItem item;
        size_t n = 0;
        while (walker.Next(&item)) {
            // Every item handed out must end inside the stream, whatever its header claims.
            ASSERT_LE(item.payload + item.payloadLength, c.stream.data() + c.stream.size());
            ++n;
        }
        EXPECT_EQ(n, c.items);
    }
}

TEST(MetadataWalker, VendorItemIsCopiedWithinItself)
{
    BYTE out[32];
    std::memset(out, 0xFF, sizeof(out));
    uint32_t size = 0;
    // Size 20 is the 8-byte header plus 12 payload bytes. out receives only the payload, at
    // indices 0 to 11, while size reports the item's full 20.
    auto stream = Item(kMetadataVendor, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_TRUE(ReadVendorItem(stream.data(), stream.size(), out, &size));
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(out[11], 12);
    EXPECT_EQ(out[12], 0xFF) << "bytes past the item are left alone";
}

TEST(FaceRects, ComparedByEmptinessEqualityAndOverlap)
{
    constexpr LONG kMin = INT32_MIN, kMax = INT32_MAX;
    struct Case {
        const char *title;
        RoiRect a, b;
        int result;
    };
    // The result is 0 when both rects are empty, equal, apart or only touching at an edge. It is 1
    // when only one is empty or overlap is under 80 %, and 2 at 80 % or more of the larger rect.
    // For example, 90 by 90 inside 100 by 100 is 8100 of 10000, 81 %, while 80 by 80 inside is 64
    // %.
    const Case cases[] = {
        {"both empty", {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {"both empty, not alike", {5, 5, 5, 9}, {7, 9, 3, 9}, 0},
        {"equal", {10, 10, 110, 110}, {10, 10, 110, 110}, 0},
        {"apart", {0, 0, 10, 10}, {20, 20, 30, 30}, 0},
        {"touching edges only", {0, 0, 10, 10}, {10, 0, 20, 10}, 0},
        {"only the first empty", {0, 0, 0, 0}, {0, 0, 10, 10}, 1},
        {"only the second empty", {0, 0, 10, 10}, {4, 4, 4, 8}, 1},
        {"moved by a tenth: overlap 90 %", {0, 0, 100, 100}, {0, 10, 100, 110}, 2},
        {"overlap exactly 80 %", {0, 0, 100, 100}, {0, 20, 100, 120}, 2},
        {"overlap 79 %", {0, 0, 100, 100}, {0, 21, 100, 121}, 1},
        {"inside, 64 % of the outer", {0, 0, 100, 100}, {10, 10, 90, 90}, 1},
        {"inside, 81 % of the outer", {5, 5, 95, 95}, {0, 0, 100, 100}, 2},
        {"whole coordinate range, moved by one", {kMin, kMin, kMax, kMax}, {kMin + 1, kMin, kMax, kMax}, 2},
    };
    // The last case spans a width of 4294967295, beyond LONG, so its expected 2 holds only when
    // widths and areas are computed in wider arithmetic.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(CompareRoiRects(c.a, c.b), c.result);
    }
}

TEST_F(ControlsTest, FaceStateFollowsTheMetadata)
{
    ASSERT_EQ(Start(), S_OK);
    UpdateROICoordinateByMetadata(&m_dmft->m_faceState, {{640, 360, 960, 540}});
    EXPECT_EQ(m_dmft->m_faceState.m_algSharedData.bRoiValid.load(), 1u);
    // The rect left 640, top 360, right 960, bottom 540 comes back as {360, 640, 540, 960}, with
    // 360 and 640 swapped and 540 and 960 swapped. It becomes both the current and the last
    // coordinate.
    EXPECT_EQ(m_dmft->m_faceState.m_curROICoordinate, (ROICoordinate{360, 640, 540, 960}));
    EXPECT_EQ(m_dmft->m_faceState.m_lastROICoordinate, (ROICoordinate{360, 640, 540, 960}));
    ClearFaceRoiState(&m_dmft->m_faceState);
    EXPECT_EQ(m_dmft->m_faceState.m_algSharedData.bRoiValid.load(), 0u);
    EXPECT_TRUE(m_dmft->m_faceState.vFaceRoi.empty());
}

} // namespace
