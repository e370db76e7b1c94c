#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "common/file_handle.h"

namespace {

// The mode a plainly created file would get: 0666 less the user's umask.
int default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~static_cast<int>(mask);
}

// A short hidden name in the destination's folder, so that a destination name of any
// length the file system accepts still leaves room for the temporary's.
std::string temporary_pattern(const std::string& destination) {
    const std::size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
    return folder + ".zv-XXXXXX";
}

// Writing through a symbolic link replaces the file it points to, as opening it would.
std::string resolve_link(const std::string& path) {
    struct stat link_status;
    if (lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

OutputHandle make_handle(std::FILE* stream, const std::string& destination,
                         const std::string& temporary, int mode, bool placeholder) {
    OutputHandle output(new (std::nothrow)
                            OutputFile{stream, nullptr, destination, temporary, mode, placeholder});
    if (output == nullptr) {
        std::fclose(stream);
        if (!temporary.empty()) unlink(temporary.c_str());
        if (placeholder) unlink(destination.c_str());
        return output;
    }
    output->buffer = attach_stream_buffer(stream);
    return output;
}

bool create_placeholder(const std::string& destination) {
    const int descriptor = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

OutputHandle open_directly(const std::string& path) {
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr) return nullptr;
    return make_handle(stream, path, "", 0, false);
}

}  // namespace

void OutputFileDiscarder::operator()(OutputFile* output) const {
    if (output->stream != nullptr) std::fclose(output->stream);
    if (!output->temporary.empty()) unlink(output->temporary.c_str());
    if (output->placeholder) unlink(output->destination.c_str());
    delete output;
}

OutputHandle open_output_file(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::string destination = resolve_link(path);
    struct stat existing;
    const bool exists = stat(destination.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return nullptr;
    if (exists && !S_ISREG(existing.st_mode)) return open_directly(destination);
    if (exists && access(destination.c_str(), W_OK) != 0) return nullptr;
    // Creating the new name at once lets the opening step report every name the file
    // system refuses (too long, no such folder, no permission), as a plain open would.
    if (!exists && !create_placeholder(destination)) return nullptr;

    std::string temporary = temporary_pattern(destination);
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        // A folder we may not create files in can still hold a file we may overwrite.
        if (exists && errno == EACCES) return open_directly(destination);
        if (!exists) unlink(destination.c_str());
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        close(descriptor);
        unlink(temporary.c_str());
        if (!exists) unlink(destination.c_str());
        return nullptr;
    }
    const int mode = exists ? static_cast<int>(existing.st_mode & 07777) : default_file_mode();
    return make_handle(stream, destination, temporary, mode, !exists);
}

bool commit_output_file(OutputHandle output) {
    std::FILE* stream = output->stream;
    output->stream = nullptr;
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (written && !output->temporary.empty()) {
        written = fchmod(fileno(stream), static_cast<mode_t>(output->mode)) == 0;
    }
    written = std::fclose(stream) == 0 && written;
    if (!written || output->temporary.empty()) return written;
    if (std::rename(output->temporary.c_str(), output->destination.c_str()) != 0) return false;
    output->temporary.clear();
    output->placeholder = false;
    return true;
}
