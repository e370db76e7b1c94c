// Absolute names through the system, which knows drive letters, drive-relative names
// ("C:name"), server shares and "\\?\" names, and takes "/" as "\".
#include "common/platform/paths.h"
#include "common/platform/wide_names.h"

namespace {

bool names_device_itself(const std::wstring& path) {
    return path.rfind(L"\\\\.\\", 0) == 0;
}

// The system takes a device name in any folder as the device ("nul.bmp" is \\.\nul); as
// a name that another is derived from, it stays in its folder.
std::wstring full_path_in_folder(const std::wstring& path) {
    const std::wstring full = full_path(path);
    if (!names_device_itself(full) || names_device_itself(path)) return full;
    const std::size_t separator = path.find_last_of(L"\\/:");
    const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    std::wstring folder =
        full_path(separator == std::wstring::npos ? L"." : path.substr(0, separator + 1));
    if (folder.empty()) return full;
    if (folder.back() != L'\\') folder += L'\\';
    return folder + name;
}

}  // namespace

std::string absolute_path(const std::string& path) {
    const std::wstring full = full_path_in_folder(wide_name(path));
    return full.empty() ? path : utf8_name(full);
}
