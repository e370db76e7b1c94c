// Absolute names on POSIX systems: the working folder before a relative name, then the
// name made normal, as std::filesystem::absolute and lexically_normal give it, except
// that ".." after a symbolic link leads where the system takes it.
// Written out here because std::filesystem brings the C++ library's streams and locales
// into the programs: a run of zvpack mapped 1.3 MB of code instead of 0.4 MB and made 2900
// relocations at every start instead of 400, for the one name it makes absolute.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/paths.h"

namespace {

// The working folder, or an empty string where it has none (it was removed) or none that
// fits a name.
std::string working_folder() {
    std::string folder(256, '\0');
    for (;;) {
        if (getcwd(folder.data(), folder.size()) != nullptr) {
            folder.resize(folder.find('\0'));
            return folder;
        }
        if (errno != ERANGE || folder.size() > (std::size_t{1} << 20)) return {};
        folder.resize(folder.size() * 2);
    }
}

// The names between the separators, and whether the path ends in a folder: in a separator,
// or in "." or "..", which name one.
struct PathNames {
    std::vector<std::string> names;
    bool ends_in_folder = false;
};

std::vector<std::string> names_of(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Where the names from the root lead to a symbolic link, the names of the folder it
// resolves to: the system takes a ".." after a link to that folder's parent, not to the
// folder holding the link.
void resolve_symbolic_link(std::vector<std::string>& names) {
    std::string prefix;
    for (const std::string& name : names)
        prefix += "/" + name;
    struct stat status;
    if (prefix.empty() || lstat(prefix.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return;
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(prefix.c_str(), nullptr),
                                                               &std::free);
    if (resolved != nullptr) names = names_of(resolved.get());
}

// "." goes, and ".." takes the name before it with it, unless that is ".." too; at the root
// there is nothing before, and a ".." there goes.
PathNames normal_names(const std::string& path, bool rooted) {
    PathNames result;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            if (end < path.size() || !result.names.empty()) result.ends_in_folder = true;
            continue;
        }
        result.ends_in_folder = name == "." || name == "..";
        if (name == ".") continue;
        if (name != "..") {
            result.names.push_back(name);
        } else if (!result.names.empty() && result.names.back() != "..") {
            if (rooted) resolve_symbolic_link(result.names);
            if (!result.names.empty()) result.names.pop_back();
        } else if (!rooted) {
            result.names.push_back(name);
        }
    }
    return result;
}

std::string lexically_normal(const std::string& path) {
    if (path.empty()) return path;
    const bool rooted = path.front() == '/';
    const PathNames parts = normal_names(path, rooted);
    std::string normal = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        if (i > 0) normal += '/';
        normal += parts.names[i];
    }
    // A trailing separator stays, except after ".." and where nothing but the root is left.
    const bool last_is_dot_dot = !parts.names.empty() && parts.names.back() == "..";
    if (parts.ends_in_folder && !parts.names.empty() && !last_is_dot_dot) normal += '/';
    return normal.empty() ? "." : normal;
}

}  // namespace

std::string absolute_path(const std::string& path) {
    if (path.empty() || path.front() == '/') return lexically_normal(path);
    const std::string folder = working_folder();
    if (folder.empty()) return lexically_normal(path);
    return lexically_normal(folder + "/" + path);
}
