// The console's line for a destination that could not be opened, the same on every system.
#include <cstring>

#include "common/platform/output_file.h"

namespace {

// Builds the console line for a refused destination: a common opening, then a clause picked by the
// refusal's reason. The error number matters only for no_temporary and system_error, and
// earlier_source only for written_this_run.
constexpr char kReplaceOnPurpose[] = " (to replace it, name it after a comma)";

}  // namespace

std::string describe_refusal(const std::string& destination, const OutputRefusal& refusal,
                             const char* program) {
    std::string text = "cannot write " + destination + ": ";
    switch (refusal.reason) {
        case RefusalReason::no_temporary:
            text += "no temporary file can be made in its folder (";
            text += std::strerror(refusal.error);
            text +=
                "), so the file is left as it was; write to another folder, or make this one "
                "writable";
            break;
        case RefusalReason::sticky_folder:
            text +=
                "it belongs to another user, in a folder where only a file's owner may replace "
                "it, so the file is left as it was";
            break;
        case RefusalReason::not_ours:
            // The std::string makes this a concatenation, as two character pointers cannot be
            // added.
            text += "it exists and " + std::string(program) + " did not write it";
            text += kReplaceOnPurpose;
            break;
        // For a.png made earlier from b.bmp, the clause reads "this run has written it already,
        // from b.bmp", then the shared ending.
        case RefusalReason::written_this_run:
            text += "this run has written it already, from " + refusal.earlier_source;
            text += kReplaceOnPurpose;
            break;
        case RefusalReason::device_name:
            text += "it is a device name (to write to the device, name it after a comma)";
            break;
        case RefusalReason::system_error:
        // A value outside the enumeration also gets the system's text, so the line never stops at
        // the colon.
        default:
            text += std::strerror(refusal.error);
            break;
    }
    return text;
}
