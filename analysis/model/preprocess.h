// preprocess.h --
//
//     The preparation of a voxel's signals before the fit, shared by the
//     analysis (quenfit) and the eddy-current corrector of the data preview
//     (eddyfix): the eddy-current correction with the water reference, the
//     water reference's area, and the combination of receiver channels.
//     Standard library only, so that small programs and fuzz targets take
//     it without the fit.

#ifndef QUEN_PREPROCESS_H
#define QUEN_PREPROCESS_H

#include <complex>
#include <vector>

namespace quen {

using Fid = std::vector<std::complex<double>>;

// EddyCurrentCorrect --
//     Removes from `fid` the phase of the water reference point by point
//     (Klose, Magn Reson Med 1990;14:26-30); points where the reference is
//     zero are left as they are.
void EddyCurrentCorrect(Fid& fid, const Fid& water);

// WaterArea --
//     The area of the water reference: the magnitude of its signal at t = 0,
//     extrapolated from the first points by a straight line through the
//     logarithms of the magnitudes of points 1 to 4.
double WaterArea(const Fid& water);

// ChannelWeights --
//     Weights that combine the receiver channels of one voxel into one
//     signal: each channel weighted by its signal amplitude and turned to
//     the phase of the strongest channel (the amplitude weighting of
//     Roemer et al., Magn Reson Med 1990;16:192-225, for channels of equal
//     noise).  Amplitude and phase of channel c come from the complex inner
//     product of its first 50 ms (at least 8 points) with the strongest
//     channel's; the magnitudes of the weights sum to 1, so that channels
//     of equal gain combine to their mean.
// Arguments:
//     channels  the signals of the channels, all of one length
//     deltat    time between points, s
// Results:
//     One weight per channel; equal weights when there is no signal.
std::vector<std::complex<double>> ChannelWeights(const std::vector<Fid>& channels, double deltat);

// CombineChannels --
//     sum over c of weights[c] * channels[c], point by point.
Fid CombineChannels(const std::vector<Fid>& channels, const std::vector<std::complex<double>>& weights);

}  // namespace quen

#endif  // QUEN_PREPROCESS_H
