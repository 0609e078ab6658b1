// Checks the built resource packs: PE headers, the full resource table, the version resource, the manifest
// and the format of every data resource (stand-ins or real data alike).
#include <algorithm>
#include <cstring>
#include <set>
#include <map>
#include <span>
#include <tuple>

#include <gtest/gtest.h>

#include "pack_formats.h"
#include "peres/peres.h"

namespace
{

// Every data resource in both packs is listed and looked up under this language id; only the
// version and manifest resources use kEnglishUs.
constexpr uint16_t kDataLanguage = 1028;
constexpr uint16_t kEnglishUs = 1033;

// One expected data resource: its type name, its numeric id and its exact size in bytes, which
// ResourcesAreExactlyTheTable compares and WeightsHaveHeaderAndValueCount turns into a value
// count.
struct Row {
    const char *type;
    uint16_t id;
    uint32_t size;
};

// fileVersion must match both the four fixed version numbers and the FileVersion string; name also
// becomes the test suffix and, with ".dll" added, the expected OriginalFilename.
struct Pack {
    const char *name;
    const char *path;
    const char *fileVersion;
    std::vector<Row> rows;
};

// googletest calls this to print a parameter in failure messages, so a failing case shows the pack
// name instead of a byte dump of the struct.
void PrintTo(const Pack &pack, std::ostream *os)
{
    *os << pack.name;
}

const std::vector<Pack> &Packs()
{
    // A function-local static is built on its first call, so INSTANTIATE_TEST_SUITE_P can read it
    // during static initialisation without depending on the order of globals. GazeAssets 112/113
    // and Assets 106/105 have equal sizes because SharedResourcesAreIdentical expects them to be
    // equal byte for byte.
    static const std::vector<Pack> packs = {
        {"Camlumen_GazeAssets",
         CAMLUMEN_GAZEASSETS_DLL,
         "10.2.22000.20395",
         {{"WEIGHTS", 107, 6099696},
          {"WEIGHTS", 108, 6099696},
          {"CFG", 109, 11402},
          {"WEIGHTS", 110, 955856},
          {"CFG", 111, 7948},
          {"WEIGHTS", 112, 1124420},
          {"CFG", 113, 16330}}},
        {"Camlumen_Assets",
         CAMLUMEN_ASSETS_DLL,
         "10.1.22000.20002",
         {{"CFG", 102, 18718},
          {"WEIGHTS", 103, 5206708},
          {"MPG", 104, 690176},
          {"CFG", 105, 16330},
          {"WEIGHTS", 106, 1124420},
          {"CFG", 107, 18718},
          {"WEIGHTS", 108, 5206708},
          {"CFG", 109, 9485060},
          {"CFG", 110, 395717},
          {"CFG", 111, 24265},
          {"WEIGHTS", 112, 19223496},
          {"XML", 113, 81875},
          {"BIN", 114, 68086}}},
    };
    return packs;
}

// pack must be a name in Packs(). Each DLL is loaded once and kept in a static map for the whole
// run; references into a std::map stay valid across later inserts, so a caller may keep the
// returned image while other packs are loaded.
const peres::Image &Image(const std::string &pack)
{
    static std::map<std::string, peres::Image> loaded;
    auto it = loaded.find(pack);
    if (it == loaded.end()) {
        const auto &packs = Packs();
        const auto p = std::find_if(packs.begin(), packs.end(), [&](const Pack &x) { return pack == x.name; });
        it = loaded.emplace(pack, peres::Image::Load(p->path)).first;
    }
    return it->second;
}

std::span<const uint8_t> Data(const std::string &pack, const char *type, uint16_t id)
{
    // Only kDataLanguage is searched, so a data resource filed under any other language counts as
    // missing.
    const peres::Resource *res = Image(pack).Find(type, id, kDataLanguage);
    // Records a non-fatal failure and returns an empty span, so the caller's format check fails on
    // this resource while the loop goes on with the rest.
    if (!res) {
        ADD_FAILURE() << pack << " has no " << type << " " << id;
        return {};
    }
    return Image(pack).Data(*res);
}

class PackTest : public testing::TestWithParam<Pack>
{
};

TEST_P(PackTest, IsAnX64DataOnlyDll)
{
    const peres::Image &image = Image(GetParam().name);
    EXPECT_EQ(image.Machine(), peres::kMachineAmd64);
    EXPECT_TRUE(image.IsPe32Plus());
    EXPECT_TRUE(image.Characteristics() & peres::kFileDll);
    // A data-only DLL exports nothing, so both fields of the export directory must be zero.
    const peres::DataDirectory exports = image.Directory(peres::kDirExport);
    EXPECT_EQ(exports.rva, 0u);
    EXPECT_EQ(exports.size, 0u);
    // mov eax, 1; ret
    const auto entry = image.AtRva(image.EntryPointRva(), 6);
    const uint8_t returnTrue[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), returnTrue));
}

TEST_P(PackTest, ResourcesAreExactlyTheTable)
{
    using Entry = std::tuple<std::string, uint16_t, uint16_t, uint32_t>;
    // want holds the table plus the version and manifest entries, and got holds what the image
    // lists; comparing the two sets reports missing, extra and resized entries in one message.
    std::set<Entry> want, got;
    for (const Row &row : GetParam().rows)
        want.insert({row.type, row.id, kDataLanguage, row.size});
    want.insert({"#16", 1, kEnglishUs, 0}); // version, any size
    want.insert({"#24", 2, kEnglishUs, 0}); // manifest, any size
    for (const peres::Resource &res : Image(GetParam().name).Resources()) {
        // Only name.id goes into the tuple, so every resource must have a numeric id; the message
        // shows the type and name of any resource that does not.
        ASSERT_FALSE(res.name.isName) << res.type.Text() << " " << res.name.Text();
        // Sizes are compared only for string-named types such as WEIGHTS; numeric types such as
        // #16 and #24 record 0, which matches the any-size entries in want.
        const bool sized = res.type.isName;
        got.insert({res.type.Text(), res.name.id, res.language, sized ? res.size : 0});
    }
    EXPECT_EQ(got, want);
}

TEST_P(PackTest, VersionResource)
{
    const peres::Resource *res = Image(GetParam().name).Find("#16", 1, kEnglishUs);
    ASSERT_NE(res, nullptr);
    // The four fixed-info parts are joined as a.b.c.d to compare with the table's version string.
    const peres::VersionInfo info = peres::ParseVersionInfo(Image(GetParam().name).Data(*res));
    const std::string version = std::to_string(info.fileVersion[0]) + "." + std::to_string(info.fileVersion[1]) + "." +
                                std::to_string(info.fileVersion[2]) + "." + std::to_string(info.fileVersion[3]);
    EXPECT_EQ(version, GetParam().fileVersion);
    EXPECT_EQ(info.fileType, 2u); // VFT_DLL
    // The string table key is language 0409 followed by code page 04b0; the single translation
    // 0x04B00409 holds the same pair, with the code page in the high half.
    ASSERT_TRUE(info.strings.count("040904b0"));
    EXPECT_EQ(info.strings.at("040904b0").at("FileVersion"), GetParam().fileVersion);
    EXPECT_EQ(info.strings.at("040904b0").at("OriginalFilename"), std::string(GetParam().name) + ".dll");
    EXPECT_EQ(info.translations, std::vector<uint32_t>{0x04B00409});
}

TEST_P(PackTest, ManifestRunsAsInvoker)
{
    const peres::Resource *res = Image(GetParam().name).Find("#24", 2, kEnglishUs);
    ASSERT_NE(res, nullptr);
    const auto data = Image(GetParam().name).Data(*res);
    const std::string text(data.begin(), data.end());
    // Searches for the attribute text exactly as written, single quotes and order included; a
    // manifest using double quotes would fail here.
    EXPECT_NE(text.find("<requestedExecutionLevel level='asInvoker' uiAccess='false'"), std::string::npos) << text;
}

TEST_P(PackTest, WeightsHaveHeaderAndValueCount)
{
    for (const Row &row : GetParam().rows) {
        if (std::strcmp(row.type, "WEIGHTS") == 0) {
            // Each value takes 4 bytes after a 20-byte header, e.g. 1124420 bytes give (1124420 -
            // 20) / 4 = 281100 values. The unsigned subtraction needs every WEIGHTS row to be at
            // least 20 bytes.
            EXPECT_TRUE(packcheck::IsWeights(Data(GetParam().name, row.type, row.id), (row.size - 20) / 4)) << row.id;
        }
    }
}

// The name generator makes each pack a test suffix such as
// PackTest.VersionResource/Camlumen_Assets, which works because the names hold only letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(Packs, PackTest, testing::ValuesIn(Packs()),
                         [](const testing::TestParamInfo<Pack> &tpi) { return std::string(tpi.param.name); });

TEST(Packs, WeightValueCounts)
{
    // Counts written out independently of the size rule, which must agree with it, e.g. 6099696
    // bytes give (6099696 - 20) / 4 = 1524919 values.
    const std::tuple<const char *, uint16_t, uint64_t> counts[] = {
        {"Camlumen_GazeAssets", 107, 1524919}, {"Camlumen_GazeAssets", 108, 1524919},
        {"Camlumen_GazeAssets", 110, 238959},  {"Camlumen_GazeAssets", 112, 281100},
        {"Camlumen_Assets", 103, 1301672},     {"Camlumen_Assets", 106, 281100},
        {"Camlumen_Assets", 108, 1301672},     {"Camlumen_Assets", 112, 4805869},
    };
    for (const auto &[pack, id, values] : counts)
        EXPECT_TRUE(packcheck::IsWeights(Data(pack, "WEIGHTS", id), values)) << pack << " " << id;
}

TEST(Packs, NetworkDescriptions)
{
    using packcheck::CfgInput;
    // Each entry gives the pack, the id, the section count and the [net] inputs; indices -10 to
    // -12 describe three separate inputs, while 0 is the single-input form.
    const std::tuple<const char *, uint16_t, unsigned, std::vector<CfgInput>> nets[] = {
        {"Camlumen_GazeAssets", 109, 59, {{-10, 32, 64, 3}, {-11, 32, 64, 2}, {-12, 32, 64, 1}}},
        {"Camlumen_GazeAssets", 111, 31, {{0, 160, 160, 3}}},
        {"Camlumen_GazeAssets", 113, 65, {{0, 240, 320, 3}}},
        {"Camlumen_Assets", 102, 102, {{0, 224, 224, 4}}},
        {"Camlumen_Assets", 105, 65, {{0, 240, 320, 3}}},
        {"Camlumen_Assets", 107, 102, {{0, 160, 224, 4}}},
        {"Camlumen_Assets", 111, 105, {{0, 160, 256, 3}}},
    };
    for (const auto &[pack, id, sections, inputs] : nets)
        EXPECT_TRUE(packcheck::IsNetwork(Data(pack, "CFG", id), sections, inputs)) << pack << " " << id;
    // Beyond its section count, only description 111 is checked for an [upsample] section.
    const auto upsampling = Data("Camlumen_Assets", "CFG", 111);
    EXPECT_NE(std::string(upsampling.begin(), upsampling.end()).find("[upsample]"), std::string::npos);
}

TEST(Packs, GraphsAndTheirConstants)
{
    // CFG 110 holds the IR XML and CFG 109 its constants blob, whatever the type name says: a
    // 720-layer torch_jit graph with input shape 1,3,160,256, 3 channels and no DepthToSpace. The
    // main_graph pair has 146 layers, only its channel count checked for the input, and two
    // DepthToSpace layers.
    EXPECT_TRUE(packcheck::IsIrGraph(Data("Camlumen_Assets", "CFG", 110), Data("Camlumen_Assets", "CFG", 109),
                                     {"torch_jit", 720, "1,3,160,256", 3, 0}));
    EXPECT_TRUE(packcheck::IsIrGraph(Data("Camlumen_Assets", "XML", 113), Data("Camlumen_Assets", "BIN", 114),
                                     {"main_graph", 146, "", 3, 2}));
}

TEST(Packs, Clip)
{
    packcheck::ClipInfo clip;
    // ASSERT stops the test, so nothing below reads a partly filled ClipInfo after a failed walk.
    ASSERT_TRUE(packcheck::ReadClip(Data("Camlumen_Assets", "MPG", 104), clip));
    EXPECT_EQ(clip.videoStreams, 1u);
    EXPECT_EQ(clip.audioStreams, 1u);
    EXPECT_EQ(clip.width, 640u);
    EXPECT_EQ(clip.height, 360u);
    EXPECT_EQ(clip.rateCode, 5u); // 30 pictures per second
    // 313 pictures at 30 per second is about 10.4 seconds of video.
    EXPECT_EQ(clip.pictures, 313u);
}

TEST(Packs, SharedResourcesAreIdentical)
{
    // Each entry gives a type, its GazeAssets id and its Assets id; std::equal with four iterators
    // also fails when the lengths differ.
    const std::tuple<const char *, uint16_t, uint16_t> shared[] = {{"WEIGHTS", 112, 106}, {"CFG", 113, 105}};
    for (const auto &[type, gazeId, assetsId] : shared) {
        const auto gaze = Data("Camlumen_GazeAssets", type, gazeId);
        const auto assets = Data("Camlumen_Assets", type, assetsId);
        EXPECT_TRUE(std::equal(gaze.begin(), gaze.end(), assets.begin(), assets.end())) << type << " " << gazeId;
    }
}

} // namespace

namespace
{

using Bytes = std::vector<uint8_t>;

// Returns an owned copy, so a test can change bytes without touching the resource data read from
// the pack.
Bytes Copy(const char *pack, const char *type, uint16_t id)
{
    const auto data = Data(pack, type, id);
    return Bytes(data.begin(), data.end());
}

// The checks above must fail on data that is wrong in the ways that matter.
TEST(PackChecks, RefuseBrokenData)
{
    using packcheck::IsWeights;
    {
        // Starts from data known to pass and checks that first, so each later failure comes only
        // from the one change made.
        Bytes w = Copy("Camlumen_Assets", "WEIGHTS", 106);
        EXPECT_TRUE(IsWeights(w, 281100));
        w[4] = 3; // minor version
        EXPECT_FALSE(IsWeights(w, 281100));
        w[4] = 2;
        // Restores the version and adds two bytes, so the size no longer equals 20 + 4 * 281100
        // and the length check alone must refuse it.
        w.resize(w.size() + 2);
        EXPECT_FALSE(IsWeights(w, 281100));
    }
    {
        const std::vector<packcheck::CfgInput> input = {{0, 240, 320, 3}};
        const Bytes cfg = Copy("Camlumen_Assets", "CFG", 105);
        // A section count of 64 and the swapped 320x240 input must each fail against the file's
        // real 65 sections and 240x320 input.
        EXPECT_FALSE(packcheck::IsNetwork(cfg, 64, input));
        EXPECT_FALSE(packcheck::IsNetwork(cfg, 65, {{0, 320, 240, 3}}));
        std::string text(cfg.begin(), cfg.end());
        std::string bareLf = text;
        // Erases only the CR of the first CR LF, leaving a single bare LF line ending.
        bareLf.erase(bareLf.find("\r\n"), 1);
        EXPECT_FALSE(packcheck::IsNetwork(Bytes(bareLf.begin(), bareLf.end()), 65, input));
        std::string noNet = text;
        // The replacement has the same length, so only the check that "[net]" comes first can
        // refuse it.
        noNet.replace(noNet.find("[net]"), 5, "[nte]");
        EXPECT_FALSE(packcheck::IsNetwork(Bytes(noNet.begin(), noNet.end()), 65, input));
    }
    {
        const Bytes xml = Copy("Camlumen_Assets", "XML", 113);
        Bytes bin = Copy("Camlumen_Assets", "BIN", 114);
        const packcheck::IrExpect expect{"main_graph", 146, "", 3, 2};
        EXPECT_TRUE(packcheck::IsIrGraph(xml, bin, expect));
        // With the correct blob, a wrong graph name and a wrong layer count must each be refused.
        EXPECT_FALSE(packcheck::IsIrGraph(xml, bin, {"torch_jit", 146, "", 3, 2}));
        EXPECT_FALSE(packcheck::IsIrGraph(xml, bin, {"main_graph", 145, "", 3, 2}));
        bin.resize(bin.size() + 2); // blob longer than its last constant
        EXPECT_FALSE(packcheck::IsIrGraph(xml, bin, expect));
        // After adding 2 and removing 4, the blob is two bytes shorter than the original, so the
        // last constant overruns it.
        bin.resize(bin.size() - 4); // last constant past the blob
        EXPECT_FALSE(packcheck::IsIrGraph(xml, bin, expect));
    }
    {
        Bytes clip = Copy("Camlumen_Assets", "MPG", 104);
        packcheck::ClipInfo info;
        // The clip minus its last byte must be refused; ReadClip must not accept a stream that
        // stops early.
        Bytes truncated(clip.begin(), clip.end() - 1);
        EXPECT_FALSE(packcheck::ReadClip(truncated, info));
        // Byte 4 is the first byte after the pack start code; MPEG-1 marks it with 0010 in the top
        // four bits, while 0x44 carries the MPEG-2 marker 01.
        clip[4] = 0x44; // an MPEG-2 pack header
        EXPECT_FALSE(packcheck::ReadClip(clip, info));
    }
}

#if CAMLUMEN_ASSETS_STANDINS
// Stand-ins say what they are wherever their format has room for text.
TEST(PackChecks, StandInsAreLabelled)
{
    const std::tuple<const char *, const char *, uint16_t> labelled[] = {
        {"Camlumen_GazeAssets", "CFG", 109}, {"Camlumen_Assets", "CFG", 102}, {"Camlumen_Assets", "CFG", 110},
        {"Camlumen_Assets", "XML", 113},     {"Camlumen_Assets", "MPG", 104},
    };
    for (const auto &[pack, type, id] : labelled) {
        const Bytes data = Copy(pack, type, id);
        // The raw bytes are searched as text, so the label may sit in any comment, tag or text
        // field of the format.
        EXPECT_NE(std::string(data.begin(), data.end()).find("Camlumen stand-in"), std::string::npos)
            << pack << " " << type << " " << id;
    }
}
#endif

} // namespace
