// The rule for derived destinations, the same on every system.
#include "common/platform/derived_destination.h"

#include <cerrno>

#include "common/platform/file_handle.h"

// Keeps a run's outputs as volume and index pairs and refuses a derived name that leads to one of
// them. remember_written looks the name up, so it must come after the output is in place;
// derived_destination_free then compares identities, which also catches another spelling of, or
// link to, the same file.
void remember_written(WrittenFiles& written, const std::string& destination,
                      const std::string& source) {
    const FileStatus status = file_status(destination);
    if (status.error == 0 && status.regular) {
        written.push_back({status.volume, status.index, source});
    }
}

bool derived_destination_free(const std::string& destination, const WrittenFiles& written,
                              OwnFileTest is_own, OutputRefusal& refusal) {
    if (names_device(destination)) {
        refusal = {EEXIST, RefusalReason::device_name, {}};
        return false;
    }
    const FileStatus status = file_status(destination);
    if (status.error == ENOENT) return true;
    if (status.error != 0) {
        refusal = {status.error, RefusalReason::system_error, {}};
        return false;
    }
    // Must precede the content test: this run's own output could pass is_own and be replaced.
    for (const WrittenFile& file : written) {
        if (file.volume == status.volume && file.index == status.index) {
            refusal = {EEXIST, RefusalReason::written_this_run, file.source};
            return false;
        }
    }
    // Anything not regular stays unopened, and its null handle ends as not_ours.
    const FileHandle stream(status.regular ? std::fopen(destination.c_str(), "rb") : nullptr);
    if (stream == nullptr || !is_own(stream.get(), status.length)) {
        refusal = {EEXIST, RefusalReason::not_ours, {}};
        return false;
    }
    return true;
}
