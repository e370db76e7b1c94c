// Absolute names through the standard library, which knows POSIX paths fully.
#include <filesystem>
#include <system_error>

#include "common/paths.h"

std::string absolute_path(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = std::filesystem::path(path);
    return absolute.lexically_normal().generic_string();
}
