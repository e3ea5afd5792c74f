// fit.h --
//
//     The linear-combination model of an in-vivo spectrum and its fit.
//
//     Model (time domain, t = k deltat):
//         m(t) = sum_m c_m b_m(t) exp((i 2 pi (s + e_m) - pi (L + a_m)) t - G t^2)
//     with the basis signals b_m, concentrations c_m >= 0, a common
//     frequency shift s and Lorentzian width L (Hz), small own deviations
//     e_m and a_m of each component with Gaussian priors about zero, and a
//     common Gaussian broadening G (1/s^2).  Broad components (macromolecule
//     groups, lipids) may have wider priors and bounds on their own shift,
//     an own Gaussian width g_m in place of a_m (the factor exp(-g_m t^2)),
//     and a soft constraint that ties their amplitudes to shares of a common
//     scale.  Data and model are zero-filled
//     to twice their length; the data's spectrum, corrected by the zero-
//     and first-order phase phi0 + phi1 (ppm - ppmCentre), is fitted in its
//     real part over ppmStart down to ppmEnd by the spectrum of m plus a
//     baseline of cubic B-splines with a roughness penalty whose weight the
//     data choose (restricted likelihood).  Components with no signal in
//     the window are left out.
//
//     Variable projection: the nonlinear parameters by Levenberg-Marquardt
//     (the Jacobian in Kaufman's form), the baseline projected out and the
//     concentrations by non-negative least squares (Lawson and Hanson) at
//     every step.  Uncertainties are Cramer-Rao lower bounds from the
//     Fisher information of all parameters with the priors and the
//     baseline's penalty, the noise estimated from the residual.

#ifndef QUEN_FIT_H
#define QUEN_FIT_H

#include <complex>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "preprocess.h"  // Fid; eddy currents, water area and channels

namespace quen {

struct FitSettings {
    double hzpppm = 0.0;          // MHz
    double deltat = 0.0;          // s
    double ppmCentre = 4.65;      // ppm of the data's zero frequency
    double ppmStart = 4.0;        // window, from ...
    double ppmEnd = 0.2;          // ... down to
    bool phaseGiven = false;      // start from phase0Deg instead of estimating
    double phase0Deg = 0.0;
    double phase1DegPerPpm = 0.0; // start value of the first-order phase
    bool baseline = true;
    double knotSpacingPpm = 0.15; // baseline spline knot spacing
    double baselineStiffness = 0.0;  // weight of its roughness penalty; 0: chosen by the data
    // The narrowest feature the baseline may form, ppm: the FWHM of its
    // equivalent smoothing kernel is kept at least this wide when the data
    // choose the stiffness.  Macromolecules and lipids are components of
    // their own, up to some 0.6 ppm wide (the broadest macromolecule group,
    // 37 Hz at 3 T, at twice its width); a baseline that could form
    // narrower features would take their place, and with them the
    // dispersive parts of a phase error and the misfit of any model error,
    // and the restricted likelihood would let it (a structured residual
    // looks to it like a smooth signal).  0: no limit.
    double baselineLeastFeaturePpm = 0.6;
    double shiftSearchPpm = 0.3;  // initial frequency search, +-
    double metShiftSdPpm = 0.003; // prior sd of the individual shifts
    double metShiftMaxPpm = 0.02; // bound of the individual shifts
    double lorentzMaxHz = 15.0;   // bound of the Lorentzian widths
    // Prior sd of the individual width deviations: metabolite T2 at 3 T
    // lie between about 150 and 250 ms (Traber et al., J Magn Reson Imaging
    // 2004;19:537-545), so their widths 1/(pi T2) lie between 1.27 and
    // 2.12 Hz; spread evenly over that range of 0.85 Hz they deviate from
    // their mean with the sd 0.85 / sqrt(12) = 0.25 Hz.
    double metLorentzSdHz = 0.25;
    double gaussMaxHz = 40.0;     // bound of the common Gaussian FWHM
    double phase1SdDegPerPpm = 15.0;  // prior sd of phi1 about its start
    int maxIterations = 150;
    // A start given instead of searched (for studies of the fit: started
    // at the truth of a synthetic spectrum it shows whether the search
    // misses the best minimum): shift, zero-order phase (phase0Deg) and
    // the common widths.
    bool startGiven = false;
    double startShiftPpm = 0.0;
    double startGaussHz = 0.0;     // FWHM of the Gaussian part
    double startLorentzHz = 0.0;   // FWHM of the Lorentzian part
};

struct FitBasisSignal {
    std::string name;
    Fid fid;                      // at the data's sampling
    double typical = 1.0;         // relative weight for the start search
    // The component's own freedom when it is not a metabolite's (zero:
    // the settings' metShiftSdPpm, metShiftMaxPpm and metLorentzSdHz).
    double shiftSdPpm = 0.0;      // prior sd of the own shift
    double shiftMaxPpm = 0.0;     // its bound
    // An own Gaussian width instead of the own Lorentzian one: the FWHM of
    // the signal's own Gaussian line (gaussFwhmHz) may change to anything
    // from widthMinHz to widthMaxHz, with the prior sd widthSdHz.
    double gaussFwhmHz = 0.0;
    double gaussLeastFwhmHz = 0.0;  // the FWHM of its narrowest Gaussian line; 0: gaussFwhmHz
    double widthSdHz = 0.0;
    double widthMinHz = 0.0;
    double widthMaxHz = 0.0;
    // A share of a common macromolecule scale (a soft constraint among the
    // components that have one): the amplitude is expected at share times
    // the scale, within the relative sd shareSd.
    double share = 0.0;
    double shareSd = 0.0;
};

struct FitResult {
    std::vector<std::string> names;
    std::vector<bool> fitted;           // false: left out, nothing in the window
    std::vector<double> coefficients;   // c_m
    std::vector<double> sd;             // Cramer-Rao bound of c_m
    Eigen::MatrixXd covariance;         // of the c_m
    double phase0Deg = 0.0;
    double phase1DegPerPpm = 0.0;
    double shiftPpm = 0.0;              // common shift of the model
    double gaussFwhmHz = 0.0;
    double lorentzHz = 0.0;             // common Lorentzian FWHM
    double baselineStiffness = 0.0;     // of the fit; 0 without a baseline
    std::vector<double> metShiftPpm;
    std::vector<double> metLorentzHz;
    // The FWHM of the own Gaussian line of components that have one
    // (gaussFwhmHz), after the fit, without the common Gaussian; 0 for the
    // others.
    std::vector<double> metGaussFwhmHz;
    double shareScale = 0.0;            // the common macromolecule scale; 0 without
    double noiseSd = 0.0;               // of the real spectrum, from the residual
    // The noise of the real spectrum measured where no signal is (beyond
    // -1 and 9.5 ppm, else over the whole spectrum), independent of the
    // fit, and the root mean square of the residual in the window: a
    // residual far above that noise is a fit that failed.
    double spectrumNoiseSd = 0.0;
    double residualSd = 0.0;
    double fwhmPpm = 0.0;               // of the model lineshape
    double snr = 0.0;                   // peak of fit - baseline over noise sd
    int iterations = 0;
    double startShiftPpm = 0.0;         // of the initial search
    double startPhaseDeg = 0.0;
    // The window, in decreasing ppm: phased real data, fit, baseline and
    // each component's contribution.
    std::vector<double> ppm, data, fit, baseline;
    std::vector<std::vector<double>> components;
    Fid corrected;                      // data with phi0 and s removed
};

// GaussianWidthLimits --
//     The least and largest rate (1/s^2) that the fit may add to the
//     Gaussian of a component with an own Gaussian width: its first line's
//     FWHM from widthMinHz to widthMaxHz, but never so narrow that its
//     narrowest line (gaussLeastFwhmHz) keeps less than a quarter of its own
//     rate: a line whose Gaussian rate turned negative would grow along the
//     signal.
void GaussianWidthLimits(const FitBasisSignal& signal, double& low, double& high);

// FitSpectrum --
//     Fits one voxel.
// Arguments:
//     fid       the data, N points
//     basis     the basis signals, each N points at the same sampling
//     settings  see FitSettings
//     result    receives the fit
//     error     receives the reason of a failure
// Results:
//     true on success; false when the window holds too few points or the
//     basis is empty.
bool FitSpectrum(const Fid& fid, const std::vector<FitBasisSignal>& basis,
                 const FitSettings& settings, FitResult& result, std::string& error);

// NonNegativeLeastSquares --
//     min |A x - y| subject to x >= 0 (Lawson and Hanson, Solving Least
//     Squares Problems, 1974, chapter 23).
Eigen::VectorXd NonNegativeLeastSquares(const Eigen::MatrixXd& a, const Eigen::VectorXd& y);

}  // namespace quen

#endif  // QUEN_FIT_H
