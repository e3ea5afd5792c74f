// run.cpp --
//
//     Child processes of the self-check: see run.h.

#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quen {

namespace {

// Output beyond this cap is still read but thrown away, so a talkative child never blocks on a
// full pipe.
constexpr std::size_t kOutputLimit = 64 * 1024;

// Writes an errno value into the pipe that tells the parent why exec
// failed, then ends the child.
[[noreturn]] void ChildFails(int pipe, int error) {
    // The parent reads exactly sizeof(int) bytes to tell a failed exec from a successful one.
    // _exit skips the exit handlers and buffer flushes that the child copied from the parent.
    const ssize_t ignored = ::write(pipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

// The checks follow the order in which a run can go wrong: not started, stopped at the limit,
// ended by a signal, or exited.
std::string ChildRun::Outcome() const {
    if (!started) {
        return "could not be started: " + error;
    }
    if (!finished) {
        return "did not finish in time and was stopped";
    }
    if (signal != 0) {
        return "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return "exit status " + std::to_string(status);
}

ChildRun RunChild(const std::vector<std::string>& argv, const std::string& directory,
                  bool searchPath, double limit, const std::function<void(double)>& tick) {
    ChildRun run;
    if (argv.empty()) {
        run.error = "no program";
        return run;
    }
    int output[2], failure[2];
    // With O_CLOEXEC, a successful exec closes the child's end of the failure pipe, so the
    // parent's read returns 0. dup2 clears the flag on fds 1 and 2.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        run.error = std::strerror(errno);
        return run;
    }
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        run.error = std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return run;
    }
    // The pointers are built before fork so that the child does not allocate, and they stay valid
    // only while `argv` lives.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        run.error = std::strerror(errno);
        for (int fd : {output[0], output[1], failure[0], failure[1]}) {
            ::close(fd);
        }
        return run;
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        const int input = ::open("/dev/null", O_RDONLY);
        // Standard input is /dev/null, and standard output and error share the one output pipe.
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(output[1], 1) < 0 ||
            ::dup2(output[1], 2) < 0) {
            ChildFails(failure[1], errno);
        }
        if (::chdir(directory.c_str()) != 0) {
            ChildFails(failure[1], errno);
        }
        ::signal(SIGPIPE, SIG_DFL);
        if (searchPath) {
            ::execvp(args[0], args.data());
        } else {
            ::execv(args[0], args.data());
        }
        ChildFails(failure[1], errno);
    }
    ::close(output[1]);
    ::close(failure[1]);

    // Exec succeeded when the failure pipe closes without a word.
    int error = 0;
    ssize_t got;
    do {
        // This blocks until the child sends an errno, or until exec or the child's exit closes the
        // pipe.
        got = ::read(failure[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Exec failed, so the child is reaped at once to leave no zombie, and its errno becomes the
    // message.
    if (got == static_cast<ssize_t>(sizeof error)) {
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::close(output[0]);
        run.error = std::strerror(error);
        run.seconds = elapsed();
        return run;
    }
    run.started = true;

    // Collect the output until the pipe closes, then reap the child.
    bool open = true;
    char buffer[4096];
    while (open) {
        pollfd entry{output[0], POLLIN, 0};
        // The 100 ms timeout keeps `tick` and the limit check running even while the child prints
        // nothing.
        const int ready = ::poll(&entry, 1, 100);
        if (ready > 0) {
            const ssize_t n = ::read(output[0], buffer, sizeof buffer);
            if (n > 0) {
                const std::size_t room = kOutputLimit - std::min(kOutputLimit, run.output.size());
                run.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open = false;
            }
        }
        if (tick) {
            tick(elapsed());
        }
        // After this kill `open` stays true, so the reaping loop below is skipped and the blocking
        // waitpid after it collects the child.
        if (open && elapsed() > limit) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(output[0]);
    // A child that closed its output may still run: it gets the rest of
    // its time.
    int status = 0;
    bool ended = false;
    // Polls without blocking every 20 ms so that a child that closed its output but keeps running
    // is still held to the limit.
    while (!open && !ended) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) {
            ended = true;
        } else if (elapsed() > limit) {
            ::kill(pid, SIGKILL);
            break;
        } else {
            ::usleep(20000);
            if (tick) {
                tick(elapsed());
            }
        }
    }
    // A child killed in either loop is reaped here but leaves `finished` false.
    if (!ended) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.seconds = elapsed();
        return run;  // stopped at the limit
    }
    run.seconds = elapsed();
    run.finished = true;
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace quen
