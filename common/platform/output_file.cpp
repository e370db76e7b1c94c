// The console's line for a destination that could not be opened, the same on every system.
#include <cstring>

#include "common/platform/output_file.h"

std::string describe_refusal(const std::string& destination, const OutputRefusal& refusal) {
    std::string text = "cannot write " + destination + ": ";
    if (refusal.keeps_existing) {
        text += "no temporary file can be made in its folder (";
        text += std::strerror(refusal.error);
        text +=
            "), so the file is left as it was; write to another folder, or make this one "
            "writable";
    } else {
        text += std::strerror(refusal.error);
    }
    return text;
}
