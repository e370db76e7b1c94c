// Absolute names through the system, which knows drive letters, drive-relative names
// ("C:name"), server shares and "\\?\" names, and takes "/" as "\".
#include "common/platform/paths.h"
#include "common/platform/wide_names.h"

std::string absolute_path(const std::string& path) {
    const std::wstring full = full_path(wide_name(path));
    return full.empty() ? path : utf8_name(full);
}
