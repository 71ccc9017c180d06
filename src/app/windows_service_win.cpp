// qvrscannerd as a Windows service (see windows_service.h).
#include "app/windows_service.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/wide_text.h"
#include "settings/settings_location.h"

namespace qvr {
namespace {

std::string Failed(const char* what) { return std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")"; }

struct ScHandle {
    SC_HANDLE h;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h) ::CloseServiceHandle(h);
    }
};

// The instance's folder may be changed by the system, the Administrators and
// the service's own account only (nothing inherited); its files and folders
// inherit that. A system that does not know the virtual account (wine) gets
// the folder for the system and the Administrators alone: never wider.
bool LimitFolder(const std::string& folder, const std::string& account, std::string* why) {
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    const std::wstring wideAccount = platform::WideText(account);
    std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    LPWSTR sidText = nullptr;
    if (::LookupAccountNameW(nullptr, wideAccount.c_str(), sid, &sidSize, domain, &domainSize, &use) &&
        ::ConvertSidToStringSidW(sid, &sidText)) {
        sddl += L"(A;OICI;FA;;;" + std::wstring(sidText) + L")";
        ::LocalFree(sidText);
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        *why = Failed("the folder's descriptor");
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring wideFolder = platform::WideText(folder);
    const DWORD rc = ::SetNamedSecurityInfoW(wideFolder.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, dacl, nullptr);
    ::LocalFree(sd);
    if (rc != ERROR_SUCCESS) {
        *why = "the rights of " + folder + " cannot be set (error " + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

// The one service this process runs, for the manager's callbacks.
struct Running {
    std::string instance;
    std::function<int(const ServiceHooks&)> run;
    SERVICE_STATUS_HANDLE status = nullptr;
    std::mutex lock;
    std::function<void()> stop;  // guarded by lock
    std::mutex reportLock;
    DWORD state = SERVICE_START_PENDING;  // guarded by reportLock
    DWORD checkPoint = 0;                 // guarded by reportLock
};
Running* g_running = nullptr;

// Called from the service's thread and from the manager's control thread.
void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHintMs = 0) {
    if (!g_running || !g_running->status) return;
    std::lock_guard<std::mutex> guard(g_running->reportLock);
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = exitCode;
    s.dwWaitHint = waitHintMs;
    s.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++g_running->checkPoint;
    g_running->state = state;
    ::SetServiceStatus(g_running->status, &s);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        // The whole stop (the offline line, the lists saved) runs before
        // the service reports stopped.
        Report(SERVICE_STOP_PENDING, NO_ERROR, 30000);
        std::function<void()> stop;
        {
            std::lock_guard<std::mutex> guard(g_running->lock);
            stop = g_running->stop;
        }
        if (stop) stop();
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    const std::wstring name = platform::WideText(ServiceNameOf(g_running->instance));
    g_running->status = ::RegisterServiceCtrlHandlerExW(name.c_str(), OnControl, nullptr);
    if (!g_running->status) return;
    Report(SERVICE_START_PENDING, NO_ERROR, 60000);
    ServiceHooks hooks;
    hooks.ready = [] { Report(SERVICE_RUNNING); };
    hooks.onStop = [](std::function<void()> stop) {
        std::lock_guard<std::mutex> guard(g_running->lock);
        g_running->stop = std::move(stop);
    };
    const int code = g_running->run(hooks);
    Report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

}  // namespace

std::string ServiceNameOf(const std::string& instance) { return "qvrscannerd-" + instance; }

std::string ServiceDisplayNameOf(const std::string& instance) { return "QVR Scanner (" + instance + ")"; }

std::string ServiceFolderOf(const std::string& instance) {
    // Two levels above the instance's settings file (NAME\QVRScanner\QVRScanner.ini).
    std::filesystem::path folder = std::filesystem::path(InstanceSettingsPath(instance)).parent_path().parent_path();
    return folder.make_preferred().string();
}

bool InstallService(const std::string& instance, const std::string& exePath, std::string* why) {
    if (!IsInstanceName(instance)) {
        *why = "not an instance name: " + instance;
        return false;
    }
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager.h) {
        *why = Failed("opening the service manager (run it as an administrator)");
        return false;
    }
    const std::string name = ServiceNameOf(instance);
    const std::string account = "NT SERVICE\\" + name;
    const std::wstring command = L"\"" + platform::WideText(exePath) + L"\" --service " + platform::WideText(instance);
    const std::wstring wideName = platform::WideText(name), display = platform::WideText(ServiceDisplayNameOf(instance)), wideAccount = platform::WideText(account);
    ScHandle service(::CreateServiceW(manager.h, wideName.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                      command.c_str(), nullptr, nullptr, nullptr, wideAccount.c_str(), nullptr));
    if (!service.h) {
        *why = ::GetLastError() == ERROR_SERVICE_EXISTS ? "the service " + name + " is there already"
                                                          : Failed("registering the service");
        return false;
    }
    // Restarted 5 s after a failure, and again after each one.
    SC_ACTION restart[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 86400;
    failure.cActions = 3;
    failure.lpsaActions = restart;
    (void)::ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    std::wstring description = L"Keeps the game server " + platform::WideText(instance) + L" free of cheating players.";
    SERVICE_DESCRIPTIONW text{description.data()};
    (void)::ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &text);
    const std::string folder = ServiceFolderOf(instance);
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(folder) / "QVRScanner", made);
    if (made) {
        *why = "the folder " + folder + " cannot be made";
        return false;
    }
    return LimitFolder(folder, account, why);
}

bool RemoveService(const std::string& instance, std::string* why) {
    if (!IsInstanceName(instance)) {
        *why = "not an instance name: " + instance;
        return false;
    }
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.h) {
        *why = Failed("opening the service manager (run it as an administrator)");
        return false;
    }
    const std::wstring name = platform::WideText(ServiceNameOf(instance));
    ScHandle service(::OpenServiceW(manager.h, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service.h) {
        *why = Failed("finding the service");
        return false;
    }
    // The running service's process, so that its files are free once it is
    // removed: a service reports stopped a moment before its process ends.
    SERVICE_STATUS_PROCESS running{};
    DWORD needed = 0;
    HANDLE process = nullptr;
    if (::QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&running), sizeof running,
                               &needed) &&
        running.dwProcessId != 0)
        process = ::OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId);
    SERVICE_STATUS status{};
    if (::ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
        for (int i = 0; i < 300 && ::QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED;
             ++i)
            ::Sleep(100);
    }
    if (process) {
        // Waited for only as long as the stop itself may take.
        (void)::WaitForSingleObject(process, 30000);  // a process still running leaves only its files in use
        ::CloseHandle(process);
    }
    if (!::DeleteService(service.h)) {
        *why = Failed("removing the service");
        return false;
    }
    return true;
}

bool RunAsService(const std::string& instance, std::function<int(const ServiceHooks&)> run) {
    static Running running;
    running.instance = instance;
    running.run = std::move(run);
    g_running = &running;
    std::wstring name = platform::WideText(ServiceNameOf(instance));
    SERVICE_TABLE_ENTRYW table[2] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    // Returns once the service has stopped; fails at once for a program
    // not started by the manager.
    return ::StartServiceCtrlDispatcherW(table) != 0;
}

}  // namespace qvr
