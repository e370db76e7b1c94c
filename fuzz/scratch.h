#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A private folder per fuzzing process for the files the targets hand to the programs,
// removed when the process exits normally.
const std::string& scratch_directory();

// A path inside the scratch folder.
std::string scratch_path(const char* name);

// Writes the bytes as the whole file; aborts when the scratch folder cannot take them,
// since the run would otherwise test nothing.
void write_scratch_file(const std::string& path, const std::uint8_t* data, std::size_t size);

// The names in the scratch folder, sorted.
std::vector<std::string> scratch_entries();

// Removes every file of the scratch folder.
void clear_scratch_directory();

// The programs report every step on standard output; the fuzzer reports on standard error.
void silence_standard_output();

// Stops the run with a message on standard error, so the fuzzer records the input.
[[noreturn]] void contract_broken(const char* what);
