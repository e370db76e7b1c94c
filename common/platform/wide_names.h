// UTF-8 names, as the programs keep them, to and from the UTF-16 of Windows' own calls.
#pragma once

#include <string>

// Empty when the text is not UTF-8 or memory runs out.
std::wstring wide_name(const std::string& name);
std::string utf8_name(const std::wstring& name);

// The full path, drive or server name first, "\" between folders, "." and ".." resolved;
// empty when the system cannot make one (the error is then GetLastError's).
std::wstring full_path(const std::wstring& path);
