// recipe.cpp --
//
//     The recipe of the test data and the demo file: see recipe.h.

#include "recipe.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "basis.h"
#include "forgeset.h"
#include "raw.h"
#include "simulate.h"

namespace quen {

namespace {

constexpr double kPi = std::numbers::pi;

// The lines of a component at the acquisition, as a signal.
Signal LinesSignal(const std::vector<SpectralLine>& lines, const Acquisition& acq) {
    BasisComponent component;
    component.lines = lines;
    Signal signal;
    std::string ignored;
    SynthesizeFid(component, acq.hzpppm, acq.ppmCentre, acq.deltat, acq.points, signal, ignored);
    return signal;
}

}  // namespace

double SpectrumMagnitude(const Signal& signal, double hz, double deltat) {
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi * hz * deltat);
    std::complex<double> phasor = 1.0;
    for (std::size_t k = 0; k < signal.size(); ++k) {
        sum += signal[k] * phasor * (k == 0 ? 0.5 : 1.0);
        phasor *= step;
    }
    return std::abs(sum);
}

Acquisition MakeAcquisition() {
    Acquisition acq;
    acq.hzpppm = acq.tesla * kProtonMHzPerTesla;
    return acq;
}

const std::vector<TestMetabolite>& TestMetabolites() {
    // In-vivo values: round concentrations of healthy adult brain (de Graaf
    // RA, In Vivo NMR Spectroscopy, 3rd ed., Wiley 2019, chapter 2;
    // Govindaraju V, Young K, Maudsley AA, NMR Biomed 2000;13:129-153).
    // Cr stands for total creatine, as the test basis set has no PCr.
    static const std::vector<TestMetabolite> metabolites = {
        {"Ala", "Ala_3.RAW", 10.0, 0.5},      {"Asp", "Asp_3.RAW", 10.0, 2.0},
        {"Cr", "Cr_3.RAW", 10.0, 8.0},        {"GABA", "GABA_3.RAW", 10.0, 1.2},
        {"Glc", "Glc_3.RAW", 20.0, 1.0},      {"Gln", "Gln_3.RAW", 10.0, 3.0},
        {"Glu", "Glu_3.RAW", 10.0, 9.0},      {"GPC", "GPC_3.RAW", 5.0, 1.0},
        {"PCh", "PCh_3.RAW", 5.0, 0.6},       {"Ins", "Ins_3.RAW", 10.0, 6.0},
        {"Lac", "Lac_3.RAW", 10.0, 0.6},      {"NAA", "NAA_3.RAW", 10.0, 10.0},
        {"NAAG", "NAAG_3.RAW", 10.0, 1.5},    {"Acetate", "Acetate_3.RAW", 5.0, 0.5},
        {"Tau", "Tau_3.RAW", 10.0, 1.5}};
    return metabolites;
}

Signal MoleculeSignal(const MetaboliteSpins& spins, const Acquisition& acq) {
    SequenceTiming timing;
    timing.kind = SequenceKind::Press;
    timing.teMs = acq.echoTimeMs;
    timing.te1Ms = acq.echoTimeMs / 2.0;
    return LinesSignal(SimulateMetabolite(spins, acq.hzpppm, timing), acq);
}

Signal SingletSignal(double ppm, double protons, const Acquisition& acq) {
    return LinesSignal({SpectralLine{ppm, protons}}, acq);
}

Signal GaussianHumpSignal(double ppm, double fwhmHz, double area, const Acquisition& acq) {
    BasisComponent component;
    component.gaussians.push_back({ppm, fwhmHz, area});
    Signal signal;
    std::string ignored;
    SynthesizeFid(component, acq.hzpppm, acq.ppmCentre, acq.deltat, acq.points, signal, ignored);
    return signal;
}

Signal Measure(const Signal& signal, const Appearance& look, const Acquisition& acq) {
    Signal out(signal.size());
    // A Voigt line: the Lorentzian decay exp(-pi w t) and the Gaussian
    // exp(-(pi g t)^2 / (4 ln 2)), the Fourier pairs of lines of FWHM w and g.
    const double gaussRate = std::pow(kPi * look.gaussHz, 2) / (4.0 * std::log(2.0));
    const std::complex<double> phase = std::polar(1.0, look.phaseDeg * kPi / 180.0);
    for (std::size_t k = 0; k < signal.size(); ++k) {
        const double t = static_cast<double>(k) * acq.deltat;
        out[k] = signal[k] * phase *
                 std::exp(std::complex<double>(-kPi * look.lorentzHz * t - gaussRate * t * t,
                                               2.0 * kPi * look.shiftHz * t));
    }
    if (look.snr > 0.0) {
        const double hz = (look.snrPpm - acq.ppmCentre) * acq.hzpppm + look.shiftHz;
        const double peak = SpectrumMagnitude(out, hz, acq.deltat);
        // The real spectrum of N points of complex noise of sd sigma per
        // part has the sd sigma sqrt(N).
        const double sigma = peak / (look.snr * std::sqrt(static_cast<double>(out.size())));
        std::mt19937 random(look.seed);
        std::normal_distribution<double> noise(0.0, sigma);
        for (std::complex<double>& value : out) {
            const double re = noise(random);
            const double im = noise(random);
            value += std::complex<double>(re, im);
        }
    }
    return out;
}

RawFile RawOfSignal(const Signal& signal, const Acquisition& acq, const std::string& id) {
    RawFile raw;
    NamelistBlock seqpar;
    seqpar.name = "SEQPAR";
    seqpar.entries = {{"seq", "'PRESS'", 0},
                      {"echot", quen::FormatNumber("%.1f", acq.echoTimeMs), 0},
                      {"hzpppm", quen::FormatNumber("%.6f", acq.hzpppm), 0}};
    NamelistBlock nmid;
    nmid.name = "NMID";
    nmid.entries = {{"fmtdat", "'(2e15.6)'", 0},
                    {"tramp", "1.", 0},
                    {"id", "'" + id + "'", 0},
                    {"volume", "1.", 0}};
    raw.blocks = {seqpar, nmid};
    raw.points = signal;
    return raw;
}

Appearance InVitroAppearance(int index) {
    // Narrow lines of a solution in a well-shimmed phantom, a phase and a
    // receiver offset that differ from file to file, high signal-to-noise
    // ratio on the DSS reference.
    Appearance look;
    look.lorentzHz = 1.0;
    look.gaussHz = 1.5;
    look.phaseDeg = -150.0 + 37.0 * index;
    look.shiftHz = 0.8 * ((index % 5) - 2);
    look.snr = 400.0;
    look.snrPpm = 0.0;
    look.seed = 1000u + static_cast<std::uint32_t>(index);
    return look;
}

Appearance InVivoAppearance() {
    // Lines of about 6 Hz as in a good 3 T brain spectrum, a phase and a
    // shift for the analysis to find, and a signal-to-noise ratio of 40 on
    // the NAA singlet.
    Appearance look;
    look.lorentzHz = 3.0;
    look.gaussHz = 4.5;
    look.phaseDeg = 25.0;
    look.shiftHz = 2.5;
    look.snr = 40.0;
    look.snrPpm = 2.008;
    look.seed = 7u;
    return look;
}

bool InVivoSignal(const SpinTable& table, const std::vector<double>& concentrations,
                  const Acquisition& acq, Signal& signal, std::string& error) {
    signal.assign(static_cast<std::size_t>(acq.points), {0.0, 0.0});
    const std::vector<TestMetabolite>& metabolites = TestMetabolites();
    for (std::size_t i = 0; i < metabolites.size() && i < concentrations.size(); ++i) {
        const MetaboliteSpins* spins = table.Find(metabolites[i].key);
        if (spins == nullptr) {
            error = std::string("metabolite ") + metabolites[i].key + " is not in the spin table";
            return false;
        }
        const Signal molecule = MoleculeSignal(*spins, acq);
        for (std::size_t k = 0; k < signal.size(); ++k) {
            signal[k] += concentrations[i] * molecule[k];
        }
    }
    // A broad hump under the metabolites (what is left of macromolecules
    // and lipids after the baseline) and the residual water after
    // suppression, about twice the height of the NAA singlet.
    const Signal hump = GaussianHumpSignal(1.6, 0.9 * acq.hzpppm, 40.0, acq);
    const Signal water = SingletSignal(4.68, 60.0, acq);
    for (std::size_t k = 0; k < signal.size(); ++k) {
        signal[k] += hump[k] + water[k];
    }
    return true;
}

}  // namespace quen
