// What Windows says of a name, and its device names.
#include <windows.h>

#include <cerrno>
#include <cwctype>

#include "common/platform/derived_destination.h"
#include "common/platform/wide_names.h"

namespace {

int status_error(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
            return EINVAL;
        default:
            return EIO;
    }
}

// The last component of a name, where "\" and "/" both separate, and a drive's colon ends
// the drive.
std::string last_component(const std::string& name) {
    const std::size_t separator = name.find_last_of("\\/:");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

}  // namespace

FileStatus file_status(const std::string& name) {
    const std::wstring wide = wide_name(name);
    if (wide.empty()) return {EINVAL};
    const HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {status_error(GetLastError())};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    if (!known || !disk) return {0, false, 0, 0, 0};
    const bool regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return {
        0, regular,
        static_cast<std::int64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow,
        information.dwVolumeSerialNumber,
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}

// A device name without an extension is a device on every Windows; with one, what the
// name opens decides: Windows 11 keeps files named "aux.bmp".
bool is_device_source(const std::string& name) {
    if (names_device(name) && last_component(name).find('.') == std::string::npos) return true;
    const std::wstring wide = wide_name(name);
    const HANDLE handle =
        wide.empty() ? INVALID_HANDLE_VALUE
                     : CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) == FILE_TYPE_CHAR;
    CloseHandle(handle);
    return device;
}

// Windows' documented rule: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9, in any
// case, also followed by an extension ("NUL.txt", "nul.tar.gz"); spaces before the dot or
// a colon after the name change nothing. The superscript digits 1 to 3 count as digits.
bool names_device(const std::string& name) {
    std::string base = last_component(name);
    base = base.substr(0, base.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& letter : base)
        letter = static_cast<char>(std::towlower(static_cast<unsigned char>(letter)));
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    if (base.size() < 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) {
        return false;
    }
    const std::string digit = base.substr(3);
    // UTF-8 for the superscripts one, two and three.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}
