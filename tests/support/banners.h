#pragma once

// The banners of both programs as the tests expect them, byte for byte. zvpack's third line
// names the kinds of picture of a build with every reader.
#include <string>

#include "common/version.h"

#if defined(ZV_WITH_GIF)
#define ZV_TEST_PICTURE_KINDS "PNG, JPEG, WebP and GIF"
#else
#define ZV_TEST_PICTURE_KINDS "PNG, JPEG and WebP"
#endif

inline const std::string kZvpackBanner =
    "zvpack: Windows bitmap to Zarvel converter\n"
    "zvpack " ZV_VERSION
    ", written by the Zarvel tools authors; free to use and share\n"
    "This program supports every kind of Windows bitmap, " ZV_TEST_PICTURE_KINDS "\n";

inline const std::string kZvunpackBanner =
    "zvunpack: Zarvel to Windows bitmap converter\n"
    "zvunpack " ZV_VERSION
    ", written for the Zarvel display by the zvpack authors\n"
    "This program supports both 10k binaries and 40 and 80k workspace images\n";
