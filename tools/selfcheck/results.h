// results.h --
//
//     What the self-check reads and judges: the spreadsheet output of
//     quenfit (one CSV row per voxel), the file of known concentrations
//     that comes with the test data, and the comparison of the two.

#ifndef QUEN_SELFCHECK_RESULTS_H
#define QUEN_SELFCHECK_RESULTS_H

#include <string>
#include <string_view>
#include <vector>

namespace quen {

// One fitted quantity of the first voxel.
struct FittedValue {
    std::string name;
    double concentration = 0.0;
    double percentSd = 999.0;
};

struct FittedVoxel {
    std::vector<FittedValue> values;
    double fwhmPpm = 0.0;
    double snr = 0.0;
    std::string flags;    // quenfit's quality flag words, blank-separated
};

// ParseQuenfitCsv --
//     Reads quenfit's spreadsheet (spreadsheet.h): a header
//     "Data,Row,Col,Slice", then a name and a "name %SD" column per
//     quantity, then "FWHM,SNR,Flags,Error"; one row per voxel.  The
//     spreadsheets of earlier versions, without the Data column or the
//     Flags column, are read too.  Only the first voxel is read.
// Arguments:
//     text   the file's contents
//     voxel  receives its quantities
//     error  receives a message for a malformed file, or the voxel's own
//            error when quenfit could not fit it
// Results:
//     true on success.
bool ParseQuenfitCsv(std::string_view text, FittedVoxel& voxel, std::string& error);

// One known concentration.
struct KnownValue {
    std::string name;
    double concentration = 0.0;
};

// The file of known concentrations: the namelist $KNOWN with title=,
// reltol= (the relative difference always allowed), nsd= (the number of
// Cramer-Rao bounds allowed beyond it), and name(i)=, conc(i)= per
// quantity.
struct KnownSet {
    std::string title;
    double relativeTolerance = 0.15;
    double sdTolerance = 3.0;
    std::vector<KnownValue> values;
};

// ParseKnown --
//     Reads the file of known concentrations.
// Results:
//     true on success; false with one message otherwise (no names, a
//     name without a positive concentration, a tolerance out of range).
bool ParseKnown(std::string_view text, KnownSet& known, std::string& error);

// One line of the comparison.
struct ComparisonRow {
    std::string name;
    double known = 0.0;
    double fitted = 0.0;        // 0 when not found
    double sd = 0.0;            // Cramer-Rao bound, same unit
    double limit = 0.0;         // the largest difference that passes
    bool found = false;
    bool passed = false;
};

// Compare --
//     Each known quantity against the fitted one of the same name (case
//     ignored).  A quantity passes when |fitted - known| is at most
//     reltol x known + nsd x sd.  A quantity that quenfit did not report
//     fails.
std::vector<ComparisonRow> Compare(const KnownSet& known, const FittedVoxel& voxel);

// AllPassed --
//     Whether there is at least one row and every row passed.
bool AllPassed(const std::vector<ComparisonRow>& rows);

}  // namespace quen

#endif  // QUEN_SELFCHECK_RESULTS_H
