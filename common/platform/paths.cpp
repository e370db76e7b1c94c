/*
 * Pairs a source name with its destination, building the latter from the source's absolute path
 * when no comma supplies one.
 */
#include "common/platform/paths.h"

#include <filesystem>

FileArgument split_file_argument(const std::string& argument, const char* extension) {
    if (argument == "-") return {argument, argument};
    const std::size_t comma = argument.find(',');
    if (comma != std::string::npos) {
        return {argument.substr(0, comma), argument.substr(comma + 1)};
    }
    std::string destination = absolute_path(argument);
    constexpr char kSeparators[] = {'/', std::filesystem::path::preferred_separator, '\0'};
    const std::size_t slash = destination.find_last_of(kSeparators);
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = destination.rfind('.');
    // A dot before name_start belongs to a folder: "/a.b/c" keeps its whole name, while
    // "/a/c.tar.gz" becomes "/a/c.tar", so extension must bring its own dot.
    if (dot != std::string::npos && dot >= name_start) destination.resize(dot);
    destination += extension;
    return {argument, destination};
}
