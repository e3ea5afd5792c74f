// fit.cpp --
//
//     The fit of fit.h.  One Fitter holds the data's spectrum, the window,
//     the baseline and the basis for one voxel; Evaluate computes the model
//     and the projected residual for a parameter vector, Jacobian its
//     derivatives, and Run the Levenberg-Marquardt iterations in two stages:
//     first the common parameters only (phase, shift, Gaussian width), then
//     all of them.

#include "fit.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quen {

namespace {

using Complex = std::complex<double>;
using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double kPi = std::numbers::pi;

// Uniform cubic B-splines covering [low, high] with at most `spacing`
// between knots, evaluated at x.
MatrixXd SplineBasis(const VectorXd& x, double low, double high, double spacing) {
    const int intervals = std::max(1, static_cast<int>(std::ceil((high - low) / spacing - 1e-9)));
    const double h = (high - low) / intervals;
    const int count = intervals + 3;
    MatrixXd basis = MatrixXd::Zero(x.size(), count);
    for (Eigen::Index row = 0; row < x.size(); ++row) {
        const double u = (x[row] - low) / h;
        int cell = std::clamp(static_cast<int>(std::floor(u)), 0, intervals - 1);
        const double f = u - cell;
        const double g = 1.0 - f;
        basis(row, cell) += g * g * g / 6.0;
        basis(row, cell + 1) += (3 * f * f * f - 6 * f * f + 4) / 6.0;
        basis(row, cell + 2) += (-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6.0;
        basis(row, cell + 3) += f * f * f / 6.0;
    }
    return basis;
}

// Robust sd of a sequence from its first differences (a smooth trend
// cancels): median |d| / 0.6745 / sqrt(2).
double DifferenceSd(const std::vector<double>& values) {
    if (values.size() < 3) {
        return 0.0;
    }
    std::vector<double> d;
    for (std::size_t i = 1; i < values.size(); ++i) {
        d.push_back(std::abs(values[i] - values[i - 1]));
    }
    std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
    return d[d.size() / 2] / 0.6745 / std::sqrt(2.0);
}

// Whether a basis signal holds narrow lines: its mean power from 50 to
// 200 ms is at least a quarter of that over the first 50 ms.  Simulated
// metabolite lines do not decay; a Gaussian line 20 Hz wide has lost all
// but e^-7 of its power by 50 ms.
bool IsNarrow(const std::vector<Complex>& fid, double deltat) {
    double early = 0.0, late = 0.0;
    int earlyCount = 0, lateCount = 0;
    for (std::size_t k = 0; k < fid.size(); ++k) {
        const double t = static_cast<double>(k) * deltat;
        if (t < 0.05) {
            early += std::norm(fid[k]);
            ++earlyCount;
        } else if (t < 0.2) {
            late += std::norm(fid[k]);
            ++lateCount;
        }
    }
    if (earlyCount == 0 || lateCount == 0) {
        return true;
    }
    return late / lateCount >= 0.25 * early / earlyCount;
}

// Second differences of the spline coefficients: the rows of D in the
// baseline's roughness penalty |D beta|^2 (P-splines: Eilers and Marx,
// Statistical Science 1996;11:89-121).
MatrixXd SecondDifferences(Eigen::Index count) {
    MatrixXd d = MatrixXd::Zero(std::max<Eigen::Index>(0, count - 2), count);
    for (Eigen::Index i = 0; i + 2 < count; ++i) {
        d(i, i) = 1.0;
        d(i, i + 1) = -2.0;
        d(i, i + 2) = 1.0;
    }
    return d;
}

// The data and the model are zero-filled to twice their length before the
// transform: the real part of that spectrum then carries all the
// information of the complex signal (Bartholdi and Ernst, J Magn Reson
// 1973;11:9-19), so fitting the real part alone loses none.
constexpr int kZeroFill = 2;

// Candidate starting shifts judged by the fit of the common parameters.
constexpr int kShiftCandidates = 3;

// Components with less than this share of their spectral power inside the
// window are left out of the fit.
constexpr double kLeastWindowShare = 0.05;

// Levenberg-Marquardt stops when an iteration lowers chi-square by less
// than this, twice in a row.
constexpr double kChiSquareTolerance = 1e-3;

// The Gaussian decay exp(-rate t^2) at t = k dt, k < count: the ratio of
// neighbouring points is itself a geometric sequence, so two products a
// point replace the exponential, which is computed afresh every 64 points
// to keep rounding from accumulating.
void GaussianDecay(double rate, double dt, int count, std::vector<double>& decay) {
    constexpr int kBlock = 64;
    decay.resize(static_cast<std::size_t>(count));
    const double a = rate * dt * dt;
    const double ratioStep = std::exp(-2.0 * a);
    for (int start = 0; start < count; start += kBlock) {
        double value = std::exp(-a * static_cast<double>(start) * start);
        double ratio = std::exp(-a * (2.0 * start + 1.0));
        const int end = std::min(count, start + kBlock);
        for (int k = start; k < end; ++k) {
            decay[k] = value;
            value *= ratio;
            ratio *= ratioStep;
        }
    }
}

// The product of two complex numbers, without the checks for infinite
// parts of std::complex's: the model's values are finite, and the loops
// over every point of every component are the fit's hottest.
inline Complex Times(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Parameter layout: phi0, phi1, s, G, L, e_1..e_M, a_1..a_M, b_1..b_M.
// The Lorentzian width of component m is L + a_m: a common width and a
// deviation with a prior about zero; likewise the shift s + e_m.  For a
// component with an own Gaussian width, a_m is the rate added to its
// Gaussian and b_m an own Lorentzian broadening (macromolecule lines are
// Voigt lines: their T2 of some 20-40 ms adds 8-16 Hz); b_m is held at 0
// for the others.
enum : int { kPhi0 = 0, kPhi1 = 1, kShift = 2, kGauss = 3, kLorentz = 4, kFirstMet = 5 };

// Stiffness of the baseline (the weight of its roughness penalty, relative
// to the data's weight per spline coefficient) while the lineshape is
// still being found, and the grid on which the data then choose it.
constexpr double kStartStiffness = 10.0;
constexpr double kStiffnessLow = 1e-3;

constexpr double kStiffnessHigh = 1e7;
constexpr double kStiffnessStep = 1.7782794100389228;  // a quarter decade

struct Evaluation {
    VectorXd y;          // phased real data in the window
    MatrixXd b;          // real model spectra of the components (unit c)
    VectorXd c;          // concentrations
    double scale = 0.0;  // the common macromolecule scale of the share constraints
    VectorXd beta;       // baseline coefficients
    // The linear problem without the baseline's span: b zero-extended by
    // the baseline's penalty rows, then the rows of the share constraints;
    // a last column for the scale when there are such constraints.
    MatrixXd bp;
    VectorXd residual;   // data residual, penalty rows, share rows, prior rows
    double cost = 0.0;
    std::vector<std::vector<Complex>> modulated;  // per component, time domain
};

// The Gaussian rate exp(-rate t^2) of a FWHM in Hz, and the FWHM of the
// rate of a Gaussian line widened from `fwhm` by `rate`.
double RateOfFwhm(double fwhmHz) { return std::pow(kPi * fwhmHz, 2) / (4.0 * std::log(2.0)); }
double WidenedFwhm(double fwhmHz, double rate) {
    return std::sqrt(std::max(fwhmHz * fwhmHz + rate * 4.0 * std::log(2.0) / (kPi * kPi), 0.0));
}

// The own freedom of a component in the fit: its shift and width, sd and
// bounds in the parameters' units, and its share constraint.
struct Freedom {
    double shiftSd = 0.0, shiftMax = 0.0;
    bool gaussian = false;     // the own width is a Gaussian rate
    double fwhm = 0.0;         // of the own Gaussian line
    double widthSd = 0.0, widthLow = 0.0, widthHigh = 0.0;
    double lorentzSd = 1.0, lorentzMax = 0.0;  // own Lorentzian of a Gaussian component, Hz
    double share = 0.0, shareSd = 0.0;
};

// FreedomOf --
//     The freedom of a basis signal, in the units of the parameters:
//     shifts in Hz; the own width a Lorentzian FWHM in Hz, or for a
//     component with an own Gaussian width the rate added to its Gaussian
//     (1/s^2), whose sd is that of the FWHM times its derivative.  The
//     settings give what the signal leaves open.
Freedom FreedomOf(const FitBasisSignal& signal, const FitSettings& settings) {
    Freedom f;
    f.shiftSd = (signal.shiftSdPpm > 0.0 ? signal.shiftSdPpm : settings.metShiftSdPpm) * settings.hzpppm;
    f.shiftMax = (signal.shiftSdPpm > 0.0 ? signal.shiftMaxPpm : settings.metShiftMaxPpm) * settings.hzpppm;
    f.gaussian = signal.gaussFwhmHz > 0.0 && signal.widthSdHz > 0.0;
    if (f.gaussian) {
        f.fwhm = signal.gaussFwhmHz;
        f.widthSd = 2.0 * signal.gaussFwhmHz * RateOfFwhm(1.0) * signal.widthSdHz;
        GaussianWidthLimits(signal, f.widthLow, f.widthHigh);
        // The own Lorentzian: from 0 to the line's own FWHM, with the sd of
        // its own width.
        f.lorentzSd = signal.widthSdHz;
        f.lorentzMax = signal.gaussFwhmHz;
    } else {
        f.widthSd = settings.metLorentzSdHz;
    }
    f.shiftSd = std::max(f.shiftSd, 1e-6);
    f.widthSd = std::max(f.widthSd, 1e-6);
    if (signal.share > 0.0 && signal.shareSd > 0.0) {
        f.share = signal.share;
        f.shareSd = signal.shareSd;
    }
    return f;
}

// The ppm of bin k of a transform of n points of the settings' sampling.
double TransformBinPpm(int k, int n, const FitSettings& settings) {
    return BinPpm(static_cast<double>(SignedBin(k, n)), n, settings.deltat, settings.hzpppm, settings.ppmCentre);
}

// The noise of a spectrum zero-filled to twice its length.
struct SpectrumNoise {
    double zeroFilled = 0.0;  // sd of the real part over neighbouring bins
    double independent = 0.0; // the same over every second bin
};

// EstimateNoise --
//     The noise of the real spectrum, first estimate: from the bins outside
//     the range where brain metabolites and water have signal, else from
//     the whole spectrum.  Neighbouring bins of the zero-filled spectrum
//     are correlated, so their differences understate the noise; every
//     second bin is a bin of the spectrum without zero-filling, independent
//     of the next, and gives the second figure.
SpectrumNoise EstimateNoise(const std::vector<Complex>& spectrum, const FitSettings& settings) {
    const int n = static_cast<int>(spectrum.size());
    std::vector<double> re, im;
    for (int k = 0; k < n; ++k) {
        const double ppm = TransformBinPpm(k, n, settings);
        if (ppm > 9.5 || ppm < -1.0) {
            re.push_back(spectrum[k].real());
            im.push_back(spectrum[k].imag());
        }
    }
    if (re.size() < 32) {
        re.clear();
        im.clear();
        for (int k = 0; k < n; ++k) {
            re.push_back(spectrum[k].real());
            im.push_back(spectrum[k].imag());
        }
    }
    SpectrumNoise noise;
    noise.zeroFilled = 0.5 * (DifferenceSd(re) + DifferenceSd(im));
    std::vector<double> reEven, imEven;
    for (std::size_t i = 0; i < re.size(); i += 2) {
        reEven.push_back(re[i]);
        imEven.push_back(im[i]);
    }
    noise.independent = 0.5 * (DifferenceSd(reEven) + DifferenceSd(imEven));
    return noise;
}

// LessMovingMean --
//     The values less their moving mean over `half` values on either side
//     (fewer at the ends), from running sums.
std::vector<double> LessMovingMean(const std::vector<double>& values, int half) {
    std::vector<double> running(values.size() + 1, 0.0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        running[i + 1] = running[i] + values[i];
    }
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t from = i >= static_cast<std::size_t>(half) ? i - half : 0;
        const std::size_t to = std::min(values.size(), i + half + 1);
        out[i] = values[i] - (running[to] - running[from]) / static_cast<double>(to - from);
    }
    return out;
}

// Peaks --
//     The local maxima of a sequence (a plateau counts once, at its last
//     value), highest first, as {value, index + offset}.
std::vector<std::pair<double, int>> Peaks(const std::vector<double>& values, int offset) {
    std::vector<std::pair<double, int>> peaks;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool left = i == 0 || values[i] >= values[i - 1];
        const bool right = i + 1 == values.size() || values[i] > values[i + 1];
        if (left && right) {
            peaks.emplace_back(values[i], static_cast<int>(i) + offset);
        }
    }
    std::sort(peaks.begin(), peaks.end(), std::greater<>());
    return peaks;
}

// PenalisedBaseline --
//     The baseline of the fit: uniform cubic B-splines over the window with
//     a roughness penalty on their coefficients (P-splines), weighed by a
//     stiffness that the data may choose.  It holds the projection that
//     removes the penalised baseline from data and model (the QR factor of
//     the spline matrix stacked on the weighted penalty rows) and the
//     normal equations of the baseline coefficients.  A baseline of no
//     splines (Count() 0) removes nothing.
class PenalisedBaseline {
public:
    // Lays the splines over [low, high] at most `spacing` apart, evaluated
    // at `ppm`; none when `on` is false or the window is empty.  The
    // stiffness is set next.
    void Lay(const VectorXd& ppm, double low, double high, double spacing, bool on) {
        const Eigen::Index w = ppm.size();
        if (on && w > 0) {
            splines_ = SplineBasis(ppm, low, high, spacing);
            // The penalty is weighed against the data's weight per
            // coefficient, so that a stiffness means the same at any
            // sampling density and knot spacing.
            const double perCoefficient = splines_.squaredNorm() / static_cast<double>(splines_.cols());
            differences_ = SecondDifferences(splines_.cols()) * std::sqrt(perCoefficient);
        } else {
            splines_ = MatrixXd::Zero(w, 0);
            differences_ = MatrixXd::Zero(0, 0);
        }
    }

    Eigen::Index Count() const { return splines_.cols(); }
    const MatrixXd& Splines() const { return splines_; }
    // The weighted second differences of the coefficients.
    const MatrixXd& Differences() const { return differences_; }
    // Orthonormal columns spanning the penalised baseline, and the
    // transpose of their rows of the window.
    const MatrixXd& Q() const { return q_; }
    const MatrixXd& QTop() const { return qTop_; }
    double Stiffness() const { return stiffness_; }

    // Sets the roughness weight: the projection and the normal equations.
    void SetStiffness(double stiffness) {
        stiffness_ = stiffness;
        const Eigen::Index w = splines_.rows();
        const Eigen::Index nb = splines_.cols();
        const Eigen::Index p = differences_.rows();
        if (nb == 0) {
            q_ = MatrixXd::Zero(w, 0);
            return;
        }
        MatrixXd stacked(w + p, nb);
        stacked.topRows(w) = splines_;
        stacked.bottomRows(p) = std::sqrt(stiffness) * differences_;
        Eigen::HouseholderQR<MatrixXd> qr(stacked);
        q_ = qr.householderQ() * MatrixXd::Identity(w + p, nb);
        qTop_ = q_.topRows(w).transpose();
        normal_.compute(stacked.transpose() * stacked);
    }

    // The baseline coefficients that fit `residual` (the data less the
    // model) at the current stiffness; none without splines.
    VectorXd Coefficients(const VectorXd& residual) const {
        if (splines_.cols() > 0) {
            return normal_.solve(splines_.transpose() * residual);
        }
        return VectorXd::Zero(0);
    }

    // The least stiffness of the grid at which the baseline's equivalent
    // kernel is at least `leastFeaturePpm` wide (the kernel in the middle
    // of the window, on the axis `ppm`); the grid's lowest when the window
    // is narrower.
    double Floor(const VectorXd& ppm, double leastFeaturePpm) const {
        const Eigen::Index nb = splines_.cols();
        const Eigen::Index w = ppm.size();
        if (nb < 3 || w < 3 || !(leastFeaturePpm > 0.0)) {
            return kStiffnessLow;
        }
        const double step = std::abs(ppm[0] - ppm[w - 1]) / static_cast<double>(w - 1);
        const MatrixXd gram = splines_.transpose() * splines_;
        const MatrixXd penalty = differences_.transpose() * differences_;
        const VectorXd middle = splines_.row(w / 2).transpose();
        for (double stiffness = kStiffnessLow; stiffness <= kStiffnessHigh * 1.0001; stiffness *= kStiffnessStep) {
            const VectorXd kernel = splines_ * (gram + stiffness * penalty).ldlt().solve(middle);
            const double peak = kernel[w / 2];
            Eigen::Index low = w / 2, high = w / 2;
            while (low > 0 && kernel[low] > 0.5 * peak) {
                --low;
            }
            while (high < w - 1 && kernel[high] > 0.5 * peak) {
                ++high;
            }
            if (low == 0 || high == w - 1 || static_cast<double>(high - low) * step >= leastFeaturePpm) {
                return stiffness;
            }
        }
        return kStiffnessHigh;
    }

    // The stiffness chosen by the data y for the model spectra `components`
    // (the columns of the components in use): the maximum of the restricted
    // (marginal) likelihood of the linear model of the components and the
    // baseline, its roughness penalty read as a Gaussian prior of the
    // spline coefficients (Wood, J R Stat Soc B 2011;73:3-36), over the
    // grid of quarter decades from `floor` up.  With sigma^2 profiled out,
    // -2 log L_R = (n - M) log D + log|X^T X + s P| - rank(P) log s +
    // constant, where D is the penalised residual sum of squares and M the
    // number of unpenalised coefficients.  The current stiffness when no
    // point of the grid gives a score.
    double Choose(const MatrixXd& components, const VectorXd& y, double floor) const {
        const Eigen::Index nb = splines_.cols();
        const Eigen::Index a = components.cols();
        const Eigen::Index w = y.size();
        MatrixXd x(w, a + nb);
        x.leftCols(a) = components;
        x.rightCols(nb) = splines_;
        const MatrixXd gram = x.transpose() * x;
        const VectorXd projection = x.transpose() * y;
        const double yy = y.squaredNorm();
        const MatrixXd penalty = differences_.transpose() * differences_;
        const double unpenalised = static_cast<double>(a + 2);
        const double rank = static_cast<double>(nb - 2);
        double best = 1e300;
        double chosen = stiffness_;
        for (double stiffness = kStiffnessLow; stiffness <= kStiffnessHigh * 1.0001; stiffness *= kStiffnessStep) {
            if (stiffness < floor * 0.9999) {
                continue;
            }
            MatrixXd system = gram;
            system.bottomRightCorner(nb, nb) += stiffness * penalty;
            const Eigen::LDLT<MatrixXd> solver(system);
            const VectorXd gamma = solver.solve(projection);
            const double penalisedRss = yy - gamma.dot(projection);
            const VectorXd diagonal = solver.vectorD();
            if (!(penalisedRss > 0.0) || !(diagonal.minCoeff() > 0.0)) {
                continue;
            }
            const double score = (static_cast<double>(w) - unpenalised) * std::log(penalisedRss) +
                                 diagonal.array().log().sum() - rank * std::log(stiffness);
            if (score < best) {
                best = score;
                chosen = stiffness;
            }
        }
        return chosen;
    }

private:
    MatrixXd splines_;
    MatrixXd differences_;
    double stiffness_ = 0.0;
    MatrixXd q_;
    MatrixXd qTop_;
    Eigen::LDLT<MatrixXd> normal_;
};

// Fitter --
//     The fit of one voxel's spectrum to the basis signals, in the window
//     moved by a shift: the model and its derivatives (Evaluate,
//     ModelDerivatives, Jacobian), the Levenberg-Marquardt iterations
//     (Minimise) within the parameters' bounds, and the fit of all
//     parameters from a start (Refine).  StartSearch finds the start and
//     FitReport turns the fitted parameters into a FitResult.
class Fitter {
public:
    // The data's zero-filled spectrum and the window on it, the basis
    // signals with their freedom, the baseline at its starting stiffness
    // and a first estimate of the noise.
    Fitter(const Fid& fid, const std::vector<FitBasisSignal>& basis, const FitSettings& settings,
           double windowShiftPpm)
        : settings_(settings), n_(kZeroFill * static_cast<int>(fid.size())),
          points_(static_cast<int>(fid.size())), m_(static_cast<int>(basis.size())), fft_(n_) {
        const double dt = settings.deltat;
        // 1. The zero-filled spectrum, its first point halved (else the
        //    whole spectrum gains an offset).
        std::vector<Complex> x = fid;
        x[0] *= 0.5;
        x.resize(static_cast<std::size_t>(n_));
        fft_.Transform(x, spectrum_);
        // 2. Frequencies of the FFT bins and the window, by decreasing ppm.
        std::vector<std::pair<double, int>> inWindow;
        for (int k = 0; k < n_; ++k) {
            const double ppm = BinPpm(k);
            if (ppm <= settings.ppmStart + windowShiftPpm && ppm >= settings.ppmEnd + windowShiftPpm) {
                inWindow.emplace_back(ppm, k);
            }
        }
        std::sort(inWindow.begin(), inWindow.end(), std::greater<>());
        window_.resize(inWindow.size());
        ppm_.resize(static_cast<Eigen::Index>(inWindow.size()));
        for (std::size_t i = 0; i < inWindow.size(); ++i) {
            window_[i] = inWindow[i].second;
            ppm_[static_cast<Eigen::Index>(i)] = inWindow[i].first;
        }
        time_.resize(static_cast<std::size_t>(points_));
        for (int k = 0; k < points_; ++k) {
            time_[k] = k * dt;
        }
        // 3. The basis signals and their freedom, and the first-order phase
        //    the fit starts from.
        phi1Start_ = settings.phase1DegPerPpm * (kPi / 180.0);
        for (const FitBasisSignal& signal : basis) {
            std::vector<Complex> b = signal.fid;
            b[0] *= 0.5;
            // Only components with narrow lines guide the search for the
            // starting frequency: broad ones (macromolecules, lipids) would
            // align themselves with the baseline.
            narrow_.push_back(IsNarrow(b, dt));
            typical_.push_back(narrow_.back() ? signal.typical : 0.0);
            basis_.push_back(std::move(b));
            freedom_.push_back(FreedomOf(signal, settings));
            if (freedom_.back().share > 0.0) {
                shared_.push_back(static_cast<int>(freedom_.size()) - 1);
            }
        }
        // 4. The baseline, at its starting stiffness.
        baseline_.Lay(ppm_, settings.ppmEnd + windowShiftPpm, settings.ppmStart + windowShiftPpm,
                      settings.knotSpacingPpm, settings.baseline);
        stiffnessFloor_ = baseline_.Floor(ppm_, settings.baselineLeastFeaturePpm);
        baseline_.SetStiffness(settings.baselineStiffness > 0.0 ? settings.baselineStiffness
                                                                : std::max(kStartStiffness, stiffnessFloor_));
        // 5. The noise, at least a trace of the largest point.
        const SpectrumNoise noise = EstimateNoise(spectrum_, settings);
        noise0_ = noise.zeroFilled;
        spectrumNoise_ = noise.independent;
        if (!(noise0_ > 0.0)) {
            noise0_ = 1e-12;
        }
        for (int k = 0; k < n_; ++k) {
            maxAbs_ = std::max(maxAbs_, std::abs(spectrum_[k]));
        }
        noise0_ = std::max(noise0_, 1e-9 * maxAbs_);
    }

    int WindowSize() const { return static_cast<int>(window_.size()); }
    int Parameters() const { return kFirstMet + 3 * m_; }
    Eigen::Index Knots() const { return baseline_.Count(); }

    VectorXd PhasedWith(double phi0, double phi1) const {
        VectorXd y(ppm_.size());
        for (Eigen::Index i = 0; i < ppm_.size(); ++i) {
            const double phase = phi0 + phi1 * (ppm_[i] - settings_.ppmCentre);
            y[i] = (spectrum_[window_[i]] * std::polar(1.0, -phase)).real();
        }
        return y;
    }

    // The model's real spectra and the projected residual for theta.
    void Evaluate(const VectorXd& theta, Evaluation& e, bool keepModulated) const {
        // 1. The components' spectra, at unit amplitude.
        ModelSpectra(theta, e, keepModulated);
        // 2. The data, phased.
        e.y = PhasedWith(theta[kPhi0], theta[kPhi1]);
        yScale_ = std::max(yScale_, e.y.squaredNorm());
        // 3. The amplitudes and the baseline for these spectra.
        const Eigen::Index rows = SolveLinear(e);
        // 4. The priors of the components' own shifts and widths and of
        //    the first-order phase, in units of the noise.
        for (int m = 0; m < m_; ++m) {
            e.residual[rows + m] = noise0_ * theta[kFirstMet + m] / freedom_[m].shiftSd;
            e.residual[rows + m_ + m] = noise0_ * theta[kFirstMet + m_ + m] / freedom_[m].widthSd;
            e.residual[rows + 2 * m_ + m] = noise0_ * theta[kFirstMet + 2 * m_ + m] / freedom_[m].lorentzSd;
        }
        e.residual[rows + 3 * m_] = noise0_ * (theta[kPhi1] - phi1Start_) / Phase1Sd();
        e.cost = e.residual.squaredNorm();
    }

    // The real spectra of the components in the window at theta (the
    // columns of e.b, unit amplitude): each basis signal times the common
    // lineshape and shift and its own, transformed; with keepModulated
    // also their time-domain signals, for the derivatives.
    void ModelSpectra(const VectorXd& theta, Evaluation& e, bool keepModulated) const {
        const double dt = settings_.deltat;
        // The common lineshape and shift, then each component's own.
        std::vector<Complex>& envelope = envelope_;
        envelope.resize(static_cast<std::size_t>(points_));
        std::vector<double>& decay = decay_;
        {
            GaussianDecay(theta[kGauss], dt, points_, decay);
            const Complex step = std::exp(Complex(-kPi * theta[kLorentz] * dt, 2 * kPi * theta[kShift] * dt));
            Complex value = 1.0;
            for (int k = 0; k < points_; ++k) {
                envelope[k] = value * decay[k];
                value = Times(value, step);
            }
        }
        const Eigen::Index w = ppm_.size();
        e.b.resize(w, m_);
        if (keepModulated) {
            e.modulated.resize(static_cast<std::size_t>(m_));
        }
        Complex* in = fft_.In();
        const Complex* out = fft_.Out();
        std::fill(in + points_, in + n_, Complex(0.0));
        for (int m = 0; m < m_; ++m) {
            const double shiftHz = theta[kFirstMet + m];
            const double width = theta[kFirstMet + m_ + m];
            const bool gaussian = freedom_[m].gaussian;
            const double lorentz = gaussian ? theta[kFirstMet + 2 * m_ + m] : width;
            const Complex step = std::exp(Complex(-kPi * lorentz * dt, 2 * kPi * shiftHz * dt));
            Complex value = 1.0;
            const std::vector<Complex>& b = basis_[m];
            for (int k = 0; k < points_; ++k) {
                in[k] = Times(Times(b[k], envelope[k]), value);
                value = Times(value, step);
            }
            if (gaussian) {
                GaussianDecay(width, dt, points_, decay);
                for (int k = 0; k < points_; ++k) {
                    in[k] *= decay[k];
                }
            }
            if (keepModulated) {
                e.modulated[m].assign(in, in + points_);
            }
            fft_.Run();
            for (Eigen::Index i = 0; i < w; ++i) {
                e.b(i, m) = out[window_[i]].real();
            }
        }
    }

    // The variable-projection step: the linear unknowns (the amplitudes,
    // not negative, and the share constraints' scale) that fit the phased
    // data e.y with the spectra e.b, the baseline projected out; then the
    // baseline's coefficients.  The linear problem is the baseline's
    // complement, then the share constraints' rows (c_j - share_j scale) /
    // (sd_j share_j scale^), in units of the noise, with the scale as a
    // last unknown.  Fills in bp, c, scale and beta, and the residual's
    // rows of that problem, sized for the priors' rows after them.
    // Returns the number of those rows.
    Eigen::Index SolveLinear(Evaluation& e) const {
        const Eigen::Index w = ppm_.size();
        const MatrixXd& q = baseline_.Q();
        const MatrixXd& qTop = baseline_.QTop();
        const Eigen::Index base = q.rows();
        const Eigen::Index shareRows = ShareRows();
        const Eigen::Index rows = base + shareRows;
        const Eigen::Index columns = m_ + (shareRows > 0 ? 1 : 0);
        MatrixXd& bp = e.bp;
        bp = MatrixXd::Zero(rows, columns);
        VectorXd yp = VectorXd::Zero(rows);
        bp.topLeftCorner(w, m_) = e.b;
        yp.head(w) = e.y;
        if (q.cols() > 0) {
            bp.topLeftCorner(base, m_).noalias() -= q * (qTop * e.b);
            yp.head(base).noalias() -= q * (qTop * e.y);
        }
        for (Eigen::Index i = 0; i < shareRows; ++i) {
            const int m = shared_[static_cast<std::size_t>(i)];
            const double weight = ShareWeight(m);
            bp(base + i, m) = weight;
            bp(base + i, m_) = -weight * freedom_[m].share;
        }
        const VectorXd x = NonNegativeLeastSquares(bp, yp);
        e.c = x.head(m_);
        e.scale = shareRows > 0 ? x[m_] : 0.0;
        e.beta = baseline_.Coefficients(e.y - e.b * e.c);
        e.residual.resize(rows + 3 * m_ + 1);
        e.residual.head(rows) = yp - bp * x;
        return rows;
    }

    // The rows of the share constraints: one per component that has a
    // share, once the scale they are weighed against is known.
    Eigen::Index ShareRows() const {
        return shareScale_ > 0.0 ? static_cast<Eigen::Index>(shared_.size()) : 0;
    }
    double ShareWeight(int m) const {
        return noise0_ / (freedom_[m].shareSd * freedom_[m].share * shareScale_);
    }

    // Columns d(model)/d(theta_j) of the real window spectrum (model = B c,
    // and for the phases the negative derivative of the phased data), for
    // every parameter; not projected.  One transform per component gives
    // both its width and its shift derivative: with Z the spectrum of
    // -pi t c u(t), d/da = Re Z and d/de = Re(FFT(i 2 pi t c u)) = 2 Im Z.
    // Without `own` only the common parameters' columns are filled: the
    // common shift and Lorentzian width then come from one transform of
    // the sum of the components, which is the sum of theirs.
    MatrixXd ModelDerivatives(const VectorXd& theta, const Evaluation& e, bool own = true) const {
        const Eigen::Index w = ppm_.size();
        MatrixXd d = MatrixXd::Zero(w, Parameters());
        // Phases: residual = y - model, so d(model)/d(phi) = -dy/dphi.
        for (Eigen::Index i = 0; i < w; ++i) {
            const double phase = theta[kPhi0] + theta[kPhi1] * (ppm_[i] - settings_.ppmCentre);
            const double dy = (spectrum_[window_[i]] * std::polar(1.0, -phase)).imag();
            d(i, kPhi0) = -dy;
            d(i, kPhi1) = -dy * (ppm_[i] - settings_.ppmCentre);
        }
        std::vector<Complex>& sum = work_;
        sum.assign(static_cast<std::size_t>(points_), 0.0);
        Complex* in = fft_.In();
        const Complex* out = fft_.Out();
        std::fill(in + points_, in + n_, Complex(0.0));
        for (int m = 0; m < m_; ++m) {
            if (e.c[m] <= 0.0) {
                continue;
            }
            const std::vector<Complex>& u = e.modulated[m];
            const double c = e.c[m];
            if (!own) {
                for (int k = 0; k < points_; ++k) {
                    sum[k] += c * u[k];
                }
                continue;
            }
            for (int k = 0; k < points_; ++k) {
                const Complex cu = c * u[k];
                sum[k] += cu;
                in[k] = cu * (-kPi * time_[k]);
            }
            fft_.Run();
            for (Eigen::Index i = 0; i < w; ++i) {
                d(i, kLorentz) += out[window_[i]].real();
                d(i, kFirstMet + m) = 2.0 * out[window_[i]].imag();
            }
            if (freedom_[m].gaussian) {
                for (Eigen::Index i = 0; i < w; ++i) {
                    d(i, kFirstMet + 2 * m_ + m) = out[window_[i]].real();
                }
            }
            if (!freedom_[m].gaussian) {
                for (Eigen::Index i = 0; i < w; ++i) {
                    d(i, kFirstMet + m_ + m) = out[window_[i]].real();
                }
            } else {
                // An own Gaussian width: the derivative by its rate.
                for (int k = 0; k < points_; ++k) {
                    in[k] = c * u[k] * (-time_[k] * time_[k]);
                }
                fft_.Run();
                for (Eigen::Index i = 0; i < w; ++i) {
                    d(i, kFirstMet + m_ + m) = out[window_[i]].real();
                }
            }
        }
        if (own) {
            d.col(kShift) = d.middleCols(kFirstMet, m_).rowwise().sum();
        } else {
            for (int k = 0; k < points_; ++k) {
                in[k] = sum[k] * (-kPi * time_[k]);
            }
            fft_.Run();
            for (Eigen::Index i = 0; i < w; ++i) {
                d(i, kLorentz) = out[window_[i]].real();
                d(i, kShift) = 2.0 * out[window_[i]].imag();
            }
        }
        for (int k = 0; k < points_; ++k) {
            in[k] = sum[k] * (-time_[k] * time_[k]);
        }
        fft_.Run();
        for (Eigen::Index i = 0; i < w; ++i) {
            d(i, kGauss) = out[window_[i]].real();
        }
        return d;
    }

    // The Jacobian of Evaluate's residual in Kaufman's form (Kaufman, BIT
    // 1975;15:49-57): the derivatives of the model with the concentrations
    // held, less their parts in the span of the baseline and of the
    // components in use, which the linear solution follows; free columns.
    // The rows of the priors hold one entry per column at most, so they
    // are kept apart: `prior` is that entry and `priorRow` its row of the
    // residual (-1: none).
    struct JacobianParts {
        MatrixXd data;  // the rows of the linear problem
        VectorXd prior;
        std::vector<Eigen::Index> priorRow;
    };
    JacobianParts Jacobian(const VectorXd& theta, const Evaluation& e, const std::vector<int>& free) const {
        const Eigen::Index w = ppm_.size();
        const MatrixXd& q = baseline_.Q();
        const Eigen::Index base = q.rows();
        const Eigen::Index rows = e.bp.rows();
        const bool own = std::any_of(free.begin(), free.end(), [](int p) { return p >= kFirstMet; });
        const MatrixXd d = ModelDerivatives(theta, e, own);
        JacobianParts j;
        MatrixXd& dataPart = j.data;
        dataPart = MatrixXd::Zero(rows, static_cast<Eigen::Index>(free.size()));
        for (std::size_t col = 0; col < free.size(); ++col) {
            dataPart.col(static_cast<Eigen::Index>(col)).head(w) = -d.col(free[col]);
        }
        if (q.cols() > 0) {
            dataPart.topRows(base).noalias() -= q * (baseline_.QTop() * dataPart.topRows(w));
        }
        // The columns of the linear unknowns in use: the components above
        // zero and the share constraints' scale.
        std::vector<Eigen::Index> active;
        for (int m = 0; m < m_; ++m) {
            if (e.c[m] > 0.0) {
                active.push_back(m);
            }
        }
        if (e.bp.cols() > m_ && e.scale > 0.0) {
            active.push_back(m_);
        }
        if (!active.empty()) {
            MatrixXd inUse(rows, static_cast<Eigen::Index>(active.size()));
            for (std::size_t i = 0; i < active.size(); ++i) {
                inUse.col(static_cast<Eigen::Index>(i)) = e.bp.col(active[i]);
            }
            const Eigen::LDLT<MatrixXd> gram(inUse.transpose() * inUse);
            const MatrixXd coefficients = gram.solve(inUse.transpose() * dataPart);
            dataPart.noalias() -= inUse * coefficients;
        }
        j.prior = VectorXd::Zero(static_cast<Eigen::Index>(free.size()));
        j.priorRow.assign(free.size(), -1);
        for (std::size_t col = 0; col < free.size(); ++col) {
            const int p = free[col];
            const auto c = static_cast<Eigen::Index>(col);
            if (p >= kFirstMet && p < kFirstMet + m_) {
                j.priorRow[col] = rows + (p - kFirstMet);
                j.prior[c] = noise0_ / freedom_[p - kFirstMet].shiftSd;
            } else if (p >= kFirstMet + m_ && p < kFirstMet + 2 * m_) {
                j.priorRow[col] = rows + m_ + (p - kFirstMet - m_);
                j.prior[c] = noise0_ / freedom_[p - kFirstMet - m_].widthSd;
            } else if (p >= kFirstMet + 2 * m_) {
                j.priorRow[col] = rows + 2 * m_ + (p - kFirstMet - 2 * m_);
                j.prior[c] = noise0_ / freedom_[p - kFirstMet - 2 * m_].lorentzSd;
            } else if (p == kPhi1) {
                j.priorRow[col] = rows + 3 * m_;
                j.prior[c] = noise0_ / Phase1Sd();
            }
        }
        return j;
    }

    // The bounds of parameter p (the own Lorentzian widths' lower bound
    // depends on the common one); infinite for the unbounded.
    void Bounds(const VectorXd& theta, int p, double& low, double& high) const {
        low = -1e300;
        high = 1e300;
        if (p == kGauss) {
            low = 0.0;
            high = RateOfFwhm(settings_.gaussMaxHz);
        } else if (p == kLorentz) {
            low = 0.0;
            high = settings_.lorentzMaxHz;
        } else if (p >= kFirstMet && p < kFirstMet + m_) {
            high = freedom_[p - kFirstMet].shiftMax;
            low = -high;
        } else if (p >= kFirstMet + m_ && p < kFirstMet + 2 * m_) {
            const Freedom& f = freedom_[p - kFirstMet - m_];
            low = f.gaussian ? f.widthLow : -theta[kLorentz];
            high = f.gaussian ? f.widthHigh : settings_.lorentzMaxHz;
        } else if (p >= kFirstMet + 2 * m_) {
            const Freedom& f = freedom_[p - kFirstMet - 2 * m_];
            low = 0.0;
            high = f.gaussian ? f.lorentzMax : 0.0;
        }
    }

    void Clamp(VectorXd& theta) const {
        double low = 0.0, high = 0.0;
        for (int p : {kGauss, kLorentz}) {
            Bounds(theta, p, low, high);
            theta[p] = std::clamp(theta[p], low, high);
        }
        for (int p = kFirstMet; p < Parameters(); ++p) {
            Bounds(theta, p, low, high);
            theta[p] = std::clamp(theta[p], low, high);
        }
    }

    // The free parameters at a bound that the descent (against the
    // gradient g) would push beyond it: they are held for an iteration, as
    // a step cut at the bound would make the others crawl.
    std::vector<bool> Pinned(const VectorXd& theta, const std::vector<int>& free, const VectorXd& g) const {
        std::vector<bool> pinned(free.size(), false);
        for (std::size_t col = 0; col < free.size(); ++col) {
            double low = 0.0, high = 0.0;
            Bounds(theta, free[col], low, high);
            const double value = theta[free[col]];
            const double tolerance = 1e-9 * std::max(1.0, std::abs(value));
            const double descent = -g[static_cast<Eigen::Index>(col)];
            if ((value <= low + tolerance && descent < 0.0) || (value >= high - tolerance && descent > 0.0)) {
                pinned[col] = true;
            }
        }
        return pinned;
    }

    // The Levenberg-Marquardt step of the free parameters from the normal
    // matrix h = J^T J and the gradient g = J^T r, damped by lambda (and a
    // trace of the largest diagonal element against singularity), the
    // pinned parameters held.
    static VectorXd DampedStep(const MatrixXd& h, const VectorXd& g, const std::vector<bool>& pinned,
                               double lambda) {
        const double scale = std::max(h.diagonal().maxCoeff(), 1e-300);
        MatrixXd damped = h;
        for (Eigen::Index i = 0; i < h.rows(); ++i) {
            damped(i, i) += lambda * h(i, i) + 1e-12 * scale;
        }
        VectorXd rhs = g;
        for (std::size_t col = 0; col < pinned.size(); ++col) {
            if (pinned[col]) {
                const auto i = static_cast<Eigen::Index>(col);
                damped.row(i).setZero();
                damped.col(i).setZero();
                damped(i, i) = 1.0;
                rhs[i] = 0.0;
            }
        }
        return -damped.ldlt().solve(rhs);
    }

    // Levenberg-Marquardt over the free parameters; returns iterations.
    int Minimise(VectorXd& theta, const std::vector<int>& free, Evaluation& e, int maxIterations) const {
        Evaluate(theta, e, true);
        double lambda = 1e-3;
        int iteration = 0;
        int small = 0;
        Evaluation trial;
        for (; iteration < maxIterations; ++iteration) {
            // The normal matrix and the gradient: the data rows' part (one
            // triangle, mirrored) and the priors' diagonal.
            const JacobianParts j = Jacobian(theta, e, free);
            const Eigen::Index rows = j.data.rows();
            MatrixXd h = MatrixXd::Zero(j.data.cols(), j.data.cols());
            h.selfadjointView<Eigen::Lower>().rankUpdate(j.data.transpose());
            h.triangularView<Eigen::StrictlyUpper>() = h.transpose();
            VectorXd g = j.data.transpose() * e.residual.head(rows);
            for (Eigen::Index col = 0; col < j.prior.size(); ++col) {
                if (j.priorRow[static_cast<std::size_t>(col)] >= 0) {
                    h(col, col) += j.prior[col] * j.prior[col];
                    g[col] += j.prior[col] * e.residual[j.priorRow[static_cast<std::size_t>(col)]];
                }
            }
            const std::vector<bool> pinned = Pinned(theta, free, g);
            bool accepted = false;
            VectorXd next;
            for (int attempt = 0; attempt < 12 && !accepted; ++attempt) {
                const VectorXd step = DampedStep(h, g, pinned, lambda);
                next = theta;
                for (std::size_t col = 0; col < free.size(); ++col) {
                    next[free[col]] += step[static_cast<Eigen::Index>(col)];
                }
                Clamp(next);
                Evaluate(next, trial, true);
                if (trial.cost < e.cost) {
                    accepted = true;
                    lambda = std::max(lambda / 3.0, 1e-9);
                } else {
                    lambda *= 4.0;
                }
            }
            if (!accepted) {
                break;
            }
            const double decrease = e.cost - trial.cost;
            const double gain = decrease / std::max(e.cost, 1e-300);
            theta = next;
            std::swap(e, trial);
            // Converged when the cost falls by a negligible share, or by
            // less than a thousandth of chi-square (noise0_^2) per
            // iteration twice in a row: further steps would move the
            // parameters by far less than their uncertainty.
            small = decrease < kChiSquareTolerance * noise0_ * noise0_ ? small + 1 : 0;
            if (gain < 1e-6 || small >= 2 || e.cost < 1e-24 * yScale_) {
                break;
            }
        }
        return iteration;
    }

    // The baseline's stiffness chosen by the data at the current lineshape
    // (PenalisedBaseline::Choose), with the components fitted above zero.
    double ChooseStiffness(const VectorXd& theta) const {
        if (baseline_.Count() < 3) {
            return baseline_.Stiffness();
        }
        Evaluation e;
        Evaluate(theta, e, false);
        std::vector<Eigen::Index> active;
        for (int m = 0; m < m_; ++m) {
            if (e.c[m] > 0.0) {
                active.push_back(m);
            }
        }
        MatrixXd components(e.b.rows(), static_cast<Eigen::Index>(active.size()));
        for (std::size_t i = 0; i < active.size(); ++i) {
            components.col(static_cast<Eigen::Index>(i)) = e.b.col(active[i]);
        }
        return baseline_.Choose(components, e.y, stiffnessFloor_);
    }

    // CanFit --
    //     Whether the window holds enough points for the parameters; when
    //     not, `error` receives the reason.
    bool CanFit(std::string& error) const {
        const int w = WindowSize();
        if (m_ == 0) {
            error = "nothing to fit: the basis set has no components left";
            return false;
        }
        if (w < m_ + baseline_.Count() / 2 + kFirstMet + 8) {
            error = "nothing to fit: the window from ppmst to ppmend holds only " +
                    std::to_string(w) + " points";
            return false;
        }
        return true;
    }

    // Refine --
    //     The fit of all parameters from the common lineshape in theta: the
    //     baseline's stiffness and the share constraints' scale chosen at
    //     that lineshape, and once more when either moved.  Leaves theta
    //     fitted and e evaluated there.
    // Results:
    //     The iterations.
    int Refine(VectorXd& theta, Evaluation& e) {
        // 1. All parameters, the baseline's stiffness and the share
        //    constraints' scale chosen at that lineshape.
        int iterations = 0;
        const std::vector<int> all = FreeParameters();
        const bool choose = !(settings_.baselineStiffness > 0.0) && baseline_.Count() > 0;
        if (choose) {
            baseline_.SetStiffness(ChooseStiffness(theta));
        }
        shareScale_ = StartShareScale(theta);
        iterations += Minimise(theta, all, e, settings_.maxIterations);
        // 2. Once more when the data chose another stiffness at the fitted
        //    lineshape, or the share constraints' scale moved by more than
        //    a fifth from the one they were weighed against.
        bool again = false;
        if (choose) {
            const double stiffness = ChooseStiffness(theta);
            if (stiffness != baseline_.Stiffness()) {
                baseline_.SetStiffness(stiffness);
                again = true;
            }
        }
        if (shareScale_ > 0.0 && e.scale > 0.0 && std::abs(e.scale / shareScale_ - 1.0) > 0.2) {
            shareScale_ = e.scale;
            again = true;
        }
        if (again) {
            iterations += Minimise(theta, all, e, settings_.maxIterations / 2);
        }
        Evaluate(theta, e, true);
        return iterations;
    }

    // The prior sd of the first-order phase, radians per ppm.
    double Phase1Sd() const { return std::max(settings_.phase1SdDegPerPpm, 1e-6) * kPi / 180.0; }

    // What the start search and the report read of the model.
    const FitSettings& Settings() const { return settings_; }
    int Components() const { return m_; }
    int Points() const { return points_; }
    int TransformSize() const { return n_; }
    const std::vector<Complex>& Spectrum() const { return spectrum_; }
    const std::vector<int>& Window() const { return window_; }
    const VectorXd& Ppm() const { return ppm_; }
    const std::vector<double>& Time() const { return time_; }
    const std::vector<std::vector<Complex>>& Basis() const { return basis_; }
    const std::vector<double>& Typical() const { return typical_; }
    const std::vector<bool>& Narrow() const { return narrow_; }
    const std::vector<Freedom>& Freedoms() const { return freedom_; }
    const std::vector<int>& Shared() const { return shared_; }
    double ShareScale() const { return shareScale_; }
    const PenalisedBaseline& Baseline() const { return baseline_; }
    double SpectrumNoiseSd() const { return spectrumNoise_; }
    double Phase1Start() const { return phi1Start_; }

private:
    // The parameters that the fit of all varies: all but the own
    // Lorentzian broadenings of components without an own Gaussian width,
    // which stay at zero.
    std::vector<int> FreeParameters() const {
        std::vector<int> all;
        for (int p = 0; p < Parameters(); ++p) {
            if (p < kFirstMet + 2 * m_ || freedom_[p - kFirstMet - 2 * m_].gaussian) {
                all.push_back(p);
            }
        }
        return all;
    }

    // The scale the share constraints are first weighed against: the sum of
    // the shared components' amplitudes over the sum of their shares, fitted
    // without the constraints at the starting lineshape; when that leaves
    // them all at zero, the amplitude of their typical mixture that fits the
    // data best; 0 (no constraints) when there is none or that is negative.
    double StartShareScale(const VectorXd& theta) {
        shareScale_ = 0.0;
        if (shared_.empty()) {
            return 0.0;
        }
        Evaluation e;
        Evaluate(theta, e, false);
        double amplitudes = 0.0, shares = 0.0;
        VectorXd mixture = VectorXd::Zero(e.b.rows());
        for (int m : shared_) {
            amplitudes += e.c[m];
            shares += freedom_[m].share;
            mixture += freedom_[m].share * e.b.col(m);
        }
        if (amplitudes > 0.0) {
            return amplitudes / shares;
        }
        const double norm = mixture.squaredNorm();
        const double fitted = norm > 0.0 ? mixture.dot(e.y - e.b * e.c) / norm : 0.0;
        return fitted > 0.0 ? fitted : 0.0;
    }

    double BinPpm(int k) const { return TransformBinPpm(k, n_, settings_); }

    FitSettings settings_;
    int n_;          // length of the transforms: the points zero-filled
    int points_;     // of the data
    int m_;
    mutable Fft fft_;
    mutable std::vector<Complex> envelope_, work_;
    mutable std::vector<double> decay_;
    std::vector<Complex> spectrum_;
    std::vector<int> window_;
    VectorXd ppm_;
    std::vector<double> time_;
    std::vector<std::vector<Complex>> basis_;
    std::vector<double> typical_;
    std::vector<bool> narrow_;
    // The own freedom of each component.
    std::vector<Freedom> freedom_;
    std::vector<int> shared_;       // the components with a share constraint
    double shareScale_ = 0.0;       // the scale they are weighed against; 0: off
    PenalisedBaseline baseline_;
    double stiffnessFloor_ = 0.0;  // the least the data may choose
    double noise0_ = 1.0;
    double spectrumNoise_ = 0.0;  // of the real spectrum, every second bin
    mutable double yScale_ = 0.0;
    double maxAbs_ = 0.0;
    double phi1Start_ = 0.0;
};

// StartSearch --
//     Where the fit starts: the common shift (the candidates from the
//     cross-correlation of the data with a reference made of the basis,
//     judged by the fit of the common parameters), the zero-order phase and
//     the common widths, or the start the settings give.  It reads the
//     model through the Fitter's const interface and fits the common
//     parameters with its minimiser.
class StartSearch {
public:
    explicit StartSearch(const Fitter& fitter)
        : fitter_(fitter), settings_(fitter.Settings()), n_(fitter.TransformSize()), points_(fitter.Points()),
          m_(fitter.Components()), spectrum_(fitter.Spectrum()), window_(fitter.Window()), ppm_(fitter.Ppm()),
          basis_(fitter.Basis()), typical_(fitter.Typical()), phi1Start_(fitter.Phase1Start()),
          fft_(fitter.TransformSize()) {}

    // The starting shift in ppm (for placing the window on the data): of
    // the candidates, the one whose fit of the common parameters leaves
    // the least cost.
    double StartShiftPpm() const {
        const std::vector<double> candidates = ShiftCandidates(kShiftCandidates);
        double best = candidates.front();
        if (candidates.size() > 1) {
            double bestCost = 1e300;
            for (double shiftHz : candidates) {
                VectorXd theta;
                int iterations = 0;
                const double cost = FitCommon(shiftHz, theta, 10, iterations);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = shiftHz;
                }
            }
        }
        return best / settings_.hzpppm;
    }

    // The parameters the fit starts from: the given start (phase, shift
    // and widths of the settings) or the fit of the common parameters from
    // the starting shift, whose iterations `iterations` receives.
    void StartParameters(double shiftHz, VectorXd& theta, int& iterations) const {
        if (settings_.startGiven) {
            const double toRad = kPi / 180.0;
            theta = VectorXd::Zero(fitter_.Parameters());
            theta[kPhi0] = settings_.phase0Deg * toRad;
            theta[kPhi1] = phi1Start_;
            theta[kShift] = shiftHz;
            theta[kGauss] = RateOfFwhm(settings_.startGaussHz);
            theta[kLorentz] = settings_.startLorentzHz;
        } else {
            FitCommon(shiftHz, theta, settings_.maxIterations / 2, iterations);
        }
    }

    // The zero-order phase that best matches the reference shifted by
    // `shiftHz` to the data: the argument of their complex inner product.
    double PhaseAt(double shiftHz) const {
        std::vector<Complex> reference;
        fft_.Transform(Reference(shiftHz), reference);
        Complex inner = 0.0;
        for (int i = 0; i < fitter_.WindowSize(); ++i) {
            const double phase1 = phi1Start_ * (ppm_[i] - settings_.ppmCentre);
            inner += spectrum_[window_[i]] * std::polar(1.0, -phase1) * std::conj(reference[window_[i]]);
        }
        return std::arg(inner);
    }

private:
    // Candidate common shifts (Hz), best first: the highest local maxima of
    // the cross-correlation of the magnitude spectra of data and of a
    // reference made of the basis at typical weights (each less its moving
    // mean, so that broad signal and baseline do not count), at least
    // 0.05 ppm apart and at least half as high as the highest.  A reference
    // whose weights do not match the data can align one peak with another
    // (choline with creatine), so the model's own cost decides among them.
    std::vector<double> ShiftCandidates(int count) const {
        const double dt = settings_.deltat;
        std::vector<Complex> reference;
        fft_.Transform(Reference(0.0), reference);
        const int w = fitter_.WindowSize();
        // Less the moving mean over +-0.2 ppm.
        const int half = std::max(1, static_cast<int>(0.2 * settings_.hzpppm * n_ * dt));
        auto highPass = [half](const std::vector<double>& values) { return LessMovingMean(values, half); };
        std::vector<double> data(static_cast<std::size_t>(w));
        for (int i = 0; i < w; ++i) {
            data[i] = std::abs(spectrum_[window_[i]]);
        }
        data = highPass(data);
        const int maxBins = static_cast<int>(settings_.shiftSearchPpm * settings_.hzpppm * n_ * dt);
        std::vector<double> correlation;
        for (int bins = -maxBins; bins <= maxBins; ++bins) {
            // The model shifted up by `bins` puts reference bin k - bins at k.
            std::vector<double> shifted(static_cast<std::size_t>(w));
            for (int i = 0; i < w; ++i) {
                const int k = ((window_[i] - bins) % n_ + n_) % n_;
                shifted[i] = std::abs(reference[k]);
            }
            shifted = highPass(shifted);
            double corr = 0.0;
            for (int i = 0; i < w; ++i) {
                corr += data[i] * shifted[i];
            }
            correlation.push_back(corr);
        }
        const std::vector<std::pair<double, int>> peaks = Peaks(correlation, -maxBins);
        std::vector<double> candidates;
        const double apart = 0.05 * settings_.hzpppm;
        for (const auto& [corr, bins] : peaks) {
            if (static_cast<int>(candidates.size()) >= count ||
                (!candidates.empty() && !(corr >= 0.5 * peaks.front().first))) {
                break;
            }
            const double shiftHz = bins / (n_ * dt);
            if (std::none_of(candidates.begin(), candidates.end(),
                             [&](double other) { return std::abs(other - shiftHz) < apart; })) {
                candidates.push_back(shiftHz);
            }
        }
        if (candidates.empty()) {
            candidates.push_back(0.0);
        }
        return candidates;
    }

    // The fit of the common parameters alone (phases, shift, widths) from a
    // starting shift: the phase from PhaseAt (or degzer), the Gaussian width
    // the best of a few.  Returns the cost; theta receives the parameters.
    double FitCommon(double shiftHz, VectorXd& theta, int maxIterations, int& iterations) const {
        const double toRad = kPi / 180.0;
        theta = VectorXd::Zero(fitter_.Parameters());
        theta[kPhi0] = settings_.phaseGiven ? settings_.phase0Deg * toRad : PhaseAt(shiftHz);
        theta[kPhi1] = phi1Start_;
        theta[kShift] = shiftHz;
        Evaluation e;
        double bestCost = 1e300;
        double bestRate = 0.0;
        for (double fwhm : {2.0, 4.0, 7.0, 11.0, 16.0, 24.0}) {
            theta[kGauss] = RateOfFwhm(fwhm);
            fitter_.Evaluate(theta, e, false);
            if (e.cost < bestCost) {
                bestCost = e.cost;
                bestRate = theta[kGauss];
            }
        }
        theta[kGauss] = bestRate;
        iterations = fitter_.Minimise(theta, {kPhi0, kShift, kGauss, kLorentz}, e, maxIterations);
        return e.cost;
    }

    // The basis at typical weights, broadened by 5 Hz and shifted by
    // `shiftHz`, zero-filled.
    std::vector<Complex> Reference(double shiftHz) const {
        std::vector<Complex> sum(static_cast<std::size_t>(n_));
        for (int m = 0; m < m_; ++m) {
            if (typical_[m] == 0.0) {
                continue;
            }
            for (int k = 0; k < points_; ++k) {
                sum[k] += typical_[m] * basis_[m][k];
            }
        }
        const Complex step = std::exp(Complex(-kPi * 5.0 * settings_.deltat, 2 * kPi * shiftHz * settings_.deltat));
        Complex value = 1.0;
        for (int k = 0; k < points_; ++k) {
            sum[k] *= value;
            value *= step;
        }
        return sum;
    }

    const Fitter& fitter_;
    const FitSettings& settings_;
    int n_;          // length of the transforms: the points zero-filled
    int points_;     // of the data
    int m_;
    const std::vector<Complex>& spectrum_;
    const std::vector<int>& window_;
    const VectorXd& ppm_;
    const std::vector<std::vector<Complex>>& basis_;
    const std::vector<double>& typical_;
    double phi1Start_;
    mutable Fft fft_;
};

// FitReport --
//     What a fit's parameters make of a FitResult: the parameters in the
//     result's units, the curves over the window, the uncertainties from
//     the Fisher information, the linewidth and the corrected data.  It
//     reads the model through the Fitter's const interface.
class FitReport {
public:
    explicit FitReport(const Fitter& fitter)
        : fitter_(fitter), settings_(fitter.Settings()), m_(fitter.Components()), points_(fitter.Points()),
          ppm_(fitter.Ppm()), time_(fitter.Time()), narrow_(fitter.Narrow()), freedom_(fitter.Freedoms()),
          shared_(fitter.Shared()), shareScale_(fitter.ShareScale()), baseline_(fitter.Baseline()),
          spectrumNoise_(fitter.SpectrumNoiseSd()) {}

    // Fill --
    //     Fills in the result of the fit at theta: the parameters, the
    //     curves, the uncertainties, the linewidth and the corrected data.
    void Fill(const Fid& fid, const VectorXd& theta, const Evaluation& e, int iterations,
                FitResult& result) const {
        ReportParameters(theta, e, iterations, result);
        const Curves curves = CurvesOf(e);
        ReportCurves(e, curves, result);
        EstimateUncertainty(e, curves.fit, FisherInformation(theta, e), result);
        ReportLinewidth(e, curves.model, result);
        // Corrected data: zero-order phase and common shift removed.
        result.corrected.resize(static_cast<std::size_t>(points_));
        for (int k = 0; k < points_; ++k) {
            result.corrected[k] = fid[k] * std::polar(1.0, -theta[kPhi0] - 2 * kPi * theta[kShift] * time_[k]);
        }
    }

private:
    // The fitted parameters in the result's units: phases in degrees, the
    // common shift in ppm, the common Gaussian as a FWHM; per component
    // its amplitude, shift, Lorentzian and Gaussian width.
    void ReportParameters(const VectorXd& theta, const Evaluation& e, int iterations, FitResult& result) const {
        const double toDeg = 180.0 / kPi;
        double phase0 = std::remainder(theta[kPhi0], 2 * kPi) * toDeg;
        result.phase0Deg = phase0;
        result.phase1DegPerPpm = theta[kPhi1] * toDeg;
        result.shiftPpm = theta[kShift] / settings_.hzpppm;
        result.gaussFwhmHz = std::sqrt(theta[kGauss] * 4.0 * std::log(2.0)) / kPi;
        result.lorentzHz = theta[kLorentz];
        result.iterations = iterations;
        result.coefficients.assign(e.c.data(), e.c.data() + m_);
        result.metShiftPpm.clear();
        result.metLorentzHz.clear();
        result.metGaussFwhmHz.clear();
        for (int m = 0; m < m_; ++m) {
            const Freedom& f = freedom_[m];
            result.metShiftPpm.push_back(theta[kFirstMet + m] / settings_.hzpppm);
            result.metLorentzHz.push_back(theta[kLorentz] +
                                          (f.gaussian ? theta[kFirstMet + 2 * m_ + m] : theta[kFirstMet + m_ + m]));
            result.metGaussFwhmHz.push_back(f.gaussian ? WidenedFwhm(f.fwhm, theta[kFirstMet + m_ + m]) : 0.0);
        }
        result.shareScale = e.scale;
    }

    // The curves of the fit over the window: the model, the baseline and
    // their sum.
    struct Curves {
        VectorXd model, baseline, fit;
    };
    Curves CurvesOf(const Evaluation& e) const {
        Curves curves;
        curves.model = e.b * e.c;
        const Eigen::Index nb = baseline_.Count();
        curves.baseline =
            nb > 0 ? VectorXd(baseline_.Splines() * e.beta) : VectorXd(VectorXd::Zero(ppm_.size()));
        curves.fit = curves.model + curves.baseline;
        return curves;
    }

    // The curves of the result on the referenced axis, with the data and
    // every component's part.
    void ReportCurves(const Evaluation& e, const Curves& curves, FitResult& result) const {
        const Eigen::Index w = ppm_.size();
        // The axis of the outputs is referenced: the data's ppm less the
        // fitted common shift, so that peaks stand at their known positions.
        result.ppm.resize(static_cast<std::size_t>(w));
        for (Eigen::Index i = 0; i < w; ++i) {
            result.ppm[i] = ppm_[i] - result.shiftPpm;
        }
        result.data.assign(e.y.data(), e.y.data() + w);
        result.fit.assign(curves.fit.data(), curves.fit.data() + w);
        result.baseline.assign(curves.baseline.data(), curves.baseline.data() + w);
        result.components.assign(static_cast<std::size_t>(m_), {});
        for (int m = 0; m < m_; ++m) {
            const VectorXd part = e.b.col(m) * e.c[m];
            result.components[m].assign(part.data(), part.data() + w);
        }
    }

    // The Fisher information of the fit, without the parameters that have
    // no influence: the data's part and the baseline's roughness penalty,
    // both in units of 1/sigma^2, and the priors' part.
    struct Information {
        MatrixXd data, penalty, prior;
    };
    Information FisherInformation(const VectorXd& theta, const Evaluation& e) const {
        const Eigen::Index w = ppm_.size();
        const Eigen::Index nb = baseline_.Count();
        // Fisher information over (c, baseline, theta and the share
        // constraints' scale): the data's part J^T J / sigma^2 and the prior
        // part (baseline roughness, the priors of the components' own shifts
        // and widths and of phi1, the share constraints).
        const MatrixXd d = fitter_.ModelDerivatives(theta, e);
        const Eigen::Index np = fitter_.Parameters();
        const Eigen::Index shareRows = fitter_.ShareRows();
        const Eigen::Index scaleIndex = m_ + nb + np;
        const Eigen::Index size = m_ + nb + np + (shareRows > 0 ? 1 : 0);
        MatrixXd j = MatrixXd::Zero(w, size);
        j.leftCols(m_) = e.b;
        if (nb > 0) {
            j.middleCols(m_, nb) = baseline_.Splines();
        }
        j.middleCols(m_ + nb, np) = d;
        const MatrixXd dataInformation = j.transpose() * j;
        MatrixXd penalty = MatrixXd::Zero(size, size);  // in units of 1/sigma^2
        if (nb > 0) {
            penalty.block(m_, m_, nb, nb) = baseline_.Stiffness() * baseline_.Differences().transpose() *
                                            baseline_.Differences();
        }
        MatrixXd prior = MatrixXd::Zero(size, size);     // absolute
        for (int m = 0; m < m_; ++m) {
            prior(m_ + nb + kFirstMet + m, m_ + nb + kFirstMet + m) = 1.0 / std::pow(freedom_[m].shiftSd, 2);
            prior(m_ + nb + kFirstMet + m_ + m, m_ + nb + kFirstMet + m_ + m) = 1.0 / std::pow(freedom_[m].widthSd, 2);
            prior(m_ + nb + kFirstMet + 2 * m_ + m, m_ + nb + kFirstMet + 2 * m_ + m) =
                1.0 / std::pow(freedom_[m].lorentzSd, 2);
        }
        prior(m_ + nb + kPhi1, m_ + nb + kPhi1) = 1.0 / std::pow(fitter_.Phase1Sd(), 2);
        for (Eigen::Index i = 0; i < shareRows; ++i) {
            // (c_m - share_m scale) / (sd_m share_m scale^) ~ N(0, 1).
            const int m = shared_[static_cast<std::size_t>(i)];
            VectorXd g = VectorXd::Zero(size);
            const double weight = 1.0 / (freedom_[m].shareSd * freedom_[m].share * shareScale_);
            g[m] = weight;
            g[scaleIndex] = -weight * freedom_[m].share;
            prior += g * g.transpose();
        }
        // Parameters without influence (components fitted at zero have no
        // shift or width derivative) are left out.
        std::vector<Eigen::Index> keep;
        for (Eigen::Index i = 0; i < size; ++i) {
            if (i < m_ + nb || i == scaleIndex || j.col(i).squaredNorm() > 0.0) {
                keep.push_back(i);
            }
        }
        const auto kept = static_cast<Eigen::Index>(keep.size());
        auto reduce = [&](const MatrixXd& full) {
            MatrixXd out(kept, kept);
            for (Eigen::Index a = 0; a < kept; ++a) {
                for (Eigen::Index b = 0; b < kept; ++b) {
                    out(a, b) = full(keep[a], keep[b]);
                }
            }
            return out;
        };
        return {reduce(dataInformation), reduce(penalty), reduce(prior)};
    }

    // The noise and the covariance of the amplitudes from the residual
    // (the data less `fit`) and the information.
    void EstimateUncertainty(const Evaluation& e, const VectorXd& fit, const Information& fisher,
                             FitResult& result) const {
        const Eigen::Index w = ppm_.size();
        const Eigen::Index nb = baseline_.Count();
        const MatrixXd& dataReduced = fisher.data;
        const MatrixXd& penaltyReduced = fisher.penalty;
        const MatrixXd& priorReduced = fisher.prior;
        // Noise from the residual over the degrees of freedom left: the
        // points less the effective number of parameters, the trace of
        // (data information) (data + prior information)^-1.  Two rounds,
        // since the prior's weight relative to the data depends on sigma.
        const VectorXd residual = e.y - fit;
        const double rss = residual.squaredNorm();
        int active = 0;
        for (int m = 0; m < m_; ++m) {
            active += e.c[m] > 0.0;
        }
        double sigma2 = rss / std::max<double>(1.0, static_cast<double>(w) - active - static_cast<double>(kFirstMet) -
                                                         static_cast<double>(nb) / 2.0);
        sigma2 = std::max(sigma2, 1e-300);
        MatrixXd covarianceAll;
        for (int round = 0; round < 2; ++round) {
            const MatrixXd information = (dataReduced + penaltyReduced) / sigma2 + priorReduced;
            covarianceAll = PseudoInverse(information);
            if (round == 0) {
                double used = (covarianceAll * dataReduced).trace() / sigma2;
                // Components at zero do not use a degree of freedom.
                used -= m_ - active;
                sigma2 = std::max(rss / std::max(1.0, static_cast<double>(w) - used), 1e-300);
            }
        }
        result.noiseSd = std::sqrt(sigma2);
        result.spectrumNoiseSd = spectrumNoise_;
        result.residualSd = w > 0 ? std::sqrt(rss / static_cast<double>(w)) : 0.0;
        result.baselineStiffness = nb > 0 ? baseline_.Stiffness() : 0.0;
        result.covariance = covarianceAll.topLeftCorner(m_, m_);
        result.sd.assign(static_cast<std::size_t>(m_), 0.0);
        for (int m = 0; m < m_; ++m) {
            result.sd[m] = std::sqrt(std::max(result.covariance(m, m), 0.0));
        }
    }

    // The linewidth and the signal-to-noise ratio of the model.
    void ReportLinewidth(const Evaluation& e, const VectorXd& model, FitResult& result) const {
        // Linewidth of the model: Voigt FWHM from the Gaussian and the
        // amplitude-weighted mean Lorentzian (Olivero and Longbothum,
        // J Quant Spectrosc Radiat Transfer 1977;17:233-236).
        double weightSum = 0.0, lorentz = 0.0;
        for (int m = 0; m < m_; ++m) {
            if (!narrow_[m]) {
                continue;  // macromolecules and lipids
            }
            const double weight = e.c[m] * e.b.col(m).cwiseAbs().maxCoeff();
            weightSum += weight;
            lorentz += weight * result.metLorentzHz[m];
        }
        lorentz = weightSum > 0.0 ? lorentz / weightSum : 0.0;
        const double gaussFwhm = result.gaussFwhmHz;
        const double voigt = 0.5346 * lorentz + std::sqrt(0.2166 * lorentz * lorentz + gaussFwhm * gaussFwhm);
        result.fwhmPpm = voigt / settings_.hzpppm;
        result.snr = model.size() > 0 ? model.maxCoeff() / result.noiseSd : 0.0;
    }

    // The inverse of a symmetric positive semi-definite matrix, scaled to
    // unit diagonal first for conditioning; directions without information
    // get none.
    static MatrixXd PseudoInverse(const MatrixXd& matrix) {
        const VectorXd scale = matrix.diagonal().cwiseMax(1e-300).cwiseSqrt().cwiseInverse();
        const MatrixXd normalised = scale.asDiagonal() * matrix * scale.asDiagonal();
        Eigen::SelfAdjointEigenSolver<MatrixXd> solver(normalised);
        const VectorXd values = solver.eigenvalues();
        const double cutoff = 1e-12 * std::max(values.maxCoeff(), 1e-300);
        VectorXd inverse = values;
        for (Eigen::Index i = 0; i < values.size(); ++i) {
            inverse[i] = values[i] > cutoff ? 1.0 / values[i] : 0.0;
        }
        return scale.asDiagonal() *
               (solver.eigenvectors() * inverse.asDiagonal() * solver.eigenvectors().transpose()) *
               scale.asDiagonal();
    }

    const Fitter& fitter_;
    const FitSettings& settings_;
    int m_;
    int points_;
    const VectorXd& ppm_;
    const std::vector<double>& time_;
    const std::vector<bool>& narrow_;
    const std::vector<Freedom>& freedom_;
    const std::vector<int>& shared_;
    double shareScale_;
    const PenalisedBaseline& baseline_;
    double spectrumNoise_;
};

// FitFrom --
//     The fit from the starting shift: the common lineshape first (or the
//     given start), then all parameters (Fitter::Refine), and the report.
// Results:
//     true with the result filled in; false with an error when there is
//     nothing to fit.
bool FitFrom(const Fid& fid, Fitter& fitter, double startShiftPpm, FitResult& result, std::string& error) {
    // 1. Enough points in the window for the parameters.
    if (!fitter.CanFit(error)) {
        return false;
    }
    // 2. The common lineshape: given, or fitted from the starting shift.
    const FitSettings& settings = fitter.Settings();
    const double toRad = kPi / 180.0;
    const double shiftHz = startShiftPpm * settings.hzpppm;
    result.startShiftPpm = startShiftPpm;
    VectorXd theta;
    int iterations = 0;
    const StartSearch search(fitter);
    search.StartParameters(shiftHz, theta, iterations);
    result.startPhaseDeg = settings.phaseGiven ? settings.phase0Deg : search.PhaseAt(shiftHz) / toRad;
    // 3. All parameters.
    Evaluation e;
    iterations += fitter.Refine(theta, e);
    // 4. The result.
    FitReport(fitter).Fill(fid, theta, e, iterations, result);
    return true;
}

// The share of a basis signal's spectral power that falls inside the fit
// window (on the data's axis moved by `shiftPpm`), the signal broadened by
// a 5 Hz Lorentzian as in vivo.
double WindowShare(const Fid& fid, const FitSettings& settings, double shiftPpm) {
    const int points = static_cast<int>(fid.size());
    const int n = kZeroFill * points;
    Fft fft(n);
    Complex* in = fft.In();
    std::fill(in, in + n, Complex(0.0));
    for (int k = 0; k < points; ++k) {
        in[k] = fid[k] * std::exp(-kPi * 5.0 * k * settings.deltat);
    }
    in[0] *= 0.5;
    fft.Run();
    double inside = 0.0, total = 0.0;
    for (int k = 0; k < n; ++k) {
        const double ppm = TransformBinPpm(k, n, settings);
        const double power = std::norm(fft.Out()[k]);
        total += power;
        if (ppm <= settings.ppmStart + shiftPpm && ppm >= settings.ppmEnd + shiftPpm) {
            inside += power;
        }
    }
    return total > 0.0 ? inside / total : 0.0;
}

}  // namespace

Eigen::VectorXd NonNegativeLeastSquares(const Eigen::MatrixXd& a, const Eigen::VectorXd& y) {
    const Eigen::Index n = a.cols();
    const MatrixXd ata = a.transpose() * a;
    const VectorXd aty = a.transpose() * y;
    VectorXd x = VectorXd::Zero(n);
    std::vector<bool> passive(static_cast<std::size_t>(n), false);
    const double tolerance = 1e-12 * std::max(1.0, aty.cwiseAbs().maxCoeff());
    std::vector<bool> tried(static_cast<std::size_t>(n), false);
    for (int outer = 0; outer < 3 * n + 10; ++outer) {
        const VectorXd gradient = aty - ata * x;
        Eigen::Index chosen = -1;
        double best = tolerance;
        for (Eigen::Index i = 0; i < n; ++i) {
            if (!passive[i] && !tried[i] && gradient[i] > best) {
                best = gradient[i];
                chosen = i;
            }
        }
        if (chosen < 0) {
            break;
        }
        passive[chosen] = true;
        for (int inner = 0; inner < 3 * n + 10; ++inner) {
            std::vector<Eigen::Index> index;
            for (Eigen::Index i = 0; i < n; ++i) {
                if (passive[i]) {
                    index.push_back(i);
                }
            }
            const auto size = static_cast<Eigen::Index>(index.size());
            MatrixXd sub(size, size);
            VectorXd rhs(size);
            for (Eigen::Index r = 0; r < size; ++r) {
                rhs[r] = aty[index[r]];
                for (Eigen::Index c = 0; c < size; ++c) {
                    sub(r, c) = ata(index[r], index[c]);
                }
            }
            const VectorXd z = sub.ldlt().solve(rhs);
            bool allPositive = true;
            for (Eigen::Index r = 0; r < size; ++r) {
                allPositive = allPositive && z[r] > 0.0 && std::isfinite(z[r]);
            }
            if (allPositive) {
                x.setZero();
                for (Eigen::Index r = 0; r < size; ++r) {
                    x[index[r]] = z[r];
                }
                break;
            }
            // Move towards z until the first passive variable hits zero.
            double alpha = 1.0;
            for (Eigen::Index r = 0; r < size; ++r) {
                if (!(z[r] > 0.0)) {
                    const double xi = x[index[r]];
                    const double denominator = xi - (std::isfinite(z[r]) ? z[r] : 0.0);
                    alpha = std::min(alpha, denominator > 0.0 ? xi / denominator : 0.0);
                }
            }
            for (Eigen::Index r = 0; r < size; ++r) {
                const double target = std::isfinite(z[r]) ? z[r] : 0.0;
                x[index[r]] += alpha * (target - x[index[r]]);
                if (x[index[r]] <= 1e-15 * std::max(1.0, std::abs(target))) {
                    x[index[r]] = 0.0;
                    passive[index[r]] = false;
                }
            }
            if (!passive[chosen]) {
                // The new variable could not enter: do not pick it again in
                // this solve (guards against cycling on round-off).
                tried[chosen] = true;
            }
            if (std::none_of(passive.begin(), passive.end(), [](bool p) { return p; })) {
                break;
            }
        }
    }
    return x;
}

bool FitSpectrum(const Fid& fid, const std::vector<FitBasisSignal>& basis,
                 const FitSettings& settings, FitResult& result, std::string& error) {
    result = FitResult();
    if (fid.size() < 16) {
        error = "nothing to fit: the data have fewer than 16 points";
        return false;
    }
    if (!(settings.hzpppm > 0.0) || !(settings.deltat > 0.0)) {
        error = "hzpppm and deltat must be positive";
        return false;
    }
    for (const FitBasisSignal& signal : basis) {
        if (signal.fid.size() != fid.size()) {
            error = "basis signal " + signal.name + " does not match the data's length";
            return false;
        }
    }
    // The window lies on the data's axis moved by the starting shift, so
    // that it covers ppmst to ppmend of the referenced spectrum.
    double startShift = 0.0;
    {
        Fitter probe(fid, basis, settings, 0.0);
        if (settings.startGiven) {
            startShift = settings.startShiftPpm;
        } else if (probe.WindowSize() > 8) {
            startShift = StartSearch(probe).StartShiftPpm();
        }
    }
    // Components with (almost) nothing in the window, such as lipids and
    // macromolecules below a window that ends at 1.8 ppm, are left out of
    // the fit; they are reported at zero.
    std::vector<FitBasisSignal> used;
    std::vector<int> index;
    for (std::size_t m = 0; m < basis.size(); ++m) {
        if (WindowShare(basis[m].fid, settings, startShift) >= kLeastWindowShare) {
            index.push_back(static_cast<int>(m));
            used.push_back(basis[m]);
        }
    }
    for (const FitBasisSignal& signal : basis) {
        result.names.push_back(signal.name);
    }
    if (used.empty() && !basis.empty()) {
        error = "nothing to fit: no component of the basis set has signal between ppmst and ppmend";
        return false;
    }
    Fitter fitter(fid, used, settings, startShift);
    FitResult fitted;
    if (!FitFrom(fid, fitter, startShift, fitted, error)) {
        return false;
    }
    // Back to the order of the basis, with zeros for the components left out.
    const std::vector<std::string> names = result.names;
    const auto all = static_cast<Eigen::Index>(basis.size());
    const std::size_t points = fitted.ppm.size();
    result = std::move(fitted);
    result.names = names;
    std::vector<double> coefficients(basis.size(), 0.0), sd(basis.size(), 0.0),
        shifts(basis.size(), 0.0), widths(basis.size(), result.lorentzHz), gaussWidths(basis.size(), 0.0);
    std::vector<std::vector<double>> components(basis.size(), std::vector<double>(points, 0.0));
    Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(all, all);
    result.fitted.assign(basis.size(), false);
    for (std::size_t i = 0; i < index.size(); ++i) {
        const auto m = static_cast<std::size_t>(index[i]);
        result.fitted[m] = true;
        coefficients[m] = result.coefficients[i];
        sd[m] = result.sd[i];
        shifts[m] = result.metShiftPpm[i];
        widths[m] = result.metLorentzHz[i];
        gaussWidths[m] = result.metGaussFwhmHz[i];
        components[m] = std::move(result.components[i]);
        for (std::size_t j = 0; j < index.size(); ++j) {
            covariance(index[i], index[j]) =
                result.covariance(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
        }
    }
    result.coefficients = std::move(coefficients);
    result.sd = std::move(sd);
    result.metShiftPpm = std::move(shifts);
    result.metLorentzHz = std::move(widths);
    result.metGaussFwhmHz = std::move(gaussWidths);
    result.components = std::move(components);
    result.covariance = std::move(covariance);
    return true;
}

void GaussianWidthLimits(const FitBasisSignal& signal, double& low, double& high) {
    const double own = RateOfFwhm(signal.gaussFwhmHz);
    const double least = signal.gaussLeastFwhmHz > 0.0 ? std::min(signal.gaussLeastFwhmHz, signal.gaussFwhmHz)
                                                       : signal.gaussFwhmHz;
    low = std::max(RateOfFwhm(signal.widthMinHz) - own, -0.75 * RateOfFwhm(least));
    high = std::max(RateOfFwhm(std::max(signal.widthMaxHz, signal.widthMinHz)) - own, low);
}

}  // namespace quen
