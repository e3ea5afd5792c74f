// test_support.h --
//
//     Helpers shared by the tests of scanconv, the converters and quenfit: an
//     in-memory trace stream, temporary directories, whole-file reads and
//     writes, runs of a program, and literal text edits for expected
//     outputs.

#ifndef QUEN_TESTS_SUPPORT_TEST_SUPPORT_H
#define QUEN_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scanconv::test {

// MemoryTrace --
//     A stdio stream whose bytes end up in a string.
class MemoryTrace {
public:
    MemoryTrace();
    ~MemoryTrace();
    MemoryTrace(const MemoryTrace&) = delete;
    MemoryTrace& operator=(const MemoryTrace&) = delete;

    std::FILE* stream() const { return stream_; }
    // Text --
    //     Everything written so far.
    std::string Text();

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_ = nullptr;
};

// TempDir --
//     A new directory below the system's temporary directory, removed with
//     everything in it when the object goes.  path() ends in "/".
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// ReadFile --
//     The whole content of a file; nothing when it does not exist.
std::optional<std::string> ReadFile(const std::string& path);

// WriteFile --
//     Creates or replaces a file with the bytes given.
void WriteFile(const std::string& path, const std::string& bytes);

// ProgramRun --
//     The outcome of a program run: its exit status and its standard error.
struct ProgramRun {
    int status = -1;
    std::string standardError;
};

// RunProgram --
//     Runs a program with arguments, standard output discarded.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// RunOnFullDisk --
//     Runs a program with its outputs on a full file system: in a mount
//     namespace of its own, a small memory file system is mounted on
//     `mountPoint` (an existing directory), the tree of `seed` is copied
//     into it, the rest of its space is filled, the program runs, and the
//     tree it leaves (without the filler) is copied into `result`.
// Results:
//     The program's run; nothing when no file system can be mounted (not
//     root, or no namespaces): the caller skips.
std::optional<ProgramRun> RunOnFullDisk(const std::string& mountPoint, const std::string& seed,
                                        const std::string& result, const std::string& program,
                                        const std::vector<std::string>& arguments);

// FileNames --
//     The names in a directory, sorted.
std::vector<std::string> FileNames(const std::string& directory);

// Edit --
//     Replaces, in order, each `from` by its `to`; each `from` must occur
//     exactly once in the text (else the test fails and the text is left).
std::string Edit(std::string text,
                 const std::vector<std::pair<std::string, std::string>>& edits);

// ReplaceAll --
//     Every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace scanconv::test

#endif  // QUEN_TESTS_SUPPORT_TEST_SUPPORT_H
