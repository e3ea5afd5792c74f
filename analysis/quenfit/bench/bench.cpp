// bench.cpp --
//
//     Benchmark of quenfit: accuracy on synthetic spectra and speed.
//
//         quenfit_bench [--spectra N] [--seed S] [--basis FILE] [--dir DIR]
//                       [--no-speed] [--verbose] [--cache DIR] [--dump DIR]
//                       [--variants N] [--no-mm] [--no-water] [--no-baseline]
//                       [--no-distortion] [--no-split] [--no-pulses]
//                       [--no-perturbation] [--ideal-metabolites] [--own-mm]
//                       [--own-basis] [--snr S] [--baseline H] [--field MHZ]
//                       [--knots PPM] [--stiffness S] [--least-feature PPM]
//                       [--omit NAME] [--shift-sd PPM] [--mm-raw FILE]
//                       [--measured]
//                       [--width-sd HZ] [--phase1-sd DEG] [--oracle]
//
//     Accuracy: N synthetic spectra (default 200) made by another model
//     than the fit's (realistic.h): metabolites simulated for PRESS with
//     refocusing pulses of finite length and shape, another TE1 and
//     perturbed shifts and couplings (N variants, default 4, each some
//     seconds of simulation; --cache keeps them as basis files), a
//     macromolecule background of another parametrisation with random
//     proportions, widths and positions, baselines of several shapes,
//     residual water, eddy-current-like and asymmetric lineshapes, a
//     first-order phase, concentrations drawn about a typical brain's, S/N
//     15-100 and Voigt linewidths of 4-12 Hz; fitted with the program's
//     settings and the 3 T PRESS TE 30 basis set (--basis another).  It
//     prints the median absolute relative error of NAA (the reported NAA
//     alone; tNAA is printed beside it), tCr, tCho, Ins and Glu (target
//     <= 5 %), the share of estimates within two reported SD of the truth
//     (target >= 90 %), the error of the phase at 3 ppm, the stiffness the
//     baseline took and the time per fit (elapsed and CPU).  Each such
//     spectrum is fitted a second time with its own generating model (the
//     metabolite lines it was made of and its own macromolecule background
//     as components), the reference: the basis set's estimates against it
//     (median absolute and signed difference, share within 2 SD) are the
//     error of the basis set's model, apart from the noise and the parts
//     that neither fit models.
//
//     The --no-... options leave one part of the other model out (the
//     macromolecules, the water, the baseline, the distortions; the other
//     TE1, the finite pulses, the perturbed shifts and couplings, all three
//     with --ideal-metabolites); --own-mm makes the macromolecules of the
//     fit's own components at random proportions; --mm-raw makes it of one
//     measured spectrum (a RAW file sampled as the spectra: 0.25 ms, its
//     zero frequency at 4.65 ppm) at the drawn height, as a study with a
//     measured background does; --measured fits with a basis set made by
//     the basis maker from measured files (the basis set's metabolites,
//     each with a small reference singlet, turned and shifted, and that
//     background, written to DIR/measured), the study's other arm;
//     --own-basis makes the
//     spectra from the basis set itself, as the benchmark did before (with
//     --snr and --baseline fixing the S/N and the height of its humps).
//     --field makes the spectra for another spectrometer frequency than the
//     basis set's (the fit places the set's lines, in ppm, at the data's
//     frequency, as quenfit does).
//     --verbose prints a line per spectrum (its draw, the fit's stiffness,
//     phase and shift errors, widths, and the errors of the main quantities
//     in % and in reported sd) and Glu's larger correlations; --dump writes
//     each spectrum as RAW with a control file for quenfit.  --knots,
//     --stiffness (fixed instead of chosen by the data), --least-feature
//     (the baseline's narrowest feature, 0: none), --omit (a component left
//     out of the fit, not of the truth) and the prior sds change the fit's settings for
//     experiments; --oracle starts every fit at the true shift, phase and
//     widths instead of searching.
//
//     Speed: the whole program (files in, all outputs written) on one voxel
//     of 2048 points (target <= 1 s) and on 16 x 16 voxels of 2048 points
//     (target <= 60 s), each in a child process whose CPU time and peak
//     memory (maximum resident set) are printed.  Figures are ratios to the
//     targets as well.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "basis.h"
#include "fit.h"
#include "forgeset.h"
#include "quenfit.h"
#include "raw.h"
#include "realistic.h"
#include "spinsys.h"
#include "synthetic.h"

namespace {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double TrueValue(const std::map<std::string, double>& truth, const std::string& name) {
    auto get = [&](const char* key) {
        const auto found = truth.find(key);
        return found == truth.end() ? 0.0 : found->second;
    };
    if (name == "tCr") return get("Cr") + get("PCr");
    if (name == "tCho") return get("GPC") + get("PCh");
    if (name == "tNAA") return get("NAA") + get("NAAG");
    if (name == "Glx") return get("Glu") + get("Gln");
    return get(name.c_str());
}

// Runs quenfit on a control file in a child; returns the elapsed seconds,
// the child's CPU seconds (user and system, all threads) and its peak RSS.
// The machine is shared: the CPU time shows the work, the elapsed time
// what the user waited.
bool TimedRun(const std::string& control, double& seconds, double& cpuSeconds, long& peakKiB) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        const int status = quen::RunQuenfit(control, error);
        if (status != 0) {
            std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
        }
        _exit(status);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKiB = usage.ru_maxrss;
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteDataSet(const std::string& dir, const quen::BasisSet& basis, int voxels,
                  std::mt19937& random, const quen::SyntheticSpectrum& synth, int rows, int cols) {
    quen::RawFile raw;
    quen::NamelistBlock block;
    block.name = "NMID";
    block.entries.push_back({"fmtdat", "'(2e15.6)'", 0});
    raw.blocks.push_back(block);
    for (int v = 0; v < voxels; ++v) {
        const quen::Fid fid = quen::MakeSynthetic(basis, quen::TypicalBrain(), synth, random);
        raw.points.insert(raw.points.end(), fid.begin(), fid.end());
    }
    std::string error;
    if (!quen::WriteRawFile(dir + "/RAW", raw, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    char control[4096];
    std::snprintf(control, sizeof control,
                  " $QUENFT\n title= 'benchmark'\n filraw= '%s/RAW '\n filbas= '%s'\n"
                  " filps= '%s/ps'\n lps= 8\n ltable= 7\n filtab= '%s/table'\n lcsv= 11\n"
                  " filcsv= '%s/spreadsheet.csv'\n hzpppm= %.6g\n deltat= %.6g\n nunfil= %d\n"
                  " ndrows= %d\n ndcols= %d\n ndslic= 1\n $END\n",
                  dir.c_str(), (dir + "/bench.basis").c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
                  synth.hzpppm, synth.deltat, synth.points, rows, cols);
    return quen::WriteTextFile(dir + "/control", control, error) &&
           quen::WriteBasisFile(dir + "/bench.basis", basis, error);
}

// The components of a spectrum's own generating model: the metabolite
// lines of its variant (made once per variant and kept in `cache`) and its
// own macromolecule background as one component "MM".
bool OwnModel(const quen::RealisticSpectra& realistic, const quen::RealisticTruth& truth,
              const quen::SyntheticSpectrum& synth, std::map<int, std::vector<quen::FitBasisSignal>>& cache,
              std::vector<quen::FitBasisSignal>& own, std::string& error) {
    std::vector<quen::FitBasisSignal>& metabolites = cache[truth.variant];
    if (metabolites.empty()) {
        for (const auto& [name, lines] : realistic.Lines(truth.variant)) {
            quen::BasisComponent component;
            component.name = name;
            component.lines = lines;
            quen::FitBasisSignal signal;
            if (!quen::MakeFitSignal(component, synth.hzpppm, synth.ppmCentre, synth.deltat, synth.points, signal,
                                     error)) {
                return false;
            }
            metabolites.push_back(std::move(signal));
        }
    }
    own = metabolites;
    if (!truth.macromolecules.empty()) {
        quen::FitBasisSignal mm;
        mm.name = "MM";
        mm.typical = 0.0;
        mm.fid = truth.macromolecules;
        own.push_back(std::move(mm));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int spectra = 200;
    unsigned seed = 20240611;
    std::string basisPath = std::string(QUENFIT_BASIS_DIR) + "/press_te30_3t.basis";
    std::string dir;
    bool speed = true;
    bool verbose = false;
    bool oracle = false;
    bool ownBasis = false;
    int variants = 4;
    std::string cacheDir, dumpDir, mmRawPath;
    double leastFeature = -1.0;
    bool ownMacromolecules = false;
    bool measured = false;
    bool withMacromolecules = true, withWater = true, withBaseline = true, withDistortion = true;
    bool otherSplit = true, finitePulses = true, perturbed = true;
    double fixedSnr = 0.0, fixedBaseline = -1.0, fieldMHz = 0.0;
    double knots = 0.0, stiffness = 0.0, shiftSd = -1.0, widthSd = -1.0, phase1Sd = -1.0;
    std::vector<std::string> omit;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--no-speed")) speed = false;
        else if (!std::strcmp(argv[i], "--verbose")) verbose = true;
        else if (!std::strcmp(argv[i], "--oracle")) oracle = true;
        else if (!std::strcmp(argv[i], "--own-basis")) ownBasis = true;
        else if (!std::strcmp(argv[i], "--no-mm")) withMacromolecules = false;
        else if (!std::strcmp(argv[i], "--no-water")) withWater = false;
        else if (!std::strcmp(argv[i], "--no-baseline")) withBaseline = false;
        else if (!std::strcmp(argv[i], "--no-distortion")) withDistortion = false;
        else if (!std::strcmp(argv[i], "--ideal-metabolites")) otherSplit = finitePulses = perturbed = false;
        else if (!std::strcmp(argv[i], "--no-split")) otherSplit = false;
        else if (!std::strcmp(argv[i], "--no-pulses")) finitePulses = false;
        else if (!std::strcmp(argv[i], "--no-perturbation")) perturbed = false;
        else if (value && !std::strcmp(argv[i], "--variants")) variants = std::atoi(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--cache")) cacheDir = argv[++i];
        else if (value && !std::strcmp(argv[i], "--dump")) dumpDir = argv[++i];
        else if (value && !std::strcmp(argv[i], "--least-feature")) leastFeature = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--own-mm")) ownMacromolecules = true;
        else if (value && !std::strcmp(argv[i], "--mm-raw")) mmRawPath = argv[++i];
        else if (!std::strcmp(argv[i], "--measured")) measured = true;
        else if (value && !std::strcmp(argv[i], "--spectra")) spectra = std::atoi(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--seed")) seed = static_cast<unsigned>(std::atol(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--basis")) basisPath = argv[++i];
        else if (value && !std::strcmp(argv[i], "--dir")) dir = argv[++i];
        else if (value && !std::strcmp(argv[i], "--snr")) fixedSnr = std::atof(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--field")) fieldMHz = std::atof(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--baseline")) fixedBaseline = std::atof(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--knots")) knots = std::atof(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--stiffness")) stiffness = std::atof(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--omit")) omit.push_back(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--shift-sd")) shiftSd = std::atof(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--width-sd")) widthSd = std::atof(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--phase1-sd")) phase1Sd = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "quenfit_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    quen::BasisSet basis;
    std::string error;
    if (!quen::ReadBasisFile(basisPath, basis, error)) {
        std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
        return 1;
    }
    std::mt19937 random(seed);
    quen::SyntheticSpectrum synth;
    synth.hzpppm = fieldMHz > 0.0 ? fieldMHz : basis.hzpppm;
    if (fieldMHz > 0.0 && ownBasis) {
        std::fprintf(stderr, "quenfit_bench: --field needs spectra made by the other model\n");
        return 2;
    }

    if (measured && (ownBasis || ownMacromolecules || !mmRawPath.empty())) {
        std::fprintf(stderr, "quenfit_bench: --measured makes its own macromolecule background\n");
        return 2;
    }
    // Where the files of --measured and of the speed runs go.
    const std::filesystem::path work =
        dir.empty() ? std::filesystem::temp_directory_path() / ("quenfit_bench." + std::to_string(getpid()))
                    : std::filesystem::path(dir);
    if (measured) {
        // The basis set's metabolites and a macromolecule spectrum as a
        // user's measured files, through the basis maker: every metabolite
        // with a small reference singlet at 0 ppm (0.1 against NAA's
        // singlet of 3), undamped, turned by 25 deg and shifted by 0.008
        // ppm, which the basis maker must undo; the other parametrisation's
        // nominal macromolecule lines as the measured background, the very
        // one the spectra are made with.
        const std::string where = (work / "measured").string();
        std::filesystem::create_directories(where);
        const double turn = 25.0 * std::numbers::pi / 180.0, moved = 0.008;
        const int length = 2 * synth.points;
        std::string input = " $FORGESET\n filbas= '" + where + "/measured.basis'\n hzpppm= " +
                            std::to_string(synth.hzpppm) + "\n echot= " + std::to_string(basis.echoTimeMs) +
                            "\n te1= " + std::to_string(basis.te1Ms) + "\n seq= '" + basis.sequence +
                            "'\n metab= ''\n mm= F\n lipids= F\n deltat= " + std::to_string(synth.deltat) +
                            "\n ppmcen= " + std::to_string(synth.ppmCentre) + "\n";
        int count = 0;
        auto write = [&](const std::string& name, const quen::Fid& fid, const char* reference) {
            quen::RawFile raw;
            raw.points.assign(fid.begin(), fid.end());
            const std::string path = where + "/" + name + ".RAW";
            if (!quen::WriteRawFile(path, raw, error)) {
                return false;
            }
            ++count;
            input += " filraw(" + std::to_string(count) + ")= '" + path + "'\n name(" + std::to_string(count) +
                     ")= '" + name + "'\n conc(" + std::to_string(count) + ")= 1.\n" + reference;
            return true;
        };
        for (quen::BasisComponent component : basis.components) {
            if (component.lines.empty()) {
                continue;  // macromolecules and lipids
            }
            component.lines.push_back({0.0, {0.1, 0.0}});
            for (quen::SpectralLine& line : component.lines) {
                line.ppm += moved;
                line.amplitude *= std::polar(1.0, turn);
            }
            quen::Fid fid;
            if (!quen::SynthesizeFid(component, synth.hzpppm, synth.ppmCentre, synth.deltat, length, fid, error) ||
                !write(component.name, fid, (" ppmref(" + std::to_string(count + 1) + ")= 0.\n").c_str())) {
                std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
                return 1;
            }
        }
        quen::RealisticOptions nominal;
        nominal.hzpppm = synth.hzpppm;
        nominal.deltat = synth.deltat;
        nominal.ppmCentre = synth.ppmCentre;
        const quen::Fid background = quen::NominalMacromolecules(nominal, length);
        if (!write("MM", background, "")) {
            std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
            return 1;
        }
        input += " $END\n";
        std::string outputPath;
        quen::BasisSet made;
        if (!quen::MakeBasis(input, QUENFIT_SPINS, made, outputPath, error) ||
            !quen::WriteBasisFile(outputPath, made, error)) {
            std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
            return 1;
        }
        std::printf("Measured basis set from %d files (%s):\n  %s\n", count, where.c_str(), made.origin.c_str());
        basis = std::move(made);
        basisPath = outputPath;
        mmRawPath = where + "/MM.RAW";
    }

    // Accuracy.
    std::vector<quen::FitBasisSignal> signals;
    std::vector<double> concentrations;
    for (const quen::BasisComponent& component : basis.components) {
        if (std::find(omit.begin(), omit.end(), component.name) != omit.end()) {
            continue;
        }
        quen::FitBasisSignal signal;
        quen::MakeFitSignal(component, synth.hzpppm, synth.ppmCentre, synth.deltat, synth.points, signal, error);
        signals.push_back(signal);
        concentrations.push_back(component.concentration);
    }
    quen::FitSettings settings;
    settings.hzpppm = synth.hzpppm;
    settings.deltat = synth.deltat;
    if (knots > 0.0) {
        settings.knotSpacingPpm = knots;
    }
    settings.baselineStiffness = stiffness;
    if (leastFeature >= 0.0) {
        settings.baselineLeastFeaturePpm = leastFeature;
    }
    if (shiftSd >= 0.0) {
        settings.metShiftSdPpm = shiftSd;
    }
    if (widthSd >= 0.0) {
        settings.metLorentzSdHz = widthSd;
    }
    if (phase1Sd >= 0.0) {
        settings.phase1SdDegPerPpm = phase1Sd;
    }
    const std::vector<std::string> key = {"NAA", "tCr", "tCho", "Ins", "Glu"};
    const std::vector<std::string> extra = {"tNAA", "Glx", "NAAG", "PCr", "Cr", "Gln", "GSH", "Tau"};
    std::vector<std::vector<double>> errors(key.size()), extraErrors(extra.size()), reported(key.size());
    std::vector<double> phaseErrors, stiffnesses;
    int within = 0, total = 0, withinAll = 0, totalAll = 0;
    // Against the reference: a fit of the same spectrum with the data's own
    // generating model (the variant's metabolite lines and the spectrum's
    // own macromolecule background as components), which leaves the noise
    // and the parts no basis set models (baseline, water, distortions) to
    // both fits alike.  The difference of the two is the error of the basis
    // set's model; the reference's own error against the truth is printed
    // beside it.
    std::vector<std::vector<double>> referenceDifferences(key.size()), referenceSigned(key.size()),
        referenceErrors(key.size());
    std::vector<double> referencePhaseErrors;
    int withinReference = 0, totalReference = 0;
    double referenceCpuSeconds = 0.0;
    std::map<int, std::vector<quen::FitBasisSignal>> referenceMetabolites;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double fitSeconds = 0.0, fitCpuSeconds = 0.0;
    // The spectra: by default made by another model than the fit's basis
    // (realistic.h); with --own-basis from the basis itself.
    std::unique_ptr<quen::RealisticSpectra> realistic;
    quen::RealisticOptions options;
    if (!ownBasis) {
        quen::SpinTable table;
        if (!quen::ReadSpinTable(QUENFIT_SPINS, table, error)) {
            std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
            return 1;
        }
        options.hzpppm = synth.hzpppm;
        options.deltat = synth.deltat;
        options.points = synth.points;
        options.ppmCentre = synth.ppmCentre;
        options.teMs = basis.echoTimeMs;
        options.variants = variants;
        options.withMacromolecules = withMacromolecules;
        options.withWater = withWater;
        options.withBaseline = withBaseline;
        options.withDistortion = withDistortion;
        options.otherSplit = otherSplit;
        options.finitePulses = finitePulses;
        options.perturbed = perturbed;
        for (const quen::BasisComponent& component : basis.components) {
            if (ownMacromolecules && component.freedom.share > 0.0) {
                options.ownMacromolecules.push_back(component);
            }
        }
        if (!mmRawPath.empty()) {
            quen::RawFile raw;
            if (!quen::ReadRawFile(mmRawPath, raw, error)) {
                std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
                return 1;
            }
            options.measuredMacromolecules.assign(raw.points.begin(), raw.points.end());
        }
        const auto made = std::chrono::steady_clock::now();
        realistic = std::make_unique<quen::RealisticSpectra>(table, options, seed * 1000u, cacheDir);
        std::printf("Metabolites simulated by another model (%.0f s):\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
        for (const std::string& line : realistic->Descriptions()) {
            std::printf("  %s\n", line.c_str());
        }
    }
    for (int s = 0; s < spectra; ++s) {
        std::map<std::string, double> truth;
        quen::Fid fid;
        double truePhase = 0.0, truePhase1 = 0.0, trueShift = 0.0, fwhm = 0.0, snr = 0.0;
        std::string drawn;
        quen::RealisticTruth t;
        if (realistic) {
            fid = realistic->Make(random, t);
            truth = t.concentrations;
            truePhase = t.phase0Deg;
            truePhase1 = t.phase1DegPerPpm;
            trueShift = t.shiftPpm;
            fwhm = t.fwhmHz;
            snr = t.snr;
            char text[200];
            std::snprintf(text, sizeof text, "v%d L %4.1f G %4.1f mm %.2f water %4.1f baseline %-16s", t.variant,
                          t.lorentzHz, t.gaussHz, t.macromoleculeHeight, t.waterHeight, t.baseline.c_str());
            synth.lorentzHz = t.lorentzHz;
            synth.gaussHz = t.gaussHz;
            drawn = text;
        } else {
            fwhm = 4.0 + 8.0 * unit(random);
            const double lorentzShare = 0.3 + 0.4 * unit(random);
            // Lorentzian and Gaussian parts in the drawn proportion, scaled so
            // that the Voigt line's FWHM is the drawn one (Olivero and
            // Longbothum, J Quant Spectrosc Radiat Transfer 1977;17:233-236).
            const double voigtPerUnit = 0.5346 * lorentzShare +
                                        std::sqrt(0.2166 * lorentzShare * lorentzShare +
                                                  (1.0 - lorentzShare) * (1.0 - lorentzShare));
            synth.lorentzHz = lorentzShare * fwhm / voigtPerUnit;
            synth.gaussHz = (1.0 - lorentzShare) * fwhm / voigtPerUnit;
            synth.phase0Deg = -180.0 + 360.0 * unit(random);
            synth.shiftPpm = -0.1 + 0.2 * unit(random);
            synth.snr = 15.0 + 85.0 * unit(random);
            synth.baselineHeight = 0.1 + 0.2 * unit(random);
            if (fixedSnr > 0.0) {
                synth.snr = fixedSnr;
            }
            if (fixedBaseline >= 0.0) {
                synth.baselineHeight = fixedBaseline;
            }
            truth = quen::TypicalBrain();
            fid = quen::MakeSynthetic(basis, truth, synth, random);
            truePhase = synth.phase0Deg;
            trueShift = synth.shiftPpm;
            snr = synth.snr;
            char text[64];
            std::snprintf(text, sizeof text, "baseline %.2f", synth.baselineHeight);
            drawn = text;
        }
        if (oracle) {
            settings.startGiven = true;
            settings.phaseGiven = true;
            settings.phase0Deg = truePhase;
            settings.phase1DegPerPpm = truePhase1;
            settings.startShiftPpm = trueShift;
            settings.startGaussHz = synth.gaussHz;
            settings.startLorentzHz = synth.lorentzHz;
        }
        if (!dumpDir.empty()) {
            // The spectrum as RAW with a control file for quenfit.
            quen::RawFile raw;
            quen::NamelistBlock block;
            block.name = "NMID";
            block.entries.push_back({"fmtdat", "'(2e15.6)'", 0});
            raw.blocks.push_back(block);
            raw.points = fid;
            const std::string stem = dumpDir + "/s" + std::to_string(s);
            char control[2048];
            std::snprintf(control, sizeof control,
                          " $QUENFT\n title= 'benchmark spectrum %d'\n filraw= '%s.RAW'\n filbas= '%s'\n"
                          " filps= '%s.ps'\n lps= 8\n lprint= 6\n filpri= '%s.print'\n lcoord= 9\n"
                          " filcoo= '%s.coord'\n hzpppm= %.6g\n deltat= %.6g\n nunfil= %d\n $END\n",
                          s, stem.c_str(), basisPath.c_str(), stem.c_str(), stem.c_str(), stem.c_str(), synth.hzpppm,
                          synth.deltat, synth.points);
            if (!quen::WriteRawFile(stem + ".RAW", raw, error) ||
                !quen::WriteTextFile(stem + ".control", control, error)) {
                std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
                return 1;
            }
        }
        quen::FitResult fit;
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        if (!quen::FitSpectrum(fid, signals, settings, fit, error)) {
            std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
            return 1;
        }
        fitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fitCpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const std::vector<quen::Quantity> quantities = quen::Quantify(fit, concentrations, 1.0);
        // The phase error in the middle of the window (3 ppm), where the
        // zero- and first-order phases do not trade.
        const double middle = 3.0 - synth.ppmCentre;
        const double phaseError = std::remainder(fit.phase0Deg + fit.phase1DegPerPpm * middle -
                                                     truePhase - truePhase1 * middle,
                                                 360.0);
        phaseErrors.push_back(std::abs(phaseError));
        stiffnesses.push_back(fit.baselineStiffness);
        std::vector<quen::Quantity> reference;
        if (realistic) {
            // The reference fit (see above).
            std::vector<quen::FitBasisSignal> own;
            if (!OwnModel(*realistic, t, synth, referenceMetabolites, own, error)) {
                std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
                return 1;
            }
            quen::FitSettings ownSettings = settings;
            ownSettings.startGiven = ownSettings.phaseGiven = false;
            quen::FitResult ownFit;
            const std::clock_t ownStart = std::clock();
            if (!quen::FitSpectrum(fid, own, ownSettings, ownFit, error)) {
                std::fprintf(stderr, "quenfit_bench: %s\n", error.c_str());
                return 1;
            }
            referenceCpuSeconds += static_cast<double>(std::clock() - ownStart) / CLOCKS_PER_SEC;
            reference = quen::Quantify(ownFit, std::vector<double>(own.size(), 1.0), 1.0);
            referencePhaseErrors.push_back(std::abs(std::remainder(
                ownFit.phase0Deg + ownFit.phase1DegPerPpm * middle - truePhase - truePhase1 * middle, 360.0)));
            for (const quen::Quantity& q : quantities) {
                const auto k = std::find(key.begin(), key.end(), q.name) - key.begin();
                const auto r = std::find_if(reference.begin(), reference.end(),
                                            [&](const quen::Quantity& x) { return x.name == q.name; });
                if (k == static_cast<long>(key.size()) || r == reference.end() || !(r->concentration > 0.0)) {
                    continue;
                }
                const auto index = static_cast<std::size_t>(k);
                referenceDifferences[index].push_back(std::abs(q.concentration - r->concentration) / r->concentration);
                referenceSigned[index].push_back((q.concentration - r->concentration) / r->concentration);
                referenceErrors[index].push_back(std::abs(r->concentration - TrueValue(truth, q.name)) /
                                                 TrueValue(truth, q.name));
                withinReference += std::abs(q.concentration - r->concentration) <= 2.0 * q.sd;
                ++totalReference;
            }
        }
        if (verbose) {
            std::printf("%3d fwhm %4.1f Hz S/N %5.1f %s stiffness %8.3g phase %+6.1f shift %+.3f"
                        " (start %+.3f) %3d it:",
                        s, fwhm, snr, drawn.c_str(), fit.baselineStiffness, phaseError, fit.shiftPpm - trueShift,
                        fit.startShiftPpm - trueShift, fit.iterations);
            std::printf(" phi1 %+5.1f L %4.1f G %4.1f", fit.phase1DegPerPpm, fit.lorentzHz, fit.gaussFwhmHz);
            for (const quen::Quantity& q : quantities) {
                if (std::find(key.begin(), key.end(), q.name) != key.end() || q.name == "tNAA") {
                    const double truthValue = TrueValue(truth, q.name);
                    std::printf(" %s %+5.1f%% (%4.1f)", q.name.c_str(),
                                100.0 * (q.concentration - truthValue) / truthValue,
                                (q.concentration - truthValue) / std::max(q.sd, 1e-300));
                }
            }
            std::printf("\n");
            // Glu's correlations with the other components (from the
            // covariance of the fit), the larger ones.
            const auto glu = std::find(fit.names.begin(), fit.names.end(), "Glu");
            if (glu != fit.names.end() && fit.sd[glu - fit.names.begin()] > 0.0) {
                const auto g = static_cast<Eigen::Index>(glu - fit.names.begin());
                std::printf("    Glu correlations:");
                for (Eigen::Index m = 0; m < fit.covariance.rows(); ++m) {
                    const double product = fit.covariance(g, g) * fit.covariance(m, m);
                    const double r = product > 0.0 ? fit.covariance(g, m) / std::sqrt(product) : 0.0;
                    if (m != g && std::abs(r) >= 0.2) {
                        std::printf(" %s %+.2f", fit.names[static_cast<std::size_t>(m)].c_str(), r);
                    }
                }
                std::printf("\n");
            }
        }
        for (const quen::Quantity& q : quantities) {
            const double truthValue = TrueValue(truth, q.name);
            if (!(truthValue > 0.0) || quen::IsBroadComponentName(q.name)) {
                continue;
            }
            const bool inside = std::abs(q.concentration - truthValue) <= 2.0 * q.sd;
            for (std::size_t k = 0; k < key.size(); ++k) {
                if (q.name == key[k]) {
                    errors[k].push_back(std::abs(q.concentration - truthValue) / truthValue);
                    reported[k].push_back(q.sd / truthValue);
                    within += inside;
                    ++total;
                }
            }
            for (std::size_t k = 0; k < extra.size(); ++k) {
                if (q.name == extra[k]) {
                    extraErrors[k].push_back(std::abs(q.concentration - truthValue) / truthValue);
                }
            }
            if (!q.combination) {
                withinAll += inside;
                ++totalAll;
            }
        }
    }
    std::printf("Accuracy on %d synthetic spectra %s (%s, %d points):\n", spectra,
                realistic ? "made by another model" : "made from the basis set", basisPath.c_str(),
                synth.points);
    double worst = 0.0;
    for (std::size_t k = 0; k < key.size(); ++k) {
        const double median = Median(errors[k]) * 100.0;
        worst = std::max(worst, median);
        std::printf("  %-5s median absolute error %5.2f %%   (ratio to the 5 %% target %.2f);"
                    " median reported SD %5.2f %%\n",
                    key[k].c_str(), median, median / 5.0, Median(reported[k]) * 100.0);
    }
    for (std::size_t k = 0; k < extra.size(); ++k) {
        std::printf("  (%s median absolute error %.2f %%)\n", extra[k].c_str(), Median(extraErrors[k]) * 100.0);
    }
    const double share = total ? 100.0 * within / total : 0.0;
    const double shareAll = totalAll ? 100.0 * withinAll / totalAll : 0.0;
    std::printf("  NAA, tCr, tCho, Ins, Glu within 2 SD of the truth: %.1f %% (target >= 90 %%, ratio %.2f)\n",
                share, share / 90.0);
    std::printf("  all metabolites within 2 SD of the truth:          %.1f %%\n", shareAll);
    std::sort(phaseErrors.begin(), phaseErrors.end());
    std::printf("  phase error at 3 ppm: median %.1f deg, 90th percentile %.1f deg\n", Median(phaseErrors),
                phaseErrors.empty() ? 0.0 : phaseErrors[phaseErrors.size() * 9 / 10]);
    std::printf("  baseline stiffness chosen: median %.3g\n", Median(stiffnesses));
    std::printf("  mean time of FitSpectrum alone: %.3f s (CPU %.3f s)\n", fitSeconds / spectra, fitCpuSeconds / spectra);
    if (totalReference > 0) {
        std::printf("Against a fit with the data's own generating model (its metabolite lines and its own\n"
                    "macromolecule background as components; the error of the basis set's model):\n");
        for (std::size_t k = 0; k < key.size(); ++k) {
            const double median = Median(referenceDifferences[k]) * 100.0;
            std::printf("  %-5s median absolute difference %5.2f %%   (ratio to the 5 %% target %.2f);"
                        " median signed %+6.2f %%; the reference's own error %5.2f %%\n",
                        key[k].c_str(), median, median / 5.0, Median(referenceSigned[k]) * 100.0,
                        Median(referenceErrors[k]) * 100.0);
        }
        const double shareReference = 100.0 * withinReference / totalReference;
        std::sort(referencePhaseErrors.begin(), referencePhaseErrors.end());
        std::printf("  NAA, tCr, tCho, Ins, Glu within 2 SD of the reference: %.1f %% (target >= 90 %%, ratio %.2f)\n",
                    shareReference, shareReference / 90.0);
        std::printf("  the reference's phase error at 3 ppm: median %.1f deg; its FitSpectrum CPU %.3f s\n",
                    Median(referencePhaseErrors), referenceCpuSeconds / spectra);
    }

    if (!speed) {
        if (dir.empty()) {
            std::filesystem::remove_all(work);
        }
        return 0;
    }
    // Speed.
    std::filesystem::create_directories(work / "single");
    std::filesystem::create_directories(work / "csi");
    synth.lorentzHz = 3.0;
    synth.gaussHz = 4.0;
    synth.snr = 40.0;
    synth.phase0Deg = 30.0;
    synth.shiftPpm = 0.05;
    double seconds = 0.0, cpu = 0.0;
    long peak = 0;
    if (!WriteDataSet((work / "single").string(), basis, 1, random, synth, 1, 1) ||
        !TimedRun((work / "single" / "control").string(), seconds, cpu, peak)) {
        return 1;
    }
    std::printf("Speed (the whole program, %u cores):\n", std::max(1u, std::thread::hardware_concurrency()));
    std::printf("  one voxel, 2048 points:      %6.2f s (ratio to the 1 s target %.2f), CPU %.2f s,"
                " peak memory %ld MiB\n",
                seconds, seconds / 1.0, cpu, peak / 1024);
    if (!WriteDataSet((work / "csi").string(), basis, 256, random, synth, 16, 16) ||
        !TimedRun((work / "csi" / "control").string(), seconds, cpu, peak)) {
        return 1;
    }
    std::printf("  16 x 16 voxels, 2048 points: %6.2f s (ratio to the 60 s target %.2f), CPU %.2f s,"
                " peak memory %ld MiB\n",
                seconds, seconds / 60.0, cpu, peak / 1024);
    if (dir.empty()) {
        std::filesystem::remove_all(work);
    }
    return 0;
}
