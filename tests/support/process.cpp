/*
 * Runs a program in a child process with its standard output and errors on two pipes, and collects
 * what it writes and how it ends. start_program makes the pipes and forks; finish_program reads
 * both pipes and then waits for the child. RunningProgram carries the pid and read ends between
 * them, with -1 for nothing to wait for or read, so a failed start passes through finish_program
 * as status -1.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The directory changes before execv, so a relative program path starts from there. _exit skips
// the exit handlers and buffered output inherited from the test process.
void become_child(int output, int errors, const std::string& directory) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(output, 1);
    dup2(errors, 2);
    if (chdir(directory.c_str()) != 0) _exit(127);
}

void read_available(int& descriptor, std::string& text) {
    char chunk[4096];
    const ssize_t count = read(descriptor, chunk, sizeof chunk);
    if (count > 0) {
        text.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        close(descriptor);
        descriptor = -1;
    }
}

}  // namespace

RunningProgram start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory, OutputEnd output_end) {
    RunningProgram running;
    int output_ends[2];
    int error_ends[2];
    if (pipe(output_ends) != 0) return running;
    if (pipe(error_ends) != 0) {
        close(output_ends[0]);
        close(output_ends[1]);
        return running;
    }
    // Closing it before the fork leaves no reader in either process; poll ignores the -1.
    if (output_end == OutputEnd::broken_pipe) {
        close(output_ends[0]);
        output_ends[0] = -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        become_child(output_ends[1], error_ends[1], directory);
        // Every descriptor of the test process besides 0 to 2 closes on exec or is a pipe end
        // that must not stay open in the child.
        for (int descriptor = 3; descriptor < 1024; ++descriptor)
            close(descriptor);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // End of file comes only once every write end is closed, so keeping these open would leave
    // finish_program waiting forever.
    close(output_ends[1]);
    close(error_ends[1]);
    running = {child, output_ends[0], error_ends[0]};
    return running;
}

ProcessResult finish_program(RunningProgram& running) {
    ProcessResult result;
    // Both pipes are read in one loop, since a child blocked on one full pipe would never finish
    // the other.
    while (running.output >= 0 || running.errors >= 0) {
        pollfd ends[2] = {{running.output, POLLIN, 0}, {running.errors, POLLIN, 0}};
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A closed pipe can report POLLHUP without POLLIN, so any event leads to a read, which
        // then meets end of file.
        if (ends[0].revents != 0) read_available(running.output, result.output);
        if (ends[1].revents != 0) read_available(running.errors, result.errors);
    }
    int wait_status = 0;
    if (running.pid > 0 && waitpid(running.pid, &wait_status, 0) == running.pid) {
        if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
        if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    }
    running.pid = -1;
    return result;
}

ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory) {
    RunningProgram running = start_program(program, arguments, directory);
    return finish_program(running);
}

ProcessResult run_after(const std::string& commands, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& directory) {
    // The program becomes $0 and its arguments "$@", so the shell does not split them; exec makes
    // the reported status or signal the program's own.
    std::vector<std::string> shell = {"-c", commands + " && exec \"$0\" \"$@\"", program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return run_program("/bin/sh", shell, directory);
}
