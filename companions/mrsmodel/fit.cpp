// fit.cpp --
//
//     The fit of fit.h.  One Fitter holds the data's spectrum, the window,
//     the baseline and the basis for one voxel; Evaluate computes the model
//     and the projected residual for a parameter vector, Jacobian its
//     derivatives, and Run the Levenberg-Marquardt iterations in two stages:
//     first the common parameters only (phase, shift, Gaussian width), then
//     all of them.

#include "fit.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include <fftw3.h>

namespace quen {

namespace {

using Complex = std::complex<double>;
using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double kPi = std::numbers::pi;

// FFTW's planner is not thread-safe; plan creation and destruction are
// serialised, execution on separate arrays is not.
std::mutex& PlannerMutex() {
    // A function-local static, so one mutex is shared by every Fft object and exists before the
    // first plan is made or destroyed.
    static std::mutex mutex;
    return mutex;
}

// Owns one FFTW plan for an unnormalised forward complex transform of length n. Copying is deleted
// so that each plan is destroyed once, in the destructor, under the planner mutex.
class Fft {
public:
    explicit Fft(int n) : n_(n) {
        // The two arrays exist only for the planner. FFTW_UNALIGNED lets Forward later run the
        // plan on other vectors through fftw_execute_dft, whatever their alignment.
        std::vector<Complex> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(PlannerMutex());
        plan_ = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in.data()),
                                 reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD,
                                 FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    ~Fft() {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        fftw_destroy_plan(plan_);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    // Resizes out to n, so callers may pass an empty vector. in must hold at least n points, and
    // every caller here passes an n-point vector.
    void Forward(const std::vector<Complex>& in, std::vector<Complex>& out) const {
        out.resize(static_cast<std::size_t>(n_));
        fftw_execute_dft(plan_, reinterpret_cast<fftw_complex*>(const_cast<Complex*>(in.data())),
                         reinterpret_cast<fftw_complex*>(out.data()));
    }

private:
    int n_;
    fftw_plan plan_ = nullptr;
};

// Uniform cubic B-splines covering [low, high] with at most `spacing`
// between knots, evaluated at x.
MatrixXd SplineBasis(const VectorXd& x, double low, double high, double spacing) {
    // Intervals are the fewest whose width does not exceed spacing. The -1e-9 keeps an exact ratio
    // from rounding up by one. Example: low 0, high 1, spacing 0.3 gives ceil(3.33) = 4 intervals,
    // h = 0.25 and 7 columns.
    const int intervals = std::max(1, static_cast<int>(std::ceil((high - low) / spacing - 1e-9)));
    const double h = (high - low) / intervals;
    const int count = intervals + 3;
    MatrixXd basis = MatrixXd::Zero(x.size(), count);
    for (Eigen::Index row = 0; row < x.size(); ++row) {
        const double u = (x[row] - low) / h;
        // A point at high (u = intervals) or outside the range falls in an edge cell, so cell + 3
        // never passes the last column. Outside points get the edge polynomials extended.
        int cell = std::clamp(static_cast<int>(std::floor(u)), 0, intervals - 1);
        const double f = u - cell;
        const double g = 1.0 - f;
        // These are the four uniform cubic B-spline weights, and they sum to one. Example: u = 2.4
        // gives cell 2, f = 0.4, and weights 0.036, 0.539, 0.415 and 0.011 in columns 2 to 5.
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
    // With fewer than three values there are at most two differences. The function returns 0,
    // which the constructor replaces with a floor.
    if (values.size() < 3) {
        return 0.0;
    }
    std::vector<double> d;
    for (std::size_t i = 1; i < values.size(); ++i) {
        d.push_back(std::abs(values[i] - values[i - 1]));
    }
    // Partially sorts so that the middle element is in place. With an even count this is the upper
    // of the two middle values.
    std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
    // Differences of independent noise of sd s have sd s·sqrt(2). The median of |N(0, t)| is
    // 0.6745·t, so both factors undo these to recover s.
    return d[d.size() / 2] / 0.6745 / std::sqrt(2.0);
}

// Parameter layout: phi0, phi1, s, G, L, e_1..e_M, a_1..a_M.  The
// Lorentzian width of component m is L + a_m: a common width and a
// deviation with a prior about zero.
enum : int { kPhi0 = 0, kPhi1 = 1, kShift = 2, kGauss = 3, kLorentz = 4, kFirstMet = 5 };

// Filled by Evaluate for one parameter vector. modulated is filled only when Evaluate is called
// with keepModulated true, and ModelDerivatives reads it, so any Evaluation passed there must come
// from such a call.
struct Evaluation {
    VectorXd y;          // phased real data in the window
    MatrixXd b;          // real model spectra of the components (unit c)
    VectorXd c;          // concentrations
    VectorXd beta;       // baseline coefficients
    VectorXd residual;   // projected data residual followed by prior rows
    double cost = 0.0;
    std::vector<std::vector<Complex>> modulated;  // per component, time domain
};

// Holds everything fixed for one fit: the data spectrum, the window bins and their ppm, the sample
// times, the basis FIDs, the spline baseline and its orthonormal basis, and the noise estimate.
// theta varies and is passed in. The public members must be called in this order: construct, set
// fid_, then Run. Finish reads fid_.
class Fitter {
public:
    Fitter(const Fid& fid, const std::vector<FitBasisSignal>& basis, const FitSettings& settings,
           double windowShiftPpm)
        : settings_(settings), windowShift_(windowShiftPpm), n_(static_cast<int>(fid.size())), m_(static_cast<int>(basis.size())),
          fft_(n_) {
        const double dt = settings.deltat;
        std::vector<Complex> x = fid;
        // The first point is halved before the transform, and the basis FIDs are halved the same
        // way in the loop below, so data and model spectra are built alike.
        x[0] *= 0.5;
        fft_.Forward(x, spectrum_);
        // Frequencies of the FFT bins and the window, by decreasing ppm.
        std::vector<std::pair<double, int>> inWindow;
        std::vector<double> outsideRe, outsideIm;
        for (int k = 0; k < n_; ++k) {
            // Maps FFT bin order to signed frequency. For n = 8, bins 0 to 3 stay 0 to 3 and bins
            // 4 to 7 become -4 to -1.
            const int signedK = k < (n_ + 1) / 2 ? k : k - n_;
            // Bin spacing is 1/(n·dt) Hz. Example: n = 2048 and dt = 0.0005 s give 0.977 Hz per
            // bin, or about 0.0079 ppm at hzpppm 123.
            const double ppm = settings.ppmCentre + signedK / (n_ * dt) / settings.hzpppm;
            // The window bounds are moved by windowShiftPpm, so the probe fitter (shift 0) and the
            // final fitter select different bins.
            if (ppm <= settings.ppmStart + windowShiftPpm && ppm >= settings.ppmEnd + windowShiftPpm) {
                inWindow.emplace_back(ppm, k);
            }
        }
        // Sorting by decreasing ppm makes window_, ppm_ and every output curve run from high to
        // low ppm.
        std::sort(inWindow.begin(), inWindow.end(), std::greater<>());
        window_.resize(inWindow.size());
        ppm_.resize(static_cast<Eigen::Index>(inWindow.size()));
        for (std::size_t i = 0; i < inWindow.size(); ++i) {
            window_[i] = inWindow[i].second;
            ppm_[static_cast<Eigen::Index>(i)] = inWindow[i].first;
        }
        time_.resize(static_cast<std::size_t>(n_));
        for (int k = 0; k < n_; ++k) {
            time_[k] = k * dt;
        }
        for (const FitBasisSignal& signal : basis) {
            std::vector<Complex> b = signal.fid;
            b[0] *= 0.5;
            basis_.push_back(std::move(b));
            typical_.push_back(signal.typical);
        }
        const Eigen::Index w = ppm_.size();
        if (settings.baseline && w > 0) {
            splines_ = SplineBasis(ppm_, settings.ppmEnd + windowShiftPpm,
                                   settings.ppmStart + windowShiftPpm, settings.knotSpacingPpm);
            // The thin Q spans the spline columns. P = I − Q·Qᵀ then removes from a vector
            // anything the baseline could fit. Evaluate and Jacobian rely on this to leave the
            // baseline out of the nonlinear fit.
            Eigen::HouseholderQR<MatrixXd> qr(splines_);
            q_ = qr.householderQ() * MatrixXd::Identity(w, splines_.cols());
        } else {
            // With no baseline, or an empty window, Q has zero columns, so every projection
            // q_·(q_ᵀ·x) is a zero vector and leaves x unchanged.
            splines_ = MatrixXd::Zero(w, 0);
            q_ = MatrixXd::Zero(w, 0);
        }
        // Noise of the real spectrum, first estimate: from the bins outside
        // the range where brain metabolites and water have signal, else from
        // the whole spectrum.
        std::vector<double> re, im;
        for (int k = 0; k < n_; ++k) {
            const int signedK = k < (n_ + 1) / 2 ? k : k - n_;
            const double ppm = settings.ppmCentre + signedK / (n_ * dt) / settings.hzpppm;
            // Bins above 9.5 ppm or below -1.0 ppm are taken as signal-free for the noise
            // estimate.
            if (ppm > 9.5 || ppm < -1.0) {
                re.push_back(spectrum_[k].real());
                im.push_back(spectrum_[k].imag());
            }
        }
        // With fewer than 32 such bins the whole spectrum is used. The difference-based estimate
        // then still cancels smooth peaks, but sharp lines raise it.
        if (re.size() < 32) {
            re.clear();
            im.clear();
            for (int k = 0; k < n_; ++k) {
                re.push_back(spectrum_[k].real());
                im.push_back(spectrum_[k].imag());
            }
        }
        // Averages the estimates from the real and the imaginary parts. A zero or NaN result, as
        // from fewer than three values, becomes 1e-12.
        noise0_ = 0.5 * (DifferenceSd(re) + DifferenceSd(im));
        if (!(noise0_ > 0.0)) {
            noise0_ = 1e-12;
        }
        for (int k = 0; k < n_; ++k) {
            maxAbs_ = std::max(maxAbs_, std::abs(spectrum_[k]));
        }
        // The final floor of 1e-9 times the largest spectral magnitude keeps the prior rows, which
        // are scaled by noise0_, from vanishing on noiseless data.
        noise0_ = std::max(noise0_, 1e-9 * maxAbs_);
    }

    int WindowSize() const { return static_cast<int>(window_.size()); }
    // Five common parameters plus a shift and a width deviation per component. For example, 20
    // components give 45.
    int Parameters() const { return kFirstMet + 2 * m_; }

    VectorXd Phased() const { return PhasedWith(phi0_, phi1_); }

    // Removes phi0 + phi1·(ppm − ppmCentre) from each window bin and keeps the real part. The data
    // are phased, not the model.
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
        const double dt = settings_.deltat;
        std::vector<double> gauss(static_cast<std::size_t>(n_));
        for (int k = 0; k < n_; ++k) {
            // The Gaussian decay exp(−G·t²) is shared by all components. G is a rate in s⁻²,
            // converted from FWHM by GaussRate.
            gauss[k] = std::exp(-theta[kGauss] * time_[k] * time_[k]);
        }
        const Eigen::Index w = ppm_.size();
        e.b.resize(w, m_);
        if (keepModulated) {
            e.modulated.assign(static_cast<std::size_t>(m_), {});
        }
        std::vector<Complex> u(static_cast<std::size_t>(n_)), spectrum;
        for (int m = 0; m < m_; ++m) {
            const double shiftHz = theta[kShift] + theta[kFirstMet + m];
            const double lorentz = theta[kLorentz] + theta[kFirstMet + m_ + m];
            // One step multiplies by exp(−π·L·dt + 2πi·s·dt). Repeated multiplication gives
            // exp((−π·L + 2πi·s)·k·dt) at point k without calling exp per point.
            const Complex step = std::exp(Complex(-kPi * lorentz * dt, 2 * kPi * shiftHz * dt));
            Complex value = 1.0;
            const std::vector<Complex>& b = basis_[m];
            for (int k = 0; k < n_; ++k) {
                u[k] = b[k] * value * gauss[k];
                value *= step;
            }
            fft_.Forward(u, spectrum);
            for (Eigen::Index i = 0; i < w; ++i) {
                // The column is the real model spectrum of component m at unit concentration, with
                // no phase applied.
                e.b(i, m) = spectrum[window_[i]].real();
            }
            if (keepModulated) {
                e.modulated[m] = u;
            }
        }
        e.y = PhasedWith(theta[kPhi0], theta[kPhi1]);
        // yScale_ only grows, to the largest squared norm of phased data seen so far. Minimise
        // uses it as a scale for its cost floor.
        yScale_ = std::max(yScale_, e.y.squaredNorm());
        // Variable projection: data and model columns are projected off the baseline space. The
        // concentrations then come from a baseline-free problem, and the baseline never enters
        // theta.
        const MatrixXd bp = e.b - q_ * (q_.transpose() * e.b);
        const VectorXd yp = e.y - q_ * (q_.transpose() * e.y);
        e.c = NonNegativeLeastSquares(bp, yp);
        const VectorXd dataResidual = yp - bp * e.c;
        if (splines_.cols() > 0) {
            // Baseline coefficients are recovered afterwards by least squares on the unprojected
            // residual y − B·c, for output only.
            e.beta = splines_.colPivHouseholderQr().solve(e.y - e.b * e.c);
        } else {
            e.beta = VectorXd::Zero(0);
        }
        // The residual holds w data rows, then M shift priors, M width priors and one phi1 prior.
        // Each prior row is scaled by noise0_, so a deviation of one prior sd costs as much as one
        // noise-sized data point. Example: shift sd 1.23 Hz and e_m = 2.46 Hz give a row of
        // 2·noise0_.
        e.residual.resize(w + 2 * m_ + 1);
        e.residual.head(w) = dataResidual;
        for (int m = 0; m < m_; ++m) {
            e.residual[w + m] = noise0_ * theta[kFirstMet + m] / ShiftSdHz();
            e.residual[w + m_ + m] = noise0_ * theta[kFirstMet + m_ + m] / LorentzSdHz();
        }
        e.residual[w + 2 * m_] = noise0_ * (theta[kPhi1] - phi1Start_) / Phase1Sd();
        e.cost = e.residual.squaredNorm();
    }

    // Columns d(model)/d(theta_j) of the real window spectrum (model = B c,
    // and for the phases the negative derivative of the phased data), for
    // every parameter; not projected.
    MatrixXd ModelDerivatives(const VectorXd& theta, const Evaluation& e) const {
        const Eigen::Index w = ppm_.size();
        MatrixXd d = MatrixXd::Zero(w, Parameters());
        // Phases: residual = y - model, so d(model)/d(phi) = -dy/dphi.
        for (Eigen::Index i = 0; i < w; ++i) {
            const double phase = theta[kPhi0] + theta[kPhi1] * (ppm_[i] - settings_.ppmCentre);
            const double dy = (spectrum_[window_[i]] * std::polar(1.0, -phase)).imag();
            d(i, kPhi0) = -dy;
            d(i, kPhi1) = -dy * (ppm_[i] - settings_.ppmCentre);
        }
        std::vector<Complex> sumShift(static_cast<std::size_t>(n_)), sumGauss(static_cast<std::size_t>(n_));
        std::vector<Complex> work(static_cast<std::size_t>(n_)), spectrum;
        for (int m = 0; m < m_; ++m) {
            // Components with zero concentration add nothing to the model, so their columns stay
            // zero and they drop out of the common sums.
            if (e.c[m] <= 0.0) {
                continue;
            }
            const std::vector<Complex>& u = e.modulated[m];
            for (int k = 0; k < n_; ++k) {
                // Time-domain derivatives are 2πi·t for shift and −t² for the Gaussian rate. The
                // common shift and Gaussian columns therefore come from one transform of their
                // c-weighted sums over components.
                sumShift[k] += e.c[m] * u[k] * Complex(0.0, 2 * kPi * time_[k]);
                sumGauss[k] += e.c[m] * u[k] * (-time_[k] * time_[k]);
            }
            for (int k = 0; k < n_; ++k) {
                work[k] = e.c[m] * u[k] * Complex(0.0, 2 * kPi * time_[k]);
            }
            fft_.Forward(work, spectrum);
            for (Eigen::Index i = 0; i < w; ++i) {
                d(i, kFirstMet + m) = spectrum[window_[i]].real();
            }
            for (int k = 0; k < n_; ++k) {
                // The derivative of exp(−π·L·t) with respect to L is −π·t times the signal.
                work[k] = e.c[m] * u[k] * (-kPi * time_[k]);
            }
            fft_.Forward(work, spectrum);
            for (Eigen::Index i = 0; i < w; ++i) {
                d(i, kFirstMet + m_ + m) = spectrum[window_[i]].real();
            }
        }
        fft_.Forward(sumShift, spectrum);
        for (Eigen::Index i = 0; i < w; ++i) {
            d(i, kShift) = spectrum[window_[i]].real();
        }
        for (Eigen::Index i = 0; i < w; ++i) {
            // The common L enters every component as L + a_m. Its column is therefore the sum of
            // the per-component width columns just filled.
            d(i, kLorentz) = d.row(i).segment(kFirstMet + m_, m_).sum();
        }
        fft_.Forward(sumGauss, spectrum);
        for (Eigen::Index i = 0; i < w; ++i) {
            d(i, kGauss) = spectrum[window_[i]].real();
        }
        return d;
    }

    // The Jacobian of Evaluate's residual in Kaufman's form, free columns.
    MatrixXd Jacobian(const VectorXd& theta, const Evaluation& e, const std::vector<int>& free) const {
        const Eigen::Index w = ppm_.size();
        const MatrixXd d = ModelDerivatives(theta, e);
        MatrixXd j = MatrixXd::Zero(w + 2 * m_ + 1, static_cast<Eigen::Index>(free.size()));
        for (std::size_t col = 0; col < free.size(); ++col) {
            const int p = free[col];
            // Kaufman's approximation: the residual is P(y − B·c), and the derivative is taken as
            // −P times the model derivative, ignoring how c moves with theta.
            VectorXd column = -d.col(p);
            column -= q_ * (q_.transpose() * column);
            j.col(static_cast<Eigen::Index>(col)).head(w) = column;
            // Each prior row depends on a single parameter, with constant derivative noise0_/sd,
            // matching the scaling in Evaluate.
            if (p >= kFirstMet && p < kFirstMet + m_) {
                j(w + (p - kFirstMet), static_cast<Eigen::Index>(col)) = noise0_ / ShiftSdHz();
            }
            if (p >= kFirstMet + m_) {
                j(w + m_ + (p - kFirstMet - m_), static_cast<Eigen::Index>(col)) = noise0_ / LorentzSdHz();
            }
            if (p == kPhi1) {
                j(w + 2 * m_, static_cast<Eigen::Index>(col)) = noise0_ / Phase1Sd();
            }
        }
        return j;
    }

    void Clamp(VectorXd& theta) const {
        const double gaussMax = GaussRate(settings_.gaussMaxHz);
        // G and L are kept within [0, max]. Each width deviation is kept at least −L, so every
        // component width L + a_m stays non-negative. This needs L to be clamped first, as it is
        // here.
        theta[kGauss] = std::clamp(theta[kGauss], 0.0, gaussMax);
        theta[kLorentz] = std::clamp(theta[kLorentz], 0.0, settings_.lorentzMaxHz);
        const double shiftMax = settings_.metShiftMaxPpm * settings_.hzpppm;
        for (int m = 0; m < m_; ++m) {
            theta[kFirstMet + m] = std::clamp(theta[kFirstMet + m], -shiftMax, shiftMax);
            theta[kFirstMet + m_ + m] =
                std::clamp(theta[kFirstMet + m_ + m], -theta[kLorentz], settings_.lorentzMaxHz);
        }
    }

    // Levenberg-Marquardt over the free parameters; returns iterations.
    int Minimise(VectorXd& theta, const std::vector<int>& free, Evaluation& e, int maxIterations) const {
        Evaluate(theta, e, true);
        // lambda persists across iterations, so one success makes later steps bolder and one
        // failure makes them more cautious.
        double lambda = 1e-3;
        int iteration = 0;
        for (; iteration < maxIterations; ++iteration) {
            const MatrixXd j = Jacobian(theta, e, free);
            const MatrixXd h = j.transpose() * j;
            const VectorXd g = j.transpose() * e.residual;
            // Scales the tiny ridge added to the diagonal. The ridge keeps the LDLT solve defined
            // when a column is zero, such as a free parameter of a component at zero
            // concentration.
            const double scale = std::max(h.diagonal().maxCoeff(), 1e-300);
            bool accepted = false;
            Evaluation trial;
            VectorXd next;
            for (int attempt = 0; attempt < 12 && !accepted; ++attempt) {
                MatrixXd damped = h;
                for (Eigen::Index i = 0; i < h.rows(); ++i) {
                    // Marquardt damping scales each diagonal entry, so step sizes follow each
                    // parameter's own curvature.
                    damped(i, i) += lambda * h(i, i) + 1e-12 * scale;
                }
                const VectorXd step = -damped.ldlt().solve(g);
                next = theta;
                for (std::size_t col = 0; col < free.size(); ++col) {
                    next[free[col]] += step[static_cast<Eigen::Index>(col)];
                }
                Clamp(next);
                Evaluate(next, trial, true);
                // A step is kept only if it lowers the full cost, priors included. Otherwise
                // lambda grows fourfold and the step is retried from the same theta, up to 12
                // times.
                if (trial.cost < e.cost) {
                    accepted = true;
                    lambda = std::max(lambda / 3.0, 1e-9);
                } else {
                    lambda *= 4.0;
                }
            }
            // If none of the 12 attempts lowers the cost, theta and e stay at the last accepted
            // point and the minimisation ends.
            if (!accepted) {
                break;
            }
            const double gain = (e.cost - trial.cost) / std::max(e.cost, 1e-300);
            theta = next;
            e = std::move(trial);
            // Stops when the relative decrease falls below 1e-6, or when the cost is negligible
            // against the largest squared data norm seen.
            if (gain < 1e-6 || e.cost < 1e-24 * yScale_) {
                break;
            }
        }
        return iteration;
    }

    // Initial common shift (Hz) from the cross-correlation of the
    // magnitude spectra of data and of a reference made of the basis at
    // typical weights, and initial zero-order phase from their complex
    // inner product at that shift.
    void StartValues(double& shiftHz, double& phi0) const {
        const double dt = settings_.deltat;
        // A fixed 5 Hz Lorentzian broadening gives the reference peaks some width to correlate
        // against.
        const double referenceWidthHz = 5.0;
        std::vector<Complex> sum(static_cast<std::size_t>(n_)), reference;
        for (int m = 0; m < m_; ++m) {
            for (int k = 0; k < n_; ++k) {
                sum[k] += typical_[m] * basis_[m][k] * std::exp(-kPi * referenceWidthHz * time_[k]);
            }
        }
        fft_.Forward(sum, reference);
        const int w = WindowSize();
        auto highPass = [&](const std::vector<double>& values) {
            // The half-window of the moving mean is 0.2 ppm in bins, at least 1. Example: hzpppm
            // 123, n = 2048 and dt = 0.0005 give 0.2·123·1.024 = 25 bins. Subtracting the local
            // mean removes broad features, so the correlation follows the peaks.
            const int half = std::max(1, static_cast<int>(0.2 * settings_.hzpppm * n_ * dt));
            std::vector<double> out(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::size_t from = i >= static_cast<std::size_t>(half) ? i - half : 0;
                const std::size_t to = std::min(values.size(), i + half + 1);
                double mean = 0.0;
                for (std::size_t k = from; k < to; ++k) {
                    mean += values[k];
                }
                out[i] = values[i] - mean / static_cast<double>(to - from);
            }
            return out;
        };
        std::vector<double> data(static_cast<std::size_t>(w));
        for (int i = 0; i < w; ++i) {
            data[i] = std::abs(spectrum_[window_[i]]);
        }
        data = highPass(data);
        // The search covers ±shiftSearchPpm in whole bins. The start shift therefore has a
        // resolution of one bin, 1/(n·dt) Hz.
        const int maxBins = static_cast<int>(settings_.shiftSearchPpm * settings_.hzpppm * n_ * dt);
        double best = -1e300;
        int bestBins = 0;
        for (int bins = -maxBins; bins <= maxBins; ++bins) {
            // The model shifted up by `bins` puts reference bin k - bins at k.
            std::vector<double> shifted(static_cast<std::size_t>(w));
            for (int i = 0; i < w; ++i) {
                // The double modulo wraps indices that leave the spectrum, so a shifted reference
                // bin near an edge reads from the other end.
                const int k = ((window_[i] - bins) % n_ + n_) % n_;
                shifted[i] = std::abs(reference[k]);
            }
            shifted = highPass(shifted);
            double corr = 0.0;
            for (int i = 0; i < w; ++i) {
                corr += data[i] * shifted[i];
            }
            if (corr > best) {
                best = corr;
                bestBins = bins;
            }
        }
        // Converts bins to Hz. Example: 3 bins at n·dt = 1.024 s give 2.93 Hz.
        shiftHz = bestBins / (n_ * dt);
        // Phase at that shift.
        for (int k = 0; k < n_; ++k) {
            // Multiplying in time by exp(2πi·s·t) moves the reference up by s Hz, to the shift
            // just found.
            sum[k] *= std::polar(1.0, 2 * kPi * shiftHz * time_[k]);
        }
        fft_.Forward(sum, reference);
        Complex inner = 0.0;
        for (int i = 0; i < w; ++i) {
            // The starting first-order phase is removed from the data first. phi1Start_ must
            // therefore be set before this method is called, as Run and StartShiftPpm do.
            const double phase1 = phi1Start_ * (ppm_[i] - settings_.ppmCentre);
            inner += spectrum_[window_[i]] * std::polar(1.0, -phase1) * std::conj(reference[window_[i]]);
        }
        // The argument of the inner product is the zero-order phase that best aligns the data with
        // the shifted reference.
        phi0 = std::arg(inner);
    }

    // The starting shift in ppm (for placing the window on the data).
    double StartShiftPpm() const {
        double shiftHz = 0.0, phi0 = 0.0;
        // Sets phi1Start_ first because StartValues reads it. The phase found alongside the shift
        // is discarded.
        const_cast<Fitter*>(this)->phi1Start_ = settings_.phase1DegPerPpm * kPi / 180.0;
        StartValues(shiftHz, phi0);
        return shiftHz / settings_.hzpppm;
    }

    bool Run(FitResult& result, std::string& error) {
        const int w = WindowSize();
        if (m_ == 0) {
            error = "nothing to fit: the basis set has no components left";
            return false;
        }
        // At least 8 more window points than linear unknowns are required. For example, 20
        // components and 15 spline columns need 43 points.
        if (w < m_ + splines_.cols() + 8) {
            error = "nothing to fit: the window from ppmst to ppmend holds only " +
                    std::to_string(w) + " points";
            return false;
        }
        const double toRad = kPi / 180.0;
        phi1Start_ = settings_.phase1DegPerPpm * toRad;
        double shiftHz = 0.0, phi0 = 0.0;
        StartValues(shiftHz, phi0);
        result.startShiftPpm = shiftHz / settings_.hzpppm;
        // A given phase replaces only the estimated zero-order phase. The start shift from
        // StartValues is still used.
        if (settings_.phaseGiven) {
            phi0 = settings_.phase0Deg * toRad;
        }
        result.startPhaseDeg = phi0 / toRad;
        VectorXd theta = VectorXd::Zero(Parameters());
        theta[kPhi0] = phi0;
        theta[kPhi1] = phi1Start_;
        theta[kShift] = shiftHz;
        // Starting Gaussian width: the best of a few.
        Evaluation e;
        double bestCost = 1e300;
        double bestRate = 0.0;
        // Tries six Gaussian FWHMs in Hz, with the other parameters at their start values, and
        // keeps the one with the lowest cost.
        for (double fwhm : {2.0, 4.0, 7.0, 11.0, 16.0, 24.0}) {
            theta[kGauss] = GaussRate(fwhm);
            Evaluate(theta, e, false);
            if (e.cost < bestCost) {
                bestCost = e.cost;
                bestRate = theta[kGauss];
            }
        }
        theta[kGauss] = bestRate;
        // The first stage frees only phi0, the common shift, G and L, with half the iteration
        // budget. phi1 and the per-component deviations stay at their starting values.
        int iterations = Minimise(theta, {kPhi0, kShift, kGauss, kLorentz}, e, settings_.maxIterations / 2);
        std::vector<int> all;
        for (int p = 0; p < Parameters(); ++p) {
            all.push_back(p);
        }
        iterations += Minimise(theta, all, e, settings_.maxIterations);
        // Re-evaluates at the final theta with modulated signals kept, so Finish sees the model,
        // concentrations and derivatives inputs of exactly this theta.
        Evaluate(theta, e, true);
        Finish(theta, e, iterations, result);
        return true;
    }

private:
    double ShiftSdHz() const { return std::max(settings_.metShiftSdPpm * settings_.hzpppm, 1e-6); }
    double LorentzSdHz() const { return std::max(settings_.metLorentzSdHz, 1e-6); }
    double Phase1Sd() const { return std::max(settings_.phase1SdDegPerPpm, 1e-6) * kPi / 180.0; }
    // exp(−G·t²) gives a Gaussian line of FWHM f when G = (π·f)²/(4·ln 2). Example: f = 4 Hz gives
    // 56.95 s⁻². Finish inverts this.
    static double GaussRate(double fwhmHz) {
        return std::pow(kPi * fwhmHz, 2) / (4.0 * std::log(2.0));
    }

    void Finish(const VectorXd& theta, const Evaluation& e, int iterations, FitResult& result) const {
        const Eigen::Index w = ppm_.size();
        const double toDeg = 180.0 / kPi;
        // std::remainder wraps phi0 into [−π, π] before conversion, so the reported phase lies
        // within ±180 degrees.
        double phase0 = std::remainder(theta[kPhi0], 2 * kPi) * toDeg;
        result.phase0Deg = phase0;
        result.phase1DegPerPpm = theta[kPhi1] * toDeg;
        result.shiftPpm = theta[kShift] / settings_.hzpppm;
        result.gaussFwhmHz = std::sqrt(theta[kGauss] * 4.0 * std::log(2.0)) / kPi;
        result.iterations = iterations;
        result.coefficients.assign(e.c.data(), e.c.data() + m_);
        result.metShiftPpm.clear();
        result.metLorentzHz.clear();
        for (int m = 0; m < m_; ++m) {
            result.metShiftPpm.push_back(theta[kFirstMet + m] / settings_.hzpppm);
            result.metLorentzHz.push_back(theta[kLorentz] + theta[kFirstMet + m_ + m]);
        }
        // Curves.
        const VectorXd model = e.b * e.c;
        const VectorXd baseline = splines_.cols() > 0 ? VectorXd(splines_ * e.beta) : VectorXd(VectorXd::Zero(w));
        // The axis of the outputs is referenced: the data's ppm less the
        // fitted common shift, so that peaks stand at their known positions.
        result.ppm.resize(static_cast<std::size_t>(w));
        for (Eigen::Index i = 0; i < w; ++i) {
            result.ppm[i] = ppm_[i] - result.shiftPpm;
        }
        result.data.assign(e.y.data(), e.y.data() + w);
        const VectorXd fit = model + baseline;
        result.fit.assign(fit.data(), fit.data() + w);
        result.baseline.assign(baseline.data(), baseline.data() + w);
        result.components.assign(static_cast<std::size_t>(m_), {});
        for (int m = 0; m < m_; ++m) {
            const VectorXd part = e.b.col(m) * e.c[m];
            result.components[m].assign(part.data(), part.data() + w);
        }
        // Noise from the residual, with the degrees of freedom used.
        const VectorXd residual = e.y - fit;
        // Only components with positive concentration count as fitted linear parameters. The dof
        // then also subtracts the spline columns and every nonlinear parameter. Example: w = 300,
        // 15 active, 12 splines and 45 parameters give 228.
        int active = 0;
        for (int m = 0; m < m_; ++m) {
            active += e.c[m] > 0.0;
        }
        const int dof = std::max<int>(1, static_cast<int>(w) - active - static_cast<int>(splines_.cols()) -
                                             Parameters());
        const double sigma2 = std::max(residual.squaredNorm() / dof, 1e-300);
        result.noiseSd = std::sqrt(sigma2);
        // Fisher information over (c, baseline, theta).
        const MatrixXd d = ModelDerivatives(theta, e);
        const Eigen::Index nb = splines_.cols();
        const Eigen::Index np = Parameters();
        MatrixXd j(w, m_ + nb + np);
        j.leftCols(m_) = e.b;
        if (nb > 0) {
            j.middleCols(m_, nb) = splines_;
        }
        j.rightCols(np) = d;
        // The Fisher matrix covers concentrations, baseline and theta in that column order. Prior
        // precisions 1/sd² are added on the diagonals of the shift and width deviations and of
        // phi1, matching the prior rows of the residual.
        MatrixXd fisher = j.transpose() * j / sigma2;
        for (int m = 0; m < m_; ++m) {
            fisher(m_ + nb + kFirstMet + m, m_ + nb + kFirstMet + m) += 1.0 / std::pow(ShiftSdHz(), 2);
            fisher(m_ + nb + kFirstMet + m_ + m, m_ + nb + kFirstMet + m_ + m) +=
                1.0 / std::pow(LorentzSdHz(), 2);
        }
        fisher(m_ + nb + kPhi1, m_ + nb + kPhi1) += 1.0 / std::pow(Phase1Sd(), 2);
        // Parameters without influence (components fitted at zero have no
        // shift or width derivative) are left out.
        std::vector<Eigen::Index> keep;
        // Concentration and baseline indices are always kept, and keep stays ascending. The first
        // M rows of the reduced matrix are therefore the concentrations, which the top-left
        // extraction below depends on.
        for (Eigen::Index i = 0; i < fisher.rows(); ++i) {
            if (fisher(i, i) > 0.0 && j.col(i).squaredNorm() > 0.0) {
                keep.push_back(i);
            } else if (i < m_ + nb) {
                keep.push_back(i);
            }
        }
        MatrixXd reduced(static_cast<Eigen::Index>(keep.size()), static_cast<Eigen::Index>(keep.size()));
        for (std::size_t a = 0; a < keep.size(); ++a) {
            for (std::size_t b = 0; b < keep.size(); ++b) {
                reduced(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = fisher(keep[a], keep[b]);
            }
        }
        // Scale to unit diagonal before inverting, for conditioning.
        VectorXd scale = reduced.diagonal().cwiseMax(1e-300).cwiseSqrt().cwiseInverse();
        const MatrixXd normalised = scale.asDiagonal() * reduced * scale.asDiagonal();
        Eigen::SelfAdjointEigenSolver<MatrixXd> solver(normalised);
        const VectorXd values = solver.eigenvalues();
        // Eigenvalues below 1e-12 of the largest are treated as zero, giving a pseudo-inverse.
        // Directions the data cannot determine then add nothing rather than a huge variance.
        const double cutoff = 1e-12 * std::max(values.maxCoeff(), 1e-300);
        VectorXd inverse = values;
        for (Eigen::Index i = 0; i < values.size(); ++i) {
            inverse[i] = values[i] > cutoff ? 1.0 / values[i] : 0.0;
        }
        const MatrixXd covarianceAll = scale.asDiagonal() *
                                       (solver.eigenvectors() * inverse.asDiagonal() *
                                        solver.eigenvectors().transpose()) *
                                       scale.asDiagonal();
        // Marginal covariance of the concentrations, taken from the full inverse, so it includes
        // the uncertainty of the baseline and of the nonlinear parameters.
        result.covariance = covarianceAll.topLeftCorner(m_, m_);
        result.sd.assign(static_cast<std::size_t>(m_), 0.0);
        for (int m = 0; m < m_; ++m) {
            result.sd[m] = std::sqrt(std::max(result.covariance(m, m), 0.0));
        }
        // Linewidth of the model: Voigt FWHM from the Gaussian and the
        // amplitude-weighted mean Lorentzian (Olivero and Longbothum,
        // J Quant Spectrosc Radiat Transfer 1977;17:233-236).
        double weightSum = 0.0, lorentz = 0.0;
        for (int m = 0; m < m_; ++m) {
            // Each component's width is weighted by its peak height in the window, c_m times the
            // maximum of |b_m|.
            const double weight = e.c[m] * e.b.col(m).cwiseAbs().maxCoeff();
            weightSum += weight;
            lorentz += weight * result.metLorentzHz[m];
        }
        lorentz = weightSum > 0.0 ? lorentz / weightSum : 0.0;
        const double gaussFwhm = result.gaussFwhmHz;
        // Approximate Voigt FWHM from the Lorentzian and Gaussian widths. Example: L = 3 Hz and G
        // = 5 Hz give 1.60 + sqrt(1.95 + 25) = 6.80 Hz.
        const double voigt = 0.5346 * lorentz + std::sqrt(0.2166 * lorentz * lorentz + gaussFwhm * gaussFwhm);
        result.fwhmPpm = voigt / settings_.hzpppm;
        result.snr = model.size() > 0 ? model.maxCoeff() / result.noiseSd : 0.0;
        // Corrected data: zero-order phase and common shift removed.
        result.corrected.resize(static_cast<std::size_t>(n_));
        for (int k = 0; k < n_; ++k) {
            // Removes the fitted zero-order phase and common shift from the original FID. fid_
            // must hold at least n points, as FitSpectrum assigns it.
            result.corrected[k] = fid_[k] *
                                  std::polar(1.0, -theta[kPhi0] - 2 * kPi * theta[kShift] * time_[k]);
        }
    }

public:
    // Read only by Finish, for the corrected FID. It must be set between construction and Run.
    Fid fid_;

private:
    FitSettings settings_;
    double windowShift_ = 0.0;
    int n_;
    int m_;
    Fft fft_;
    std::vector<Complex> spectrum_;
    std::vector<int> window_;
    VectorXd ppm_;
    std::vector<double> time_;
    std::vector<std::vector<Complex>> basis_;
    std::vector<double> typical_;
    MatrixXd splines_;
    MatrixXd q_;
    double noise0_ = 1.0;
    // Mutable because Evaluate is const but updates it.
    mutable double yScale_ = 0.0;
    double maxAbs_ = 0.0;
    double phi0_ = 0.0;
    double phi1_ = 0.0;
    double phi1Start_ = 0.0;
};

}  // namespace

// Solves min |a·x − y| with x ≥ 0 by an active set on the normal equations. It repeatedly frees
// the variable with the largest positive gradient, then solves on the free set and steps back
// toward feasibility. Zero columns in a return a zero vector of that size.
Eigen::VectorXd NonNegativeLeastSquares(const Eigen::MatrixXd& a, const Eigen::VectorXd& y) {
    const Eigen::Index n = a.cols();
    const MatrixXd ata = a.transpose() * a;
    const VectorXd aty = a.transpose() * y;
    VectorXd x = VectorXd::Zero(n);
    std::vector<bool> passive(static_cast<std::size_t>(n), false);
    // Gradients no larger than this relative tolerance count as zero, so round-off never starts a
    // new variable.
    const double tolerance = 1e-12 * std::max(1.0, aty.cwiseAbs().maxCoeff());
    std::vector<bool> tried(static_cast<std::size_t>(n), false);
    // Both loops are capped at 3n + 10 passes, so the solve always ends, returning the current
    // feasible x.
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
        // No free-able variable has a positive gradient, so x satisfies the optimality conditions
        // within tolerance.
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
            // Every free variable comes out strictly positive and finite, so z is feasible and
            // becomes x. The zeros of the bound variables are restored by setZero.
            if (allPositive) {
                x.setZero();
                for (Eigen::Index r = 0; r < size; ++r) {
                    x[index[r]] = z[r];
                }
                break;
            }
            // Move towards z until the first passive variable hits zero.
            double alpha = 1.0;
            // Step length toward z: the smallest x/(x − z) over variables with z ≤ 0. Example: x =
            // 2 and z = −1 give α = 2/3, which brings that variable to exactly 0. A variable
            // already at 0 gives α = 0.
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
                // Values at or below round-off are set to zero and the variable returns to the
                // bound set.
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
            // If the step leaves no free variable, the inner loop ends with x at zero on the free
            // set, and the outer loop picks again.
            if (std::none_of(passive.begin(), passive.end(), [](bool p) { return p; })) {
                break;
            }
        }
    }
    return x;
}

// Multiplies each data point by conj(w)/|w|, which subtracts the water signal's phase at that time
// point. Only the overlapping length is touched, and points where the water magnitude is zero are
// left unchanged.
void EddyCurrentCorrect(Fid& fid, const Fid& water) {
    const std::size_t count = std::min(fid.size(), water.size());
    for (std::size_t k = 0; k < count; ++k) {
        const double magnitude = std::abs(water[k]);
        if (magnitude > 0.0) {
            fid[k] *= std::conj(water[k]) / magnitude;
        }
    }
}

// Fits a straight line to log|water| at points 1 to 4 and returns its value extrapolated to point
// 0. This gives the amplitude at t = 0 without using point 0 itself. Example: magnitudes
// 100·e^(−0.1k) return 100.
double WaterArea(const Fid& water) {
    if (water.size() < 5) {
        // With fewer than 5 points there is no fit. The first magnitude is returned, or 0 for an
        // empty FID.
        return water.empty() ? 0.0 : std::abs(water[0]);
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 1; k <= 4; ++k) {
        const double magnitude = std::abs(water[k]);
        if (!(magnitude > 0.0)) {
            // A zero or NaN magnitude has no usable logarithm, so the first point's magnitude is
            // returned instead.
            return std::abs(water[0]);
        }
        const double value = std::log(magnitude);
        sx += k;
        sy += value;
        sxx += k * k;
        sxy += k * value;
    }
    // Least-squares slope over k = 1 to 4. The denominator is always 4·30 − 10² = 20.
    const double slope = (4 * sxy - sx * sy) / (4 * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / 4;
    return std::exp(intercept);
}

bool FitSpectrum(const Fid& fid, const std::vector<FitBasisSignal>& basis,
                 const FitSettings& settings, FitResult& result, std::string& error) {
    // The result is reset first, so a failed call returns an empty result along with the message.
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
        // A probe fitter, with the window on the unshifted axis, estimates the start shift. With 8
        // or fewer window points it stays at 0.
        Fitter probe(fid, basis, settings, 0.0);
        if (probe.WindowSize() > 8) {
            startShift = probe.StartShiftPpm();
        }
    }
    // The real fit is built again with the window moved by that shift, so its bins cover the
    // intended ppm range of the referenced spectrum.
    Fitter fitter(fid, basis, settings, startShift);
    fitter.fid_ = fid;
    for (const FitBasisSignal& signal : basis) {
        // Names are copied in basis order, matching the order of the coefficients, sds and
        // components in the result.
        result.names.push_back(signal.name);
    }
    return fitter.Run(result, error);
}

}  // namespace quen
