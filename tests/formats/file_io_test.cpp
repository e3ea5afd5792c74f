// file_io_test.cpp --
//
//     Tests of the reading and writing of files that every program shares
//     (file_io.h): outputs written beside their final names and renamed,
//     names that are not regular files refused, temporaries removed on
//     SIGINT and SIGTERM, and reads with a limit.

#include "file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A unique temporary directory per test. mkdtemp replaces the XXXXXX in the writable pattern
// buffer and makes the directory with mode 0700. path() ends in "/".
class Directory {
public:
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "file-io-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        path_ += "/";
    }
    // remove_all with an error_code never throws, so a failed cleanup cannot end a test from a
    // destructor.
    ~Directory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // Sorted, so a test can compare the full listing with a fixed vector; this also catches a
    // leftover temporary file.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// nullopt means the file could not be opened, which lets a test tell a missing file from an empty
// one.
std::optional<std::string> Contents(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

void Write(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(OutputFile, ReplacesTheFileOnlyWhenCommitted) {
    const Directory dir;
    const std::string path = dir.path() + "out";
    Write(path, "old\n");
    {
        quen::OutputFile out;
        std::string why;
        ASSERT_TRUE(out.Open(path, why)) << why;
        std::fputs("new, not committed\n", out.stream());
        std::fflush(out.stream());
        EXPECT_EQ(Contents(path), "old\n");
    }
    EXPECT_EQ(Contents(path), "old\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});

    quen::OutputFile out;
    std::string why;
    ASSERT_TRUE(out.Open(path, why)) << why;
    std::fputs("new\n", out.stream());
    // Commit puts the new text under the final name. Only "out" remains afterwards, so the
    // temporary was renamed, not copied.
    ASSERT_TRUE(out.Commit(why)) << why;
    EXPECT_EQ(Contents(path), "new\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

// Names that are not regular files: refused, left as they are, and no
// temporary stays behind.  A link to a regular file stays a link.
TEST(OutputFile, NamesThatAreNotRegularFiles) {
    struct Case {
        const char* name;
        std::string (*make)(const std::string& path);
        const char* why;
    };
    // Each maker returns "" on success and "?" otherwise, so the ASSERT_EQ below prints the case
    // name when the setup call fails.
    const Case cases[] = {
        {"Directory", [](const std::string& p) { return std::string(mkdir(p.c_str(), 0700) == 0 ? "" : "?"); },
         "Is a directory"},
        {"Fifo", [](const std::string& p) { return std::string(mkfifo(p.c_str(), 0600) == 0 ? "" : "?"); },
         "Not a regular file"},
        {"LinkToDevice",
         [](const std::string& p) { return std::string(symlink("/dev/null", p.c_str()) == 0 ? "" : "?"); },
         "Not a regular file"},
    };
    for (const Case& c : cases) {
        const Directory dir;
        const std::string path = dir.path() + "out";
        ASSERT_EQ(c.make(path), "") << c.name;
        std::string why;
        EXPECT_FALSE(quen::WriteWholeFile(path, "text\n", why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        // After each refusal the directory holds only the object that was made: it is not
        // replaced, and no temporary was left behind.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"}) << c.name;
    }
    struct stat status {};
    // This checks that /dev/null is a character device, so the link case really points at
    // something that is not a regular file.
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    const Directory dir;
    Write(dir.path() + "target", "old\n");
    ASSERT_EQ(symlink((dir.path() + "target").c_str(), (dir.path() + "link").c_str()), 0);
    std::string why;
    // Writing through a link to a regular file succeeds. The link itself remains a link, and the
    // new text lands in its target.
    ASSERT_TRUE(quen::WriteWholeFile(dir.path() + "link", "new\n", why)) << why;
    EXPECT_TRUE(fs::is_symlink(dir.path() + "link"));
    EXPECT_EQ(Contents(dir.path() + "target"), "new\n");
}

// SIGINT and SIGTERM remove the temporaries of outputs being written and
// end the program as the signal asks; the final names keep what they held.
TEST(OutputFile, SignalsRemoveTheTemporaries) {
    for (const int signal : {SIGINT, SIGTERM}) {
        const Directory dir;
        Write(dir.path() + "kept", "old\n");
        // The writing happens in a child so the signal ends only the child. _exit skips atexit
        // handlers and destructors, so the child cannot remove the parent's directory or run
        // gtest's exit code.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            quen::OutputFile first;
            quen::OutputFile second;
            std::string why;
            if (!first.Open(dir.path() + "kept", why) || !second.Open(dir.path() + "new", why)) {
                // Exit codes 2 (an Open failed) and 3 (the signal did not end the process) both
                // fail the WIFSIGNALED check in the parent.
                _exit(2);
            }
            std::fputs("half", first.stream());
            std::fflush(first.stream());
            raise(signal);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // After removing its temporaries the child must still die of the signal itself rather than
        // exit normally.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // Only "kept" remains with its old text: the half-written replacement and the temporary
        // for "new" are both gone, and "new" never appears.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"kept"}) << signal;
        EXPECT_EQ(Contents(dir.path() + "kept"), "old\n");
    }
}

TEST(ReadFileBytes, Limits) {
    const Directory dir;
    const std::string path = dir.path() + "in";
    Write(path, "0123456789");
    // With whole true a file larger than limit fails; with whole false only the first limit bytes
    // are read. In the failure message the limit is the number shown, e.g. 9 in tooLarge.
    struct Case {
        const char* name;
        std::string path;
        std::uint64_t limit;
        bool whole;
        bool ok;
        std::string bytes;
        std::string why;
    };
    const std::string tooLarge = "File too large (more than 9 bytes)";
    const Case cases[] = {
        {"WholeFits", path, 10, true, true, "0123456789", ""},
        {"WholeTooLarge", path, 9, true, false, "", tooLarge},
        {"Head", path, 4, false, true, "0123", ""},
        {"HeadOfShortFile", path, 40, false, true, "0123456789", ""},
        // A device is read up to the limit, never to its end.
        {"DeviceWhole", "/dev/zero", 9, true, false, "", tooLarge},
        {"DeviceHead", "/dev/zero", 3, false, true, std::string(3, '\0'), ""},
        {"Missing", dir.path() + "absent", 10, true, false, "", "No such file or directory"},
        {"Directory", dir.path(), 10, true, false, "", "Is a directory"},
    };
    for (const Case& c : cases) {
        // bytes starts as "stale" so the check below shows it is replaced on success and emptied
        // on failure.
        std::string bytes = "stale";
        std::string why;
        EXPECT_EQ(quen::ReadFileBytes(c.path, c.limit, c.whole, bytes, why), c.ok) << c.name;
        EXPECT_EQ(bytes, c.ok ? c.bytes : "") << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

}  // namespace
