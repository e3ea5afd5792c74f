// selfcheck.cpp --
//
//     The flow of the installation self-check: see selfcheck.h.

#include "selfcheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "account.h"
#include "basis.h"
#include "raw.h"
#include "report.h"
#include "results.h"
#include "run.h"

namespace quen {

namespace {

namespace fs = std::filesystem;

// The test files, in the order quengui tests them.
const char* const kRawFiles[] = {
    "Ala_3.RAW", "Asp_3.RAW", "Cr_3.RAW",   "GABA_3.RAW", "Glc_3.RAW",     "Gln_3.RAW",
    "Glu_3.RAW", "GPC_3.RAW", "PCh_3.RAW",  "Ins_3.RAW",  "Lac_3.RAW",     "NAA_3.RAW",
    "NAAG_3.RAW", "Acetate_3.RAW", "Tau_3.RAW", "test.RAW"};

// The share of the account that each step fills, in bytes, and the time
// each program usually takes on a modest machine (seconds).
constexpr std::size_t At(double fraction) {
    // Truncates toward zero. Each step fills the account from the end of the step before it up to
    // its own end.
    return static_cast<std::size_t>(fraction * static_cast<double>(kTotalBytes));
}
constexpr std::size_t kDataEnd = At(0.08);
constexpr std::size_t kBasisEnd = At(0.45);
constexpr std::size_t kAnalysisEnd = At(0.80);
constexpr std::size_t kCompareEnd = At(0.84);
constexpr std::size_t kReportEnd = At(0.97);
// These expected durations go to StepProgress, so progress moves even though the real length of a
// run is unknown.
constexpr double kForgesetSeconds = 1.5;
constexpr double kQuenfitSeconds = 1.0;
constexpr double kGhostscriptSeconds = 1.0;

std::string Now() {
    const std::time_t now = std::time(nullptr);
    char buffer[64];
    std::tm parts;
    localtime_r(&now, &parts);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

// Indents every line of a text by four blanks, for the account.
std::string Indented(const std::string& text) {
    // A final '\n' adds no empty line: "a\nb\n" becomes "    a\n    b\n", and an empty text gives
    // an empty result.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        out += "    " + text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

// The first line of a program's output, for the summary.
std::string FirstLine(const std::string& text) {
    // With no '\n', npos keeps the whole text.
    const std::size_t end = text.find('\n');
    return text.substr(0, end);
}

// A path as the report shows it: below the home directory as "~/...", so
// that the report reads the same for every user and every place the check
// ran in (the expected pages of the documentation are such a report).
std::string Shown(const std::string& path) {
    // With HOME "/home/u/", the prefix becomes "/home/u". "/home/u/quen" turns into "~/quen",
    // while "/home/u2" is unchanged because the comparison includes the slash. A HOME that is "/"
    // or not absolute leaves every path as it is.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') {
        return path;
    }
    std::string prefix = home;
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (prefix != "/" && path.compare(0, prefix.size() + 1, prefix + "/") == 0) {
        return "~" + path.substr(prefix.size());
    }
    return path;
}

bool IsExecutableFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool NonEmptyFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0;
}

// The steps share their results through members. StepTestData fills known_ and the sampling,
// StepBasisSet fills basis_, StepAnalysis fills fitted_, and StepComparison and Report read them.
// Run drives them in that order and is meant to be called once.
class Check {
public:
    Check(const SelfCheckOptions& options, Account& account)
        : options_(options),
          account_(account),
          top_(options.directory),
          test_(top_ + "/test"),
          output_(test_ + "/output") {}

    int Run(std::string& message);

private:
    bool StepTestData(StepLine& step);
    bool StepBasisSet(StepLine& step);
    bool StepAnalysis(StepLine& step);
    bool StepComparison(StepLine& step);
    void Report(std::string& reportError);
    ChildRun RunProgram(const std::vector<std::string>& argv, bool searchPath,
                        const char* label, std::size_t begin, std::size_t end, double expected);

    const SelfCheckOptions& options_;
    Account& account_;
    std::string top_, test_, output_;
    Summary summary_;
    KnownSet known_;
    BasisSet basis_;
    bool haveBasis_ = false;
    // The sampling of the analysis, for the basis-set page.
    double ppmCentre_ = 4.65, deltat_ = 0.00025;
    int points_ = 2048;
    FittedVoxel fitted_;
    std::string failedStep_, failure_;
};

// Logs the command line, runs it in test_, and fills the account from `begin` toward `end` on each
// tick, paced by `expected`. Afterwards it logs the outcome and the output.
ChildRun Check::RunProgram(const std::vector<std::string>& argv, bool searchPath,
                           const char* label, std::size_t begin, std::size_t end,
                           double expected) {
    account_.Write("  running " + argv[0]);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        account_.Write(" " + argv[i]);
    }
    account_.Write("\n    in " + test_ + "\n");
    const ChildRun run =
        RunChild(argv, test_, searchPath, options_.timeLimit, [&](double seconds) {
            account_.FillTo(StepProgress(begin, end, seconds, expected), label, seconds);
        });
    account_.Write("  " + std::string(label) + " " + run.Outcome() + " after " +
                   quen::FormatNumber("%.2f", run.seconds) + " s\n");
    if (!run.output.empty()) {
        account_.Write("  its output:\n" + Indented(run.output));
    }
    return run;
}

// Reads all 16 RAW files, the three control files and the two programs. The first of these that is
// missing or unreadable ends the step.
bool Check::StepTestData(StepLine& step) {
    step.name = "Test data";
    account_.Write("\n1. Test data in " + test_ + "\n");
    std::string error;
    for (const char* name : kRawFiles) {
        const std::string path = test_ + "/raw/" + name;
        RawFile raw;
        if (!ReadRawFile(path, raw, error)) {
            failure_ = error;
            return false;
        }
        const std::string* hzpppm = raw.Value("hzpppm");
        const std::string* echot = raw.Value("echot");
        char line[200];
        std::snprintf(line, sizeof line, "  raw/%-16s %6zu points  %s MHz  TE %s ms\n", name,
                      raw.points.size(), hzpppm != nullptr ? hzpppm->c_str() : "?",
                      echot != nullptr ? echot->c_str() : "?");
        account_.Write(line);
    }
    for (const char* name : {"forgeset.in", "test.control", "test.known"}) {
        std::string text;
        if (!ReadTextFile(test_ + "/control/" + name, text, error)) {
            failure_ = error;
            return false;
        }
        account_.Write("  control/" + std::string(name) + ":\n" + Indented(text));
        NamelistBlock control;
        // If test.control does not parse as a quenft namelist, the default sampling stays, and
        // that parse error is not treated as a failure.
        if (std::string(name) == "test.control" && ParseNamelist(text, "quenft", control, error)) {
            for (const auto& [key, value] : {std::pair{"ppmcen", &ppmCentre_},
                                             std::pair{"deltat", &deltat_}}) {
                const std::string* given = control.Value(key);
                const std::optional<double> number =
                    given != nullptr ? ToNumber(*given) : std::nullopt;
                if (number && std::isfinite(*number) && *number > 0.0) {
                    *value = *number;
                }
            }
            if (const std::string* given = control.Value("nunfil")) {
                // An nunfil that is not an integer keeps the current count. Any value is clamped
                // to 64 .. 1048576, so nunfil=10 gives 64.
                points_ = static_cast<int>(std::clamp<long long>(ToInteger(*given).value_or(points_),
                                                                 64, 1 << 20));
            }
        }
        // known_ is set only here, so StepComparison can run only after this step succeeded, with
        // at least one known value.
        if (std::string(name) == "test.known" && !ParseKnown(text, known_, error)) {
            failure_ = test_ + "/control/test.known: " + error;
            return false;
        }
    }
    for (const char* name : {"forgeset", "quenfit"}) {
        const std::string path = top_ + "/bin/" + name;
        if (!IsExecutableFile(path)) {
            failure_ = "the program " + path + " is missing or not executable";
            return false;
        }
        account_.Write("  program bin/" + std::string(name) + "\n");
    }
    step.detail = "16 RAW files, the control files and the programs are in place";
    return true;
}

bool Check::StepBasisSet(StepLine& step) {
    step.name = "Basis set";
    account_.Write("\n2. The basis set: forgeset makes it of the single-metabolite files\n");
    const std::string basisPath = output_ + "/test.basis";
    std::error_code ignored;
    // The old basis file is removed first, so that a forgeset run that writes nothing cannot be
    // judged by a stale file.
    fs::remove(basisPath, ignored);
    const ChildRun run = RunProgram({top_ + "/bin/forgeset", "control/forgeset.in"}, false,
                                    "forgeset", kDataEnd, kBasisEnd, kForgesetSeconds);
    if (!run.succeeded()) {
        failure_ = "forgeset " + run.Outcome() +
                   (run.output.empty() ? std::string() : ": " + FirstLine(run.output));
        return false;
    }
    std::string error;
    if (!ReadBasisFile(basisPath, basis_, error)) {
        failure_ = "forgeset ran, but its basis set cannot be read: " + error;
        return false;
    }
    haveBasis_ = true;
    std::string names;
    for (const BasisComponent& component : basis_.components) {
        names += (names.empty() ? "" : " ") + component.name;
    }
    account_.Write("  output/test.basis: " + std::to_string(basis_.components.size()) +
                   " components: " + names + "\n");
    step.detail = "forgeset made " + std::to_string(basis_.components.size()) +
                  " components in " + quen::FormatNumber("%.1f", run.seconds) + " s";
    return true;
}

bool Check::StepAnalysis(StepLine& step) {
    step.name = "Analysis";
    account_.Write("\n3. The analysis of test.RAW by quenfit\n");
    std::error_code ignored;
    // These outputs of an earlier quenfit run are removed, so that what is read and reported below
    // comes from this run.
    for (const char* name : {"analysis.ps", "test.csv", "test.table", "test.coord"}) {
        fs::remove(output_ + "/" + name, ignored);
    }
    const ChildRun run = RunProgram({top_ + "/bin/quenfit", "control/test.control"}, false,
                                    "quenfit", kBasisEnd, kAnalysisEnd, kQuenfitSeconds);
    if (!run.succeeded()) {
        failure_ = "quenfit " + run.Outcome() +
                   (run.output.empty() ? std::string() : ": " + FirstLine(run.output));
        return false;
    }
    std::string text, error;
    // The table only goes into the account; if it is missing, the step does not fail.
    if (ReadTextFile(output_ + "/test.table", text, error)) {
        account_.Write("  output/test.table:\n" + Indented(text));
    }
    if (!ReadTextFile(output_ + "/test.csv", text, error)) {
        failure_ = "quenfit ran, but wrote no spreadsheet: " + error;
        return false;
    }
    if (!ParseQuenfitCsv(text, fitted_, error)) {
        failure_ = "output/test.csv: " + error;
        return false;
    }
    step.detail = "quenfit fitted " + std::to_string(fitted_.values.size()) + " quantities in " +
                  quen::FormatNumber("%.1f", run.seconds) + " s; linewidth " +
                  quen::FormatNumber("%.3f", fitted_.fwhmPpm) + " ppm, S/N " + quen::FormatNumber("%.0f", fitted_.snr);
    return true;
}

bool Check::StepComparison(StepLine& step) {
    step.name = "Comparison";
    account_.Write("\n4. The fitted concentrations against the known ones\n");
    summary_.rows = Compare(known_, fitted_);
    summary_.relativeTolerance = known_.relativeTolerance;
    summary_.sdTolerance = known_.sdTolerance;
    int passed = 0;
    for (const ComparisonRow& row : summary_.rows) {
        passed += row.passed ? 1 : 0;
    }
    const int count = static_cast<int>(summary_.rows.size());
    step.detail = std::to_string(passed) + " of " + std::to_string(count) +
                  " quantities within the allowed difference";
    account_.Write("  " + step.detail + "\n");
    // count is at least 1 here because ParseKnown requires a known value, so a pass means every
    // row passed.
    if (passed != count) {
        failure_ = std::to_string(count - passed) + " of " + std::to_string(count) +
                   " concentrations differ from the known ones by more than allowed";
        return false;
    }
    return true;
}

// The parts are joined in this order: the summary, the analysis page if quenfit wrote one, and the
// basis page if it could be drawn. The summary's "pages" text is built to match.
void Check::Report(std::string& reportError) {
    account_.Write("\n5. The report\n");
    const std::string summaryPath = output_ + "/summary.ps";
    const std::string basisPath = output_ + "/basis.ps";
    const std::string analysisPath = output_ + "/analysis.ps";
    const std::string reportPath = output_ + "/test.ps";
    std::error_code ignored;
    fs::remove(basisPath, ignored);
    std::vector<std::string> parts = {summaryPath};
    std::string pages = "Page 1: this summary.";
    if (NonEmptyFile(analysisPath)) {
        parts.push_back(analysisPath);
        pages += "  Next: the analysis of the test spectrum by quenfit.";
    }
    std::string error;
    // Draws the basis page from 4.2 down to -0.2 ppm, with the sampling taken from test.control.
    if (haveBasis_ &&
        WriteBasisPage(basisPath, "The basis set of the self-check (forgeset)", basis_,
                       ppmCentre_, deltat_, points_, 4.2, -0.2, error)) {
        parts.push_back(basisPath);
        pages += "  Last: the basis set that forgeset made.";
    } else if (haveBasis_) {
        account_.Write("  the basis-set page could not be drawn: " + error + "\n");
    }
    pages += "  The running account of the check is in " + Shown(output_ + "/test.dump") + ".";
    summary_.pages = pages;
    // The summary is written before Ghostscript runs, since it is the first part that is joined.
    if (!WriteSummaryPage(summaryPath, summary_, error)) {
        reportError = error;
        return;
    }
    // The account is filled a quarter of the way through the report's share before Ghostscript
    // runs.
    account_.FillTo(kCompareEnd + (kReportEnd - kCompareEnd) / 4, "report", 0.0);

    // Ghostscript joins the pages into one clean document; without it the
    // report is the summary alone, and it says where the rest is.
    const std::string joined = reportPath + ".new";
    // Ghostscript writes to a ".new" file, which is renamed only when the run succeeded and the
    // file is non-empty, so a failed run never replaces test.ps with a partial file.
    std::vector<std::string> argv = {options_.ghostscript, "-q", "-dNOPAUSE", "-dBATCH",
                                     "-dSAFER", "-sDEVICE=ps2write", "-sOutputFile=" + joined};
    argv.insert(argv.end(), parts.begin(), parts.end());
    const ChildRun run = RunProgram(argv, true, "ghostscript",
                                    kCompareEnd + (kReportEnd - kCompareEnd) / 4, kReportEnd,
                                    kGhostscriptSeconds);
    std::string notRegular;
    // The rename is also attempted only when quen::CheckOutputPath accepts reportPath.
    if (run.succeeded() && NonEmptyFile(joined) && quen::CheckOutputPath(reportPath, notRegular)) {
        std::error_code renamed;
        fs::rename(joined, reportPath, renamed);
        if (!renamed) {
            account_.Write("  " + reportPath + ": " + std::to_string(parts.size()) +
                           " parts joined\n");
            return;
        }
    }
    // Fallback: the summary alone is rewritten as test.ps, and it names the other pages, shown
    // with "~", so that the reader can find them.
    fs::remove(joined, ignored);
    summary_.pages = "Ghostscript (" + options_.ghostscript +
                     "), which joins the pages of this report, could not be run (" +
                     run.Outcome() + "), so this report is this page alone.";
    if (parts.size() > 1) {
        summary_.pages += "  The other pages are in " + Shown(parts[1]) +
                          (parts.size() > 2 ? " and " + Shown(parts[2]) : std::string()) + ".";
    }
    if (!WriteSummaryPage(reportPath, summary_, error)) {
        reportError = error;
    }
}

// Returns 0 only when every step passed, the report was written and the account had no error;
// `message` then holds a one-line result.
int Check::Run(std::string& message) {
    // Nothing of an earlier run may pass for this one's.
    std::error_code ignored;
    // Removes the outputs that the steps and Report would write, so that none of them can be left
    // from an earlier run.
    for (const char* name : {"test.basis", "analysis.ps", "test.csv", "test.table", "test.coord",
                             "summary.ps", "basis.ps"}) {
        fs::remove(output_ + "/" + name, ignored);
    }
    summary_.started = Now();
    summary_.directory = Shown(top_);
    account_.Write("Quenfit installation self-check\n  per-user directory " + top_ +
                   "\n  started " + summary_.started + "\n");

    // The steps, each only when the ones before it succeeded.
    using StepFunction = bool (Check::*)(StepLine&);
    const std::pair<const char*, StepFunction> steps[] = {{"Test data", &Check::StepTestData},
                                                          {"Basis set", &Check::StepBasisSet},
                                                          {"Analysis", &Check::StepAnalysis},
                                                          {"Comparison", &Check::StepComparison}};
    const std::size_t ends[] = {kDataEnd, kBasisEnd, kAnalysisEnd, kCompareEnd};
    bool ok = true;
    // Goes through all four steps even after a failure, so that the later ones are listed as "not
    // run" and the account still reaches each step's end.
    for (std::size_t i = 0; i < 4; ++i) {
        StepLine step;
        step.name = steps[i].first;
        if (!ok) {
            step.state = "not run";
        } else if ((this->*steps[i].second)(step)) {
            step.state = "ok";
        } else {
            ok = false;
            step.state = "FAILED";
            step.detail = failure_;
            failedStep_ = step.name;
            account_.Write("  FAILED: " + failure_ + "\n");
        }
        summary_.steps.push_back(step);
        account_.FillTo(ends[i], steps[i].first, 0.0);
    }

    // The verdict.
    summary_.passed = ok;
    // The verdict names either the comparison, whose rows are in the table, or the step that
    // failed.
    if (ok) {
        summary_.verdict =
            "The installation passed.  forgeset made a basis set of the fifteen in-vitro test "
            "signals, quenfit analysed the synthetic in-vivo test spectrum with it, and every "
            "concentration found agrees with the one the spectrum was made with.";
    } else if (failedStep_ == "Comparison") {
        summary_.verdict = "The installation FAILED: the programs ran, but " + failure_ +
                           " (see the table).  Repeat the installation with \"make install\" "
                           "from the Quengui source tree.";
    } else {
        summary_.verdict = "The installation FAILED at the step \"" + failedStep_ + "\": " +
                           failure_ + ".  Repeat the installation with \"make install\" from "
                           "the Quengui source tree.";
    }
    std::string reportError;
    // If the report fails, the check fails, even when every step passed.
    Report(reportError);
    if (!reportError.empty()) {
        summary_.passed = false;
        summary_.verdict += "  The report could not be written: " + reportError + ".";
    }

    // The end of the account: the verdict last, after the account has
    // grown to its full size.
    const std::string result = "\nResult of the self-check:\n" + Indented(SummaryText(summary_));
    // The account is filled to kTotalBytes minus the size of the result text, so that it ends at
    // its full size once the result is written. A result larger than kTotalBytes leaves no room to
    // fill.
    const std::size_t room = result.size() < kTotalBytes ? kTotalBytes - result.size() : 0;
    account_.FillTo(room, "finished", 0.0);
    account_.Write(result);
    if (!account_.error().empty()) {
        summary_.passed = false;
    }
    // On failure the message is only the first line of the verdict.
    message = summary_.passed ? "the installation passed" : FirstLine(summary_.verdict);
    return summary_.passed ? 0 : 1;
}

}  // namespace

// The order matters. Stale markers are removed first, the account is closed at the end of its
// scope, then the verdict is written, and the done directory is created last, so that quengui
// never sees a done marker before the verdict.
int RunSelfCheck(const SelfCheckOptions& options, std::string& message) {
    const std::string output = options.directory + "/test/output";
    const std::string done = output + "/done";
    const std::string verdictPath = output + "/verdict";
    std::error_code error;
    fs::create_directories(output, error);
    if (error) {
        message = "cannot create " + output + ": " + error.message();
        return 1;
    }
    // A done marker or a verdict of an earlier run would announce this one
    // too early, or wrongly.
    fs::remove_all(done, error);
    // A failed removal here is not checked, because `error` is overwritten by later calls.
    fs::remove(verdictPath, error);
    int status = 1;
    {
        Account account(output + "/test.dump");
        if (!account.ok()) {
            message = account.error();
        } else {
            Check check(options, account);
            status = check.Run(message);
        }
    }
    // The verdict for quengui, which cannot read it from the report (a
    // display command such as "touch" shows nothing): one line, "passed"
    // or "FAILED: " and why.  A verdict that cannot be written leaves
    // none, which quengui takes for a failure.
    if (FILE* verdict = std::fopen(verdictPath.c_str(), "w")) {
        const std::string line = status == 0 ? "passed\n" : "FAILED: " + message + "\n";
        const bool written = std::fputs(line.c_str(), verdict) >= 0;
        if (std::fclose(verdict) != 0 || !written) {
            // A verdict that was not written in full is removed, which quengui takes for a
            // failure.
            fs::remove(verdictPath, error);
        }
    }
    // The last act, whatever happened before.
    fs::create_directory(done, error);
    // Even a passed check returns 1 when the done marker cannot be created.
    if (error) {
        message = "cannot create " + done + ": " + error.message();
        return 1;
    }
    return status;
}

}  // namespace quen
