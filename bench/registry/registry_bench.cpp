// Registry value reads and writes as the frame path does them: one open key, one value per call.
// Goals: a DWORD read nobody changed at most 1 us median (answered from the per-process cache while
// the store's shared change counter stands still), a DWORD write under 100 us median.
// Medians need repetitions: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <platform/registry.h>
#include <windows.h>

namespace
{

class Store
{
  public:
    Store()
    {
        char tmpl[] = "/tmp/camlumen-bench-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetRegistryPath(m_dir + "/registry.db");
        RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\VID_04F2&PID_B6CB&MI_00\\6&1A2B&0&0000", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        DWORD v = 1;
        RegSetValueExW(key, L"CAMERA_ZOOM", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), sizeof(v));
    }
    ~Store()
    {
        RegCloseKey(key);
        platform::SetRegistryPath("");
        std::filesystem::remove_all(m_dir);
    }
    HKEY key = nullptr;

  private:
    std::string m_dir;
};

void BM_ReadDword(benchmark::State &state)
{
    Store store;
    DWORD value = 0;
    for (auto _ : state) {
        DWORD size = sizeof(value);
        if (RegQueryValueExW(store.key, L"CAMERA_ZOOM", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadDword);

void BM_WriteDword(benchmark::State &state)
{
    Store store;
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        if (RegSetValueExW(store.key, L"CAMERA_ZOOM", 0, REG_DWORD, reinterpret_cast<BYTE *>(&value), sizeof(value)))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteDword);

void BM_OpenKey(benchmark::State &state)
{
    Store store;
    for (auto _ : state) {
        HKEY k = nullptr;
        RegOpenKeyExW(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\VID_04F2&PID_B6CB&MI_00\\6&1A2B&0&0000", 0,
                      KEY_READ, &k);
        RegCloseKey(k);
    }
}
BENCHMARK(BM_OpenKey);

} // namespace
