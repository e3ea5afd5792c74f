// synthetic.h --
//
//     Synthetic in-vivo spectra made from a basis set with known
//     concentrations, for the tests and the benchmark of quenfit.

#ifndef QUEN_SYNTHETIC_H
#define QUEN_SYNTHETIC_H

#include <map>
#include <random>
#include <string>

#include "basis.h"
#include "fit.h"

namespace quen {

struct SyntheticSpectrum {
    double hzpppm = 127.732;
    double deltat = 2.5e-4;
    int points = 2048;
    double ppmCentre = 4.65;
    double lorentzHz = 0.0;      // FWHM of the Lorentzian part
    double gaussHz = 0.0;        // FWHM of the Gaussian part
    double phase0Deg = 0.0;
    double shiftPpm = 0.0;       // of the whole spectrum
    double baselineHeight = 0.0; // of broad humps, relative to the NAA peak
    double snr = 0.0;            // NAA peak height over the noise sd; 0: none
};

// A typical brain: concentrations in mM per component name.
std::map<std::string, double> TypicalBrain();

// MakeSynthetic --
//     The time-domain signal of the components at the given concentrations,
//     broadened, phased, shifted, with broad humps as a baseline and
//     complex Gaussian noise.
Fid MakeSynthetic(const BasisSet& basis, const std::map<std::string, double>& concentrations,
                  const SyntheticSpectrum& synth, std::mt19937& random);

}  // namespace quen

#endif  // QUEN_SYNTHETIC_H
