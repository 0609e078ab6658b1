// camlumen_assetgen: makes the stand-in data files of the resource packs, or stages a real data file after
// checking its size. Usage:
//   camlumen_assetgen weights SIZE OUT SEED
//   camlumen_assetgen cfg SIZE OUT SECTIONS NET UPSAMPLE
//   camlumen_assetgen ir XMLSIZE BINSIZE XMLOUT BINOUT GRAPHNAME LAYERS INPUT DEPTHTOSPACE
//   camlumen_assetgen mpg SIZE OUT WIDTH HEIGHT PICTURES
//   camlumen_assetgen stage SRC DST SIZE
#include "assetgen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

using assetgen::Bytes;

// Parses a whole decimal argument into 64 bits; 'what' only labels the error message.
uint64_t Number(const char *text, const char *what)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Refuses overflow (errno set to ERANGE), an empty string, trailing characters and a leading
    // minus sign, which strtoull would otherwise wrap into a large value.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        throw std::runtime_error(std::string("bad ") + what + ": \"" + text + "\"");
    return value;
}

// Written beside the target and renamed, so a failed run never leaves a file that looks finished.
void WriteFile(const std::filesystem::path &path, const Bytes &bytes, uint64_t expected)
{
    // The size is checked before anything touches the disk, so a wrong-sized result leaves no file
    // at all.
    if (bytes.size() != expected)
        throw std::runtime_error(path.string() + ": made " + std::to_string(bytes.size()) + " bytes, expected " +
                                 std::to_string(expected));
    std::filesystem::create_directories(path.parent_path());
    // The temporary name is the target with ".tmp" appended, in the same directory.
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing before the check lets a failed flush show up in the stream state, not only a
        // failed write.
        out.close();
        if (!out) throw std::runtime_error(tmp.string() + ": write failed");
    }
    // Runs after the inner scope has closed the stream; a failing rename throws
    // std::filesystem::filesystem_error, which main reports.
    std::filesystem::rename(tmp, path);
}

void Stage(const std::filesystem::path &src, const std::filesystem::path &dst, uint64_t expected)
{
    std::error_code ec;
    // The error_code overload turns a missing file into the message below instead of a bare
    // filesystem exception.
    const uint64_t size = std::filesystem::file_size(src, ec);
    if (ec)
        throw std::runtime_error("data file " + src.string() + " is missing or unreadable (" + ec.message() +
                                 "); expected " + std::to_string(expected) + " bytes");
    if (size != expected)
        throw std::runtime_error("data file " + src.string() + " has " + std::to_string(size) + " bytes, expected " +
                                 std::to_string(expected));
    std::ifstream in(src, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("data file " + src.string() + ": read failed");
    // WriteFile checks the size again, catching a file that changed between the size query and the
    // read.
    WriteFile(dst, bytes, expected);
}

int Run(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    // Counts arguments after the command: argv also holds the program name and the command, hence
    // count + 2.
    auto need = [&](int count) {
        if (argc != count + 2) throw std::runtime_error(command + ": expected " + std::to_string(count) + " arguments");
    };
    if (command == "weights") {
        need(3);
        const uint64_t size = Number(argv[2], "size");
        // Only the low 32 bits of the seed are used.
        WriteFile(argv[3], assetgen::MakeWeights(size, static_cast<uint32_t>(Number(argv[4], "seed"))), size);
    } else if (command == "cfg") {
        need(5);
        const uint64_t size = Number(argv[2], "size");
        const auto sections = static_cast<unsigned>(Number(argv[4], "section count"));
        // Any nonzero flag means true.
        WriteFile(argv[3], assetgen::MakeCfg(size, sections, argv[5], Number(argv[6], "upsample flag") != 0), size);
    } else if (command == "ir") {
        need(8);
        const uint64_t xmlSize = Number(argv[2], "xml size"), binSize = Number(argv[3], "bin size");
        const auto pair = assetgen::MakeIr(xmlSize, binSize, argv[6], static_cast<unsigned>(Number(argv[7], "layers")),
                                           argv[8], Number(argv[9], "depth-to-space flag") != 0);
        // The blob and the graph text are written as two separate files; if the second write
        // fails, the first stays in place.
        WriteFile(argv[5], pair.bin, binSize);
        WriteFile(argv[4], pair.xml, xmlSize);
    } else if (command == "mpg") {
        need(5);
        const uint64_t size = Number(argv[2], "size");
        WriteFile(argv[3],
                  assetgen::MakeMpeg(size, static_cast<unsigned>(Number(argv[4], "width")),
                                     static_cast<unsigned>(Number(argv[5], "height")),
                                     static_cast<unsigned>(Number(argv[6], "picture count"))),
                  size);
    } else if (command == "stage") {
        need(3);
        Stage(argv[2], argv[3], Number(argv[4], "size"));
    } else {
        throw std::runtime_error("usage: camlumen_assetgen weights|cfg|ir|mpg|stage ...");
    }
    return 0;
}

} // namespace

// Every std::exception, including those from the filesystem library and from number parsing inside
// the generators, ends as one message on stderr and exit status 1.
int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "camlumen_assetgen: %s\n", e.what());
        return 1;
    }
}
