// The POSIX form of the outputs that appear only when complete. Where the system has
// O_TMPFILE the temporary has no name while it is written, so that even a killed run
// leaves nothing behind; at the end it is linked straight to the destination's name when
// nothing has that name, and otherwise gets a hidden name in the destination's folder
// just before the rename that puts it in place. Elsewhere the temporary is named from the
// start and an interruption removes it, and no output is written ahead (its temporary
// would have a name from the start). docs/robustness.md says what a kill can leave.
#include "common/platform/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/platform/ending_signals.h"
#include "common/platform/file_handle.h"

namespace {

// As many links as the system itself follows before it gives up with ELOOP.
constexpr int kLinkHops = 40;
constexpr int kNameAttempts = 100;
constexpr char kTemporaryPrefix[] = "/.zv-";
constexpr std::size_t kTemporaryNameBytes = sizeof kTemporaryPrefix - 1 + 6;

struct DestinationParts {
    std::string folder;  // "." for a bare name
    std::string name;    // the last component
};

DestinationParts split_destination(const std::string& destination) {
    const std::size_t slash = destination.rfind('/');
    if (slash == std::string::npos) return {".", destination};
    if (slash == 0) return {"/", destination.substr(1)};
    return {destination.substr(0, slash), destination.substr(slash + 1)};
}

// The mode a plainly created file would get: 0666 less the user's umask.
int default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~static_cast<int>(mask);
}

// The descriptor that a name in this process's descriptor folder (/proc/self/fd, which
// /dev/fd and /dev/stdout lead to) stands for; -1 for any other name.
int own_descriptor(const std::string& name) {
    const DestinationParts parts = split_destination(name);
    if (parts.name.empty() || parts.name.find_first_not_of("0123456789") != std::string::npos ||
        parts.name.size() > 9) {
        return -1;
    }
    const std::unique_ptr<char, decltype(&std::free)> folder(
        realpath(parts.folder.c_str(), nullptr), &std::free);
    if (folder == nullptr) return -1;
    const std::string process = "/proc/" + std::to_string(getpid()) + "/";
    const std::string resolved = folder.get();
    if (!resolved.starts_with(process) || !resolved.ends_with("/fd")) return -1;
    return std::atoi(parts.name.c_str());
}

// Where a chain of links ends: a name, or one of the program's own descriptors.
struct LinkEnd {
    std::string path;
    int descriptor = -1;
};

// Writing through a symbolic link replaces the file it points to, and creates it when it
// does not exist yet, as opening it would. A link to one of the program's descriptors
// ends the chain there: what it names (a pipe, a file opened for appending) is written
// through the descriptor. False for a loop of links.
bool follow_links(const std::string& path, LinkEnd& end) {
    std::string target = path;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        end = {target, own_descriptor(target)};
        if (end.descriptor >= 0) return true;
        struct stat link_status;
        if (lstat(target.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return true;
        std::string contents(static_cast<std::size_t>(link_status.st_size) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), contents.data(), contents.size());
        if (length < 0 || static_cast<std::size_t>(length) >= contents.size()) return true;
        contents.resize(static_cast<std::size_t>(length));
        if (contents.front() != '/' && target.find('/') != std::string::npos) {
            contents = split_destination(target).folder + "/" + contents;
        }
        target = contents;
    }
    errno = ELOOP;
    return false;
}

// In a folder with the sticky bit only the owner of a file or of the folder, or a
// privileged user, may replace the file: the rename at the end would fail.
bool may_replace_in_folder(const struct stat& existing, const std::string& folder) {
    struct stat folder_status;
    if (stat(folder.c_str(), &folder_status) != 0 || (folder_status.st_mode & S_ISVTX) == 0) {
        return true;
    }
    const uid_t user = geteuid();
    return user == 0 || user == existing.st_uid || user == folder_status.st_uid;
}

// A name too long for its folder, or a whole name too long for the system (the
// destination's or its temporary's), is refused now, as creating it would be, rather than
// when the finished file is renamed.
bool name_fits_folder(const DestinationParts& parts) {
    if (parts.name.empty()) {
        errno = EISDIR;
        return false;
    }
    const std::size_t longest = std::max(parts.folder.size() + 1 + parts.name.size(),
                                         parts.folder.size() + kTemporaryNameBytes);
    if (longest >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    errno = 0;
    const long limit = pathconf(parts.folder.c_str(), _PC_NAME_MAX);
    if (limit < 0) return errno == 0;
    if (parts.name.size() <= static_cast<std::size_t>(limit)) return true;
    errno = ENAMETOOLONG;
    return false;
}

// Six letters of a hidden temporary's name, different for every process and attempt.
std::string random_suffix(unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mixed = (static_cast<std::uint64_t>(getpid()) << 32) ^
                          static_cast<std::uint64_t>(now.tv_nsec) ^
                          (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (attempt * 0x9E37u);
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(6, 'a');
    for (char& letter : suffix) {
        letter = kLetters[mixed % 62];
        mixed /= 62;
    }
    return suffix;
}

// The unnamed temporary, or -1 with errno set; EOPNOTSUPP where the system has none or
// cannot give it a name later.
int create_unnamed(const std::string& folder) {
#ifdef O_TMPFILE
    const int descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (access(self.c_str(), F_OK) == 0) return descriptor;
    close(descriptor);
#else
    (void)folder;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// The named temporary, recorded for removal on an interruption; -1 with errno set.
int create_named(OutputFile& output, const std::string& folder) {
    const InterruptionsHeld held;
    output.temporary = folder + kTemporaryPrefix + "XXXXXX";
    const int descriptor = mkstemp(output.temporary.data());
    if (descriptor < 0) {
        const int error = errno;
        output.temporary.clear();
        errno = error;
        return -1;
    }
    (void)remember_temporary(output.temporary.c_str());
    return descriptor;
}

// Links the finished unnamed temporary straight to the destination's name; false when
// the name is taken (it is then replaced by a rename).
bool link_to_destination(const OutputFile& output, int descriptor) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output.destination.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

// Links the finished unnamed temporary to a hidden name beside the destination.
bool give_name(OutputFile& output, int descriptor) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    const std::string folder = split_destination(output.destination).folder;
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        output.temporary = folder + kTemporaryPrefix + random_suffix(attempt);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output.temporary.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            (void)remember_temporary(output.temporary.c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    output.temporary.clear();
    return false;
}

OutputHandle refuse(OutputRefusal* refusal, int error,
                    RefusalReason reason = RefusalReason::system_error) {
    if (refusal != nullptr) *refusal = {error, reason, {}};
    return nullptr;
}

OutputHandle attach_stream(OutputHandle output, int descriptor, OutputRefusal* refusal) {
    output->stream = fdopen(descriptor, "wb");
    if (output->stream == nullptr) {
        const int error = errno;
        close(descriptor);
        return refuse(refusal, error);
    }
    output->buffer = attach_stream_buffer(output->stream, kOutputBufferBytes);
    return output;
}

// At the descriptor's own position, which it shares with the program's other uses of it.
OutputHandle open_descriptor(OutputHandle output, int descriptor, OutputRefusal* refusal) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return refuse(refusal, errno);
    return attach_stream(std::move(output), copy, refusal);
}

OutputHandle open_directly(OutputHandle output, OutputRefusal* refusal) {
    output->stream = std::fopen(output->destination.c_str(), "wb");
    if (output->stream == nullptr) return refuse(refusal, errno);
    output->buffer = attach_stream_buffer(output->stream, kOutputBufferBytes);
    return output;
}

}  // namespace

void OutputFileDiscarder::operator()(OutputFile* output) const {
    if (output->stream != nullptr) std::fclose(output->stream);
    if (output->replaced >= 0) close(output->replaced);
    if (!output->temporary.empty()) {
        const InterruptionsHeld held;
        unlink(output->temporary.c_str());
        forget_temporary(output->temporary.c_str());
    }
    delete output;
}

OutputHandle open_output_file(const std::string& path, OutputRefusal* refusal, TemporaryKind kind,
                              OutputHandle* written_ahead) {
    if (path.empty()) return refuse(refusal, ENOENT);
    OutputHandle output(new (std::nothrow) OutputFile{});
    if (output == nullptr) return refuse(refusal, ENOMEM);
    LinkEnd end;
    if (!follow_links(path, end)) return refuse(refusal, errno);
    output->destination = end.path;
    if (end.descriptor >= 0) return open_descriptor(std::move(output), end.descriptor, refusal);
    struct stat existing;
    const bool exists = stat(output->destination.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return refuse(refusal, errno);
    if (exists && S_ISDIR(existing.st_mode)) return refuse(refusal, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) return open_directly(std::move(output), refusal);
    if (exists && access(output->destination.c_str(), W_OK) != 0) return refuse(refusal, errno);
    const DestinationParts parts = split_destination(output->destination);
    if (!name_fits_folder(parts)) return refuse(refusal, errno);
    if (exists && !may_replace_in_folder(existing, parts.folder)) {
        return refuse(refusal, EPERM, RefusalReason::sticky_folder);
    }

    output->mode = exists ? static_cast<int>(existing.st_mode & 07777) : default_file_mode();
    if (written_ahead != nullptr && *written_ahead != nullptr &&
        (*written_ahead)->destination == output->destination) {
        (*written_ahead)->mode = output->mode;
        return std::move(*written_ahead);
    }

    int descriptor = -1;
    if (kind == TemporaryKind::unnamed_where_possible) descriptor = create_unnamed(parts.folder);
    output->unnamed = descriptor >= 0;
    if (descriptor < 0 && (kind == TemporaryKind::named || errno == EOPNOTSUPP)) {
        descriptor = create_named(*output, parts.folder);
    }
    // A folder that takes no temporary could still let an existing file be overwritten
    // in place, but a failure part-way would then destroy it: it is left alone.
    if (descriptor < 0) {
        return refuse(refusal, errno,
                      exists ? RefusalReason::no_temporary : RefusalReason::system_error);
    }
    return attach_stream(std::move(output), descriptor, refusal);
}

bool commit_output(OutputFile& output) {
    std::FILE* stream = output.stream;
    output.stream = nullptr;
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (!output.unnamed && output.temporary.empty()) return std::fclose(stream) == 0 && written;

    written = written && fchmod(fileno(stream), static_cast<mode_t>(output.mode)) == 0;
    const InterruptionsHeld held;
    if (written && output.unnamed && link_to_destination(output, fileno(stream))) {
        return std::fclose(stream) == 0;
    }
    if (written && output.unnamed) written = give_name(output, fileno(stream));
    written = std::fclose(stream) == 0 && written;
    if (!written) return false;
    if (std::rename(output.temporary.c_str(), output.destination.c_str()) != 0) return false;
    forget_temporary(output.temporary.c_str());
    output.temporary.clear();
    return true;
}

bool commit_output_file(OutputHandle output) {
    return commit_output(*output);
}

OutputHandle open_output_ahead(const std::string& path) {
    OutputHandle output(path.empty() ? nullptr : new (std::nothrow) OutputFile{});
    LinkEnd end;
    if (output == nullptr || !follow_links(path, end) || end.descriptor >= 0) return nullptr;
    output->destination = end.path;
    struct stat existing;
    const bool exists = stat(output->destination.c_str(), &existing) == 0;
    const DestinationParts parts = split_destination(output->destination);
    if ((exists && !S_ISREG(existing.st_mode)) || !name_fits_folder(parts)) return nullptr;
    const int descriptor = create_unnamed(parts.folder);
    if (descriptor < 0) return nullptr;
    output->unnamed = true;
    output->written_ahead = true;
#ifdef O_PATH
    // A descriptor of any kind keeps the file alive past the rename that replaces it.
    if (exists) output->replaced = open(output->destination.c_str(), O_PATH | O_CLOEXEC);
#endif
    output->stream = fdopen(descriptor, "wb");
    if (output->stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
    // The bytes go to the file as they come, and the stream holds no buffer while the
    // output waits for its turn.
    std::setvbuf(output->stream, nullptr, _IONBF, 0);
    return output;
}

bool finish_output_ahead(OutputFile& output) {
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream) != 0) return false;
#ifdef SYNC_FILE_RANGE_WRITE
    (void)sync_file_range(fileno(output.stream), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

int open_files_limit() {
    constexpr rlim_t kMost = 1 << 20;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return static_cast<int>(kMost);
    return static_cast<int>(std::min(limit.rlim_cur, kMost));
}

int outputs_ahead_at_once(int files_open_otherwise) {
#ifdef O_TMPFILE
    return std::max(open_files_limit() / 2 - files_open_otherwise, 0) / 2;
#else
    (void)files_open_otherwise;
    return 0;
#endif
}
