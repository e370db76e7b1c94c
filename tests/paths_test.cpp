// Absolute names: the programs' own against the C++ library's, which names every
// destination the same way on POSIX systems, also where the working folder is gone.
#include "common/platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/scratch.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What std::filesystem gives: the absolute name where it can make one, the name itself
// otherwise, made lexically normal.
std::string library_absolute(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = std::filesystem::path(path);
    return absolute.lexically_normal().generic_string();
}

const char* const kNames[] = {
    "",         "photo.bmp",  "./photo.bmp", "my.dir/pic", "./my.dir/../pic",
    "a//b///c", "a/./b/.",    "a/b/..",      "a/b/../..",  "a/b/../../..",
    "../a",     "../../a/..", "..",          ".",          "./",
    "a/",       "a/.//",      "a/../../b",   ".../a",      ".hidden/..x/.",
    "/",        "//",         "/a/../..",    "/../a",      "/a/./b/../c/",
    "//a//b/",  "/a/b/..",    "/.",          "/./../.",    "/photo.bmp",
};

class AbsolutePath : public ::testing::Test {
protected:
    void SetUp() override { saved_ = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(saved_); }
    std::filesystem::path saved_;
};

TEST_F(AbsolutePath, IsTheLibrarysInEveryFolder) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::filesystem::path deep = std::filesystem::path(*scratch) / "zv paths.a/b..";
    std::filesystem::create_directories(deep);
    for (const std::filesystem::path& folder : {std::filesystem::path("/"), deep}) {
        std::filesystem::current_path(folder);
        for (const char* name : kNames)
            EXPECT_EQ(absolute_path(name), library_absolute(name)) << folder << " " << name;
    }
}

// In a child process, whose working folder is then removed: every relative name stays
// relative, made normal.
TEST_F(AbsolutePath, StaysRelativeWhereTheWorkingFolderIsGone) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::filesystem::path gone = std::filesystem::path(*scratch) / "zv gone";
    std::filesystem::create_directories(gone);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int mismatches = 0;
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(2);
        for (const char* name : kNames) {
            if (absolute_path(name) != library_absolute(name)) ++mismatches;
        }
        _exit(absolute_path("my.dir/../pic") == "pic" && mismatches == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
#endif
