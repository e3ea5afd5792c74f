// realistic.h --
//
//     Synthetic in-vivo spectra made by another model than the one quenfit
//     fits, for the benchmark: a fit validated on spectra made from its own
//     basis set hides every error of that basis set.  What differs:
//
//       - metabolites: simulated for PRESS with refocusing pulses of finite
//         length and shape (windowed sinc, slice-selective, the signal
//         averaged over positions across both slices, crushers as
//         coherence selection), another TE1/TE2 split than the basis sets'
//         TE/2, chemical shifts and couplings perturbed by amounts like the
//         differences between published tables, own T2 per metabolite;
//       - macromolecules: another parametrisation than the basis sets'
//         (line positions of Behar et al., Magn Reson Med 1994;32:294-302,
//         and two more near 3.2 and 3.9 ppm), Voigt lines split in two,
//         with areas, widths and positions drawn anew for every spectrum;
//       - baselines of several shapes (broad humps, a roll from distorted
//         first points, a far tilt), residual water with dispersive parts,
//         an eddy-current-like phase that decays along the signal, an
//         asymmetric lineshape and a first-order phase;
//       - concentrations drawn about those of a typical brain.
//
//     The truth of each spectrum is returned with it.

#ifndef QUEN_REALISTIC_H
#define QUEN_REALISTIC_H

#include <map>
#include <random>
#include <string>
#include <vector>

#include "basis.h"
#include "fit.h"
#include "simulate.h"
#include "spinsys.h"

namespace quen {

struct RealisticOptions {
    double hzpppm = 127.732;
    double deltat = 2.5e-4;
    int points = 2048;
    double ppmCentre = 4.65;
    double teMs = 30.0;
    int variants = 4;           // metabolite simulations drawn from
    bool withMacromolecules = true;
    bool withWater = true;
    bool withBaseline = true;
    bool withDistortion = true; // eddy-current phase, asymmetric lines, first-order phase
    // What differs in the metabolites' simulation from the basis sets' (all
    // off: the metabolites as the basis sets make them, a control of the
    // rest): another TE1, pulses of finite length, perturbed shifts and
    // couplings.
    bool otherSplit = true;
    bool finitePulses = true;
    bool perturbed = true;
    // For studies of the fit: macromolecules made of these components (the
    // fit's own, each at half to twice its proportion) instead of the other
    // parametrisation; empty: the other parametrisation.
    std::vector<BasisComponent> ownMacromolecules;
    // For studies of a measured background: this one signal (sampled as
    // the spectra, its zero frequency at ppmCentre) as every spectrum's
    // macromolecule background, at the drawn height and the spectrum's
    // lineshape, instead of the drawn lines; empty: the drawn lines.
    Fid measuredMacromolecules;
};

// What one spectrum holds.
struct RealisticTruth {
    std::map<std::string, double> concentrations;  // mM
    int variant = 0;
    double phase0Deg = 0.0;
    double phase1DegPerPpm = 0.0;
    double shiftPpm = 0.0;
    double fwhmHz = 0.0;         // Voigt FWHM of the main lineshape
    double lorentzHz = 0.0;      // its Lorentzian and Gaussian FWHM
    double gaussHz = 0.0;
    double snr = 0.0;            // NAA peak height over the noise sd of the real spectrum
    double macromoleculeHeight = 0.0;  // of its 0.9 ppm group, relative to the NAA peak
    double waterHeight = 0.0;    // relative to the NAA peak
    std::string baseline;        // the shapes added
    // The macromolecule background as added, but before the spectrum's
    // common lineshape, shift and phase (its lines with their own widths
    // only): with the variant's metabolite lines, the data's own
    // generating model.  Empty without macromolecules.
    Fid macromolecules;
};

class RealisticSpectra {
public:
    // Simulates `options.variants` sets of metabolite lines (this takes a
    // while: some seconds each), variant k from the seed seed + k; with a
    // cache directory, each is kept there as a basis file and read back
    // when the same variant is asked for again.
    RealisticSpectra(const SpinTable& table, const RealisticOptions& options, unsigned seed,
                     const std::string& cacheDirectory = "");

    // One spectrum, with its truth.
    Fid Make(std::mt19937& random, RealisticTruth& truth) const;

    // A line per variant: TE1, pulse length and bandwidth, carrier.
    const std::vector<std::string>& Descriptions() const { return descriptions_; }

    // The metabolite lines (per mM) of variant `v`, by name.
    const std::map<std::string, std::vector<SpectralLine>>& Lines(int v) const {
        return variants_[static_cast<std::size_t>(v)].lines;
    }

private:
    struct Variant {
        std::map<std::string, std::vector<SpectralLine>> lines;  // per metabolite, per mM
    };
    RealisticOptions options_;
    std::vector<Variant> variants_;
    std::vector<std::string> descriptions_;
};

// The concentrations (mM) about which those of the spectra are drawn.
std::map<std::string, double> RealisticBrain();

// The other parametrisation's macromolecule lines at their nominal areas
// (Voigt lines of 12 Hz Lorentzian and 18 Hz Gaussian FWHM at 3 T, scaled
// with the field) as one signal of `points` points, sampled as the spectra
// are: a stand-in for a measured metabolite-nulled spectrum.
Fid NominalMacromolecules(const RealisticOptions& options, int points);

}  // namespace quen

#endif  // QUEN_REALISTIC_H
