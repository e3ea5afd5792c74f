// basis.h --
//
//     Basis sets: the model spectra of single metabolites for one field
//     strength, sequence and echo time, in the text format `.basis`
//     described in analysis/forgeset/README.md.  A component holds any of
//     three kinds of signal, added together:
//       - lines: (ppm, complex amplitude), from simulation;
//       - Gaussian lines: (ppm, FWHM in Hz, area), for macromolecules and
//         lipids, with the freedom the fit has to move and broaden them;
//       - a sampled time-domain signal with its dwell time and the ppm of
//         its zero frequency, from an in-vitro measurement.
//     Amplitudes count protons per mM: an uncoupled singlet of n protons of
//     a 1 mM solution has the amplitude n.

#ifndef QUEN_BASIS_H
#define QUEN_BASIS_H

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "simulate.h"

namespace quen {

// Proton gyromagnetic ratio over 2 pi, MHz/T (CODATA 2018: Tiesinga E,
// Mohr PJ, Newell DB, Taylor BN, Rev Mod Phys 2021;93:025010): the field
// strength of a spectrometer frequency.
constexpr double kProtonMHzPerTesla = 42.577478518;

struct GaussianLine {
    double ppm = 0.0;
    double fwhmHz = 0.0;
    double area = 0.0;
};

// How far the fit may move and broaden a component on its own, when not as
// far as a metabolite (whose limits are the fit's settings): broad
// macromolecule and lipid components, whose positions and widths vary from
// brain to brain.  Zero values mean "as a metabolite".
struct ComponentFreedom {
    double shiftSdPpm = 0.0;           // prior sd of the own shift
    double shiftMaxPpm = 0.0;          // its bound
    // The own width as a Gaussian broadening (or narrowing) of the
    // component's Gaussian lines: the FWHM of its first line may range from
    // widthMinHz to widthMaxHz, with the prior sd widthSdHz about its own.
    double widthSdHz = 0.0;
    double widthMinHz = 0.0;
    double widthMaxHz = 0.0;
    // A share of a common macromolecule scale: the component's amplitude
    // is expected at `share` times that scale, within the relative sd
    // shareSd (a soft constraint among the components that have one).
    double share = 0.0;
    double shareSd = 0.0;
};

struct BasisComponent {
    std::string name;                  // no blanks: "NAA", "MM09", "Lip13"
    double concentration = 1.0;        // mM that the signal stands for
    double protons = 0.0;              // informational
    ComponentFreedom freedom;
    std::vector<SpectralLine> lines;
    std::vector<GaussianLine> gaussians;
    std::vector<std::complex<double>> fid;  // sampled signal, may be empty
    double fidDeltat = 0.0;            // s
    double fidPpmZero = 0.0;           // ppm of the signal's zero frequency
};

struct BasisSet {
    double hzpppm = 0.0;               // field of the simulation, MHz
    std::string sequence;              // "PRESS", "STEAM", ...
    double echoTimeMs = 0.0;
    double te1Ms = 0.0;                // PRESS first echo time
    double mixingTimeMs = 0.0;         // STEAM
    std::string origin;                // one line of free text
    std::vector<BasisComponent> components;
};

// FormatBasis --
//     The text of a .basis file.
std::string FormatBasis(const BasisSet& basis);

// ParseBasis --
//     Reads the text of a .basis file.
// Results:
//     true on success; false with "line N: what" for a malformed file.
//     Every count is checked against the lines that follow before they are
//     read.
bool ParseBasis(std::string_view text, BasisSet& basis, std::string& error);

// ParseBasisHeader --
//     Reads only the header of a .basis text, up to "components": the
//     field, sequence, echo times and origin.  The components that follow
//     are not looked at.
// Results:
//     true on success; false with "line N: what" for a malformed header.
bool ParseBasisHeader(std::string_view text, BasisSet& basis, std::string& error);

// ReadBasisHeaderFile --
//     ParseBasisHeader on the beginning of a file (at most
//     kBasisHeaderBytes, more than any header needs); the error names the
//     path.
constexpr std::size_t kBasisHeaderBytes = 65536;
bool ReadBasisHeaderFile(const std::string& path, BasisSet& basis, std::string& error);

// ReadBasisFile, WriteBasisFile --
//     The same on files; the error names the path.
bool ReadBasisFile(const std::string& path, BasisSet& basis, std::string& error);
bool WriteBasisFile(const std::string& path, const BasisSet& basis, std::string& error);

// SynthesizeFid --
//     The component's time-domain signal at the data's sampling.
// Arguments:
//     component   the component
//     hzpppm      spectrometer frequency of the data, MHz
//     ppmCentre   ppm of the data's zero frequency (the receiver frequency)
//     deltat      dwell time of the data, s
//     points      number of complex points
//     out         receives `points` values
// Results:
//     true; false with an error when a sampled signal lasts less long than
//     the data and has not decayed by its end.  A sampled signal of another
//     dwell time is resampled (its band-limited interpolant; what lies
//     beyond the data's band is left out), one that has decayed goes on as
//     zeros.
bool SynthesizeFid(const BasisComponent& component, double hzpppm, double ppmCentre,
                   double deltat, int points, std::vector<std::complex<double>>& out,
                   std::string& error);

}  // namespace quen

#endif  // QUEN_BASIS_H
