#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that the caller left closed, so that no
// file the program opens later lands on one of them and receives its console text.
void ensure_standard_descriptors();
