#pragma once

#include <string>

#include "zvpack/settings.h"

// The banner, and then the help, the usage text or the version when the command line ends
// the run before any file (--version prints only itself): the exit status then, or -1 when
// the files are to be converted. Problems and hints of the parse go to standard error.
int answer_command_line(const ParsedCommandLine& parsed);

// The end of a run: how many of its files failed, on standard error.
void print_run_end(const ParsedCommandLine& parsed, int failed);

// The hint for a picture larger than the screen that is neither scaled nor centred, of
// which only the top-left part is packed; empty for any other. Printed by
// print_picture_hint once the file's lines are done.
std::string cut_picture_hint(const EncoderSettings& settings, const std::string& source, int width,
                             int height);
void print_picture_hint(const EncoderSettings& settings, const std::string& hint);
