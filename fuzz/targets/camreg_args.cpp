// camreg's command line: the arguments (split at NUL bytes) run against a private store after a
// few keys and values are set up. Export writes only into the scratch folder (the working folder):
// its arguments lose every '/', so no path can leave it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "fuzz_support.h"

int camreg_main(int argc, char **argv);

namespace
{

std::vector<std::string> Split(const uint8_t *data, size_t size)
{
    std::vector<std::string> args{"camreg"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 16; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (!current.empty() && args.size() < 16) args.push_back(current);
    return args;
}

// Export's file argument may stand anywhere after the key, and a switch-like word there ("/y") is
// taken as the file: every '/' goes, so every name is relative to the scratch folder.
void KeepInScratch(std::vector<std::string> &args)
{
    if (args.size() < 2 || strcasecmp(args[1].c_str(), "export") != 0) return;
    for (size_t i = 2; i < args.size(); ++i) {
        std::string safe;
        for (char c : args[i])
            if (c != '/') safe.push_back(c);
        args[i] = safe;
    }
}

// Every input starts from the same small store: what earlier commands added is gone. Clearing
// every root is the slow part, so it runs only after a command that wrote.
void Arrange()
{
    static fuzzsupport::StoreWatch watch;
    if (!watch.Dirty()) return;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
        RegDeleteTreeW(root, nullptr);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Fuzz\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD word = 200;
    RegSetValueExW(key, L"DelayPreview", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&word), sizeof(word));
    RegSetValueExA(key, "Name\xC3\xA9", 0, REG_SZ, reinterpret_cast<const BYTE *>("caf\xC3\xA9"), 6);
    RegCloseKey(key);
    watch.Clean();
}

void Seeds(const fuzzsupport::SeedSink &add)
{
    auto args = [](std::initializer_list<const char *> list) {
        fuzzsupport::Bytes b;
        for (const char *a : list) {
            b.insert(b.end(), a, a + std::strlen(a));
            b.push_back(0);
        }
        return b;
    };
    add("query", args({"query", "HKCU\\Fuzz", "/s"}));
    add("add-dword", args({"add", "HKCU\\Fuzz\\Sub", "/v", "X", "/t", "REG_DWORD", "/d", "0x10", "/f"}));
    add("add-multi", args({"add", "HKCU\\Fuzz", "/v", "M", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b", "/f"}));
    add("add-binary", args({"add", "HKCU\\Fuzz", "/ve", "/t", "REG_BINARY", "/d", "00ff10", "/f"}));
    add("delete", args({"delete", "HKCU\\Fuzz\\Sub", "/va", "/f"}));
    add("export", args({"export", "HKCU\\Fuzz", "out.reg"}));
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        // No terminal to ask on, and the scratch folder as the working folder.
        return std::freopen("/dev/null", "r", stdin) && chdir(fuzzsupport::ScratchDir().c_str()) == 0;
    }();
    if (!ready) return 0;
    Arrange();
    std::vector<std::string> args = Split(data, size);
    KeepInScratch(args);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    camreg_main(int(args.size()), argv.data());
    return 0;
}
