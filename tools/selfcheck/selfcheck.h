// selfcheck.h --
//
//     The installation self-check as a library.  It works in a per-user
//     directory laid out by the installation:
//
//         bin/forgeset, bin/quenfit        the programs under test
//         test/raw/*.RAW                   fifteen single-metabolite signals
//                                          and the test spectrum test.RAW
//         test/control/forgeset.in         the basis set to make of them
//         test/control/test.control        the analysis of test.RAW
//         test/control/test.known          the concentrations of test.RAW
//
//     and writes into test/output: test.dump (its running account, about
//     kTotalBytes long; quengui's progress meter reads its size), test.ps
//     (the report: a summary page with the verdict and the comparison of
//     each fitted concentration with the known one, the analysis pages of
//     quenfit, and a page with the basis set), the intermediate files of
//     both programs, the verdict for quengui (test/output/verdict: one
//     line, "passed" or "FAILED: " and why), and, as its very last act and
//     also after a failure, the directory done.

#ifndef QUEN_SELFCHECK_SELFCHECK_H
#define QUEN_SELFCHECK_SELFCHECK_H

#include <string>

namespace quen {

struct SelfCheckOptions {
    std::string directory;          // the per-user directory
    std::string ghostscript = "gs"; // joins the pages; looked up in PATH
    double timeLimit = 300.0;       // seconds for each program
};

// RunSelfCheck --
//     Runs the whole check.
// Arguments:
//     options  see above
//     message  receives one line: the verdict, or why the check could not
//              even begin (no output directory)
// Results:
//     0 when the installation passed, 1 when it failed or the check could
//     not run.
int RunSelfCheck(const SelfCheckOptions& options, std::string& message);

}  // namespace quen

#endif  // QUEN_SELFCHECK_SELFCHECK_H
