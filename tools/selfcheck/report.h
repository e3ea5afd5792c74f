// report.h --
//
//     The self-check's own pages of its PostScript report, drawn with
//     cairo: the summary (the verdict, the comparison of each fitted
//     concentration with the known one, what each step did) and the basis
//     set that forgeset made (the spectrum of every component).

#ifndef QUEN_SELFCHECK_REPORT_H
#define QUEN_SELFCHECK_REPORT_H

#include <string>
#include <vector>

#include "basis.h"
#include "results.h"

namespace quen {

// One step of the check as the summary lists it.
struct StepLine {
    std::string name;     // "Test data", "Basis set", ...
    std::string state;    // "ok", "FAILED", "not run"
    std::string detail;   // one line or more
};

struct Summary {
    bool passed = false;
    std::string verdict;             // one sentence or more
    std::string started;             // date and time
    std::string directory;           // the per-user directory
    std::vector<StepLine> steps;
    std::vector<ComparisonRow> rows;
    double relativeTolerance = 0.0;
    double sdTolerance = 0.0;
    std::string pages;               // what the other pages are
};

// WriteSummaryPage --
//     A one-page PostScript file with the summary.
bool WriteSummaryPage(const std::string& path, const Summary& summary, std::string& error);

// WriteBasisPage --
//     A one-page PostScript file with the real spectrum of every component
//     of a basis set (zero phase, as forgeset aligned it) from `ppmHigh`
//     down to `ppmLow`, at the given sampling.
bool WriteBasisPage(const std::string& path, const std::string& title, const BasisSet& basis,
                    double ppmCentre, double deltat, int points, double ppmHigh, double ppmLow,
                    std::string& error);

// PageText --
//     The text that WriteSummaryPage puts on its page, as plain lines (for
//     the running account and the tests).
std::string SummaryText(const Summary& summary);

}  // namespace quen

#endif  // QUEN_SELFCHECK_REPORT_H
