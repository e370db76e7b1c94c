// The Windows form of the outputs that appear only when complete. The temporary is named
// from the start, in the destination's folder, and an interruption removes it; the
// finished file replaces the destination with MoveFileExW, which leaves the earlier file
// as it was when the replace fails, for example because another program holds it open.
// Names arrive as UTF-8 and go to the system as UTF-16.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cerrno>
#include <cstdio>
#include <new>

#include "common/platform/ending_signals.h"
#include "common/platform/file_handle.h"
#include "common/platform/output_file.h"
#include "common/platform/wide_names.h"

namespace {

constexpr unsigned kNameAttempts = 100;
constexpr std::size_t kLongestName = 255;  // UTF-16 units of one folder entry
constexpr wchar_t kTemporaryPrefix[] = L"\\.zv-";

// The system's error as the C library's number, for the console's message.
int error_number(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
            return EINVAL;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

struct DestinationParts {
    std::wstring folder;
    std::wstring name;
};

DestinationParts split_destination(const std::wstring& full) {
    const std::size_t separator = full.rfind(L'\\');
    if (separator == std::wstring::npos) return {L".", full};
    return {full.substr(0, separator), full.substr(separator + 1)};
}

// A device ("NUL", "CON", a pipe) is written directly: it has no folder to hold a
// temporary and nothing to replace.
bool is_device(const std::wstring& path) {
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

// Eight hexadecimal digits of a temporary's name, different for every process and attempt.
std::wstring unique_suffix(unsigned attempt) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    unsigned long long mixed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 40) ^
                               static_cast<unsigned long long>(counter.QuadPart) ^
                               (static_cast<unsigned long long>(attempt) << 24);
    mixed *= 0x9E3779B97F4A7C15ull;
    wchar_t digits[9];
    for (int i = 0; i < 8; ++i) {
        digits[i] = L"0123456789abcdef"[(mixed >> (60 - 4 * i)) & 0xF];
    }
    digits[8] = L'\0';
    return digits;
}

// The temporary, recorded for removal on an interruption; INVALID_HANDLE_VALUE with the
// system's error set when none can be made.
HANDLE create_temporary(OutputFile& output, const std::wstring& folder) {
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring name = folder + kTemporaryPrefix + unique_suffix(attempt);
        const InterruptionsHeld held;
        // Shared for deletion only, so that an interruption can remove it while it is open.
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            output.temporary = utf8_name(name);
            (void)remember_temporary(output.temporary.c_str());
            return handle;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

OutputHandle refuse(OutputRefusal* refusal, int error,
                    RefusalReason reason = RefusalReason::system_error) {
    if (refusal != nullptr) *refusal = {error, reason, {}};
    return nullptr;
}

OutputHandle attach_stream(OutputHandle output, HANDLE handle, OutputRefusal* refusal) {
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return refuse(refusal, EMFILE);
    }
    output->stream = _fdopen(descriptor, "wb");
    if (output->stream == nullptr) {
        const int error = errno;
        _close(descriptor);
        return refuse(refusal, error);
    }
    output->buffer = attach_stream_buffer(output->stream, kOutputBufferBytes);
    return output;
}

OutputHandle open_directly(OutputHandle output, const std::wstring& path, OutputRefusal* refusal) {
    output->stream = _wfopen(path.c_str(), L"wb");
    if (output->stream == nullptr) return refuse(refusal, errno);
    output->buffer = attach_stream_buffer(output->stream, kOutputBufferBytes);
    return output;
}

bool delete_file(const std::string& name) {
    const std::wstring wide = wide_name(name);
    return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

}  // namespace

void OutputFileDiscarder::operator()(OutputFile* output) const {
    if (output->stream != nullptr) std::fclose(output->stream);
    if (!output->temporary.empty()) {
        const InterruptionsHeld held;
        (void)delete_file(output->temporary);
        forget_temporary(output->temporary.c_str());
    }
    delete output;
}

OutputHandle open_output_file(const std::string& path, OutputRefusal* refusal, TemporaryKind,
                              OutputHandle*) {
    if (path.empty()) return refuse(refusal, ENOENT);
    OutputHandle output(new (std::nothrow) OutputFile{});
    if (output == nullptr) return refuse(refusal, ENOMEM);
    const std::wstring wide = wide_name(path);
    if (wide.empty()) return refuse(refusal, EINVAL);
    const std::wstring full = full_path(wide);
    if (full.empty()) return refuse(refusal, error_number(GetLastError()));
    output->destination = utf8_name(full);

    if (is_device(full)) return open_directly(std::move(output), full, refusal);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refuse(refusal, EISDIR);
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return refuse(refusal, EACCES);
    const DestinationParts parts = split_destination(full);
    if (parts.name.empty()) return refuse(refusal, EISDIR);
    if (parts.name.size() > kLongestName) return refuse(refusal, ENAMETOOLONG);

    const HANDLE handle = create_temporary(*output, parts.folder);
    // A folder that takes no temporary could still let an existing file be overwritten
    // in place, but a failure part-way would then destroy it: it is left alone.
    if (handle == INVALID_HANDLE_VALUE) {
        return refuse(refusal, error_number(GetLastError()),
                      exists ? RefusalReason::no_temporary : RefusalReason::system_error);
    }
    return attach_stream(std::move(output), handle, refusal);
}

bool commit_output(OutputFile& output) {
    std::FILE* stream = output.stream;
    output.stream = nullptr;
    const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (output.temporary.empty()) return std::fclose(stream) == 0 && written;
    if (std::fclose(stream) != 0 || !written) return false;

    const InterruptionsHeld held;
    const std::wstring temporary = wide_name(output.temporary);
    const std::wstring destination = wide_name(output.destination);
    if (MoveFileExW(temporary.c_str(), destination.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return false;
    }
    forget_temporary(output.temporary.c_str());
    output.temporary.clear();
    return true;
}

bool commit_output_file(OutputHandle output) {
    return commit_output(*output);
}

// A temporary here always has a name, which an interruption would have to remove: outputs
// are written after they are opened.
OutputHandle open_output_ahead(const std::string&) {
    return nullptr;
}

bool finish_output_ahead(OutputFile&) {
    return false;
}

int open_files_limit() {
    return _getmaxstdio();
}

int outputs_ahead_at_once(int) {
    return 0;
}
