// The folders a program's code comes from besides its own: the library search folders written
// into an ELF program (RUNPATH, or RPATH when there is none), with $ORIGIN resolved, and the
// libraries the program names that are found there.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <platform/service.h>
#include <winerror.h>

namespace platform
{
namespace
{

// Closes the descriptor when the reader ends.
struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0) close(fd);
    }
};

bool ReadAt(int fd, uint64_t offset, void *out, size_t size)
{
    return pread(fd, out, size, off_t(offset)) == ssize_t(size);
}

// File offset of a virtual address, through the loadable segments.
bool AddressToOffset(const std::vector<Elf64_Phdr> &segments, uint64_t address, uint64_t *offset)
{
    for (const Elf64_Phdr &p : segments) {
        if (p.p_type != PT_LOAD || address < p.p_vaddr || address - p.p_vaddr >= p.p_filesz) continue;
        *offset = p.p_offset + (address - p.p_vaddr);
        return true;
    }
    return false;
}

std::string ReplaceOrigin(std::string dir, const std::string &origin)
{
    for (const char *token : {"${ORIGIN}", "$ORIGIN"}) {
        size_t at;
        while ((at = dir.find(token)) != std::string::npos)
            dir.replace(at, std::strlen(token), origin);
    }
    return dir;
}

} // namespace

DWORD ReadProgramCodeFolders(const std::string &program, ProgramCodeFolders *out)
{
    *out = ProgramCodeFolders{};
    FileCloser file{open(program.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return ERROR_FILE_NOT_FOUND;
    Elf64_Ehdr eh{};
    if (!ReadAt(file.fd, 0, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return ERROR_SUCCESS; // not an ELF program (a script): no library folders of its own
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 4096)
        return ERROR_BAD_FORMAT;
    std::vector<Elf64_Phdr> segments(eh.e_phnum);
    if (!ReadAt(file.fd, eh.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return ERROR_BAD_FORMAT;
    std::vector<Elf64_Dyn> dynamic;
    for (const Elf64_Phdr &p : segments) {
        if (p.p_type != PT_DYNAMIC) continue;
        if (p.p_filesz > (1u << 20)) return ERROR_BAD_FORMAT;
        dynamic.resize(p.p_filesz / sizeof(Elf64_Dyn));
        if (!ReadAt(file.fd, p.p_offset, dynamic.data(), dynamic.size() * sizeof(Elf64_Dyn))) return ERROR_BAD_FORMAT;
    }
    uint64_t strtab = 0, strsz = 0;
    std::vector<uint64_t> runpath, rpath, needed;
    for (const Elf64_Dyn &d : dynamic) {
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
        if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
        if (d.d_tag == DT_RUNPATH) runpath.push_back(d.d_un.d_val);
        if (d.d_tag == DT_RPATH) rpath.push_back(d.d_un.d_val);
        if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
    }
    if (runpath.empty() && rpath.empty()) return ERROR_SUCCESS;
    uint64_t tableOffset = 0;
    if (!strsz || strsz > (16u << 20) || !AddressToOffset(segments, strtab, &tableOffset)) return ERROR_BAD_FORMAT;
    std::string table(size_t(strsz), '\0');
    if (!ReadAt(file.fd, tableOffset, table.data(), table.size())) return ERROR_BAD_FORMAT;
    auto text = [&](uint64_t at, std::string *s) {
        if (at >= table.size()) return false;
        *s = table.c_str() + at; // the table is terminated by its own last byte or ours
        return true;
    };
    const std::string origin = program.substr(0, program.find_last_of('/'));
    for (uint64_t at : runpath.empty() ? rpath : runpath) {
        std::string list;
        if (!text(at, &list)) return ERROR_BAD_FORMAT;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            // An empty entry means the current folder.
            std::string dir = list.substr(start, end - start);
            out->folders.push_back(ReplaceOrigin(dir.empty() ? "." : dir, origin));
            start = end + 1;
        }
    }
    for (uint64_t at : needed) {
        std::string name;
        if (!text(at, &name)) return ERROR_BAD_FORMAT;
        out->libraries.push_back(name);
    }
    return ERROR_SUCCESS;
}

} // namespace platform
