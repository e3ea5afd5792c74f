// selfcheck_test.cpp --
//
//     Tests of the installation self-check: the readers of quenfit's
//     spreadsheet and of the known concentrations and their comparison, the
//     running account, the child processes, whole runs with the real
//     programs and with broken ones (the report and the done marker must
//     come in every case), the test data and the demo file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "account.h"
#include "raw.h"
#include "results.h"
#include "run.h"
#include "selfcheck.h"

namespace quen {
namespace {

namespace fs = std::filesystem;

// ---- Helpers ----

class TempDir {
public:
    // mkdtemp fills in the XXXXXX and creates the directory, so the pattern is a writable string
    // and not a literal. The stored path has no trailing slash, so callers add "/" themselves.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "selfcheck-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // Uses the error_code overload so a failed removal is ignored and never throws out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, which the
// tests compare against, for example a missing verdict file.
std::string Read(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    // Creates the parent directories first, so a test can write into a directory that does not
    // exist yet, such as output/done/old.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void WriteScript(const std::string& path, const std::string& body) {
    Write(path, "#!/bin/sh\n" + body);
    // Replaces the permission bits: the owner gets rwx, the group r-x and others nothing. This
    // makes the script executable for RunChild and for the self-check.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The words that a PostScript file shows, by way of PDF; empty when the
// tools are missing.
std::string PageText(const std::string& path) {
    // Returns an empty string when either tool is missing, and every caller then skips its
    // page-text checks.
    if (std::system("command -v ps2pdf >/dev/null && command -v pdftotext >/dev/null") != 0) {
        return "";
    }
    const std::string pdf = path + ".pdf", text = path + ".txt";
    const std::string command = "ps2pdf '" + path + "' '" + pdf + "' && pdftotext '" + pdf +
                                "' '" + text + "'";
    // The failure text is not empty, so callers go on to their find checks, and those fail instead
    // of being skipped silently.
    if (std::system(command.c_str()) != 0) {
        return "(could not be read)";
    }
    return Read(text);
}

int PageCount(const std::string& path) {
    const std::string text = Read(path);
    // Nine is the length of "%%Pages: ". For "%%Pages: 4" atoi gives 4. A missing comment gives 0,
    // and so does a non-numeric value such as "(atend)".
    const std::size_t at = text.find("%%Pages: ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 9);
}

// A per-user directory with the built test data and the given programs:
// the real ones unless a script body is given.
std::string MakeTree(const TempDir& dir, const std::string& forgeset = "",
                     const std::string& quenfit = "") {
    // Builds dir/.quenfit with a bin directory and a full copy of the built test data under test.
    // This is the layout the self-check receives as options.directory.
    const std::string top = dir.path() + "/.quenfit";
    fs::create_directories(top + "/bin");
    fs::copy(TEST_DATA_DIR, top + "/test", fs::copy_options::recursive);
    // An empty script body means the real program is linked in. Otherwise a shell script with that
    // body takes its place under the same name.
    if (forgeset.empty()) {
        fs::create_symlink(FORGESET_PROGRAM, top + "/bin/forgeset");
    } else {
        WriteScript(top + "/bin/forgeset", forgeset);
    }
    if (quenfit.empty()) {
        fs::create_symlink(QUENFIT_PROGRAM, top + "/bin/quenfit");
    } else {
        WriteScript(top + "/bin/quenfit", quenfit);
    }
    return top;
}

// ---- quenfit's spreadsheet ----

struct CsvCase {
    const char* name;
    const char* text;
    const char* error;  // "" for success
    // The number of fitted quantities expected on success. A case that expects an error ignores
    // it.
    std::size_t values;
    // The expected Flags text. It defaults to empty, which is what a voxel without flags must
    // give.
    const char* flags = "";
};

class CsvTest : public ::testing::TestWithParam<CsvCase> {};

// On success a case checks the count of values and the flags. On failure it only needs the given
// fragment somewhere in the error text.
TEST_P(CsvTest, ReadsOrSaysWhy) {
    const CsvCase& c = GetParam();
    FittedVoxel voxel;
    std::string error;
    const bool ok = ParseQuenfitCsv(c.text, voxel, error);
    if (std::string(c.error).empty()) {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(voxel.values.size(), c.values);
        EXPECT_EQ(voxel.flags, c.flags);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// A ten-column header with a single quantity, NAA, joined to each case's rows by literal
// concatenation. It is undefined after the list so the name does not leak.
#define HEAD "Data,Row,Col,Slice,NAA,NAA %SD,FWHM,SNR,Flags,Error"

// The name generator makes each case's name its test name, so names must be unique and usable as
// identifiers. Together, the crlf and without_data_and_flags cases expect a failed second voxel
// not to fail the read: only the first row is checked.
INSTANTIATE_TEST_SUITE_P(
    Spreadsheets, CsvTest,
    ::testing::Values(
        CsvCase{"two_quantities",
                "Data,Row,Col,Slice,NAA,NAA %SD,Cr,Cr %SD,FWHM,SNR,Flags,Error\n"
                "/d/RAW,1,1,1,10.5,3,8,4,0.04,36.2,,\n",
                "", 2},
        CsvCase{"crlf_and_second_voxel",
                HEAD "\r\n/d/RAW,1,1,1,10,3,0.04,36,,\r\n/d/RAW,2,1,1,,,,,fit-failed,\"x\"\r\n", "", 1},
        // A data path with a comma and doubled quotes, and the flags.
        CsvCase{"quoted_path_and_flags",
                HEAD "\n\"/d/a,b \"\"c\"\"/RAW\",1,1,1,10,3,0.04,36,echotime low-snr,\n", "", 1,
                "echotime low-snr"},
        // The layouts of earlier versions: without Data, without Flags.
        CsvCase{"without_data_and_flags",
                "Row,Col,Slice,NAA,NAA %SD,FWHM,SNR,Error\r\n1,1,1,10,3,0.04,36,\r\n2,1,1,,,,,\"x\"\r\n",
                "", 1},
        CsvCase{"without_data",
                "Row,Col,Slice,NAA,NAA %SD,FWHM,SNR,Flags,Error\n1,1,1,10,3,0.04,36,low-snr poor-sd,\n",
                "", 1, "low-snr poor-sd"},
        CsvCase{"flags_without_error_column",
                "Row,Col,Slice,NAA,NAA %SD,FWHM,SNR,Flags\n1,1,1,10,3,0.04,36,\n",
                "header is not", 0},
        CsvCase{"voxel_failed",
                HEAD "\n/d/RAW,1,1,1,,,,,fit-failed,\"no signal, none\"\n",
                "quenfit could not fit the voxel: no signal, none", 0},
        CsvCase{"empty", "\n\n", "the spreadsheet is empty", 0},
        CsvCase{"header_only", HEAD "\n", "the spreadsheet has no voxel", 0},
        CsvCase{"no_sd_column",
                "Data,Row,Col,Slice,NAA,Cr,FWHM,SNR,Flags,Error\n/d/RAW,1,1,1,1,2,0.1,3,,\n",
                "should be \"NAA %SD\"", 0},
        CsvCase{"not_our_header", "a,b,c\n1,2,3\n", "header is not", 0},
        CsvCase{"short_row", HEAD "\n/d/RAW,1,1,1,10,3,0.04\n", "has 7 fields, its header 10", 0},
        CsvCase{"not_a_number", HEAD "\n/d/RAW,1,1,1,ten,3,0.04,36,,\n",
                "the value of NAA is not a number", 0},
        CsvCase{"infinite", HEAD "\n/d/RAW,1,1,1,inf,3,0.04,36,,\n",
                "the value of NAA is not a number", 0},
        CsvCase{"unclosed_quote", HEAD "\n/d/RAW,1,1,1,10,3,0.04,36,,\"open\n",
                "a quoted field is not closed", 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

#undef HEAD

// ---- The known concentrations ----

struct KnownCase {
    const char* name;
    const char* text;
    const char* error;
};

class KnownTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownTest, ReadsOrSaysWhy) {
    const KnownCase& c = GetParam();
    // Every case here is a file that must be rejected, so the parse is expected to fail each time.
    KnownSet known;
    std::string error;
    EXPECT_FALSE(ParseKnown(c.text, known, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

// subscript_too_large expects name(1001) to be reported as an unknown name, not as an out-of-range
// subscript.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, KnownTest,
    ::testing::Values(
        KnownCase{"no_block", "name(1)= 'NAA'\n", "no $KNOWN block"},
        KnownCase{"no_values", " $KNOWN\n reltol= 0.1\n $END\n", "at least one is needed"},
        KnownCase{"name_without_conc", " $KNOWN\n name(1)= 'NAA'\n $END\n",
                  "name(1) needs a name and conc(1)"},
        KnownCase{"conc_without_name", " $KNOWN\n name(1)= 'NAA', conc(1)= 2, conc(2)= 3\n $END\n",
                  "every conc(i) needs its name(i)"},
        KnownCase{"negative_conc", " $KNOWN\n name(1)= 'NAA', conc(1)= -2\n $END\n",
                  "conc(1) must be a positive number"},
        KnownCase{"tolerance_out_of_range", " $KNOWN\n nsd= 1e9\n $END\n",
                  "nsd= must be a number from 0 to 100"},
        KnownCase{"unknown_name", " $KNOWN\n limit= 3\n $END\n", "unknown name limit"},
        KnownCase{"subscript_too_large", " $KNOWN\n name(1001)= 'x'\n $END\n",
                  "unknown name name(1001)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Known, ReadsTheInstalledFile) {
    KnownSet known;
    std::string error;
    ASSERT_TRUE(ParseKnown(Read(std::string(TEST_DATA_DIR) + "/control/test.known"), known, error))
        << error;
    // The installed file holds 18 values from Ala to Glx, with reltol 0.15 and nsd 3. The
    // whole-run test below expects "18 of 18" for the same reason.
    ASSERT_EQ(known.values.size(), 18u);
    EXPECT_EQ(known.values.front().name, "Ala");
    EXPECT_EQ(known.values.back().name, "Glx");
    EXPECT_DOUBLE_EQ(known.values.back().concentration, 12.0);
    EXPECT_DOUBLE_EQ(known.relativeTolerance, 0.15);
    EXPECT_DOUBLE_EQ(known.sdTolerance, 3.0);
}

// ---- The comparison ----

TEST(Compare, AllowsTheRelativeDifferencePlusCramerRaoBounds) {
    KnownSet known;
    // The relative and SD tolerances are left at their defaults. The limits in the comment below,
    // 0.15 × 10 = 1.5 and a factor of 3 on the SD, follow from them.
    known.values = {{"NAA", 10.0}, {"Cr", 8.0}, {"Lac", 1.0}, {"GABA", 1.0}};
    FittedVoxel voxel;
    // NAA: limit 1.5 + 3 x 0.1144 = 1.84 > 1.44.  Cr: limit 1.2 + 3 x 0.1
    // = 1.5 < 1.6.  Lac: the name in another case.  GABA: not reported.
    voxel.values = {{"NAA", 11.44, 1.0}, {"Cr", 9.6, 1.0417}, {"lac", 1.1, 10.0}};
    // One row per known value, in the known set's order, so index 3 is GABA even though the voxel
    // does not report it.
    const std::vector<ComparisonRow> rows = Compare(known, voxel);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].passed);
    EXPECT_NEAR(rows[0].limit, 1.5 + 3 * 0.1144, 1e-9);
    EXPECT_FALSE(rows[1].passed);
    EXPECT_TRUE(rows[2].found);
    EXPECT_TRUE(rows[2].passed);
    // A quantity that was not reported counts as failed, so a known value can never be passed by
    // leaving it out.
    EXPECT_FALSE(rows[3].found);
    EXPECT_FALSE(rows[3].passed);
    EXPECT_FALSE(AllPassed(rows));
    EXPECT_TRUE(AllPassed({rows[0], rows[2]}));
    // An empty comparison does not pass.
    EXPECT_FALSE(AllPassed({}));
}

// ---- The running account ----

TEST(Account, FillsWithProgressLinesToTheByte) {
    TempDir dir;
    const std::string path = dir.path() + "/test.dump";
    // The old contents must be replaced, not appended to. The size check after the scope proves
    // this.
    Write(path, "an old account\n");
    {
        Account account(path);
        ASSERT_TRUE(account.ok());
        account.Write("head\n");
        // The target is 5 + 3 × 80 + 17 = 262 bytes: the 5-byte head, three 80-byte progress lines
        // and a 17-byte remainder that still ends in a newline.
        account.FillTo(5 + 80 * 3 + 17, "forgeset", 1.25);
        // A target below the size already written leaves the account unchanged.
        account.FillTo(100, "less than written", 0.0);
        EXPECT_EQ(account.size(), 5u + 80 * 3 + 17);
    }
    const std::string text = Read(path);
    ASSERT_EQ(text.size(), 5u + 80 * 3 + 17);
    // The first progress line is 22 characters of label and time, then 57 dots and a newline:
    // exactly 80 bytes.
    EXPECT_EQ(text.substr(0, 5 + 80), "head\n  . forgeset   1.25 s " + std::string(57, '.') + "\n");
    EXPECT_EQ(text.back(), '\n');
}

TEST(Account, StepProgressMovesSteadilyWithinItsShare) {
    // At time zero the progress is the start of the share, 1000.
    EXPECT_EQ(StepProgress(1000, 2000, 0.0, 1.0), 1000u);
    std::size_t last = 1000;
    for (double t = 0.1; t < 20.0; t += 0.1) {
        const std::size_t now = StepProgress(1000, 2000, t, 1.0);
        EXPECT_GE(now, last);
        // Progress must never reach the end of the share. Over almost 20 expected durations it
        // stays at or below 1980, 98 % of the way.
        EXPECT_LE(now, 1980u);
        last = now;
    }
    // After one expected duration, 864 of the 1000 bytes of the share are filled.
    EXPECT_NEAR(static_cast<double>(StepProgress(1000, 2000, 1.0, 1.0)), 1864.0, 1.0);
    // A share whose end lies before its start stays at the start.
    EXPECT_EQ(StepProgress(2000, 1000, 5.0, 1.0), 2000u);
}

// ---- Child processes ----

struct ChildCase {
    const char* name;
    std::vector<std::string> argv;
    double limit;
    bool started, finished;
    // status is -1 when the child did not exit normally. signal is 11 for the SEGV case.
    int status, signal;
    const char* output;  // a part of it
};

class ChildTest : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ChildTest, Outcome) {
    const ChildCase& c = GetParam();
    TempDir dir;
    int ticks = 0;
    // The callback counts ticks while the child runs. Any child that started must have caused at
    // least one.
    const ChildRun run = RunChild(c.argv, dir.path(), true, c.limit, [&](double) { ++ticks; });
    EXPECT_EQ(run.started, c.started) << run.error;
    EXPECT_EQ(run.finished, c.finished);
    if (c.finished) {
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.signal, c.signal);
    }
    // The expected fragment is looked for in the child's output when it started, and in the start
    // error when it did not. The output_and_status case shows that standard error reaches
    // run.output.
    EXPECT_NE((run.started ? run.output : run.error).find(c.output), std::string::npos)
        << run.output << run.error;
    // A hung child must be stopped within two seconds of its limit, not left to its own 30-second
    // sleep.
    EXPECT_LT(run.seconds, c.limit + 2.0);
    if (run.started) {
        EXPECT_GT(ticks, 0);
    }
}

// working_directory proves the child runs in the given directory by finding the temporary
// directory's prefix in pwd's output. hangs_after_closing_its_output proves that a child whose
// pipes are already closed is still timed out.
INSTANTIATE_TEST_SUITE_P(
    Programs, ChildTest,
    ::testing::Values(
        ChildCase{"succeeds", {"true"}, 10, true, true, 0, 0, ""},
        ChildCase{"output_and_status",
                  {"sh", "-c", "echo to-out; echo to-err >&2; exit 3"}, 10, true, true, 3, 0,
                  "to-err"},
        ChildCase{"working_directory", {"sh", "-c", "pwd"}, 10, true, true, 0, 0,
                  "selfcheck-test-"},
        ChildCase{"crashes", {"sh", "-c", "kill -SEGV $$"}, 10, true, true, -1, 11, ""},
        ChildCase{"cannot_start", {"/no/such/program"}, 10, false, false, -1, 0,
                  "No such file or directory"},
        ChildCase{"hangs", {"sleep", "30"}, 0.5, true, false, -1, 0, ""},
        ChildCase{"hangs_after_closing_its_output", {"sh", "-c", "exec >&- 2>&-; sleep 30"}, 0.5,
                  true, false, -1, 0, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Whole runs ----

TEST(Run, TheRealProgramsPassAndTheReportHasItsFourPages) {
    TempDir dir;
    const std::string top = MakeTree(dir);
    const std::string output = top + "/test/output";
    // What an earlier run left: its done marker must not survive the start.
    fs::create_directories(output + "/done");
    Write(output + "/done/old", "x");
    SelfCheckOptions options;
    options.directory = top;
    std::string message;
    // The report names the per-user directory as the user knows it, never
    // by the place the check happened to run in.
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    // HOME points at the temporary directory, so the per-user directory is ~/.quenfit from the
    // report's point of view. HOME is put back right after the run so later tests see the real
    // one.
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(RunSelfCheck(options, message), 0) << message;
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(message, "the installation passed");
    EXPECT_EQ(Read(output + "/verdict"), "passed\n");
    EXPECT_TRUE(fs::is_directory(output + "/done"));
    EXPECT_FALSE(fs::exists(output + "/done/old"));
    // The account is always padded to exactly kTotalBytes, however fast the steps ran.
    EXPECT_EQ(fs::file_size(output + "/test.dump"), kTotalBytes);
    const std::string account = Read(output + "/test.dump");
    EXPECT_NE(account.find("Result of the self-check:\n    PASSED\n"), std::string::npos);
    EXPECT_NE(account.find("18 of 18 quantities within the allowed difference"), std::string::npos);
    EXPECT_EQ(Read(output + "/test.ps").substr(0, 4), "%!PS");
    EXPECT_EQ(PageCount(output + "/test.ps"), 4);
    const std::string page = PageText(output + "/test.ps");
    if (!page.empty()) {
        EXPECT_NE(page.find("PASSED"), std::string::npos);
        EXPECT_NE(page.find("Fitted and known concentrations"), std::string::npos);
        EXPECT_NE(page.find("The basis set of the self-check"), std::string::npos);
        EXPECT_NE(page.find("Per-user directory ~/.quenfit"), std::string::npos) << page;
        // The page must not show the absolute temporary path.
        EXPECT_EQ(page.find(dir.path()), std::string::npos) << page;
    }
}

TEST(Run, TheAccountGrowsWhileAProgramRuns) {
    TempDir dir;
    // quenfit measures the account, waits, measures again, then does its
    // real work.
    const std::string top =
        MakeTree(dir, "", "wc -c < output/test.dump > output/size1\nsleep 1\n"
                          "wc -c < output/test.dump > output/size2\nexec '" QUENFIT_PROGRAM
                          "' \"$@\"\n");
    SelfCheckOptions options;
    options.directory = top;
    std::string message;
    EXPECT_EQ(RunSelfCheck(options, message), 0) << message;
    const long first = std::atol(Read(top + "/test/output/size1").c_str());
    const long second = std::atol(Read(top + "/test/output/size2").c_str());
    // More than 8 % is filled before quenfit starts. During the one-second sleep the account grows
    // by more than another 10 %, but it is still under 80 %.
    EXPECT_GT(first, 0.08 * kTotalBytes);
    EXPECT_GT(second, first + 0.1 * kTotalBytes);
    EXPECT_LT(second, 0.80 * kTotalBytes);
}

struct FailureCase {
    const char* name;
    const char* forgeset;   // script body, "" for the real program
    const char* quenfit;
    // An empty string removes nothing. The tested code checks only the first character.
    const char* remove;     // a test file to remove, relative to test/
    double timeLimit;
    // A fragment that must appear in the account.
    const char* account;    // what the account says
};

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, TheReportSaysWhatAndDoneComesLast) {
    const FailureCase& c = GetParam();
    TempDir dir;
    const std::string top = MakeTree(dir, c.forgeset, c.quenfit);
    // The file is removed after the tree is copied, so only this run's test data lacks it.
    if (*c.remove != '\0') {
        fs::remove(top + "/test/" + c.remove);
    }
    SelfCheckOptions options;
    options.directory = top;
    // A large limit of 300 s by default. quenfit_hangs uses 8 s so that its 30-second sleep is cut
    // short.
    options.timeLimit = c.timeLimit;
    std::string message;
    EXPECT_EQ(RunSelfCheck(options, message), 1);
    EXPECT_NE(message.find("The installation FAILED"), std::string::npos) << message;
    const std::string output = top + "/test/output";
    // The verdict that quengui shows, whatever the display command does.
    EXPECT_EQ(Read(output + "/verdict"), "FAILED: " + message + "\n");
    EXPECT_TRUE(fs::is_directory(output + "/done"));
    // Even on failure the account is padded to its full size and the done marker is written.
    EXPECT_EQ(fs::file_size(output + "/test.dump"), kTotalBytes);
    const std::string account = Read(output + "/test.dump");
    EXPECT_NE(account.find(c.account), std::string::npos) << account.substr(0, 3000);
    EXPECT_NE(account.find("Result of the self-check:\n    FAILED\n"), std::string::npos);
    EXPECT_EQ(Read(output + "/test.ps").substr(0, 4), "%!PS");
    const std::string page = PageText(output + "/test.ps");
    if (!page.empty()) {
        EXPECT_NE(page.find("FAILED"), std::string::npos) << page;
    }
}

// forgeset_fails shows that the child's standard-error text is carried into the account line. In
// wrong_concentrations, awk finds the NAA column from the header and doubles it in the first data
// row. It writes to output/x before mv, because awk cannot rewrite its own input.
INSTANTIATE_TEST_SUITE_P(
    Broken, FailureTest,
    ::testing::Values(
        FailureCase{"missing_test_file", "", "", "raw/NAA_3.RAW", 300,
                    "FAILED: cannot read "},
        FailureCase{"unreadable_known_values", "", "", "control/test.known", 300,
                    "test.known"},
        FailureCase{"forgeset_fails", "echo 'forgeset: input line 3: unknown name xyz' >&2\nexit 1\n",
                    "", "", 300,
                    "FAILED: forgeset exit status 1: forgeset: input line 3: unknown name xyz"},
        FailureCase{"quenfit_crashes", "", "kill -SEGV $$\n", "", 300,
                    "FAILED: quenfit ended by signal 11"},
        FailureCase{"quenfit_hangs", "", "sleep 30\n", "", 8.0,
                    "FAILED: quenfit did not finish in time and was stopped"},
        FailureCase{"quenfit_writes_no_spreadsheet", "", "exit 0\n", "", 300,
                    "FAILED: quenfit ran, but wrote no spreadsheet"},
        FailureCase{"wrong_concentrations", "",
                    // The real analysis, then NAA doubled in its spreadsheet.
                    "'" QUENFIT_PROGRAM "' \"$@\" || exit 1\n"
                    "awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == \"NAA\") c = i }"
                    " NR == 2 { $c = 2 * $c } { print }' OFS=, output/test.csv > output/x\n"
                    "mv output/x output/test.csv\n",
                    "", 300, "concentrations differ from the known ones by more than allowed"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Run, WithoutGhostscriptTheReportIsTheSummaryAlone) {
    TempDir dir;
    const std::string top = MakeTree(dir);
    SelfCheckOptions options;
    options.directory = top;
    // With no Ghostscript the run still passes. test.ps is then a one-page summary that says the
    // program could not be run, and analysis.ps is left beside it.
    options.ghostscript = "no-such-ghostscript";
    std::string message;
    EXPECT_EQ(RunSelfCheck(options, message), 0) << message;
    const std::string output = top + "/test/output";
    EXPECT_TRUE(fs::is_directory(output + "/done"));
    EXPECT_EQ(PageCount(output + "/test.ps"), 1);
    EXPECT_TRUE(fs::exists(output + "/analysis.ps"));
    const std::string page = PageText(output + "/test.ps");
    if (!page.empty()) {
        EXPECT_NE(page.find("could not be run"), std::string::npos) << page;
    }
}

TEST(Run, TheProgramFindsItsDirectoryAndReportsFailureOnStandardError) {
    TempDir dir;
    // The forgeset script exits 1, so the run fails at the step the message names "Basis set".
    const std::string top = MakeTree(dir, "exit 1\n");
    fs::create_directories(top + "/bin");
    fs::copy_file(SELFCHECK_PROGRAM, top + "/bin/selfcheck");
    fs::permissions(top + "/bin/selfcheck", fs::perms::owner_all);
    // The binary is started from the temporary directory, not from top, and with no arguments.
    // HOME is not changed, so the per-user directory must be found without being given.
    const ChildRun run = RunChild({top + "/bin/selfcheck"}, dir.path(), false, 60, {});
    // The program's exit status is 1 on failure, the same as RunSelfCheck's. Its message goes to
    // standard error with the program's name in front.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("selfcheck: The installation FAILED at the step \"Basis set\""),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::is_directory(top + "/test/output/done"));
}

// ---- The test data and the demo file ----

TEST(TestData, TheRecipeMakesTheSameFilesEveryTime) {
    TempDir dir;
    const ChildRun run =
        RunChild({MAKE_TESTDATA_PROGRAM, SPIN_TABLE, dir.path() + "/test"}, dir.path(), false, 60, {});
    ASSERT_TRUE(run.succeeded()) << run.Outcome() << run.output;
    int files = 0;
    // Only regular files are counted and compared byte for byte with the installed test data.
    // There must be 19 of them.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() + "/test")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string relative = fs::relative(entry.path(), dir.path() + "/test").string();
        EXPECT_EQ(Read(entry.path().string()), Read(std::string(TEST_DATA_DIR) + "/" + relative))
            << relative;
    }
    EXPECT_EQ(files, 19);
    RawFile raw;
    std::string error;
    ASSERT_TRUE(ReadRawFile(std::string(TEST_DATA_DIR) + "/raw/NAA_3.RAW", raw, error)) << error;
    EXPECT_EQ(raw.points.size(), 2048u);
    ASSERT_NE(raw.Value("hzpppm"), nullptr);
    // The header value is compared as text, exactly as written in the file.
    EXPECT_EQ(*raw.Value("hzpppm"), "127.732436");
}

TEST(Demo, ConvertsAndAnalysesToItsConcentrations) {
    TempDir dir;
    const std::string work = dir.path() + "/";
    fs::create_directories(work + "met");
    fs::create_directories(work + "h2o");
    // The single-voxel demo file, not the grid one. The converter writes its data set under met
    // and the water reference under h2o.
    const ChildRun convert = RunChild(
        {SCANCONV_PROGRAM, std::string(DEMO_DIR) + "/demo_press_te30_3t.dcm", work, "met"},
        dir.path(), false, 60, {});
    ASSERT_TRUE(convert.succeeded()) << convert.Outcome() << Read(work + "met/error");
    EXPECT_NE(Read(work + "met/extraInfo").find("headerInfo1 DEMO-SYNTHETIC\n"),
              std::string::npos);
    EXPECT_NE(Read(work + "met/cpStart").find("(DEMO_PRESS_TE30)"), std::string::npos);
    ASSERT_TRUE(fs::exists(work + "h2o/RAW"));
    // Uses this demo's own sampling of 2048 points at 0.00025 s.
    Write(work + "control",
          " $QUENFT\n title= 'demo'\n filraw= '" + work + "met/RAW'\n filh2o= '" + work +
              "h2o/RAW'\n filbas= '" BASIS_DIR "/press_te30_3t.basis'\n lcsv= 1\n filcsv= '" +
              work + "demo.csv'\n deltat= 0.00025\n nunfil= 2048\n echot= 30.\n dows= T\n"
              " doecc= T\n $END\n");
    const ChildRun analysis = RunChild({QUENFIT_PROGRAM, work + "control"}, dir.path(), false, 120, {});
    ASSERT_TRUE(analysis.succeeded()) << analysis.Outcome() << analysis.output;
    FittedVoxel voxel;
    std::string error;
    ASSERT_TRUE(ParseQuenfitCsv(Read(work + "demo.csv"), voxel, error)) << error;
    // tNAA 12.2 and Cr 7.5 mM (the demo's README), within a fifth.
    KnownSet known;
    known.relativeTolerance = 0.2;
    // An SD tolerance of zero leaves only the relative fifth. Each limit is then 0.2 × the known
    // value: 2.44 for tNAA and 1.5 for Cr.
    known.sdTolerance = 0.0;
    known.values = {{"tNAA", 12.2}, {"Cr", 7.5}};
    for (const ComparisonRow& row : Compare(known, voxel)) {
        EXPECT_TRUE(row.passed) << row.name << " " << row.fitted;
    }
    // The README's table spacing is part of the expected text.
    EXPECT_NE(Read(std::string(DEMO_DIR) + "/README").find("NAA       11.0"), std::string::npos);
}

}  // namespace
}  // namespace quen
