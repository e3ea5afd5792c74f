// quenfit.h --
//
//     The analysis program as a library: reads the control file, the data,
//     the water reference and the basis set, fits every selected voxel and
//     writes the outputs that the control file asks for.

#ifndef QUEN_QUENFIT_H
#define QUEN_QUENFIT_H

#include <optional>
#include <string>
#include <vector>

#include "basis.h"
#include "control.h"
#include "fit.h"
#include "quality.h"

namespace quen {

// One reported quantity: a basis component or a sum of them.
struct Quantity {
    std::string name;
    double concentration = 0.0;   // mM with water scaling, else arbitrary units
    double sd = 0.0;              // Cramer-Rao bound, same unit
    double percentSd = 999.0;     // 100 sd / concentration, at most 999
    double ratioTCr = -1.0;       // to total creatine; negative when there is none
    bool combination = false;
};

struct VoxelReport {
    int row = 1, column = 1, slice = 1;
    bool ok = false;
    std::string error;
    FitResult fit;
    std::vector<Quantity> quantities;
    double waterArea = 0.0;       // 0 without a water reference
    double dataArea = 0.0;        // the data's, by the same measure; 0 without one
    std::string fileSuffix;       // "" for one voxel, else "sl1_r2_c3_"
    // Why the result cannot be trusted (AssessQuality): those of the basis
    // set, the water reference, a failure, then those of the fit.
    std::vector<QualityFlag> flags;
    // Set by the fit when the mirror image of a failed fit's data fits far
    // better (MirroredFlag).
    std::optional<QualityFlag> mirrored;
};

struct Analysis {
    Control control;
    std::string basisOrigin;
    double basisHzpppm = 0.0;
    std::string basisPath;
    std::string units;            // "mM" or "arbitrary units"
    std::vector<std::string> omitted;
    std::vector<VoxelReport> voxels;
    std::vector<std::string> warnings;
    DataDescription data;         // field, echo time and sequence of the data
    std::vector<QualityFlag> basisFlags;  // a basis set that does not match them
    int channels = 0;             // receiver channels combined; 0: none
    std::string channelWeightsFrom;  // "the water reference" or "the data"
    double seconds = 0.0;
    double waterReference = 0.0;  // the slice's typical water area; 0: not known
};

// RunQuenfit --
//     The whole program on a control file.
// Arguments:
//     controlPath  the control file
//     error        receives the one message of a failure
// Results:
//     0 on success; 1 on failure.  A failure after the control file named
//     a PostScript file and asked for it writes a page that says why.
int RunQuenfit(const std::string& controlPath, std::string& error);

// TypicalConcentration --
//     A rough brain concentration (mM) of a basis component, by name, that
//     weights it in the search for the starting frequency and phase; 1 for
//     names it does not know, 0 for macromolecules and lipids (names
//     beginning with "MM" or "Lip").
double TypicalConcentration(const std::string& name);

// MakeFitSignal --
//     The fit's view of a basis component: its signal at the data's
//     sampling, its weight in the start search and its own freedom (the
//     FWHM of its first Gaussian line is the one that `width` ranges).
// Results:
//     true; false with an error as SynthesizeFid.
bool MakeFitSignal(const BasisComponent& component, double hzpppm, double ppmCentre, double deltat,
                   int points, FitBasisSignal& signal, std::string& error);

// Quantify --
//     The reported quantities of a fit: each component scaled by its basis
//     concentration and, with `waterScale` > 0, by it; combined quantities
//     (tNAA, tCr, tCho, Glx) when both parts exist; ratios to tCr.
std::vector<Quantity> Quantify(const FitResult& fit, const std::vector<double>& basisConcentration,
                               double scale);

}  // namespace quen

#endif  // QUEN_QUENFIT_H
