// simulate.h --
//
//     Density-matrix simulation of 1H spin systems under ideal
//     (instantaneous, perfectly selective) pulses: pulse-acquire, PRESS and
//     STEAM; PRESS also with refocusing pulses of finite length and shape.  The result is a list of spectral lines (position in ppm and
//     complex amplitude), from which the time-domain signal at any sampling
//     is a sum of complex exponentials.
//
//     Conventions: the signal is s(t) = sum of amp * exp(i 2 pi nu t), with
//     nu = (ppm - ppmRef) * hzpppm, so a line of higher ppm has a higher
//     frequency.  Amplitudes count protons: an uncoupled singlet of n
//     protons has the amplitude n after pulse-acquire and PRESS, n/2 after
//     STEAM (half of the magnetisation forms the stimulated echo); phases
//     are referred to that of an uncoupled singlet, which is real and
//     positive at the echo.

#ifndef QUEN_SIMULATE_H
#define QUEN_SIMULATE_H

#include <complex>
#include <string>
#include <vector>

#include "spinsys.h"

namespace quen {

enum class SequenceKind { PulseAcquire, Press, Steam };

// PRESS refocusing pulses of finite length (instead of ideal,
// instantaneous ones), in the hard-pulse approximation: the pulse is cut
// into equal segments, each a rotation about y by its own flip angle
// between free evolutions of half a segment, while the slice-selection
// gradient adds an offset that depends on the position in the slice.  The
// signals of spins at the given positions (one list of offsets per pulse,
// every pair of them) are averaged, and the crusher gradients around each
// refocusing pulse are modelled by keeping only the echo's coherence
// orders (-1 before the first pulse, +1 between them, -1 after), so that
// spins outside a slice give no signal.  Used by forgeset when it is told
// the pulses, and by the benchmark to make spectra by another model than
// the basis sets'.
struct RefocusingPulses {
    double durationMs = 0.0;              // 0: ideal pulses
    std::vector<double> segmentAngles;    // flip angle of each segment, rad
    double carrierPpm = 3.0;              // frequency of the pulses
    std::vector<double> offsetsHz;        // gradient offsets of the positions averaged
    double timeBandwidth = 0.0;           // of the shape, as made by HannSincPulses
};

// Where the simulations place water: the ppm of the data's receiver
// frequency that the programs assume when none is given.
constexpr double kWaterPpm = 4.65;

// Timing in ms.  PRESS: 90 - te1/2 - 180 - (te1+te2)/2 - 180 - te2/2 -
// acquisition, te2 = te - te1 (with pulses of finite length the times run
// between their centres).  STEAM: 90 - te/2 - 90 - tm - 90 - te/2 -
// acquisition, with coherence-order selection as by the crusher gradients
// (+1, then 0 in the mixing time, then the observed -1).
struct SequenceTiming {
    SequenceKind kind = SequenceKind::Press;
    double teMs = 0.0;
    double te1Ms = -1.0;   // PRESS: first echo time; negative means te/2
    double tmMs = 0.0;     // STEAM: mixing time
    RefocusingPulses refocusing;  // PRESS only
};

struct SpectralLine {
    double ppm = 0.0;
    std::complex<double> amplitude;
};

// SimulateGroup --
//     The lines of one spin group (its weight not applied).
// Arguments:
//     group    the spin system; a site of multiplicity k becomes k spins
//     hzpppm   spectrometer frequency in MHz (Hz per ppm)
//     timing   the sequence
// Results:
//     The lines, merged where they lie within 0.002 Hz of each other and
//     without those whose amplitude is below 1e-7.
std::vector<SpectralLine> SimulateGroup(const SpinGroup& group, double hzpppm,
                                        const SequenceTiming& timing);

// SimulateMetabolite --
//     The lines of all groups of a metabolite, each scaled by its weight,
//     sorted by ppm.
std::vector<SpectralLine> SimulateMetabolite(const MetaboliteSpins& metabolite, double hzpppm,
                                             const SequenceTiming& timing);

// HannSincPulses --
//     PRESS refocusing pulses of `durationMs` ms: a sinc of time-bandwidth
//     product `timeBandwidth` under a Hann window, in 24 segments of equal
//     length scaled to a total flip angle of pi, on the carrier
//     `carrierPpm`, with the signal averaged over nine positions across
//     each slice, from -0.8 to +0.8 times the pulse's bandwidth
//     (timeBandwidth / duration) about its centre.
RefocusingPulses HannSincPulses(double durationMs, double timeBandwidth, double carrierPpm);

// WaterYield --
//     The magnitude of the signal of one proton at the water's frequency
//     (`waterPpm`) after the sequence, relative to ideal pulses': 1 for
//     ideal pulses; below 1 with pulses of finite length, as the averaged
//     positions reach beyond the slices, where spins give no signal.  Dividing a
//     simulation's amplitudes by it keeps them on the scale of a water
//     reference measured with the same sequence.
double WaterYield(double hzpppm, double waterPpm, const SequenceTiming& timing);

// SequenceName --
//     "PRESS", "STEAM" or "PULSE".
std::string SequenceName(SequenceKind kind);

}  // namespace quen

#endif  // QUEN_SIMULATE_H
