// fit_test.cpp --
//
//     The fit on synthetic spectra made from a simulated basis set.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "basis.h"
#include "fit.h"
#include "quenfit.h"
#include "synthetic.h"

namespace {

quen::BasisSet LoadBasis(const char* name) {
    quen::BasisSet basis;
    std::string error;
    EXPECT_TRUE(quen::ReadBasisFile(std::string(QUENFIT_BASIS_DIR) + "/" + name, basis, error)) << error;
    return basis;
}

std::vector<quen::FitBasisSignal> Signals(const quen::BasisSet& basis, const quen::SyntheticSpectrum& synth) {
    std::vector<quen::FitBasisSignal> signals;
    std::string error;
    for (const quen::BasisComponent& component : basis.components) {
        quen::FitBasisSignal signal;
        EXPECT_TRUE(quen::MakeFitSignal(component, synth.hzpppm, synth.ppmCentre, synth.deltat, synth.points,
                                        signal, error));
        signals.push_back(signal);
    }
    return signals;
}

double Value(const quen::FitResult& fit, const std::string& name) {
    for (std::size_t i = 0; i < fit.names.size(); ++i) {
        if (fit.names[i] == name) {
            return fit.coefficients[i];
        }
    }
    return -1.0;
}

// A noise-free spectrum, unphased and off-reference, is fitted back to its
// concentrations within 1 %.
TEST(Fit, NoiseFreeSpectrumRecoversConcentrations) {
    const quen::BasisSet basis = LoadBasis("press_te30_3t.basis");
    quen::SyntheticSpectrum synth;
    synth.hzpppm = basis.hzpppm;
    synth.lorentzHz = 3.0;
    synth.gaussHz = 4.0;
    synth.phase0Deg = 120.0;
    synth.shiftPpm = 0.07;
    std::mt19937 random(1);
    const auto truth = quen::TypicalBrain();
    const quen::Fid fid = quen::MakeSynthetic(basis, truth, synth, random);
    quen::FitSettings settings;
    settings.hzpppm = synth.hzpppm;
    settings.deltat = synth.deltat;
    quen::FitResult fit;
    std::string error;
    ASSERT_TRUE(quen::FitSpectrum(fid, Signals(basis, synth), settings, fit, error)) << error;
    for (const char* name : {"NAA", "Cr", "PCr", "Ins", "Glu", "GPC", "PCh"}) {
        EXPECT_NEAR(Value(fit, name), truth.at(name), 0.01 * truth.at(name)) << name;
    }
    EXPECT_NEAR(std::remainder(fit.phase0Deg - 120.0, 360.0), 0.0, 0.1);
    EXPECT_NEAR(fit.shiftPpm, 0.07, 0.001);
    // The nonlinear parameters converge in few iterations (the Jacobian
    // follows the concentrations).
    EXPECT_LT(fit.iterations, 60);
}

quen::FitResult FitSynthetic(const quen::BasisSet& basis, const quen::SyntheticSpectrum& synth,
                             unsigned seed, const quen::FitSettings* given = nullptr) {
    std::mt19937 random(seed);
    const quen::Fid fid = quen::MakeSynthetic(basis, quen::TypicalBrain(), synth, random);
    quen::FitSettings settings = given ? *given : quen::FitSettings();
    settings.hzpppm = synth.hzpppm;
    settings.deltat = synth.deltat;
    quen::FitResult fit;
    std::string error;
    EXPECT_TRUE(quen::FitSpectrum(fid, Signals(basis, synth), settings, fit, error)) << error;
    return fit;
}

// The penalised baseline, its stiffness chosen by the data, follows broad
// humps under an almost noise-free spectrum without taking the peaks: the
// main metabolites come back within 2 %.  Without humps the data choose a
// stiffer baseline than with them.  The humps are as narrow as 0.4 ppm,
// which the default least feature of the baseline (0.6 ppm, left to the
// macromolecule components) would not let it form: the data's own choice is
// tested here without that floor, and the floor below.
TEST(Fit, BaselineStiffnessIsChosenByTheData) {
    const quen::BasisSet basis = LoadBasis("press_te30_3t.basis");
    quen::SyntheticSpectrum synth;
    synth.hzpppm = basis.hzpppm;
    synth.lorentzHz = 3.0;
    synth.gaussHz = 4.0;
    synth.phase0Deg = -40.0;
    synth.snr = 2000.0;
    synth.baselineHeight = 0.25;
    quen::FitSettings settings;
    settings.baselineLeastFeaturePpm = 0.0;
    const quen::FitResult humps = FitSynthetic(basis, synth, 7, &settings);
    const auto truth = quen::TypicalBrain();
    for (const char* name : {"NAA", "Ins", "Glu"}) {
        EXPECT_NEAR(Value(humps, name), truth.at(name), 0.02 * truth.at(name)) << name;
    }
    const double tcr = Value(humps, "Cr") + Value(humps, "PCr");
    EXPECT_NEAR(tcr, truth.at("Cr") + truth.at("PCr"), 0.02 * (truth.at("Cr") + truth.at("PCr")));
    synth.baselineHeight = 0.0;
    const quen::FitResult flat = FitSynthetic(basis, synth, 7, &settings);
    EXPECT_GT(humps.baselineStiffness, 0.0);
    EXPECT_GT(flat.baselineStiffness, 10.0 * humps.baselineStiffness);
    // With the default floor the same humps leave the baseline no softer
    // than the floor (about 10 at knots every 0.15 ppm), far stiffer than
    // the data alone chose.
    synth.baselineHeight = 0.25;
    const quen::FitResult floored = FitSynthetic(basis, synth, 7);
    EXPECT_GE(floored.baselineStiffness, 5.0);
    EXPECT_GT(floored.baselineStiffness, 10.0 * humps.baselineStiffness);
}

// Components with no signal in the window (lipids at 0.9 and 1.3 ppm,
// lactate's doublet at 1.31 and quartet at 4.10 ppm, the macromolecule
// groups at 0.9 to 1.7 ppm) are left out and reported at zero; the others
// are still recovered exactly.
TEST(Fit, ComponentsOutsideTheWindowAreLeftOut) {
    const quen::BasisSet basis = LoadBasis("press_te30_3t.basis");
    quen::SyntheticSpectrum synth;
    synth.hzpppm = basis.hzpppm;
    synth.lorentzHz = 3.0;
    synth.gaussHz = 4.0;
    quen::FitSettings settings;
    settings.ppmStart = 4.0;
    settings.ppmEnd = 1.8;
    const quen::FitResult fit = FitSynthetic(basis, synth, 3, &settings);
    ASSERT_EQ(fit.fitted.size(), fit.names.size());
    for (std::size_t i = 0; i < fit.names.size(); ++i) {
        const bool outside = fit.names[i] == "Lip09" || fit.names[i] == "Lip13" || fit.names[i] == "Lac" ||
                             fit.names[i] == "MM09" || fit.names[i] == "MM12" || fit.names[i] == "MM14" ||
                             fit.names[i] == "MM16";
        EXPECT_EQ(fit.fitted[i], !outside) << fit.names[i];
        if (outside) {
            EXPECT_EQ(fit.coefficients[i], 0.0);
            EXPECT_EQ(fit.sd[i], 0.0);
        }
    }
    const auto truth = quen::TypicalBrain();
    for (const char* name : {"NAA", "Cr", "PCr", "Ins", "Glu", "GPC", "PCh"}) {
        EXPECT_NEAR(Value(fit, name), truth.at(name), 0.01 * truth.at(name)) << name;
    }
}

// The own Gaussian width of a broad component: its first line may narrow to
// the least FWHM allowed, but no line of the component may stop decaying.
// The macromolecule groups of the basis sets have lines narrower than their
// first (MM37's 3.80 ppm line beside its 3.67 ppm one): narrowed by the
// first line's limit alone, such a line grew along the signal, and its
// spectrum rippled over the whole window.
TEST(Fit, NarrowingABroadComponentNeverMakesALineGrow) {
    const quen::BasisSet basis = LoadBasis("press_te30_3t.basis");
    const double pi = 3.14159265358979323846, ln2 = std::log(2.0);
    int checked = 0;
    for (const quen::BasisComponent& component : basis.components) {
        if (component.gaussians.empty() || !(component.freedom.widthSdHz > 0.0)) {
            continue;
        }
        quen::FitBasisSignal signal;
        std::string error;
        ASSERT_TRUE(quen::MakeFitSignal(component, basis.hzpppm, 4.65, 2.5e-4, 256, signal, error)) << error;
        double low = 0.0, high = 0.0;
        quen::GaussianWidthLimits(signal, low, high);
        EXPECT_LE(low, high) << component.name;
        for (const quen::GaussianLine& line : component.gaussians) {
            const double own = std::pow(pi * line.fwhmHz, 2) / (4.0 * ln2);
            EXPECT_GE(own + low, 0.25 * own - 1e-9) << component.name << " line at " << line.ppm;
        }
        // The first line may still narrow when its own limit and its lines
        // allow it (the lipids); the macromolecule groups never narrow.
        if (component.freedom.widthMinHz < component.gaussians.front().fwhmHz) {
            EXPECT_LT(low, 0.0) << component.name;
        } else {
            EXPECT_GE(low, 0.0) << component.name;
        }
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

// The reported Cramer-Rao bounds describe the scatter: over noise
// realisations of one spectrum the errors of the main quantities, in units
// of their reported sd, have a root mean square near 1 (a bound off by the
// zero-filling's sqrt 2 or a wrong noise estimate would fail).
TEST(Fit, CramerRaoBoundsMatchTheScatter) {
    const quen::BasisSet basis = LoadBasis("press_te30_3t.basis");
    quen::SyntheticSpectrum synth;
    synth.hzpppm = basis.hzpppm;
    synth.lorentzHz = 3.0;
    synth.gaussHz = 4.0;
    synth.phase0Deg = 25.0;
    synth.snr = 40.0;
    synth.baselineHeight = 0.15;
    std::vector<double> concentrations;
    for (const quen::BasisComponent& component : basis.components) {
        concentrations.push_back(component.concentration);
    }
    const auto truth = quen::TypicalBrain();
    const std::map<std::string, double> expected = {
        {"NAA", truth.at("NAA")}, {"tCr", truth.at("Cr") + truth.at("PCr")},
        {"tCho", truth.at("GPC") + truth.at("PCh")}, {"Ins", truth.at("Ins")}, {"Glu", truth.at("Glu")}};
    double sum = 0.0;
    int count = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const quen::FitResult fit = FitSynthetic(basis, synth, 100 + seed);
        for (const quen::Quantity& q : quen::Quantify(fit, concentrations, 1.0)) {
            const auto found = expected.find(q.name);
            if (found != expected.end()) {
                ASSERT_GT(q.sd, 0.0) << q.name;
                sum += std::pow((q.concentration - found->second) / q.sd, 2);
                ++count;
            }
        }
    }
    ASSERT_EQ(count, 60);
    const double rms = std::sqrt(sum / count);
    EXPECT_GT(rms, 0.6);
    EXPECT_LT(rms, 1.4);
}

// Totals carry the variance of their parts and twice their covariance.
TEST(Fit, TotalsTakeTheCovariance) {
    quen::FitResult fit;
    fit.names = {"NAA", "NAAG", "Cr", "PCr"};
    fit.coefficients = {10.0, 2.0, 4.0, 4.0};
    fit.sd = {0.5, 0.4, 0.3, 0.3};
    fit.covariance = Eigen::MatrixXd::Zero(4, 4);
    fit.covariance.diagonal() << 0.25, 0.16, 0.09, 0.09;
    fit.covariance(0, 1) = fit.covariance(1, 0) = -0.15;
    fit.covariance(2, 3) = fit.covariance(3, 2) = -0.08;
    const std::vector<quen::Quantity> quantities = quen::Quantify(fit, {1.0, 1.0, 0.5, 0.5}, 2.0);
    std::map<std::string, quen::Quantity> byName;
    for (const quen::Quantity& q : quantities) {
        byName[q.name] = q;
    }
    ASSERT_TRUE(byName.count("tNAA") && byName.count("tCr"));
    EXPECT_DOUBLE_EQ(byName["tNAA"].concentration, 24.0);
    EXPECT_NEAR(byName["tNAA"].sd, 2.0 * std::sqrt(0.25 + 0.16 - 0.30), 1e-12);
    EXPECT_DOUBLE_EQ(byName["tCr"].concentration, 8.0);
    EXPECT_NEAR(byName["tCr"].sd, std::sqrt(0.09 + 0.09 - 0.16), 1e-12);
    EXPECT_NEAR(byName["tCr"].percentSd, 100.0 * std::sqrt(0.02) / 8.0, 1e-9);
    EXPECT_DOUBLE_EQ(byName["NAA"].ratioTCr, 20.0 / 8.0);
}

}  // namespace

// The start does not depend on the weights of the search: with every
// component weighted alike (a basis of unfamiliar names), spectra shifted
// and phased across the range are still aligned on their own peaks.
TEST(Fit, StartFindsTheShiftWithoutTypicalWeights) {
    const quen::BasisSet basis = LoadBasis("press_te30_3t.basis");
    quen::SyntheticSpectrum synth;
    synth.hzpppm = basis.hzpppm;
    synth.lorentzHz = 2.5;
    synth.gaussHz = 4.0;
    synth.snr = 60.0;
    synth.baselineHeight = 0.15;
    std::vector<quen::FitBasisSignal> signals = Signals(basis, synth);
    for (quen::FitBasisSignal& signal : signals) {
        signal.typical = 1.0;
    }
    quen::FitSettings settings;
    settings.hzpppm = synth.hzpppm;
    settings.deltat = synth.deltat;
    int seed = 0;
    for (double shift : {-0.1, -0.06, -0.02, 0.03, 0.07, 0.1}) {
        synth.shiftPpm = shift;
        synth.phase0Deg = 150.0 * shift / 0.1;
        std::mt19937 random(++seed);
        const quen::Fid fid = quen::MakeSynthetic(basis, quen::TypicalBrain(), synth, random);
        quen::FitResult fit;
        std::string error;
        ASSERT_TRUE(quen::FitSpectrum(fid, signals, settings, fit, error)) << error;
        EXPECT_NEAR(fit.shiftPpm, shift, 0.005) << shift;
        EXPECT_NEAR(Value(fit, "NAA"), 10.0, 1.5) << shift;
    }
}
