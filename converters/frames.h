// frames.h --
//
//     Frequency and phase alignment of the frames of a dynamic series (the
//     single transients or blocks of one voxel), and their average: the
//     NIfTI-MRS reader averages DIM_DYN with it, and the program
//     `alignframes` averages the frames of a converted series when the user
//     chooses so.

#ifndef QUEN_CONVERT_FRAMES_H
#define QUEN_CONVERT_FRAMES_H

#include <complex>
#include <vector>

namespace quen::convert {

struct AlignedAverage {
    std::vector<std::complex<double>> average;
    std::vector<double> shiftsHz;    // frequency taken off each frame
    std::vector<double> phasesDeg;   // phase taken off each frame
};

// AlignAndAverage --
//     Aligns each frame onto the mean of all frames and averages them.  The
//     alignment is that of spectral registration in the time domain (J.
//     Near, R. Edden, C. J. Evans, R. Paquin, A. Harris, P. Jezzard, "Frequency
//     and phase drift correction of magnetic resonance spectroscopy data by
//     spectral registration in the time domain", Magn Reson Med 73, 44,
//     2015): over the first 0.2 s of the FIDs, the frequency shift d (within
//     +-25 Hz) and phase p that bring frame f(t) exp(-i(2 pi d t + p)) closest
//     to the reference; with the phase free this is the d of the largest
//     |sum conj(ref(t)) f(t) exp(-2 pi i d t)|, found on a 0.25 Hz grid and
//     refined by a parabola, p the argument of that sum.  Two passes: the
//     reference of the second is the average of the first.
// Arguments:
//     frames  FIDs of equal length (at least one)
//     dwell   time between points, s
// Results:
//     The average and what was taken off each frame.
AlignedAverage AlignAndAverage(const std::vector<std::vector<std::complex<double>>>& frames, double dwell);

}  // namespace quen::convert

#endif  // QUEN_CONVERT_FRAMES_H
