// quenfit.cpp --
//
//     The flow of the analysis program: control file, data, water
//     reference, basis set, the fits (one per selected voxel, on all
//     cores), the quantities, the outputs.

#include "quenfit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "basis.h"
#include "basismatch.h"
#include "output.h"
#include "raw.h"

namespace quen {

namespace {

std::string Lowered(const std::string& text) { return Lower(text); }

// The message of an analysis that needs more memory than it gets.
constexpr const char* kOutOfMemory =
    "not enough memory for this analysis (check nunfil=, dkntmn=, ppmst= and ppmend=)";

}  // namespace

// Rough brain concentrations (mM) that weight the components in the search
// for the starting frequency and phase; only their proportions matter.
double TypicalConcentration(const std::string& name) {
    static const std::pair<const char*, double> table[] = {
        {"naa", 10.0}, {"naag", 1.5}, {"cr", 5.0}, {"pcr", 4.0}, {"gpc", 1.0}, {"pch", 0.6},
        {"ins", 6.0},  {"glu", 10.0}, {"gln", 3.0}};
    if (IsBroadComponentName(name)) {
        return 0.0;
    }
    const std::string key = Lowered(name);
    for (const auto& [entry, value] : table) {
        if (key == entry) {
            return value;
        }
    }
    return 1.0;
}

bool MakeFitSignal(const BasisComponent& component, double hzpppm, double ppmCentre, double deltat,
                   int points, FitBasisSignal& signal, std::string& error) {
    signal = FitBasisSignal();
    signal.name = component.name;
    signal.typical = TypicalConcentration(component.name);
    const ComponentFreedom& f = component.freedom;
    signal.shiftSdPpm = f.shiftSdPpm;
    signal.shiftMaxPpm = f.shiftMaxPpm;
    if (f.widthSdHz > 0.0 && !component.gaussians.empty()) {
        signal.gaussFwhmHz = component.gaussians.front().fwhmHz;
        signal.gaussLeastFwhmHz = signal.gaussFwhmHz;
        for (const GaussianLine& line : component.gaussians) {
            signal.gaussLeastFwhmHz = std::min(signal.gaussLeastFwhmHz, line.fwhmHz);
        }
        signal.widthSdHz = f.widthSdHz;
        signal.widthMinHz = f.widthMinHz;
        signal.widthMaxHz = f.widthMaxHz;
    }
    signal.share = f.share;
    signal.shareSd = f.shareSd;
    return SynthesizeFid(component, hzpppm, ppmCentre, deltat, points, signal.fid, error);
}

namespace {

struct Combination {
    const char* name;
    const char* first;
    const char* second;
};
const Combination kCombinations[] = {
    {"tNAA", "naa", "naag"}, {"tCr", "cr", "pcr"}, {"tCho", "gpc", "pch"}, {"Glx", "glu", "gln"}};

int FindName(const std::vector<std::string>& names, const char* wanted) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (Lowered(names[i]) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

double PercentSd(double sd, double value) {
    if (!(value > 0.0)) {
        return 999.0;
    }
    return std::min(999.0, 100.0 * sd / value);
}

// The largest magnitude that a data point may have.  Scanners record 32-bit
// integers (below 2.2e9) or floats of like size; a point beyond 1e20 comes
// from a damaged file, and the fit of such data gives no meaningful (or no
// finite) numbers.
constexpr double kLargestDataPoint = 1e20;

// DataOutOfRange --
//     "" when every point of a voxel's data lies within kLargestDataPoint;
//     else the message that says which does not.
std::string DataOutOfRange(const Fid& fid) {
    for (std::size_t k = 0; k < fid.size(); ++k) {
        const double magnitude = std::abs(fid[k]);
        if (!(magnitude <= kLargestDataPoint)) {
            char message[256];
            std::snprintf(message, sizeof message,
                          "point %zu of the data has the magnitude %.3g, far beyond the numbers a "
                          "scanner records: the data are damaged or not a spectrum",
                          k + 1, magnitude);
            return message;
        }
    }
    return "";
}

// AllFinite --
//     Whether every number that the outputs write of a fitted voxel is
//     finite.
bool AllFinite(const VoxelReport& voxel) {
    const auto finite = [](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x); });
    };
    const FitResult& f = voxel.fit;
    for (const Quantity& q : voxel.quantities) {
        if (!std::isfinite(q.concentration) || !std::isfinite(q.sd) || !std::isfinite(q.percentSd) ||
            !std::isfinite(q.ratioTCr)) {
            return false;
        }
    }
    for (const double x : {f.phase0Deg, f.phase1DegPerPpm, f.shiftPpm, f.gaussFwhmHz, f.lorentzHz,
                           f.baselineStiffness, f.noiseSd, f.fwhmPpm, f.snr, voxel.waterArea}) {
        if (!std::isfinite(x)) {
            return false;
        }
    }
    if (!finite(f.coefficients) || !finite(f.sd) || !finite(f.metShiftPpm) ||
        !finite(f.metLorentzHz) || !finite(f.ppm) || !finite(f.data) || !finite(f.fit) ||
        !finite(f.baseline)) {
        return false;
    }
    for (const std::vector<double>& component : f.components) {
        if (!finite(component)) {
            return false;
        }
    }
    return std::all_of(f.corrected.begin(), f.corrected.end(), [](const std::complex<double>& z) {
        return std::isfinite(z.real()) && std::isfinite(z.imag());
    });
}

// The `points` points of the RAW file from point `first` on (a voxel's,
// at the offset that VoxelOffset gives).
Fid PointsFrom(const RawFile& raw, std::size_t first, long long points) {
    const auto begin = raw.points.begin() + static_cast<long>(first);
    return Fid(begin, begin + static_cast<long>(points));
}

}  // namespace

std::vector<Quantity> Quantify(const FitResult& fit, const std::vector<double>& basisConcentration,
                               double scale) {
    std::vector<Quantity> quantities;
    const std::size_t m = fit.coefficients.size();
    std::vector<double> factor(m);
    for (std::size_t i = 0; i < m; ++i) {
        factor[i] = basisConcentration[i] * scale;
        Quantity q;
        q.name = fit.names[i];
        q.concentration = fit.coefficients[i] * factor[i];
        q.sd = fit.sd[i] * factor[i];
        q.percentSd = PercentSd(q.sd, q.concentration);
        quantities.push_back(q);
    }
    for (const Combination& combination : kCombinations) {
        const int a = FindName(fit.names, combination.first);
        const int b = FindName(fit.names, combination.second);
        if (a < 0 || b < 0) {
            continue;
        }
        Quantity q;
        q.name = combination.name;
        q.combination = true;
        q.concentration = fit.coefficients[a] * factor[a] + fit.coefficients[b] * factor[b];
        const double variance = factor[a] * factor[a] * fit.covariance(a, a) +
                                factor[b] * factor[b] * fit.covariance(b, b) +
                                2.0 * factor[a] * factor[b] * fit.covariance(a, b);
        q.sd = std::sqrt(std::max(variance, 0.0));
        q.percentSd = PercentSd(q.sd, q.concentration);
        quantities.push_back(q);
    }
    // Ratios to total creatine (Cr + PCr, or whichever of them exists).
    double tcr = 0.0;
    bool haveCreatine = false;
    for (const Quantity& q : quantities) {
        if (!q.combination && (Lowered(q.name) == "cr" || Lowered(q.name) == "pcr")) {
            tcr += q.concentration;
            haveCreatine = true;
        }
    }
    if (haveCreatine && tcr > 0.0) {
        for (Quantity& q : quantities) {
            q.ratioTCr = q.concentration / tcr;
        }
    }
    return quantities;
}

namespace {

// What Analyse returns for a control file without a basis set: a test of
// the conversion, which shows the data instead of fitting them.
constexpr int kConversionTest = 2;

// The layout of the data: points per voxel and voxels in the file.
struct DataLayout {
    long long points = 0;
    long long voxels = 0;
};

// ReadData --
//     Reads the data file of the control file and checks it against the
//     control parameters: the spectrometer frequency (hzpppm= of the
//     control file, else of the data), a fit window no wider than the
//     spectrum, the voxel grid, and enough points per voxel.
// Results:
//     true, with control.hzpppm set and the layout filled in; false with
//     an error.
bool ReadData(Control& control, RawFile& data, DataLayout& layout, std::string& error) {
    if (!ReadRawFile(control.filraw, data, error)) {
        error = "data file: " + error;
        return false;
    }
    double hzpppm = control.hzpppm;
    if (!(hzpppm > 0.0)) {
        if (const std::string* value = data.Value("hzpppm")) {
            hzpppm = ToNumber(*value).value_or(0.0);
        }
    }
    if (!(hzpppm > 0.0)) {
        error = "hzpppm= (the spectrometer frequency) is neither in the control file nor in " +
                control.filraw;
        return false;
    }
    control.hzpppm = hzpppm;
    // A fit window wider than the spectrum holds no more data, only more
    // baseline to fit (a window of 200 ppm took minutes).
    const double spectrumPpm = 1.0 / (control.deltat * hzpppm);
    if (control.ppmst - control.ppmend > spectrumPpm) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "the fit window ppmst= %g to ppmend= %g is %g ppm wide, wider than the "
                      "spectrum (%.3g ppm)",
                      control.ppmst, control.ppmend, control.ppmst - control.ppmend, spectrumPpm);
        error = message;
        return false;
    }
    // GridPoints takes the product without overflow (each factor may be up
    // to 10^9).
    const std::optional<long long> voxelGrid =
        GridPoints(1, control.ndrows, control.ndcols, control.ndslic);
    layout.voxels = voxelGrid.value_or(0);
    if (!voxelGrid || layout.voxels > 1000000) {
        error = "control file: ndcols= x ndrows= x ndslic= is too large";
        return false;
    }
    layout.points = control.nunfil;
    if (layout.points == 0) {
        layout.points = static_cast<long long>(data.points.size()) / layout.voxels;
    }
    if (layout.points < 64) {
        error = "nothing to fit: fewer than 64 points per voxel in " + control.filraw;
        return false;
    }
    if (static_cast<long long>(data.points.size()) < layout.points * layout.voxels) {
        error = control.filraw + " holds " + std::to_string(data.points.size()) +
                " points, fewer than nunfil= x voxels = " + std::to_string(layout.points * layout.voxels);
        return false;
    }
    return true;
}

// ReadWaterReference --
//     Reads the water reference of the control file, which holds a signal
//     for every voxel or one for all.
// Results:
//     true; false with an error.
bool ReadWaterReference(const Control& control, const DataLayout& layout, RawFile& water,
                        std::string& error) {
    if (!ReadRawFile(control.filh2o, water, error)) {
        error = "water reference: " + error;
        return false;
    }
    if (static_cast<long long>(water.points.size()) < layout.points * layout.voxels &&
        static_cast<long long>(water.points.size()) < layout.points) {
        error = "water reference " + control.filh2o + " has fewer points than the data";
        return false;
    }
    return true;
}

// CombineReceiverChannels --
//     Multi-channel data: the "voxels" are the receiver channels of one
//     voxel, combined here into one signal.  A water reference with as many
//     channels gives the weights (its signal is far stronger) and is
//     combined with them; else the data give them.
// Results:
//     None.  Side effects: data (and water) hold one voxel, the control
//     parameters and the layout say so, and the analysis records the
//     channels and where their weights came from.
void CombineReceiverChannels(Control& control, RawFile& data, RawFile& water, bool useWater,
                             DataLayout& layout, Analysis& analysis) {
    const auto count = static_cast<int>(layout.voxels);
    const long long points = layout.points;
    auto split = [&](const RawFile& raw) {
        std::vector<Fid> channels;
        for (int c = 0; c < count; ++c) {
            channels.push_back(PointsFrom(raw, VoxelOffset(points, c), points));
        }
        return channels;
    };
    const std::vector<Fid> dataChannels = split(data);
    const bool waterChannels =
        useWater && static_cast<long long>(water.points.size()) >= points * layout.voxels;
    const std::vector<Fid> waterSplit = waterChannels ? split(water) : std::vector<Fid>();
    const std::vector<std::complex<double>> weights =
        ChannelWeights(waterChannels ? waterSplit : dataChannels, control.deltat);
    data.points = CombineChannels(dataChannels, weights);
    if (waterChannels) {
        water.points = CombineChannels(waterSplit, weights);
    }
    analysis.channels = count;
    analysis.channelWeightsFrom = waterChannels ? "the water reference" : "the data";
    control.ndcols = control.ndrows = control.ndslic = 1;
    control.icolst = control.icolen = control.irowst = control.irowen = control.islice = 1;
    layout.voxels = 1;
}

// ReadBasisSignals --
//     Reads the basis set, refuses one made for another field, records
//     what the data say of themselves (echo time and sequence, from the
//     control file or the RAW file's $SEQPAR) and how the basis set
//     matches them, and makes the signals of the components that are not
//     left out (chomit=).
// Results:
//     true, with the signals and the concentrations of their components;
//     false with an error.
bool ReadBasisSignals(const Control& control, const RawFile& data, long long points, Analysis& analysis,
                      std::vector<FitBasisSignal>& signals, std::vector<double>& concentrations,
                      std::string& error) {
    const double hzpppm = control.hzpppm;
    BasisSet basis;
    if (!ReadBasisFile(control.filbas, basis, error)) {
        return false;
    }
    analysis.basisPath = control.filbas;
    analysis.basisOrigin = basis.origin;
    analysis.basisHzpppm = basis.hzpppm;
    if (std::abs(basis.hzpppm - hzpppm) > 0.1 * hzpppm) {
        char message[512];
        std::snprintf(message, sizeof message,
                      "the basis set %s was made for %.2f T (%.4g MHz), but the data were taken at "
                      "%.2f T (%.4g MHz); make a basis set for this field with forgeset",
                      control.filbas.c_str(), basis.hzpppm / kProtonMHzPerTesla, basis.hzpppm,
                      hzpppm / kProtonMHzPerTesla, hzpppm);
        error = message;
        return false;
    }
    analysis.data.hzpppm = hzpppm;
    analysis.data.echoTimeMs = control.echot;
    if (!(analysis.data.echoTimeMs > 0.0)) {
        if (const std::string* value = data.Value("echot")) {
            analysis.data.echoTimeMs = ToNumber(*value).value_or(-1.0);
        }
    }
    if (const std::string* value = data.Value("seq")) {
        analysis.data.sequence = ToText(*value);
    }
    analysis.basisFlags =
        BasisFlags(basis.hzpppm, basis.echoTimeMs, basis.sequence, analysis.data);
    for (const BasisComponent& component : basis.components) {
        const bool omitted = std::any_of(control.omit.begin(), control.omit.end(),
                                         [&](const std::string& name) {
                                             return Lowered(name) == Lowered(component.name);
                                         });
        if (omitted) {
            analysis.omitted.push_back(component.name);
            continue;
        }
        FitBasisSignal signal;
        if (!MakeFitSignal(component, hzpppm, control.ppmcen, control.deltat, static_cast<int>(points), signal,
                           error)) {
            return false;
        }
        signals.push_back(std::move(signal));
        concentrations.push_back(component.concentration);
    }
    if (signals.empty()) {
        error = "nothing to fit: every component of the basis set is left out (chomit=)";
        return false;
    }
    return true;
}

// ListVoxels --
//     The reports of the selected voxels (irowst= to irowen=, icolst= to
//     icolen= of slice islice=), row by row; of many voxels each names its
//     files' suffix.
void ListVoxels(const Control& control, bool multi, Analysis& analysis) {
    for (int row = control.irowst; row <= control.irowen; ++row) {
        for (int column = control.icolst; column <= control.icolen; ++column) {
            VoxelReport voxel;
            voxel.row = row;
            voxel.column = column;
            voxel.slice = control.islice;
            if (multi) {
                voxel.fileSuffix = "sl" + std::to_string(voxel.slice) + "_r" + std::to_string(row) +
                                   "_c" + std::to_string(column) + "_";
            }
            analysis.voxels.push_back(voxel);
        }
    }
}

// FitSettingsOf --
//     The settings of the fit that the control parameters give.
FitSettings FitSettingsOf(const Control& control) {
    FitSettings settings;
    settings.hzpppm = control.hzpppm;
    settings.deltat = control.deltat;
    settings.ppmCentre = control.ppmcen;
    settings.ppmStart = control.ppmst;
    settings.ppmEnd = control.ppmend;
    settings.phaseGiven = control.degzerGiven;
    settings.phase0Deg = control.degzer;
    settings.phase1DegPerPpm = control.degppm;
    settings.baseline = !control.nobase;
    settings.knotSpacingPpm = control.dkntmn;
    return settings;
}

// SliceWaterArea --
//     The slice's typical water area, against which a voxel's weak water
//     reference (outside the head) stands out: the 90th percentile of the
//     water areas of all voxels of the slice.  A voxel of weak water holds
//     little tissue; its water-scaled or eddy-current-corrected spectrum
//     would be noise over noise, so it is not fitted.
// Results:
//     The area; none when no voxel has a finite one.
std::optional<double> SliceWaterArea(const Control& control, const RawFile& water, long long points) {
    std::vector<double> areas;
    for (int row = 1; row <= control.ndrows; ++row) {
        for (int column = 1; column <= control.ndcols; ++column) {
            const double area = WaterArea(PointsFrom(
                water, VoxelOffset(points, control.ndrows, control.ndcols, row, column, control.islice),
                points));
            // Damaged voxels (non-finite points) are refused one by one below.
            if (std::isfinite(area)) {
                areas.push_back(area);
            }
        }
    }
    if (areas.empty()) {
        return std::nullopt;
    }
    const auto at = areas.begin() + static_cast<long>(0.9 * static_cast<double>(areas.size() - 1));
    std::nth_element(areas.begin(), at, areas.end());
    return *at;
}

// The fit of one voxel: what every voxel shares.
struct VoxelFit {
    const Control& control;
    const RawFile& data;
    const RawFile& water;
    long long points;
    bool useWater;
    bool waterPerVoxel;
    double waterReference;  // the slice's typical water area; 0: not known
    const std::vector<FitBasisSignal>& signals;
    const std::vector<double>& concentrations;
    FitSettings settings;

    // Fits a voxel: its data (refused when damaged), with a water reference
    // its eddy-current correction and water scaling (refused when the water
    // is weak), the fit and its quantities; a fit that looks failed is
    // compared with the fit of the mirror image.  Fills in the report; ok
    // when it succeeded, else its error.
    void operator()(VoxelReport& voxel) const {
        const std::size_t first =
            VoxelOffset(points, control.ndrows, control.ndcols, voxel.row, voxel.column, voxel.slice);
        Fid fid = PointsFrom(data, first, points);
        if (std::string outside = DataOutOfRange(fid); !outside.empty()) {
            voxel.error = outside;
            return;
        }
        double scale = 1.0;
        if (useWater) {
            const Fid reference = PointsFrom(water, waterPerVoxel ? first : 0, points);
            if (std::string outside = DataOutOfRange(reference); !outside.empty()) {
                voxel.error = "water reference: " + outside;
                return;
            }
            if (control.doecc) {
                EddyCurrentCorrect(fid, reference);
            }
            voxel.waterArea = WaterArea(reference);
            voxel.dataArea = WaterArea(fid);
            if (WeakWater(voxel.waterArea, waterReference)) {
                voxel.error = WeakWaterText(voxel.waterArea, waterReference) + ", so it was not fitted";
                return;
            }
            if (control.dows) {
                if (!(voxel.waterArea > 0.0) || !std::isfinite(voxel.waterArea)) {
                    voxel.error = "the water reference has no signal";
                    return;
                }
                // Basis amplitudes count protons per mM; water has two
                // protons per molecule.
                scale = 2.0 * control.wconc * control.atth2o / (voxel.waterArea * control.attmet);
            }
        }
        std::string message;
        if (!FitSpectrum(fid, signals, settings, voxel.fit, message)) {
            voxel.error = message;
            return;
        }
        voxel.quantities = Quantify(voxel.fit, concentrations, scale);
        if (!AllFinite(voxel)) {
            voxel.error = "the fit of these data gives numbers that are not finite: the data "
                          "are damaged or not a spectrum";
            return;
        }
        voxel.ok = true;
        // A fit that failed may be that of data stored with the frequency
        // axis reversed: their mirror image is fitted too.
        if (LooksFailed(FitFlags(voxel.fit, voxel.quantities))) {
            Fid mirrored = fid;
            for (std::complex<double>& point : mirrored) {
                point = std::conj(point);
            }
            FitResult mirroredFit;
            if (FitSpectrum(mirrored, signals, settings, mirroredFit, message)) {
                QualityFlag flag;
                if (MirroredFlag(voxel.fit, mirroredFit,
                                 FitFlags(mirroredFit, Quantify(mirroredFit, concentrations, scale)), flag)) {
                    voxel.mirrored = flag;
                }
            }
        }
    }
};

// FitAllVoxels --
//     Fits the voxels of the analysis on all cores, each thread taking the
//     next voxel not yet taken.  An exception must not leave a thread: a
//     voxel whose fit runs out of memory fails with its message, and the
//     others go on.
void FitAllVoxels(const VoxelFit& fit, Analysis& analysis) {
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        for (std::size_t i = next++; i < analysis.voxels.size(); i = next++) {
            VoxelReport& voxel = analysis.voxels[i];
            try {
                fit(voxel);
            } catch (const std::bad_alloc&) {
                voxel.error = kOutOfMemory;
            } catch (const std::length_error&) {
                voxel.error = kOutOfMemory;
            }
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>(cores, analysis.voxels.size());
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : pool) {
        thread.join();
    }
}

// Analyse --
//     The analysis of a control file, up to its outputs.
// Results:
//     0 when at least one voxel was fitted (for single-voxel data: when
//     the voxel was), kConversionTest for a control file without a basis
//     set, 1 with an error otherwise.  `data` holds the data once read.
int Analyse(const std::string& controlPath, Analysis& analysis, RawFile& data, std::string& error) {
    const auto started = std::chrono::steady_clock::now();
    // 1. The control file.
    std::string text;
    if (!ReadTextFile(controlPath, text, error)) {
        return 1;
    }
    Control& control = analysis.control;
    if (!ParseControl(text, control, error)) {
        return 1;
    }
    // 2. The data.  Without a basis set there is nothing to fit: the data
    //    are shown.
    DataLayout layout;
    if (!ReadData(control, data, layout, error)) {
        return 1;
    }
    if (control.filbas.empty()) {
        return kConversionTest;
    }
    // 3. The water reference.
    RawFile water;
    const bool useWater = control.doecc || control.dows;
    if (useWater && !ReadWaterReference(control, layout, water, error)) {
        return 1;
    }
    // 4. Receiver channels of one voxel, combined.
    if (control.channels && layout.voxels > 1) {
        CombineReceiverChannels(control, data, water, useWater, layout, analysis);
    }
    // 5. The basis set.
    std::vector<FitBasisSignal> signals;
    std::vector<double> concentrations;
    if (!ReadBasisSignals(control, data, layout.points, analysis, signals, concentrations, error)) {
        return 1;
    }
    analysis.units = control.dows ? "mM" : "arbitrary units";
    // 6. The voxels, and the slice's typical water area.
    const bool multi = layout.voxels > 1;
    ListVoxels(control, multi, analysis);
    const bool waterPerVoxel = static_cast<long long>(water.points.size()) >= layout.points * layout.voxels;
    if (useWater && multi && waterPerVoxel) {
        if (const std::optional<double> area = SliceWaterArea(control, water, layout.points)) {
            analysis.waterReference = *area;
        }
    }
    // 7. The fits.
    const VoxelFit fit{control, data, water, layout.points, useWater, waterPerVoxel,
                       analysis.waterReference, signals, concentrations, FitSettingsOf(control)};
    FitAllVoxels(fit, analysis);
    AssessQuality(analysis);
    analysis.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 8. The outcome: single-voxel data fail with their voxel, many voxels
    //    only when none could be fitted.
    if (!multi && !analysis.voxels[0].ok) {
        error = analysis.voxels[0].error;
        return 1;
    }
    if (std::none_of(analysis.voxels.begin(), analysis.voxels.end(),
                     [](const VoxelReport& v) { return v.ok; })) {
        error = "no voxel could be fitted: " + analysis.voxels[0].error;
        return 1;
    }
    return 0;
}

}  // namespace

int RunQuenfit(const std::string& controlPath, std::string& error) {
    Analysis analysis;
    RawFile data;
    error.clear();
    int outcome = 1;
    try {
        outcome = Analyse(controlPath, analysis, data, error);
    } catch (const std::bad_alloc&) {
        error = kOutOfMemory;
    } catch (const std::length_error&) {
        error = kOutOfMemory;
    }
    if (outcome == kConversionTest) {
        // A test of the conversion succeeds when the data can be shown.
        const Control& control = analysis.control;
        DataPreview preview;
        if (!control.ps.on || control.ps.path.empty()) {
            error = "filbas= (the basis set) is missing";
        } else if (!MakeDataPreview(control, data, preview)) {
            error = "no basis set (filbas=) to analyse with, and the data cannot be shown";
        } else if (WriteConversionTestPostScript(control.ps.path, control.title, preview, error)) {
            return 0;
        }
        if (control.ps.on && !control.ps.path.empty()) {
            std::string ignored;
            WriteFailurePostScript(control.ps.path, control.title, error, nullptr, ignored);
        }
        return 1;
    }
    if (outcome != 0) {
        const Control& control = analysis.control;
        if (control.ps.on && !control.ps.path.empty()) {
            std::string ignored;
            // The data, when the control file failed before they were read.
            if (data.points.empty() && !control.filraw.empty()) {
                ReadRawFile(control.filraw, data, ignored);
            }
            DataPreview preview;
            const bool shown = !data.points.empty() && MakeDataPreview(control, data, preview);
            WriteFailurePostScript(control.ps.path, control.title, error, shown ? &preview : nullptr,
                                   ignored);
        }
        return 1;
    }
    const Control& control = analysis.control;
    std::string failure;
    auto write = [&](const OutputRequest& request, const VoxelReport* voxel, const std::string& text) {
        if (!failure.empty()) {
            return;
        }
        const std::string path = voxel == nullptr ? request.path : VoxelPath(request.path, *voxel);
        WriteTextFile(path, text, failure);
    };
    for (const VoxelReport& voxel : analysis.voxels) {
        if (!voxel.ok) {
            continue;
        }
        if (control.table.on) {
            write(control.table, &voxel, FormatTable(analysis, voxel));
        }
        if (control.coord.on) {
            write(control.coord, &voxel, FormatCoord(analysis, voxel));
        }
        if (control.print.on) {
            write(control.print, &voxel, FormatPrint(analysis, voxel));
        }
        if (control.coraw.on && failure.empty()) {
            WriteRawFile(VoxelPath(control.coraw.path, voxel), CorrectedRaw(data, voxel), failure);
        }
    }
    if (control.csv.on) {
        write(control.csv, nullptr, FormatCsv(analysis));
    }
    if (control.ps.on && failure.empty()) {
        WritePostScript(control.ps.path, analysis, failure);
    }
    if (!failure.empty()) {
        error = failure;
        return 1;
    }
    return 0;
}

}  // namespace quen
