// No run loses a file: whatever happens to a run while it writes (another run on the same
// destination, a file-size limit, a closed pipe, a signal, a folder that takes no new
// file), the destination holds either its earlier contents or one complete output, and
// nothing else of ours is left in the folder. Every case runs the programs as processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/ending_signals.h"
#include "common/platform/output_file.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTileBytes = 10240;

// A picture of 480x320 pixels packs into 4 tiles (40960 bytes), one of 240x160 into one.
std::string workspace_picture() {
    return make_24bit_bmp(480, 320, std::vector<std::uint8_t>(480 * 320 * 3, 0x60));
}
std::string screen_picture() {
    std::vector<std::uint8_t> pixels(240 * 160 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    return make_24bit_bmp(240, 160, pixels);
}

class OutputSafety : public testing::Test {
protected:
    void SetUp() override { directory_ = make_temp_directory(); }
    void TearDown() override {
        chmod(directory_.c_str(), 0700);
        fs::remove_all(directory_);
    }
    std::string path(const std::string& name) const { return directory_ + "/" + name; }
    std::vector<std::string> entries() const { return directory_names(directory_); }

    // The bytes a plain run writes for the argument, made in a folder of their own.
    std::string reference_output(const char* program, const std::vector<std::string>& arguments,
                                 const std::string& source, const std::string& bytes) const {
        const std::string folder = make_temp_directory();
        write_file(folder + "/" + source, bytes);
        std::vector<std::string> with_destination = arguments;
        with_destination.push_back(source + ",reference");
        run_program(program, with_destination, folder);
        std::string output = read_file(folder + "/reference");
        fs::remove_all(folder);
        return output;
    }

    std::string directory_;
};

// True when the process holds an unfinished output of the folder open: an unnamed
// temporary (the system shows it as deleted) or a hidden one. Once linked to its name the
// output is finished, though its descriptor is still open for a moment.
bool holds_output_open(int pid, const std::string& directory, const std::string& source) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || !target.starts_with(directory + "/") || target == source) continue;
        const std::string name = target.substr(directory.size() + 1);
        if (name.ends_with(" (deleted)") || name.starts_with(".zv-")) return true;
    }
    return false;
}

// Stops the program while it writes its output; false when it ended before it could be
// caught writing.
bool stop_while_writing(const RunningProgram& running, const std::string& directory,
                        const std::string& source) {
    for (int poll = 0; poll < 400000; ++poll) {
        if (holds_output_open(running.pid, directory, source)) {
            kill(running.pid, SIGSTOP);
            int status = 0;
            waitpid(running.pid, &status, WUNTRACED);
            if (WIFSTOPPED(status) && holds_output_open(running.pid, directory, source))
                return true;
            kill(running.pid, SIGCONT);
        }
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(running.pid), &ended, WEXITED | WNOHANG | WNOWAIT) !=
                0 ||
            ended.si_pid != 0) {
            return false;
        }
        usleep(20);
    }
    return false;
}

// ---- Runs on the same destination ----

// A run that fails must not take away the file that another run finished meanwhile.
TEST_F(OutputSafety, AFailedRunLeavesTheFileAnotherRunFinished) {
    // 4000 tiles give a 77 MB bitmap, cut at 40 MB by the limit.
    write_file(path("big.zv"), std::string(4000 * kTileBytes, '\x4F'));
    const std::string small(kTileBytes, '\x2C');
    write_file(path("small.zv"), small);
    const std::string expected = reference_output(ZVUNPACK_PATH, {}, "small.zv", small);

    RunningProgram failing = start_program(
        "/bin/sh", {"-c", "ulimit -f 80000 && exec \"$0\" big.zv,d.bmp", ZVUNPACK_PATH},
        directory_);
    ASSERT_TRUE(stop_while_writing(failing, directory_, path("big.zv")));
    const ProcessResult finishing = run_program(ZVUNPACK_PATH, {"small.zv,d.bmp"}, directory_);
    EXPECT_TRUE(finishing.output.ends_with("small.zv to d.bmp... OK\n")) << finishing.output;
    kill(failing.pid, SIGCONT);
    const ProcessResult failed = finish_program(failing);
    EXPECT_TRUE(failed.output.ends_with("big.zv to d.bmp... FAILED: Write error\n"))
        << failed.output;
    EXPECT_EQ(read_file(path("d.bmp")), expected);
    EXPECT_EQ(entries(), (std::vector<std::string>{"big.zv", "d.bmp", "small.zv"}));
}

struct RacingRuns {
    const char* program;
    std::vector<std::string> first;  // arguments of the two runs, destination last
    std::vector<std::string> second;
    const char* source;
};

// Two runs that write a new destination at the same moment both succeed, and the file is
// one complete output of the two.
TEST_F(OutputSafety, TwoRunsOnOneNewDestinationBothSucceed) {
    write_file(path("a.bmp"), screen_picture());
    write_file(path("a.zv"), std::string(kTileBytes, '\x3E'));
    const RacingRuns cases[] = {
        {ZVPACK_PATH, {"-palette", "0", "a.bmp,d.out"}, {"-palette", "1", "a.bmp,d.out"}, "a.bmp"},
        {ZVUNPACK_PATH, {"-palette", "0", "a.zv,d.out"}, {"-palette", "1", "a.zv,d.out"}, "a.zv"},
    };
    for (const RacingRuns& race : cases) {
        std::vector<std::string> complete;
        for (const auto* arguments : {&race.first, &race.second}) {
            std::vector<std::string> plain(arguments->begin(), arguments->end() - 1);
            complete.push_back(
                reference_output(race.program, plain, race.source, read_file(path(race.source))));
        }
        ASSERT_NE(complete[0], complete[1]);
        for (int pair = 0; pair < 300; ++pair) {
            fs::remove(path("d.out"));
            RunningProgram one = start_program(race.program, race.first, directory_);
            RunningProgram two = start_program(race.program, race.second, directory_);
            const ProcessResult first = finish_program(one);
            const ProcessResult second = finish_program(two);
            ASSERT_TRUE(first.output.ends_with("OK\n")) << race.program << " pair " << pair << "\n"
                                                        << first.output;
            ASSERT_TRUE(second.output.ends_with("OK\n")) << race.program << " pair " << pair << "\n"
                                                         << second.output;
            const std::string result = read_file(path("d.out"));
            ASSERT_TRUE(result == complete[0] || result == complete[1])
                << race.program << " pair " << pair << ": " << result.size() << " bytes";
        }
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.bmp", "a.zv", "d.out"}));
}

// ---- Limits and closed pipes ----

// A file-size limit fails the file that meets it, and the run goes on with the next one.
TEST_F(OutputSafety, AFileSizeLimitFailsOnlyTheFileThatMeetsIt) {
    write_file(path("large.bmp"), workspace_picture());
    write_file(path("small.bmp"), screen_picture());
    write_file(path("large.zv"), std::string(4 * kTileBytes, '\x4F'));
    write_file(path("small.zv"), std::string(kTileBytes, '\x4F'));
    // 40 blocks of 512 bytes: 20480 bytes take one tile or its bitmap, not four.
    const ProcessResult packed = run_after(
        "ulimit -f 40", ZVPACK_PATH, {"large.bmp,large.out", "small.bmp,small.out"}, directory_);
    EXPECT_EQ(packed.status, 0);
    EXPECT_NE(packed.output.find(" Opening large.out... OK\n Writing data... FAILED\n"),
              std::string::npos)
        << packed.output;
    EXPECT_TRUE(packed.output.ends_with(" Opening small.out... OK\n Writing data... OK\n"));
    EXPECT_EQ(read_file(path("small.out")).size(), kTileBytes);
    fs::remove(path("small.out"));

    const ProcessResult unpacked = run_after(
        "ulimit -f 40", ZVUNPACK_PATH, {"large.zv,large.out", "small.zv,small.out"}, directory_);
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_NE(unpacked.output.find("large.zv to large.out... FAILED: Write error\n"),
              std::string::npos)
        << unpacked.output;
    EXPECT_TRUE(unpacked.output.ends_with("small.zv to small.out... OK\n"));
    EXPECT_EQ(read_file(path("small.out")).size(), 19318u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"large.bmp", "large.zv", "small.bmp",
                                                   "small.out", "small.zv"}));
}

// Console text that nobody reads any more does not end the run: every file is written.
TEST_F(OutputSafety, AClosedConsolePipeLeavesEveryFileWritten) {
    write_file(path("a.bmp"), screen_picture());
    write_file(path("a.zv"), std::string(kTileBytes, '\x4F'));
    RunningProgram packing = start_program(ZVPACK_PATH, {"a.bmp,one.out", "a.bmp,two.out"},
                                           directory_, OutputEnd::broken_pipe);
    const ProcessResult packed = finish_program(packing);
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(read_file(path("one.out")).size(), kTileBytes);
    EXPECT_EQ(read_file(path("two.out")).size(), kTileBytes);

    RunningProgram unpacking =
        start_program(ZVUNPACK_PATH, {"a.zv,three.out"}, directory_, OutputEnd::broken_pipe);
    EXPECT_EQ(finish_program(unpacking).status, 0);
    EXPECT_EQ(read_file(path("three.out")).size(), 19318u);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"a.bmp", "a.zv", "one.out", "three.out", "two.out"}));
}

// ---- Signals ----

struct Interruption {
    const char* name;
    int signal;
    bool earlier_file;  // the destination exists before the run
};

void PrintTo(const Interruption& interruption, std::ostream* stream) {
    *stream << interruption.name;
}

class InterruptedRun : public OutputSafety, public testing::WithParamInterface<Interruption> {};

// A run ended by a signal while it writes leaves the folder exactly as it found it, and
// ends with the signal's own status.
TEST_P(InterruptedRun, LeavesTheFolderAsItWas) {
    write_file(path("big.zv"), std::string(4000 * kTileBytes, '\x4F'));
    if (GetParam().earlier_file) write_file(path("out.bmp"), "earlier contents");
    const std::vector<std::string> before = entries();
    RunningProgram running = start_program(ZVUNPACK_PATH, {"big.zv,out.bmp"}, directory_);
    ASSERT_TRUE(stop_while_writing(running, directory_, path("big.zv")));
    kill(running.pid, GetParam().signal);
    kill(running.pid, SIGCONT);
    const ProcessResult result = finish_program(running);
    EXPECT_EQ(result.signal, GetParam().signal);
    EXPECT_EQ(entries(), before);
    if (GetParam().earlier_file) {
        EXPECT_EQ(read_file(path("out.bmp")), "earlier contents");
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun,
                         testing::Values(Interruption{"InterruptOnANewName", SIGINT, false},
                                         Interruption{"TerminateOverAnEarlierFile", SIGTERM, true},
                                         Interruption{"HangUpOnANewName", SIGHUP, false},
                                         Interruption{"KillOnANewName", SIGKILL, false},
                                         Interruption{"KillOverAnEarlierFile", SIGKILL, true}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                             return std::string(info.param.name);
                         });

// A kill at the one moment a finished output has a name but is not in place yet: just
// before the rename, as strace delivers it. A new destination has no such moment: its
// unnamed temporary gets the destination's own name. Over an earlier file the complete
// output can stay under its hidden name beside the file, which stays whole.
TEST_F(OutputSafety, AKillBeforeTheRenameLeavesAHiddenFileOnlyOverAnEarlierFile) {
    if (run_program("/usr/bin/strace", {"-V"}).status != 0) GTEST_SKIP() << "no strace";
    write_file(path("a.bmp"), screen_picture());
    write_file(path("a.zv"), std::string(kTileBytes, '\x4F'));
    const struct {
        const char* program;
        const char* source;
    } cases[] = {{ZVPACK_PATH, "a.bmp"}, {ZVUNPACK_PATH, "a.zv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string complete =
            reference_output(c.program, {}, c.source, read_file(path(c.source)));
        for (const bool earlier_file : {false, true}) {
            SCOPED_TRACE(earlier_file);
            if (earlier_file) write_file(path("out.bin"), "earlier contents");
            run_program("/usr/bin/strace",
                        {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                         "-e", "inject=rename,renameat,renameat2:signal=SIGKILL", c.program,
                         std::string(c.source) + ",out.bin"},
                        directory_);
            std::vector<std::string> hidden;
            for (const std::string& name : entries()) {
                if (name.starts_with(".zv-")) hidden.push_back(name);
            }
            if (!earlier_file) {
                EXPECT_EQ(hidden, std::vector<std::string>{});
                EXPECT_TRUE(read_file(path("out.bin")) == complete);
                continue;
            }
            EXPECT_EQ(read_file(path("out.bin")), "earlier contents");
            ASSERT_EQ(hidden.size(), 1u);
            EXPECT_EQ(hidden[0].size(), 10u);
            EXPECT_TRUE(read_file(path(hidden[0])) == complete);
            fs::remove(path(hidden[0]));
            fs::remove(path("out.bin"));
        }
    }
}

// zvpack's diagnostic bitmaps of a large picture take long enough to be caught writing.
// A signal that falls into the last step, which puts the finished bitmap in place, waits
// for it: the bitmap is then there and whole.
TEST_F(OutputSafety, AnInterruptedDiagnosticBitmapLeavesNothing) {
    write_file(path("big.bmp"),
               make_24bit_bmp(2000, 1500, std::vector<std::uint8_t>(2000 * 1500 * 3, 0x70)));
    // A run on a busy machine may write its bitmap between two looks; then it runs again.
    RunningProgram running;
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
        running =
            start_program(ZVPACK_PATH, {"-debug", "-gamma", "0.5", "big.bmp,big.out"}, directory_);
        caught = stop_while_writing(running, directory_, path("big.bmp"));
        if (!caught) {
            finish_program(running);
            for (const char* name : {"GAMMA.bmp", "big.out"})
                fs::remove(path(name));
        }
    }
    ASSERT_TRUE(caught);
    kill(running.pid, SIGTERM);
    kill(running.pid, SIGCONT);
    EXPECT_EQ(finish_program(running).signal, SIGTERM);
    // A file the run had finished before the signal took effect stays, and only whole: the
    // signal waits while an output is moved into place, so it can come just after that.
    if (fs::exists(path("GAMMA.bmp"))) {
        EXPECT_EQ(fs::file_size(path("GAMMA.bmp")), 54u + 2000 * 1500 * 3);
        fs::remove(path("GAMMA.bmp"));
    }
    if (fs::exists(path("big.out"))) {
        EXPECT_TRUE(read_file(path("big.out")) == reference_output(ZVPACK_PATH, {"-gamma", "0.5"},
                                                                   "big.bmp",
                                                                   read_file(path("big.bmp"))));
        fs::remove(path("big.out"));
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"big.bmp"}));
}

// Where the system gives no unnamed temporary, the named one goes when a signal ends the
// program. The child opens an output as a program does, writes, and is interrupted.
TEST_F(OutputSafety, ASignalRemovesANamedTemporary) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = fork();
        if (child == 0) {
            prepare_ending_signals();
            OutputHandle output = open_output_file(path("out.bmp"), nullptr, TemporaryKind::named);
            const bool named = output != nullptr && directory_names(directory_).size() == 1;
            if (!named || std::fputs("partly written", output->stream) < 0) _exit(2);
            std::fflush(output->stream);
            raise(signal_number);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(entries(), std::vector<std::string>{});
    }
}

// ---- Folders that take no new file ----

// Runs a program as an unprivileged user where the test runs as root, for whom a
// read-only folder stops nothing. Empty when that cannot be done here.
class ReadOnlyFolder : public OutputSafety {
protected:
    void SetUp() override {
        OutputSafety::SetUp();
        programs_ = make_temp_directory();
        chmod(programs_.c_str(), 0755);
        chmod(directory_.c_str(), 0755);
        for (const char* program : {ZVPACK_PATH, ZVUNPACK_PATH}) {
            fs::copy_file(program, programs_ + "/" + fs::path(program).filename().string());
        }
        if (geteuid() != 0) return;
        const ProcessResult probe = run_program("/usr/bin/setpriv", unprivileged({"/bin/true"}));
        if (probe.status != 0) GTEST_SKIP() << "no setpriv to run the programs unprivileged";
    }
    void TearDown() override {
        fs::remove_all(programs_);
        OutputSafety::TearDown();
    }

    std::vector<std::string> unprivileged(std::vector<std::string> command) const {
        if (geteuid() != 0) return command;
        command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         "/bin/sh", "-c", "ulimit -f 30 && exec \"$0\" \"$@\""});
        return command;
    }
    ProcessResult run_in_folder(const char* program, std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(),
                         programs_ + "/" + fs::path(program).filename().string());
        if (geteuid() != 0)
            return run_after("ulimit -f 30", arguments[0], {arguments.begin() + 1, arguments.end()},
                             directory_);
        return run_program("/usr/bin/setpriv", unprivileged(arguments), directory_);
    }

    std::string programs_;
};

// An existing file that may be written, in a folder that takes no temporary, is left as
// it was and refused at the opening step with a reason, even when it is the source.
TEST_F(ReadOnlyFolder, AnExistingFileIsRefusedAndKept) {
    const std::string screen(4 * kTileBytes, '\x4F');
    write_file(path("s.zv"), screen);
    write_file(path("a.bmp"), screen_picture());
    write_file(path("GAMMA.bmp"), "earlier diagnostic");
    write_file(path("o.zv"), "earlier output");
    for (const char* name : {"s.zv", "GAMMA.bmp", "o.zv"})
        chmod(path(name).c_str(), 0666);
    chmod(directory_.c_str(), 0555);

    const ProcessResult unpacked = run_in_folder(ZVUNPACK_PATH, {"s.zv,s.zv"});
    EXPECT_TRUE(unpacked.output.ends_with("s.zv to s.zv... FAILED: Cannot open output file\n"))
        << unpacked.output;
    EXPECT_NE(unpacked.errors.find("cannot write s.zv: no temporary file can be made"),
              std::string::npos)
        << unpacked.errors;
    const ProcessResult packed =
        run_in_folder(ZVPACK_PATH, {"-debug", "-gamma", "2", "a.bmp,o.zv"});
    EXPECT_TRUE(packed.output.ends_with("\n Opening o.zv... FAILED\n")) << packed.output;
    EXPECT_NE(packed.errors.find("cannot write o.zv: no temporary file"), std::string::npos);

    EXPECT_EQ(read_file(path("s.zv")), screen);
    EXPECT_EQ(read_file(path("GAMMA.bmp")), "earlier diagnostic");
    EXPECT_EQ(read_file(path("o.zv")), "earlier output");
    EXPECT_EQ(entries(), (std::vector<std::string>{"GAMMA.bmp", "a.bmp", "o.zv", "s.zv"}));
}

// In a folder with the sticky bit, another user's file, however writable, cannot be
// replaced: refused at the opening step with its reason, before any conversion is written.
// The runner's own file there is replaced as anywhere.
TEST_F(ReadOnlyFolder, AnotherUsersFileInAStickyFolderIsRefusedAtTheOpeningStep) {
    if (geteuid() != 0) GTEST_SKIP() << "files of another user need root to make";
    fs::create_directory(path("shared"));
    chmod(path("shared").c_str(), 01777);
    write_file(path("a.bmp"), screen_picture());
    write_file(path("s.zv"), std::string(kTileBytes, '\x4F'));
    // The programs run as user 65534; "theirs" belong to user 65533.
    const struct {
        const char* name;
        uid_t owner;
    } files[] = {
        {"shared/theirs.zv", 65533}, {"shared/theirs.bmp", 65533}, {"shared/mine.zv", 65534}};
    for (const auto& file : files) {
        write_file(path(file.name), "earlier contents");
        chmod(path(file.name).c_str(), 0666);
        ASSERT_EQ(chown(path(file.name).c_str(), file.owner, file.owner), 0);
    }

    const ProcessResult packed = run_in_folder(ZVPACK_PATH, {"a.bmp,shared/theirs.zv"});
    EXPECT_TRUE(packed.output.ends_with("\n Opening shared/theirs.zv... FAILED\n"))
        << packed.output;
    EXPECT_NE(packed.errors.find("cannot write shared/theirs.zv: it belongs to another user"),
              std::string::npos)
        << packed.errors;
    const ProcessResult unpacked = run_in_folder(ZVUNPACK_PATH, {"s.zv,shared/theirs.bmp"});
    EXPECT_TRUE(unpacked.output.ends_with("... FAILED: Cannot open output file\n"))
        << unpacked.output;
    EXPECT_NE(unpacked.errors.find("cannot write shared/theirs.bmp: it belongs to another user"),
              std::string::npos)
        << unpacked.errors;
    const ProcessResult own = run_in_folder(ZVPACK_PATH, {"a.bmp,shared/mine.zv"});
    EXPECT_TRUE(own.output.ends_with(" Writing data... OK\n")) << own.output;

    EXPECT_EQ(read_file(path("shared/theirs.zv")), "earlier contents");
    EXPECT_EQ(read_file(path("shared/theirs.bmp")), "earlier contents");
    EXPECT_EQ(read_file(path("shared/mine.zv")).size(), kTileBytes);
    EXPECT_EQ(directory_names(path("shared")),
              (std::vector<std::string>{"mine.zv", "theirs.bmp", "theirs.zv"}));
}

// ---- Destinations behind symbolic links ----

// A link is written through to the file it names, which is created when it does not exist
// yet; a loop of links is refused at the opening step.
TEST_F(OutputSafety, LinksLeadToTheFileTheyName) {
    write_file(path("a.bmp"), screen_picture());
    fs::create_directory(path("sub"));
    fs::create_symlink("sub/middle.zv", path("link.zv"));
    fs::create_symlink("target.zv", path("sub/middle.zv"));
    fs::create_symlink("loop.zv", path("loop.zv"));
    const ProcessResult linked = run_program(ZVPACK_PATH, {"a.bmp,link.zv"}, directory_);
    EXPECT_TRUE(linked.output.ends_with(" Writing data... OK\n")) << linked.output;
    EXPECT_EQ(read_file(path("sub/target.zv")).size(), kTileBytes);
    EXPECT_TRUE(fs::is_symlink(path("link.zv")));
    EXPECT_TRUE(fs::is_symlink(path("sub/middle.zv")));

    const ProcessResult looped = run_program(ZVPACK_PATH, {"a.bmp,loop.zv"}, directory_);
    EXPECT_TRUE(looped.output.ends_with("\n Opening loop.zv... FAILED\n")) << looped.output;
    EXPECT_TRUE(fs::is_symlink(path("loop.zv")));
    EXPECT_EQ(directory_names(path("sub")), (std::vector<std::string>{"middle.zv", "target.zv"}));
}

// ---- Destinations that are not regular files ----

struct DirectDestination {
    const char* name;
    const char* program;
    std::string command;  // run by bash, "$0" the program and "$1" the source
    const char* result;   // the file the output lands in, or "" for standard output
};

void PrintTo(const DirectDestination& destination, std::ostream* stream) {
    *stream << destination.name;
}

class DirectDestinations : public OutputSafety,
                           public testing::WithParamInterface<DirectDestination> {};

// Pipes behind /dev/stdout, /dev/fd/N and >(...), and standard output sent to a file with
// >>, are written where they stand: the bytes arrive in the pipe or after the file's
// earlier contents, in order with the console text that shares the descriptor.
TEST_P(DirectDestinations, AreWrittenWhereTheyStand) {
    const DirectDestination& destination = GetParam();
    const bool packing = destination.program == std::string(ZVPACK_PATH);
    const std::string source = packing ? "a.bmp" : "a.zv";
    write_file(path(source), packing ? screen_picture() : std::string(kTileBytes, '\x4F'));
    write_file(path("collected.out"), "earlier contents\n");
    const std::string complete =
        reference_output(destination.program, {}, source, read_file(path(source)));
    const ProcessResult result = run_program(
        "/bin/bash", {"-c", destination.command, destination.program, source}, directory_);
    const std::string written =
        *destination.result == '\0' ? result.output : read_file(path(destination.result));
    EXPECT_EQ(result.errors, "");
    const std::size_t at = written.find(complete);
    ASSERT_NE(at, std::string::npos) << written.size() << " bytes:\n" << written;
    if (std::string(destination.name) == "AppendedStandardOutput") {
        EXPECT_TRUE(written.starts_with("earlier contents\nzvpack: Windows bitmap to Zarvel"));
    }
    // The console text around the bytes, where it shares their descriptor.
    const std::string before = written.substr(0, at);
    const std::string after = written.substr(at + complete.size());
    if (packing && !before.empty()) {
        EXPECT_TRUE(before.ends_with("... OK\n Writing data... ")) << before;
        EXPECT_EQ(after, "OK\n");
    }
    if (!packing && !before.empty()) {
        EXPECT_EQ(after, "OK\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, DirectDestinations,
    testing::Values(
        DirectDestination{"StandardOutputPipe", ZVPACK_PATH, "exec \"$0\" \"$1\",/dev/stdout", ""},
        DirectDestination{"DescriptorThree", ZVPACK_PATH,
                          "exec \"$0\" \"$1\",/dev/fd/3 3>&1 >/dev/null", ""},
        DirectDestination{"ProcessSubstitution", ZVPACK_PATH,
                          "\"$0\" \"$1\",>(cat > piped.out) >/dev/null; wait $!", "piped.out"},
        DirectDestination{"AppendedStandardOutput", ZVPACK_PATH,
                          "exec \"$0\" \"$1\",/dev/stdout >> collected.out", "collected.out"},
        DirectDestination{"UnpackedToDescriptorThree", ZVUNPACK_PATH,
                          "exec \"$0\" \"$1\",/dev/fd/3 3>&1 >/dev/null", ""},
        DirectDestination{"UnpackedToStandardOutputPipe", ZVUNPACK_PATH,
                          "exec \"$0\" \"$1\",/dev/stdout", ""}),
    [](const testing::TestParamInfo<DirectDestination>& info) {
        return std::string(info.param.name);
    });

// A descriptor the program does not hold is refused at the opening step.
TEST_F(OutputSafety, ADescriptorNotOpenIsRefused) {
    write_file(path("a.bmp"), screen_picture());
    const ProcessResult result = run_program(ZVPACK_PATH, {"a.bmp,/dev/fd/9"}, directory_);
    EXPECT_TRUE(result.output.ends_with("\n Opening /dev/fd/9... FAILED\n")) << result.output;
    EXPECT_EQ(result.errors,
              "zvpack: cannot write /dev/fd/9: Bad file descriptor\nzvpack: 1 of 1 file failed\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.bmp"});
}

}  // namespace
