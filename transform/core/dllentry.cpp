// The shared library's entry: the loader runs these where Windows would call DllMain.
#include "core/dllmain.h"

namespace
{

__attribute__((constructor)) void ProcessAttach()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ProcessAttach), &self);
    DllMain(self, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void ProcessDetach()
{
    DllMain(g_hModule, DLL_PROCESS_DETACH, nullptr);
}

} // namespace
