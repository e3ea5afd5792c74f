// frames.cpp --
//
//     Alignment and average of the frames of a dynamic series: see frames.h.

#include "frames.h"

#include <algorithm>
#include <cmath>

namespace quen::convert {

namespace {

// With kSearchHz = 25 and kStepHz = 0.25, there are 100 steps each way, giving 201 grid points.
constexpr double kSearchHz = 25;
constexpr double kStepHz = 0.25;
constexpr double kWindowSeconds = 0.2;

// Correlation --
//     sum over the first m points of conj(ref) f exp(-2 pi i d t).
std::complex<double> Correlation(const std::vector<std::complex<double>>& reference,
                                 const std::vector<std::complex<double>>& frame, std::size_t m, double dwell,
                                 double shift) {
    // The phase ramp is built by repeated multiplication instead of one polar per point. Both
    // vectors need at least m points.
    const std::complex<double> step = std::polar(1.0, -2 * M_PI * shift * dwell);
    std::complex<double> turn(1, 0);
    std::complex<double> sum(0, 0);
    for (std::size_t k = 0; k < m; ++k) {
        sum += std::conj(reference[k]) * frame[k] * turn;
        turn *= step;
    }
    return sum;
}

// Each term is divided by the frame count. This needs a non-empty list and frames at least as long
// as the first.
std::vector<std::complex<double>> Mean(const std::vector<std::vector<std::complex<double>>>& frames) {
    std::vector<std::complex<double>> mean(frames.front().size());
    for (const auto& frame : frames) {
        for (std::size_t k = 0; k < mean.size(); ++k) {
            mean[k] += frame[k] / static_cast<double>(frames.size());
        }
    }
    return mean;
}

}  // namespace

AlignedAverage AlignAndAverage(const std::vector<std::vector<std::complex<double>>>& frames, double dwell) {
    AlignedAverage result;
    result.shiftsHz.assign(frames.size(), 0);
    result.phasesDeg.assign(frames.size(), 0);
    // With one frame, or a dwell that is not positive (NaN included), the plain mean is returned
    // with zero shifts and phases.
    if (frames.size() < 2 || !(dwell > 0)) {
        result.average = frames.empty() ? std::vector<std::complex<double>>() : Mean(frames);
        return result;
    }
    const std::size_t n = frames.front().size();
    // The window's points; a dwell time so short that they would outnumber
    // the FID's (or overflow) takes the whole FID.
    const double window = kWindowSeconds / dwell;
    // The window is clamped to at least 64 points and at most n. A dwell of 0.0005 s gives 400
    // points; 0.01 s gives 20, which is raised to 64 (if n allows).
    const std::size_t m =
        window >= static_cast<double>(n) ? n : std::min(n, std::max<std::size_t>(64, static_cast<std::size_t>(window)));
    const int steps = static_cast<int>(kSearchHz / kStepHz);
    std::vector<std::vector<std::complex<double>>> aligned = frames;
    // The first pass uses the mean of the unaligned frames as reference. Each pass correlates the
    // original frames, so the second pass replaces the first pass's corrections instead of adding
    // to them.
    std::vector<std::complex<double>> reference = Mean(frames);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t f = 0; f < frames.size(); ++f) {
            // The grid, then a parabola through the best point and its
            // neighbours.
            int best = 0;
            double bestSize = -1;
            std::vector<double> sizes(static_cast<std::size_t>(2 * steps + 1));
            for (int i = -steps; i <= steps; ++i) {
                const double size = std::abs(Correlation(reference, frames[f], m, dwell, i * kStepHz));
                sizes[static_cast<std::size_t>(i + steps)] = size;
                if (size > bestSize) {
                    bestSize = size;
                    best = i;
                }
            }
            double shift = best * kStepHz;
            // The parabola is used only for an interior peak with negative curvature. For example,
            // left 8, best 10, right 9 give bend -3 and an offset of +1/6 step, about +0.042 Hz.
            if (best > -steps && best < steps) {
                const double left = sizes[static_cast<std::size_t>(best + steps - 1)];
                const double right = sizes[static_cast<std::size_t>(best + steps + 1)];
                const double bend = left - 2 * bestSize + right;
                if (bend < 0) {
                    shift += kStepHz * 0.5 * (left - right) / bend;
                }
            }
            const double phase = std::arg(Correlation(reference, frames[f], m, dwell, shift));
            result.shiftsHz[f] = shift;
            result.phasesDeg[f] = phase * 180 / M_PI;
            for (std::size_t k = 0; k < n; ++k) {
                // The correction is applied to all n points, not only to the window.
                aligned[f][k] = frames[f][k] * std::polar(1.0, -(2 * M_PI * shift * dwell * static_cast<double>(k) + phase));
            }
        }
        reference = Mean(aligned);
    }
    // The average is the mean of the frames aligned in the second pass.
    result.average = std::move(reference);
    return result;
}

}  // namespace quen::convert
