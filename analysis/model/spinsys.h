// spinsys.h --
//
//     The table of 1H spin systems of brain metabolites (data/spin-systems.json):
//     chemical shifts in ppm and scalar couplings in Hz per independent group,
//     and the broad macromolecule and lipid components.  Its format and
//     sources are described in data/SPIN-SYSTEMS.md.

#ifndef QUEN_SPINSYS_H
#define QUEN_SPINSYS_H

#include <string>
#include <vector>

namespace quen {

// One 1H-1H coupling between two sites of a group (0-based indices).
struct Coupling {
    int first = 0;
    int second = 0;
    double hz = 0.0;
};

// One independent spin system.  Site i carries multiplicity[i] magnetically
// equivalent protons with the chemical shift ppm[i].
struct SpinGroup {
    std::string label;
    std::vector<double> ppm;
    std::vector<int> multiplicity;
    std::vector<Coupling> couplings;
    double weight = 1.0;
};

struct MetaboliteSpins {
    std::string key;      // short name as in the table: "NAA", "Cr", ...
    std::string name;     // long name
    double protons = 0.0; // carbon-bound protons per molecule
    std::vector<SpinGroup> groups;
};

// A broad Gaussian component.  fwhmHzAt3T is negative when the table gives
// no width (the lipids).
struct BroadComponent {
    std::string label;    // "MM09", "Lip13", ...
    std::string kind;     // "macromolecule" or "lipid"
    double ppm = 0.0;
    double fwhmHzAt3T = -1.0;
    double area = 0.0;
};

// How the macromolecule lines become basis components (the table's
// "macromolecule_model"): groups of lines that scale independently, the
// freedom of their shift and width in the fit, the soft constraint on
// their proportions; the freedom of the lipid components.  Widths are
// fractions of the table's own.
struct FreedomModel {
    double shiftSdPpm = 0.0;
    double shiftMaxPpm = 0.0;
    double widthSd = 0.0;
    double widthLow = 0.0;
    double widthHigh = 0.0;
};
struct BroadModel {
    struct Group {
        std::string name;                // the component's name: "MM20"
        std::vector<std::string> lines;  // labels of the macromolecule lines
    };
    std::vector<Group> groups;           // empty: the table has no model
    FreedomModel macromolecules;
    double shareSd = 0.0;
    FreedomModel lipids;
};

struct SpinTable {
    std::vector<MetaboliteSpins> metabolites;
    std::vector<BroadComponent> broad;
    BroadModel broadModel;

    // The metabolite of that key, compared without regard to case; nullptr
    // when absent.
    const MetaboliteSpins* Find(const std::string& key) const;
};

// ParseSpinTable --
//     Reads the JSON text of the table.
// Results:
//     true on success; false with a message naming what is wrong (bad JSON,
//     a missing field, a coupling index out of range, more than
//     kMaxSpinsPerGroup protons in a coupled group).
bool ParseSpinTable(const std::string& text, SpinTable& table, std::string& error);

// ReadSpinTable --
//     ParseSpinTable on a file; the error names the path.
bool ReadSpinTable(const std::string& path, SpinTable& table, std::string& error);

// The largest coupled group the simulator accepts, counted in protons
// (the state space has 2^n states).
constexpr int kMaxSpinsPerGroup = 10;

}  // namespace quen

#endif  // QUEN_SPINSYS_H
