// decompose.h --
//
//     A time-domain signal as a sum of exponentially damped sinusoids, by
//     the state-space method of Barkhuijsen, de Beer and van Ormondt
//     (HSVD; J Magn Reson 1987;73:553-557): the signal's Hankel matrix is
//     reduced to its largest singular values, whose subspace gives the
//     lines' frequencies and dampings, and their complex amplitudes follow
//     by least squares.  Each line is thus modelled together with all its
//     neighbours, so that a line's amplitude and phase are not disturbed by
//     the tails of the lines beside it.

#ifndef QUEN_DECOMPOSE_H
#define QUEN_DECOMPOSE_H

#include <complex>
#include <vector>

namespace quen {

// One line: amplitude * exp((i 2 pi frequencyHz - pi fwhmHz) t).
struct DampedLine {
    double frequencyHz = 0.0;          // relative to the signal's zero frequency
    double fwhmHz = 0.0;               // Lorentzian FWHM; negative for a growing line
    std::complex<double> amplitude;    // at t = 0
};

// DecomposeSignal --
//     The lines of a signal.
// Arguments:
//     signal  the sampled signal; at most its first `points` points are used
//     deltat  the time between points, s
//     order   the number of lines sought (at most a third of the points used)
//     points  how many points to use at most
// Results:
//     The lines, by decreasing magnitude of their amplitudes; empty for a
//     signal too short or without signal.
std::vector<DampedLine> DecomposeSignal(const std::vector<std::complex<double>>& signal, double deltat,
                                        int order, int points = 1024);

}  // namespace quen

#endif  // QUEN_DECOMPOSE_H
