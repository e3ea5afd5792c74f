// test_support.cpp --
//
//     Helpers shared by the scanconv tests.

#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace scanconv::test {

// open_memstream allocates its own buffer and reports its address and length through text_ and
// size_ when the stream is flushed or closed; failing to open throws, so no object exists without
// a stream.
MemoryTrace::MemoryTrace() : stream_(open_memstream(&text_, &size_)) {
    if (stream_ == nullptr) {
        throw std::runtime_error("open_memstream failed");
    }
}

// Closing comes first because fclose writes the last bytes into the buffer and may move it; only
// then is text_ freed.
MemoryTrace::~MemoryTrace() {
    std::fclose(stream_);
    std::free(text_);
}

// The flush updates text_ and size_ to everything written so far; both are read after it, because
// the buffer may have moved.
std::string MemoryTrace::Text() {
    std::fflush(stream_);
    return std::string(text_, size_);
}

// mkdtemp replaces the XXXXXX in place and creates the directory, so it needs a writable,
// NUL-terminated copy of the pattern.
TempDir::TempDir() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "scanconv-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // The trailing slash lets callers append file names directly.
    path_ = std::string(name.data()) + "/";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    // Only a file that cannot be opened gives nullopt; an empty file gives an empty string.
    if (!stream) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked after the write, so a failure to open or to write both throw.
    if (!stream) {
        throw std::runtime_error("cannot write " + path);
    }
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const TempDir capture;
    const std::string errorPath = capture.path() + "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is discarded, and standard error goes to a file in a directory that lives
    // until the function returns, after the file is read.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawn needs char* arguments, so the strings are copied into `all`, which must outlive
    // the spawn; argv[0] is used as the path, so the program is not searched for on PATH.
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << program;
    return {WEXITSTATUS(status), ReadFile(errorPath).value_or("")};
}

std::optional<ProgramRun> RunOnFullDisk(const std::string& mountPoint, const std::string& seed,
                                        const std::string& result, const std::string& program,
                                        const std::vector<std::string>& arguments) {
    // Exit status 77 of the script: no file system could be mounted.
    static const char* const kScript =
        "mount -t tmpfs -o size=256k tmpfs \"$1\" 2>/dev/null || exit 77\n"
        "cp -a \"$2\"/. \"$1\"/ || exit 76\n"
        "dd if=/dev/zero of=\"$1/.filler\" bs=4096 2>/dev/null\n"
        "mount=$1 result=$3; shift 3\n"
        "\"$@\"; status=$?\n"
        "rm -f \"$mount/.filler\"\n"
        "cp -a \"$mount\"/. \"$result\"/\n"
        "exit $status\n";
    // The script receives the mount point as $1, the seed as $2, the result as $3 and the command
    // after them; unshare -m gives it a mount namespace of its own for the memory file system.
    std::vector<std::string> all{"-m", "sh", "-c", kScript, "sh", mountPoint, seed, result, program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (access("/usr/bin/unshare", X_OK) != 0 || geteuid() != 0) {
        return std::nullopt;
    }
    ProgramRun run = RunProgram("/usr/bin/unshare", all);
    // 77 means the mount failed; any other status, including 76 when the seed could not be copied,
    // is returned as the program's run.
    if (run.status == 77) {
        return std::nullopt;
    }
    return run;
}

std::vector<std::string> FileNames(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error_code, a missing directory gives an empty list; sorting fixes the order, which
    // iteration leaves unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Edit(std::string text,
                 const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        // The second search starts one character after the first match, so overlapping occurrences
        // count as duplicates too; a failed edit is skipped and later edits still apply to the
        // text as changed so far.
        if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
            ADD_FAILURE() << "expected text to edit occurs " << (at == std::string::npos ? "nowhere" : "more than once")
                          << ": \"" << from << "\"";
            continue;
        }
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace scanconv::test
