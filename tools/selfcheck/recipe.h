// recipe.h --
//
//     The recipe of the self-check's test data and of the demo scanner
//     file: simulated signals of known composition, made with the
//     density-matrix simulator of the basis-set maker from the spin-system
//     table.  Everything is deterministic: the noise comes from a fixed
//     seed, so that a build makes the same files every time.
//
//     The test data imitate what a site would measure to check an
//     installation: fifteen single-metabolite solutions measured in vitro
//     (narrow lines, high signal-to-noise ratio, each with a DSS reference
//     singlet at 0 ppm, an arbitrary phase and a small frequency offset),
//     and one in-vivo-like spectrum of known concentrations (broader lines,
//     realistic noise, a phase, a frequency shift, a broad baseline hump
//     and a residual water peak).  The demo file is a second in-vivo-like
//     spectrum with its unsuppressed water reference.

#ifndef QUEN_SELFCHECK_RECIPE_H
#define QUEN_SELFCHECK_RECIPE_H

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "raw.h"
#include "spinsys.h"

namespace quen {

using Signal = std::vector<std::complex<double>>;

// Acquisition of every test signal: PRESS, TE 30 ms (both echo times
// 15 ms) at 3 T, 2048 complex points at 4000 Hz.
struct Acquisition {
    double tesla = 3.0;
    double hzpppm = 0.0;      // set from tesla by MakeAcquisition
    double echoTimeMs = 30.0;
    double deltat = 0.00025;  // s
    int points = 2048;
    double ppmCentre = 4.65;  // receiver frequency (water)
};

Acquisition MakeAcquisition();

// One metabolite of the test data: its key in the spin-system table, the
// name of its single-metabolite file, the concentration of its in-vitro
// solution and its concentration in the in-vivo-like spectrum (mM).
struct TestMetabolite {
    const char* key;
    const char* file;
    double solutionMm;
    double inVivoMm;
};

// The fifteen metabolites, in the order of the front end's list of test
// files.
const std::vector<TestMetabolite>& TestMetabolites();

// How a simulated measurement looks.
struct Appearance {
    double lorentzHz = 0.0;    // FWHM of the Lorentzian part
    double gaussHz = 0.0;      // FWHM of the Gaussian part
    double phaseDeg = 0.0;     // zero-order phase
    double shiftHz = 0.0;      // frequency offset of the whole signal
    double snr = 0.0;          // peak height of the reference line over
                               // the noise sd of the real spectrum; 0: none
    double snrPpm = 2.008;     // where that reference line stands
    std::uint32_t seed = 1;    // of the noise
};

// MoleculeSignal --
//     The noise-free, unbroadened signal of 1 mM of a metabolite (its
//     lines simulated for the acquisition), at the receiver frequency.
// Arguments:
//     spins   the metabolite's spin systems
//     acq     the acquisition
// Results:
//     acq.points complex values.
Signal MoleculeSignal(const MetaboliteSpins& spins, const Acquisition& acq);

// SingletSignal --
//     The signal of an uncoupled singlet of `protons` protons at `ppm` (1 mM).
Signal SingletSignal(double ppm, double protons, const Acquisition& acq);

// GaussianHumpSignal --
//     A broad Gaussian line of the given area, centre and FWHM (Hz).
Signal GaussianHumpSignal(double ppm, double fwhmHz, double area, const Acquisition& acq);

// SpectrumMagnitude --
//     The magnitude of a signal's spectrum at one frequency (Hz from the
//     receiver), with the first point halved as the discrete Fourier
//     transform of a decaying signal has it.
double SpectrumMagnitude(const Signal& signal, double hz, double deltat);

// Measure --
//     What a scanner would record of a noise-free signal: broadened,
//     shifted and phased as the appearance says, with complex Gaussian
//     noise scaled to its signal-to-noise ratio.
Signal Measure(const Signal& signal, const Appearance& look, const Acquisition& acq);

// RawOfSignal --
//     A RAW file of one signal, with the $SEQPAR and $NMID blocks that the
//     converters write.
RawFile RawOfSignal(const Signal& signal, const Acquisition& acq, const std::string& id);

// The DSS trimethyl reference of the in-vitro solutions: 9 protons at
// 0 ppm, at this concentration (mM).
constexpr double kDssMm = 1.0;
constexpr double kDssProtons = 9.0;

// The amplitude of the water reference of brain tissue: two protons per
// molecule at the NMR-visible water concentration of white matter, 35.88 M
// (Ernst T, Kreis R, Ross BD, J Magn Reson B 1993;102:1-8), with 0.7 of it
// left after relaxation, so that water scaling with the analysis program's
// defaults (wconc= 35880, atth2o= 0.7) gives millimolar values.
constexpr double kWaterReferenceAmplitude = 2.0 * 35880.0 * 0.7;

// The in-vitro and in-vivo appearances of the test data.
Appearance InVitroAppearance(int index);
Appearance InVivoAppearance();

// InVivoSignal --
//     The noise-free in-vivo-like signal: every metabolite at its
//     concentration, a broad baseline hump and residual water, before
//     Measure.
// Arguments:
//     table   the spin-system table
//     concentrations  mM per test metabolite, in TestMetabolites order
//     acq     the acquisition
//     signal  receives the signal
//     error   receives a message when a metabolite is not in the table
bool InVivoSignal(const SpinTable& table, const std::vector<double>& concentrations,
                  const Acquisition& acq, Signal& signal, std::string& error);

}  // namespace quen

#endif  // QUEN_SELFCHECK_RECIPE_H
