// fit_test.cpp --
//
//     The fit on synthetic spectra made from a simulated basis set.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "basis.h"
#include "fit.h"
#include "quenfit.h"
#include "synthetic.h"

namespace {

// EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros only work in functions
// returning void; on failure the error text is printed and the test carries on with whatever
// ReadBasisFile left in basis.
quen::BasisSet LoadBasis(const char* name) {
    quen::BasisSet basis;
    std::string error;
    EXPECT_TRUE(quen::ReadBasisFile(std::string(QUENFIT_BASIS_DIR) + "/" + name, basis, error)) << error;
    return basis;
}

// Each component is synthesized with the same field, centre, dwell time and length as the
// synthetic spectrum, so every basis FID lines up point for point with the FID being fitted.
std::vector<quen::FitBasisSignal> Signals(const quen::BasisSet& basis, const quen::SyntheticSpectrum& synth) {
    std::vector<quen::FitBasisSignal> signals;
    std::string error;
    for (const quen::BasisComponent& component : basis.components) {
        quen::FitBasisSignal signal;
        signal.name = component.name;
        EXPECT_TRUE(quen::SynthesizeFid(component, synth.hzpppm, synth.ppmCentre, synth.deltat,
                                        synth.points, signal.fid, error));
        signals.push_back(signal);
    }
    return signals;
}

// Returns -1 for a name the fit does not hold; against a non-negative true value this lies outside
// the 1 % tolerance, so a missing metabolite fails its check.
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
    // A fixed seed keeps the synthetic spectrum, and so the test, the same on every run.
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
    // remainder folds the difference into -180 to 180 degrees, so a fitted 480 or -240 counts as
    // 120: 480 - 120 = 360 gives 0.
    EXPECT_NEAR(std::remainder(fit.phase0Deg - 120.0, 360.0), 0.0, 0.1);
    EXPECT_NEAR(fit.shiftPpm, 0.07, 0.001);
}

}  // namespace
