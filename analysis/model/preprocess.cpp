// preprocess.cpp --
//
//     The preparation of a voxel's signals: see preprocess.h.

#include "preprocess.h"

#include <algorithm>
#include <cmath>

namespace quen {

namespace {

using Complex = std::complex<double>;

}  // namespace

// Prepares a voxel's signals before the fit. EddyCurrentCorrect multiplies each point by the water
// reference's conjugate unit phase, and only over the shorter of the two lengths, so later points
// of fid stay as they are. WaterArea fits log-magnitudes of points 1 to 4 to a line and reads it
// at t = 0. ChannelWeights and CombineChannels work as a pair: the weights are indexed in the same
// channel order and then summed point by point.
void EddyCurrentCorrect(Fid& fid, const Fid& water) {
    const std::size_t count = std::min(fid.size(), water.size());
    for (std::size_t k = 0; k < count; ++k) {
        const double magnitude = std::abs(water[k]);
        if (magnitude > 0.0) {
            fid[k] *= std::conj(water[k]) / magnitude;
        }
    }
}

double WaterArea(const Fid& water) {
    // Fewer than 5 points cannot supply points 1 to 4, so the first point's magnitude stands in,
    // or 0 when empty.
    if (water.size() < 5) {
        return water.empty() ? 0.0 : std::abs(water[0]);
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 1; k <= 4; ++k) {
        const double magnitude = std::abs(water[k]);
        // A zero or NaN magnitude has no usable logarithm, so point 0 is used instead.
        if (!(magnitude > 0.0)) {
            return std::abs(water[0]);
        }
        const double value = std::log(magnitude);
        sx += k;
        sy += value;
        sxx += k * k;
        sxy += k * value;
    }
    // Least squares over k = 1..4 gives sx = 10 and sxx = 30, so the denominator is always 4·30 −
    // 100 = 20.
    const double slope = (4 * sxy - sx * sy) / (4 * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / 4;
    return std::exp(intercept);
}

std::vector<std::complex<double>> ChannelWeights(const std::vector<Fid>& channels, double deltat) {
    const std::size_t count = channels.size();
    std::vector<Complex> weights(count, count ? Complex(1.0 / static_cast<double>(count)) : Complex(0.0));
    if (count < 2) {
        return weights;
    }
    std::size_t length = channels[0].size();
    for (const Fid& channel : channels) {
        length = std::min(length, channel.size());
    }
    // The early points, where the signal stands far above the noise.
    const std::size_t early =
        std::min(length, std::max<std::size_t>(8, static_cast<std::size_t>(0.05 / std::max(deltat, 1e-12))));
    // For example, a deltat of 1 ms gives 50 early points, and 0.1 s gives the minimum of 8,
    // capped at the shortest channel.
    std::size_t strongest = 0;
    double most = 0.0;
    for (std::size_t c = 0; c < count; ++c) {
        double energy = 0.0;
        for (std::size_t k = 0; k < early; ++k) {
            energy += std::norm(channels[c][k]);
        }
        if (energy > most) {
            most = energy;
            strongest = c;
        }
    }
    // Zero, NaN or infinite energy leaves the equal weights 1/count.
    if (!(most > 0.0) || !std::isfinite(most)) {
        return weights;
    }
    // r_c = <x_c, x_s> / <x_s, x_s> is the gain of channel c relative to
    // the strongest; conj(r_c) turns it to the strongest's phase and weighs
    // it by its amplitude.
    double sum = 0.0;
    for (std::size_t c = 0; c < count; ++c) {
        Complex inner = 0.0;
        for (std::size_t k = 0; k < early; ++k) {
            inner += channels[c][k] * std::conj(channels[strongest][k]);
        }
        weights[c] = std::conj(inner / most);
        sum += std::abs(weights[c]);
    }
    // The strongest channel's weight is conj(most/most) = 1, so sum ≥ 1 and the division is
    // defined.
    for (Complex& weight : weights) {
        weight /= sum;
    }
    return weights;
}

Fid CombineChannels(const std::vector<Fid>& channels, const std::vector<std::complex<double>>& weights) {
    std::size_t length = channels.empty() ? 0 : channels[0].size();
    for (const Fid& channel : channels) {
        length = std::min(length, channel.size());
    }
    Fid combined(length, Complex(0.0));
    // Surplus channels or weights are skipped, and every channel is cut to the shortest length.
    for (std::size_t c = 0; c < channels.size() && c < weights.size(); ++c) {
        for (std::size_t k = 0; k < length; ++k) {
            combined[k] += weights[c] * channels[c][k];
        }
    }
    return combined;
}

}  // namespace quen
