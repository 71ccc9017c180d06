#include "platform/system_folders.h"

#include <windows.h>
#include <shlobj.h>

namespace qvr::platform {

std::string MachineDataFolder() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    const int wideLength = static_cast<int>(::wcslen(path));
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, path, wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, path, wideLength, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

}  // namespace qvr::platform
