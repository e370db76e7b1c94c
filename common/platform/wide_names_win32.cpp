/*
 * Each function asks Windows for a length, sizes a string to it and calls again to fill it. Empty
 * input and failure both give an empty string.
 */
#include "common/platform/wide_names.h"

#include <windows.h>

std::wstring wide_name(const std::string& name) {
    std::wstring wide;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                           static_cast<int>(name.size()), nullptr, 0);
    if (length <= 0) return wide;
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                        wide.data(), length);
    return wide;
}

std::string utf8_name(const std::wstring& name) {
    std::string narrow;
    // Lone surrogates become U+FFFD rather than failing, so such a name does not convert back.
    const int length = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0) return narrow;
    narrow.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

std::wstring full_path(const std::wstring& path) {
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return {};
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    // The first length counts the closing null, the second does not (5 and 4 for C:\a); a count
    // that reaches length means the path no longer fits.
    if (written == 0 || written >= length) return {};
    full.resize(written);
    return full;
}
