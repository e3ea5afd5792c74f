// run_test.cpp --
//
//     Runs the host's test programs (the script host over the small tables
//     made from tests/host/*.tcl) and genchunks as separate processes and
//     checks their exit status, standard output and standard error.
//
//     Tests that start Tk need an X display and use the one in DISPLAY
//     (ctest runs under xvfb-run); without one they are skipped.  The tests
//     of a missing display unset DISPLAY themselves.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// How a child process sees the X display.
enum class Display { Inherit, Unset, Unreachable };

struct Invocation {
    std::string program;
    std::vector<std::string> argv;  // argv[0] included
    Display display = Display::Inherit;
    bool closeStderr = false;
};

struct Outcome {
    int status = -1;  // exit status, -1 when killed by a signal or timed out
    std::string out;
    std::string err;
};

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
}

// A fresh directory for one test's files, removed afterwards.
class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern =
            (fs::temp_directory_path() / "host-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
        EXPECT_FALSE(path_.empty()) << "mkdtemp: " << std::strerror(errno);
    }
    ~TempDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Starts a program with standard input from /dev/null and its output in
// files, waits for it (killing it after 30 seconds) and collects the
// results.
Outcome RunProgram(const Invocation& run) {
    TempDirectory directory;
    fs::path outPath = directory.path() / "stdout";
    fs::path errPath = directory.path() / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (run.closeStderr) {
        posix_spawn_file_actions_addclose(&actions, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (run.display == Display::Inherit ||
            std::strncmp(*entry, "DISPLAY=", 8) != 0) {
            environment.push_back(*entry);
        }
    }
    if (run.display == Display::Unreachable) {
        environment.push_back("DISPLAY=:4711");
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = run.argv;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, run.program.c_str(), &actions, nullptr,
                              argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << run.program << ": "
                      << std::strerror(spawned);
        return outcome;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << run.program << " did not end within 30 seconds";
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(wstatus)) {
        outcome.status = WEXITSTATUS(wstatus);
    }
    outcome.out = ReadWholeFile(outPath);
    outcome.err = ReadWholeFile(errPath);
    return outcome;
}

std::string TableProgram(const std::string& table) {
    return std::string(TABLE_PROGRAM_DIR) + "/host-table-" + table;
}

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

#define SKIP_WITHOUT_DISPLAY()                                              \
    if (!HaveDisplay())                                                     \
    GTEST_SKIP() << "needs an X display (run ctest under xvfb-run -a)"

// Test rows print as their names in failure messages.
template <typename Row>
    requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// ---------------------------------------------------------------------------
// An error escaping a chunk.

struct ChunkErrorCase {
    const char* name;
    const char* table;
    std::string out;
    std::string trace;  // the value of errorInfo before the host's addition
    int line;
};

class ChunkErrorTest : public ::testing::TestWithParam<ChunkErrorCase> {};

TEST_P(ChunkErrorTest, ReportsTraceWithChunkLineAndExitsOne) {
    SKIP_WITHOUT_DISPLAY();
    const ChunkErrorCase& row = GetParam();
    Outcome outcome =
        RunProgram({TableProgram(row.table), {TableProgram(row.table)}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, row.trace + "\n\t( Error in file: \"quengui\", "
                                       "line: " +
                               std::to_string(row.line) + ")\n");
}

INSTANTIATE_TEST_SUITE_P(
    Host, ChunkErrorTest,
    ::testing::Values(
        // The first chunk holds seven newlines: 98 + 7 + 1.
        ChunkErrorCase{"FirstChunk", "first_fails", "",
                       "first chunk fails\n"
                       "    while executing\n"
                       "\"error \"first chunk fails\"\"",
                       106},
        // The loop is the last chunk; every chunk of the table counts.
        ChunkErrorCase{"LastChunk", "last_fails", "started\n",
                       "pass 3 failed\n"
                       "    while executing\n"
                       "\"error \"pass $passes failed\"\"\n"
                       "    (procedure \"Step\" line 5)\n"
                       "    invoked from within\n"
                       "\"Step\"\n"
                       "    (\"while\" body line 2)\n"
                       "    invoked from within\n"
                       "\"while 1 {\n"
                       "    Step\n"
                       "}\"",
                       125}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// The variables the host sets from the command line.

struct VariablesCase {
    const char* name;
    std::vector<std::string> arguments;  // after argv[0]
    std::string argv0;                   // empty: the program path
    bool displayAsOption;  // DISPLAY unset, given as -display instead
    std::string out;       // what the script prints after argv0
};

class VariablesTest : public ::testing::TestWithParam<VariablesCase> {};

TEST_P(VariablesTest, HoldTheCommandLine) {
    SKIP_WITHOUT_DISPLAY();
    const VariablesCase& row = GetParam();
    Invocation run{TableProgram("variables"), {}};
    std::string argv0 = row.argv0.empty() ? run.program : row.argv0;
    run.argv.push_back(argv0);
    if (row.displayAsOption) {
        run.display = Display::Unset;
        run.argv.push_back("-display");
        run.argv.push_back(std::getenv("DISPLAY"));
    }
    run.argv.insert(run.argv.end(), row.arguments.begin(),
                    row.arguments.end());

    Outcome outcome = RunProgram(run);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "argc=" + std::to_string(row.arguments.size()) +
                  "\nargv0=" + argv0 + "\ntcl_interactive=0\n" + row.out);
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Host, VariablesTest,
    ::testing::Values(
        VariablesCase{"NoArguments", {}, "", false, "argv=\nllength=0\n"},
        VariablesCase{"BlanksAndBraces",
                      {"two words", "{", "}x{", "a\\b", "\"q\"", "", "$v [c]"},
                      "",
                      false,
                      "argv={two words} \\{ \\}x\\{ {a\\b} {\"q\"} {} {$v [c]}\n"
                      "llength=7\n"
                      "argument=<two words>\n"
                      "argument=<{>\n"
                      "argument=<}x{>\n"
                      "argument=<a\\b>\n"
                      "argument=<\"q\">\n"
                      "argument=<>\n"
                      "argument=<$v [c]>\n"},
        VariablesCase{"Argv0AsGiven", {"x"}, "my quengui {1}", false,
                      "argv=x\nllength=1\nargument=<x>\n"},
        // argv is set before Tk starts, so Tk takes its options from it
        // and leaves the rest.
        VariablesCase{"DisplayOptionForTk", {"x"}, "", true,
                      "argv=x\nllength=1\nargument=<x>\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Initialisation failures.

struct InitFailureCase {
    const char* name;
    Display display;
    bool closeStderr;
    std::string message;  // after the fixed prefix; empty with no stderr
};

class InitFailureTest : public ::testing::TestWithParam<InitFailureCase> {};

TEST_P(InitFailureTest, ReportsOneLineAndExitsOne) {
    const InitFailureCase& row = GetParam();
    Invocation run{TableProgram("variables"), {TableProgram("variables")}};
    run.display = row.display;
    run.closeStderr = row.closeStderr;
    Outcome outcome = RunProgram(run);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "") << "no chunk may run";
    EXPECT_EQ(outcome.err,
              row.closeStderr
                  ? ""
                  : "application-specific initialization failed: " +
                        row.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Host, InitFailureTest,
    ::testing::Values(
        InitFailureCase{
            "NoDisplay", Display::Unset, false,
            "no display name and no $DISPLAY environment variable"},
        InitFailureCase{"UnreachableDisplay", Display::Unreachable, false,
                        "couldn't connect to display \":4711\""},
        InitFailureCase{"NoDisplayNoStandardError", Display::Unset, true,
                        ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Scripts that end without an error.

struct EndCase {
    const char* name;
    const char* table;
    int status;
    std::string out;
};

class ScriptEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ScriptEndTest, ExitsWithTheScriptsStatus) {
    SKIP_WITHOUT_DISPLAY();
    const EndCase& row = GetParam();
    Outcome outcome =
        RunProgram({TableProgram(row.table), {TableProgram(row.table)}});
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Host, ScriptEndTest,
    ::testing::Values(
        // The timer fires only in the event loop after the last chunk;
        // destroying "." ends the loop and the host exits 0.
        EndCase{"EventLoopThenExitZero", "main_loop", 0, "timer fired\n"},
        EndCase{"ExitInsideChunk", "exit_code", 3, "before\n"},
        // Tk and Tix are known as static packages, loaded from no file.
        EndCase{"StaticPackagesAndTixWidget", "packages", 0,
                "static=Tix Tk\nclass=TixComboBox\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// genchunks refuses scripts that would make a broken table.

struct GenchunksCase {
    const char* name;
    std::string script;
    std::string error;  // FILE stands for the script's path
};

class GenchunksFailureTest : public ::testing::TestWithParam<GenchunksCase> {
};

TEST_P(GenchunksFailureTest, NamesFileAndLineAndWritesNothing) {
    const GenchunksCase& row = GetParam();
    TempDirectory directory;
    fs::path script = directory.path() / "broken.tcl";
    std::ofstream(script, std::ios::binary) << row.script;
    fs::path table = directory.path() / "table.cpp";
    fs::path listing = directory.path() / "quengui.tcl";

    Outcome outcome = RunProgram(
        {GENCHUNKS,
         {GENCHUNKS, "--name", "kChunks", "--table", table.string(),
          "--listing", listing.string(), script.string()}});
    EXPECT_EQ(outcome.status, 1);
    std::string error = row.error;
    for (std::size_t at = error.find("FILE"); at != std::string::npos;
         at = error.find("FILE", at)) {
        error.replace(at, 4, script.string());
    }
    EXPECT_EQ(outcome.err, error + "\n");
    EXPECT_FALSE(fs::exists(table));
    EXPECT_FALSE(fs::exists(listing));
}

INSTANTIATE_TEST_SUITE_P(
    Host, GenchunksFailureTest,
    ::testing::Values(
        GenchunksCase{"UnbalancedBraces",
                      "proc A {} {\n    return 1\n}\nproc B {} {\n"
                      "    if {1} {\n}\nwhile 1 {A}\n",
                      "FILE:4: error: missing close-brace for the open brace "
                      "on this line"},
        GenchunksCase{"CommandAfterLoop",
                      "proc A {} {}\nwhile 1 {A}\nset a 1\n",
                      "FILE:3: error: top-level command \"set\" follows the "
                      "per-analysis loop at FILE:2; the loop must be the last "
                      "top-level command"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
