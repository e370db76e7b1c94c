// The palette-file parser on arbitrary bytes: it accepts or refuses with a message, a
// refusal leaves the table as it was, and an accepted palette reads back the same from the
// plain list of its colours.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/palette_file.h"
#include "common/palettes.h"
#include "fuzz/scratch.h"

namespace {

std::string hex_list(const PaletteTable& table) {
    std::string text;
    for (int entry = 0; entry < kPaletteEntries; ++entry) {
        char line[8];
        std::snprintf(line, sizeof line, "%02x%02x%02x\n", table[3 * entry], table[3 * entry + 1],
                      table[3 * entry + 2]);
        text += line;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PaletteTable before = builtin_palettes[size % kBuiltinPaletteCount];
    PaletteTable table = before;
    const PaletteFileError error =
        parse_palette_text(reinterpret_cast<const char*>(data), size, table);
    if (error.problem != nullptr) {
        if (table != before) contract_broken("a refused palette changed the table");
        if (describe_palette_error("p", error).empty()) contract_broken("no message");
        return 0;
    }
    const std::string again = hex_list(table);
    PaletteTable reread{};
    if (parse_palette_text(again.data(), again.size(), reread).problem != nullptr ||
        reread != table) {
        contract_broken("an accepted palette does not read back the same");
    }
    return 0;
}
