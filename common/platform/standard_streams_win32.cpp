// The standard streams on Windows: a closed one is opened on NUL, and all three pass their
// bytes unchanged, so that the console text and any redirected output are the same bytes
// as on other systems; the console shows the UTF-8 that the programs print.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "common/platform/standard_streams.h"

void ensure_standard_descriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (_get_osfhandle(descriptor) >= 0) continue;
        const int opened = _open("NUL", _O_RDWR | _O_BINARY);
        if (opened >= 0 && opened != descriptor) {
            _dup2(opened, descriptor);
            _close(opened);
        }
    }
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        _setmode(descriptor, _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

// Windows has no name for a descriptor: "-" is not opened there, and the console stays.
StandardStreamNames prepare_standard_streams(bool) {
    return {};
}
