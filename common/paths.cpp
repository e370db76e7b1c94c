/*
 * Makes paths absolute and splits a file argument at its first comma into source and destination;
 * without a comma, the destination is the source's absolute path with its extension replaced.
 */
#include "common/paths.h"

#include <filesystem>
#include <system_error>

std::string absolute_path(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Falls back to the path as given, which is still normalised below.
    if (error) absolute = std::filesystem::path(path);
    return absolute.lexically_normal().generic_string();
}

FileArgument split_file_argument(const std::string& argument, const char* extension) {
    const std::size_t comma = argument.find(',');
    if (comma != std::string::npos) {
        return {argument.substr(0, comma), argument.substr(comma + 1)};
    }
    std::string destination = absolute_path(argument);
    const std::size_t slash = destination.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = destination.rfind('.');
    // Only a dot in the last component starts an extension: "/a.b/pic" keeps its folder's dot and
    // merely gains the extension.
    if (dot != std::string::npos && dot >= name_start) destination.resize(dot);
    destination += extension;
    return {argument, destination};
}
