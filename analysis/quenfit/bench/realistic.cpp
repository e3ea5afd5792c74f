// realistic.cpp --
//
//     Synthetic spectra by another model than the fit's: see realistic.h.

#include "realistic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>


#include "basis.h"
#include "fft.h"

namespace quen {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// The metabolites simulated, with the concentrations (mM) of a healthy
// adult's grey/white matter about which those of each spectrum are drawn.
const std::pair<const char*, double> kBrain[] = {
    {"NAA", 10.0}, {"NAAG", 1.5}, {"Cr", 4.5},  {"PCr", 4.0},  {"GPC", 0.8},  {"PCh", 0.6},
    {"Ins", 6.0},  {"Scyllo", 0.3}, {"Glu", 9.0}, {"Gln", 3.0}, {"GABA", 1.2}, {"GSH", 2.0},
    {"Lac", 0.5},  {"Ala", 0.5},  {"Asp", 1.5}, {"Tau", 1.5},  {"Glc", 1.0},  {"Asc", 1.0},
    {"Acetate", 0.2}};

// Differences between published tables of shifts and couplings (the
// comparison in data/SPIN-SYSTEMS.md: Asp 2.8011 against 2.804 ppm, Lac
// 1.3142 against 1.313 ppm, Glu's H2 3.7433 against 3.748 ppm; coupling
// sets of Glu, Gln and GABA that differ by tenths of a hertz to a hertz):
// the sd of the perturbations of every site's shift and every coupling.
constexpr double kShiftSdPpm = 0.003;
constexpr double kCouplingSdHz = 0.3;

// The macromolecule lines: M1 to M7 at the positions of Behar et al. (Magn
// Reson Med 1994;32:294-302), two more at 3.21 and 3.79 ppm and the broad
// one at 3.96 ppm.  Their nominal areas, relative to M1, follow the rough
// shape of metabolite-nulled brain spectra at 3 T (tallest near 0.9, 2.0
// and 3.9 ppm); for every spectrum each is drawn from half to twice that.
struct MacromoleculeLine {
    double ppm;
    double area;
};
const MacromoleculeLine kMacromolecules[] = {
    {0.93, 1.0}, {1.21, 0.5}, {1.39, 0.6}, {1.67, 0.35}, {2.04, 1.0},
    {2.26, 0.6}, {2.99, 0.5}, {3.21, 0.25}, {3.79, 1.0}, {3.96, 0.8}};

// Adds a Voigt line (ppm, complex area, Lorentzian and Gaussian FWHM in Hz)
// to a signal, at the data's sampling and centre.
void AddLine(Fid& fid, const RealisticOptions& o, double ppm, Complex area, double lorentzHz,
             double gaussHz) {
    const double rate = std::pow(kPi * gaussHz, 2) / (4.0 * std::log(2.0));
    const Complex step = std::exp(Complex(-kPi * lorentzHz * o.deltat, 2 * kPi * (ppm - o.ppmCentre) * o.hzpppm * o.deltat));
    Complex value = area;
    for (int k = 0; k < o.points; ++k) {
        const double t = k * o.deltat;
        fid[k] += value * std::exp(-rate * t * t);
        value *= step;
    }
}

// The Lorentzian and Gaussian FWHM of a Voigt line of FWHM `fwhm` with the
// Lorentzian share `share` (Olivero and Longbothum, J Quant Spectrosc
// Radiat Transfer 1977;17:233-236).
void SplitVoigt(double fwhm, double share, double& lorentz, double& gauss) {
    const double perUnit = 0.5346 * share + std::sqrt(0.2166 * share * share + (1.0 - share) * (1.0 - share));
    lorentz = share * fwhm / perUnit;
    gauss = (1.0 - share) * fwhm / perUnit;
}

// The spectrum's value at `ppm` (real part, no phase), from the signal: the
// DFT sum at that frequency.
double PeakAt(const Fid& fid, const RealisticOptions& o, double ppm) {
    const double nu = (ppm - o.ppmCentre) * o.hzpppm;
    Complex sum = 0.0;
    for (int k = 0; k < o.points; ++k) {
        sum += fid[k] * std::polar(k == 0 ? 0.5 : 1.0, -2 * kPi * nu * k * o.deltat);
    }
    return sum.real();
}

}  // namespace

std::map<std::string, double> RealisticBrain() {
    std::map<std::string, double> brain;
    for (const auto& [name, value] : kBrain) {
        brain[name] = value;
    }
    return brain;
}

RealisticSpectra::RealisticSpectra(const SpinTable& table, const RealisticOptions& options, unsigned seed,
                                   const std::string& cacheDirectory)
    : options_(options) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int v = 0; v < std::max(1, options.variants); ++v) {
        std::mt19937 random(seed + static_cast<unsigned>(v));
        std::string cachePath;
        if (!cacheDirectory.empty()) {
            char name[160];
            std::snprintf(name, sizeof name, "/variant_%.4f_%g_%u_%d%d%d.basis", options.hzpppm, options.teMs,
                          seed + static_cast<unsigned>(v), options.otherSplit, options.finitePulses,
                          options.perturbed);
            cachePath = cacheDirectory + name;
            BasisSet cached;
            std::string ignored;
            if (ReadBasisFile(cachePath, cached, ignored)) {
                Variant variant;
                for (const BasisComponent& component : cached.components) {
                    variant.lines[component.name] = component.lines;
                }
                descriptions_.push_back(cached.origin + " (cached)");
                variants_.push_back(std::move(variant));
                continue;
            }
        }
        // Timing and pulses: TE1 0.1-0.2 TE away from TE/2 (the basis
        // sets' split), 4.5-7 ms refocusing pulses of time-bandwidth product 4-6, the
        // carrier near 3 ppm, nine positions across each slice out to 0.8
        // of the bandwidth on either side.
        SequenceTiming timing;
        timing.kind = SequenceKind::Press;
        timing.teMs = options.teMs;
        const double half = options.teMs / 2.0;
        const double away = 0.1 * options.teMs + 0.1 * options.teMs * unit(random);
        timing.te1Ms = unit(random) < 0.5 ? half - away : half + away;
        const double duration = std::min(4.5 + 2.5 * unit(random), 0.8 * std::min(timing.te1Ms, options.teMs - timing.te1Ms));
        const double tbw = 4.0 + 2.0 * unit(random);
        timing.refocusing = HannSincPulses(duration, tbw, 2.8 + 0.4 * unit(random));
        RefocusingPulses& pulses = timing.refocusing;
        const double bandwidth = tbw / (pulses.durationMs * 1e-3);
        char text[200];
        std::snprintf(text, sizeof text,
                      "TE1 %.1f ms, refocusing %.1f ms sinc (TBW %.1f, %.0f Hz), carrier %.2f ppm",
                      timing.te1Ms, pulses.durationMs, tbw, bandwidth, pulses.carrierPpm);
        if (!options.otherSplit) {
            timing.te1Ms = half;
        }
        if (!options.finitePulses) {
            pulses = RefocusingPulses();
        }
        std::snprintf(text, sizeof text, "TE1 %.1f ms, %s, %s", timing.te1Ms,
                      options.finitePulses
                          ? (std::to_string(pulses.durationMs).substr(0, 4) + " ms sinc refocusing (TBW " +
                             std::to_string(tbw).substr(0, 3) + ", " + std::to_string(static_cast<int>(bandwidth)) +
                             " Hz), carrier " + std::to_string(pulses.carrierPpm).substr(0, 4) + " ppm")
                                .c_str()
                          : "ideal pulses",
                      options.perturbed ? "shifts and couplings perturbed" : "the table's shifts and couplings");
        descriptions_.push_back(text);
        // The water line's response, to which all are scaled (as water
        // scaling would).
        const double waterScale = WaterYield(options.hzpppm, options.ppmCentre, timing);
        Variant variant;
        for (const auto& [name, value] : kBrain) {
            const MetaboliteSpins* spins = table.Find(name);
            if (spins == nullptr) {
                continue;
            }
            MetaboliteSpins perturbed = *spins;
            for (SpinGroup& group : perturbed.groups) {
                if (!options.perturbed) {
                    break;
                }
                for (double& ppm : group.ppm) {
                    ppm += kShiftSdPpm * normal(random);
                }
                for (Coupling& coupling : group.couplings) {
                    if (coupling.hz != 0.0) {
                        coupling.hz += kCouplingSdHz * normal(random);
                    }
                }
            }
            std::vector<SpectralLine> lines = SimulateMetabolite(perturbed, options.hzpppm, timing);
            for (SpectralLine& line : lines) {
                line.amplitude /= waterScale;
            }
            variant.lines[name] = std::move(lines);
        }
        if (!cachePath.empty()) {
            BasisSet cached;
            cached.hzpppm = options.hzpppm;
            cached.sequence = "PRESS";
            cached.echoTimeMs = options.teMs;
            cached.te1Ms = timing.te1Ms;
            cached.origin = text;
            for (const auto& [name, lines] : variant.lines) {
                BasisComponent component;
                component.name = name;
                component.lines = lines;
                cached.components.push_back(std::move(component));
            }
            std::string ignored;
            WriteBasisFile(cachePath, cached, ignored);
        }
        variants_.push_back(std::move(variant));
    }
}

Fid RealisticSpectra::Make(std::mt19937& random, RealisticTruth& truth) const {
    const RealisticOptions& o = options_;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    auto uniform = [&](double low, double high) { return low + (high - low) * unit(random); };
    truth = RealisticTruth();
    truth.variant = static_cast<int>(random() % variants_.size());
    const Variant& variant = variants_[static_cast<std::size_t>(truth.variant)];
    const int n = o.points;

    // Lineshape: a Voigt line of FWHM 4-12 Hz, its Lorentzian share drawn.
    truth.fwhmHz = uniform(4.0, 12.0);
    double lorentz = 0.0, gauss = 0.0;
    SplitVoigt(truth.fwhmHz, uniform(0.3, 0.7), lorentz, gauss);
    truth.lorentzHz = lorentz;
    truth.gaussHz = gauss;

    // Metabolites, each with its own T2 (its Lorentzian width varied by an
    // sd of 0.4 Hz) and concentration (0.75 to 1.25 times the typical).
    Fid metabolites(static_cast<std::size_t>(n)), naa(static_cast<std::size_t>(n));
    for (const auto& [name, typical] : kBrain) {
        const auto found = variant.lines.find(name);
        if (found == variant.lines.end()) {
            continue;
        }
        const double concentration = typical * uniform(0.75, 1.25);
        truth.concentrations[name] = concentration;
        const double own = std::max(lorentz + 0.4 * normal(random), 0.2 * lorentz);
        Fid signal(static_cast<std::size_t>(n));
        for (const SpectralLine& line : found->second) {
            AddLine(signal, o, line.ppm, concentration * line.amplitude, own, gauss);
        }
        for (int k = 0; k < n; ++k) {
            metabolites[k] += signal[k];
        }
        if (name == std::string("NAA")) {
            naa = signal;
        }
    }
    // The NAA singlet's peak height, the unit of the other signals' sizes.
    const double peak = std::max(PeakAt(naa, o, 2.008), 1e-12);

    Fid fid = metabolites;
    // Macromolecules: each line split in two Voigt lines, 15-35 Hz wide
    // at 3 T (scaled with the field), placed within 0.02 ppm.
    if (o.withMacromolecules) {
        // `own`: the same lines without the spectrum's common lineshape.
        Fid mm(static_cast<std::size_t>(n)), own(static_cast<std::size_t>(n));
        const double fieldScale = o.hzpppm / 127.732;
        // For studies: the fit's own macromolecule components, each at a
        // random proportion (half to twice its own), instead.
        for (const BasisComponent& component : o.ownMacromolecules) {
            const double factor = std::exp(std::log(2.0) * uniform(-1.0, 1.0));
            for (const GaussianLine& line : component.gaussians) {
                AddLine(mm, o, line.ppm, factor * line.area, lorentz, std::hypot(line.fwhmHz, gauss));
                AddLine(own, o, line.ppm, factor * line.area, 0.0, line.fwhmHz);
            }
        }
        std::vector<MacromoleculeLine> use(std::begin(kMacromolecules), std::end(kMacromolecules));
        if (!o.ownMacromolecules.empty() || !o.measuredMacromolecules.empty()) {
            use.clear();
        }
        if (!o.measuredMacromolecules.empty()) {
            // The measured background with the spectrum's lineshape.
            const double rate = std::pow(kPi * gauss, 2) / (4.0 * std::log(2.0));
            for (int k = 0; k < n && k < static_cast<int>(o.measuredMacromolecules.size()); ++k) {
                const double t = k * o.deltat;
                own[k] = o.measuredMacromolecules[k];
                mm[k] = own[k] * std::exp(-kPi * lorentz * t - rate * t * t);
            }
        }
        for (const MacromoleculeLine& line : use) {
            const double area = line.area * std::exp(std::log(2.0) * uniform(-1.0, 1.0));
            const double centre = line.ppm + uniform(-0.02, 0.02);
            const double split = uniform(0.0, 0.04);
            const double share = uniform(0.3, 0.7);
            // The two parts at centre - split (1 - share) and centre + split
            // share, so that their weighted centre is `centre`.
            for (int part = 0; part < 2; ++part) {
                double l = 0.0, g = 0.0;
                SplitVoigt(uniform(15.0, 35.0) * fieldScale, uniform(0.2, 0.8), l, g);
                const double where = part == 0 ? centre - split * (1.0 - share) : centre + split * share;
                AddLine(mm, o, where, area * (part == 0 ? share : 1.0 - share), l + lorentz, std::hypot(g, gauss));
                AddLine(own, o, where, area * (part == 0 ? share : 1.0 - share), l, g);
            }
        }
        // Scaled so that the 0.9 ppm group stands 0.12-0.35 of NAA's peak.
        truth.macromoleculeHeight = uniform(0.12, 0.35);
        const double scale = truth.macromoleculeHeight * peak / std::max(PeakAt(mm, o, 0.93), 1e-12);
        for (int k = 0; k < n; ++k) {
            fid[k] += scale * mm[k];
            own[k] *= scale;
        }
        truth.macromolecules = std::move(own);
    }
    // Residual water: one or two lines near 4.68 ppm with their own phases,
    // 1 to 30 times NAA's peak.
    if (o.withWater) {
        truth.waterHeight = std::exp(uniform(std::log(1.0), std::log(30.0)));
        const int lines = 1 + static_cast<int>(random() % 2);
        for (int w = 0; w < lines; ++w) {
            const double width = uniform(4.0, 25.0);
            const double height = truth.waterHeight * peak / lines;
            // A Lorentzian line of FWHM w and area A peaks at A / (pi w
            // deltat) in the DFT sum.
            const double area = height * kPi * width * o.deltat;
            AddLine(fid, o, 4.68 + uniform(-0.04, 0.04), std::polar(area, uniform(-kPi, kPi)), width, 0.0);
        }
    }
    // Baseline shapes.
    if (o.withBaseline) {
        if (unit(random) < 0.7) {
            truth.baseline += " humps";
            const int humps = 1 + static_cast<int>(random() % 3);
            for (int h = 0; h < humps; ++h) {
                const double widthHz = uniform(0.3, 1.5) * o.hzpppm;
                const double height = uniform(-0.1, 0.25) * peak;
                const double ppm = uniform(0.3, 4.3);
                if (unit(random) < 0.5) {
                    AddLine(fid, o, ppm, height * kPi * widthHz * o.deltat, widthHz, 0.0);
                } else {
                    // A Gaussian line of FWHM w and area A peaks at A / (w
                    // deltat sqrt(pi / ln 2)).
                    AddLine(fid, o, ppm, height * widthHz * o.deltat * std::sqrt(kPi / std::log(2.0)), 0.0, widthHz);
                }
            }
        }
        if (unit(random) < 0.4) {
            // Distorted first points: a slow roll across the spectrum.
            truth.baseline += " roll";
            for (int k = 0; k < 3; ++k) {
                fid[k] += std::polar(uniform(0.02, 0.12) * peak, uniform(-kPi, kPi));
            }
        }
        if (unit(random) < 0.3) {
            // The tail of something broad far outside the window.
            truth.baseline += " tilt";
            const double widthHz = uniform(2.0, 4.0) * o.hzpppm;
            const double ppm = unit(random) < 0.5 ? uniform(5.5, 8.0) : uniform(-3.0, -1.0);
            AddLine(fid, o, ppm, uniform(0.2, 0.6) * peak * kPi * widthHz * o.deltat, widthHz, 0.0);
        }
    }
    // Shift, distortions, phases.
    truth.shiftPpm = uniform(-0.1, 0.1);
    truth.phase0Deg = uniform(-180.0, 180.0);
    const double shiftHz = truth.shiftPpm * o.hzpppm;
    double eddy = 0.0, eddyTime = 1.0, asymmetry = 0.0, asymmetryHz = 0.0;
    if (o.withDistortion) {
        eddy = uniform(-0.25, 0.25);
        eddyTime = uniform(0.01, 0.06);
        asymmetry = uniform(0.0, 0.25);
        asymmetryHz = uniform(-4.0, 4.0);
        truth.phase1DegPerPpm = uniform(-5.0, 5.0);
    }
    for (int k = 0; k < n; ++k) {
        const double t = k * o.deltat;
        fid[k] *= std::polar(1.0, 2 * kPi * shiftHz * t + truth.phase0Deg * kPi / 180.0 + eddy * std::exp(-t / eddyTime)) *
                  ((1.0 - asymmetry) + asymmetry * std::polar(1.0, 2 * kPi * asymmetryHz * t));
    }
    if (truth.phase1DegPerPpm != 0.0) {
        // The first-order phase about the receiver frequency, bin by bin.
        Fft forward(n);
        Fft backward(n, Fft::Direction::Backward);
        std::copy(fid.begin(), fid.end(), forward.In());
        forward.Run();
        for (int k = 0; k < n; ++k) {
            const double ppm = BinPpm(static_cast<double>(SignedBin(k, n)), n, o.deltat, o.hzpppm, 0.0);
            backward.In()[k] = forward.Out()[k] * std::polar(1.0 / n, truth.phase1DegPerPpm * kPi / 180.0 * ppm);
        }
        backward.Run();
        std::copy(backward.Out(), backward.Out() + n, fid.begin());
    }
    // Noise: S/N 15-100 of NAA's peak over the sd of the real spectrum,
    // sigma sqrt(N) for a time-domain sd sigma per component.
    truth.snr = uniform(15.0, 100.0);
    const double sigma = peak / truth.snr / std::sqrt(static_cast<double>(n));
    for (Complex& point : fid) {
        point += Complex(sigma * normal(random), sigma * normal(random));
    }
    if (truth.baseline.empty()) {
        truth.baseline = " none";
    }
    truth.baseline.erase(0, 1);
    return fid;
}

Fid NominalMacromolecules(const RealisticOptions& options, int points) {
    RealisticOptions o = options;
    o.points = points;
    const double fieldScale = o.hzpppm / 127.732;
    Fid mm(static_cast<std::size_t>(points));
    for (const MacromoleculeLine& line : kMacromolecules) {
        AddLine(mm, o, line.ppm, line.area, 12.0 * fieldScale, 18.0 * fieldScale);
    }
    return mm;
}

}  // namespace quen
