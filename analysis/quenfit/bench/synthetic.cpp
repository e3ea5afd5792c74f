// synthetic.cpp --
//
//     Synthetic spectra: see synthetic.h.

#include "synthetic.h"

#include <cmath>
#include <numbers>

namespace quen {

std::map<std::string, double> TypicalBrain() {
    // Round values of a healthy adult's grey/white matter, in mM; the
    // macromolecule component in the basis set's own relative units.
    return {{"NAA", 10.0}, {"NAAG", 1.5}, {"Cr", 4.5},  {"PCr", 4.0},  {"GPC", 0.8},
            {"PCh", 0.6},  {"Ins", 6.0},  {"Scyllo", 0.3}, {"Glu", 9.0}, {"Gln", 3.0},
            {"GABA", 1.2}, {"GSH", 2.0},  {"Lac", 0.5}, {"Ala", 0.5},  {"Asp", 1.5},
            {"Tau", 1.5},  {"Glc", 1.0},  {"Asc", 1.0}, {"Acetate", 0.2}, {"MM", 1.5}};
}

Fid MakeSynthetic(const BasisSet& basis, const std::map<std::string, double>& concentrations,
                  const SyntheticSpectrum& synth, std::mt19937& random) {
    const double pi = std::numbers::pi;
    const int n = synth.points;
    Fid fid(static_cast<std::size_t>(n));
    std::string error;
    std::vector<std::complex<double>> signal;
    for (const BasisComponent& component : basis.components) {
        const auto found = concentrations.find(component.name);
        if (found == concentrations.end() || found->second == 0.0) {
            continue;
        }
        SynthesizeFid(component, synth.hzpppm, synth.ppmCentre, synth.deltat, n, signal, error);
        for (int k = 0; k < n; ++k) {
            fid[k] += found->second / component.concentration * signal[k];
        }
    }
    const double gaussRate = std::pow(pi * synth.gaussHz, 2) / (4.0 * std::log(2.0));
    const double shiftHz = synth.shiftPpm * synth.hzpppm;
    for (int k = 0; k < n; ++k) {
        const double t = k * synth.deltat;
        fid[k] *= std::exp(std::complex<double>(-pi * synth.lorentzHz * t - gaussRate * t * t,
                                                2 * pi * shiftHz * t));
    }
    // The NAA singlet's peak height in the real spectrum: its area (3 per
    // mM) over the Voigt line's peak; computed from the signal itself as
    // the sum of the real spectrum at the peak frequency.
    const auto naa = concentrations.find("NAA");
    double peak = 0.0;
    if (naa != concentrations.end()) {
        const double nu = (2.008 - synth.ppmCentre) * synth.hzpppm + shiftHz;
        std::complex<double> sum = 0.0;
        for (int k = 0; k < n; ++k) {
            sum += fid[k] * std::polar(k == 0 ? 0.5 : 1.0, -2 * pi * nu * k * synth.deltat);
        }
        peak = sum.real();
    }
    // Baseline: three broad Lorentzian humps inside 0.5 to 4 ppm.
    if (synth.baselineHeight > 0.0 && peak > 0.0) {
        std::uniform_real_distribution<double> where(0.5, 4.0), width(0.4, 1.2), sign(-0.5, 1.0);
        for (int hump = 0; hump < 3; ++hump) {
            const double fwhmHz = width(random) * synth.hzpppm;
            const double nu = (where(random) - synth.ppmCentre) * synth.hzpppm + shiftHz;
            // A Lorentzian of FWHM w and area A peaks at A / (pi w / 2) per
            // Hz; its DFT peak over N points is A / (pi w deltat / 2) ... use
            // the height directly: area = height * pi * w * deltat / 2.
            const double area = synth.baselineHeight * sign(random) * peak * pi * fwhmHz * synth.deltat / 2.0;
            for (int k = 0; k < n; ++k) {
                const double t = k * synth.deltat;
                fid[k] += area * std::exp(std::complex<double>(-pi * fwhmHz * t, 2 * pi * nu * t));
            }
        }
    }
    const std::complex<double> phase = std::polar(1.0, synth.phase0Deg * pi / 180.0);
    for (std::complex<double>& point : fid) {
        point *= phase;
    }
    if (synth.snr > 0.0 && peak > 0.0) {
        // The real spectrum's noise sd is sigma sqrt(N) for a time-domain
        // sd sigma per component.
        const double sigma = peak / synth.snr / std::sqrt(static_cast<double>(n));
        std::normal_distribution<double> noise(0.0, sigma);
        for (std::complex<double>& point : fid) {
            point += std::complex<double>(noise(random), noise(random));
        }
    }
    return fid;
}

}  // namespace quen
