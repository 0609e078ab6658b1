// Test seams of the service control manager and the in-process service dispatcher.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <winsvc.h>

namespace platform
{

struct ServiceConfig {
    std::wstring name;
    std::wstring displayName;
    std::wstring binaryPath; // as given to CreateServiceW (may be quoted, may carry arguments)
    DWORD serviceType = 0;
    DWORD startType = 0;
};

// What CreateServiceW & co. act on. Results are Win32 error codes (0 = success).
class ServiceManager
{
  public:
    virtual ~ServiceManager() = default;
    virtual DWORD Create(const ServiceConfig &config) = 0;
    virtual DWORD Exists(const std::wstring &name) = 0;
    virtual DWORD Start(const std::wstring &name) = 0;
    virtual DWORD Control(const std::wstring &name, DWORD control, SERVICE_STATUS *status) = 0;
    virtual DWORD Query(const std::wstring &name, SERVICE_STATUS *status) = 0;
    virtual DWORD Delete(const std::wstring &name) = 0;
};

// Installs a manager (nullptr restores the systemd one). The caller keeps ownership.
void SetServiceManager(ServiceManager *manager);

// What the last CreateServiceW or DeleteService of this thread was refused for, in words (the path
// and the reason), when the manager knows more than the error code says; else empty.
std::string LastServiceManagerProblem();

// Directory of the unit files the systemd manager writes: $CAMLUMEN_SYSTEMD_DIR, else
// /etc/systemd/system. systemctl is only run when systemd is the init system and the
// directory is not overridden.
std::string SystemdUnitDirectory();

// The program of a service command line ("\"/path\" args" or "/path args").
std::string ServiceProgramPath(const std::wstring &binaryPath);
// 0 when the program is a regular file that only root or the calling user can replace
// (file and every directory above it not writable by others, sticky directories aside), and
// the same holds for every library folder written into it and the libraries it names there;
// else ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_BAD_PATHNAME or ERROR_BAD_FORMAT. The
// systemd manager refuses to create a service for any other program.
DWORD CheckServiceProgramPath(const std::string &program);

// Library search folders written into an ELF program (RUNPATH, else RPATH; $ORIGIN resolved)
// and the library names it needs. A program that is not ELF has none.
struct ProgramCodeFolders {
    std::vector<std::string> folders;
    std::vector<std::string> libraries;
};
DWORD ReadProgramCodeFolders(const std::string &program, ProgramCodeFolders *out);

// Hands a control request to the running dispatcher, which calls the handler on its own
// thread; the data is copied. False when no dispatcher runs.
bool PostServiceControl(DWORD control, DWORD eventType, const void *data, size_t size);

// Called after every SetServiceStatus (nullptr removes it), on the reporting thread.
void SetServiceStatusObserver(std::function<void(SERVICE_STATUS_HANDLE, const SERVICE_STATUS &)> observer);

// Every status reported through SetServiceStatus with this handle, oldest first.
std::vector<SERVICE_STATUS> ServiceStatusHistory(SERVICE_STATUS_HANDLE handle);

} // namespace platform
