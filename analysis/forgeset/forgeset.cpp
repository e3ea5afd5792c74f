// forgeset.cpp --
//
//     The basis-set maker: simulated components from the spin-system table
//     and broad macromolecule and lipid components, and measured components
//     from RAW files, aligned on a reference line or taken as measured.

#include "forgeset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>

#include "decompose.h"
#include "fft.h"
#include "raw.h"
#include "simulate.h"
#include "spinsys.h"

namespace quen {

const char* const kDefaultMetabolites[] = {
    "NAA", "NAAG", "Cr", "PCr", "GPC", "PCh", "Ins", "Scyllo", "Glu", "Gln",
    "GABA", "GSH", "Lac", "Ala", "Asp", "Tau", "Glc", "Asc", "Acetate", nullptr};

namespace {

// The macromolecule widths of the table are given at 128 MHz and scale in
// proportion to the field.
constexpr double kTableMHz = 128.0;

// Areas of the broad components are the table's relative amplitudes times
// this, so that the largest is of the size of a methyl group at 1 mM.
constexpr double kBroadAreaScale = 3.0;

// Values of the block by name, with the subscripted ones gathered.
class Input {
public:
    explicit Input(const NamelistBlock& block) : block_(block) {}

    bool Number(const char* name, double& value, std::string& error) const {
        const std::string* text = block_.Value(name);
        if (text == nullptr) {
            return true;
        }
        const std::optional<double> number = ToNumber(*text);
        if (!number) {
            error = std::string(name) + "= is not a number: " + *text;
            return false;
        }
        value = *number;
        return true;
    }
    bool Logical(const char* name, bool& value, std::string& error) const {
        const std::string* text = block_.Value(name);
        if (text == nullptr) {
            return true;
        }
        const std::optional<bool> logical = ToLogical(*text);
        if (!logical) {
            error = std::string(name) + "= is not T or F: " + *text;
            return false;
        }
        value = *logical;
        return true;
    }
    std::string Text(const char* name) const {
        const std::string* text = block_.Value(name);
        return text == nullptr ? std::string() : std::string(Trim(ToText(*text)));
    }
    bool Has(const char* name) const { return block_.Value(name) != nullptr; }

    // name(i) entries, by subscript.
    std::map<long long, std::string> Indexed(const std::string& name, std::string& error) const {
        std::map<long long, std::string> values;
        for (const NamelistEntry& entry : block_.entries) {
            const std::size_t open = entry.name.find('(');
            if (open == std::string::npos || entry.name.substr(0, open) != name ||
                entry.name.back() != ')') {
                continue;
            }
            const std::optional<long long> index =
                ToInteger(entry.name.substr(open + 1, entry.name.size() - open - 2));
            if (!index || *index < 1 || *index > 1000) {
                error = "bad subscript in " + entry.name;
                return {};
            }
            values[*index] = entry.value;
        }
        return values;
    }

private:
    const NamelistBlock& block_;
};

const char* const kKnownNames[] = {"filbas", "hzpppm", "field", "seq", "echot", "te1", "tm",
                                   "dur180", "tbw180", "ppmcar",
                                   "spins", "mm", "lipids", "lipfwhm", "deltat", "ppmcen",
                                   "metab", "filraw", "name", "conc", "ppmref", "protons",
                                   nullptr};

bool KnownName(const std::string& entryName) {
    const std::string base = entryName.substr(0, entryName.find('('));
    for (const char* const* name = kKnownNames; *name != nullptr; ++name) {
        if (base == *name) {
            return true;
        }
    }
    return false;
}

// The largest width of a line that can serve as a reference: a singlet of
// an in-vitro measurement is a few hertz wide, macromolecule lines 15 Hz
// and more (at 3 T).
double SharpestReferenceHz(double hzpppm) { return std::max(0.06 * hzpppm, 8.0); }

// How far from its ppmref a measured signal's reference line is sought.
constexpr double kReferenceSearchPpm = 0.3;

// The band about ppmref that the reference line is sought in: the search
// range and a margin, so that the lines just outside the range are still
// modelled as neighbours.
constexpr double kReferenceBandPpm = kReferenceSearchPpm + 0.25;

// A line is taken for the reference only if its matched-filter
// signal-to-noise ratio reaches this, and its amplitude 2 % of the
// largest line's in its band.
constexpr double kReferenceLeastSnr = 10.0;
constexpr double kReferenceLeastShare = 0.02;

// A decomposed line this little "growing" is an undamped line (a
// simulated signal) within the precision of the decomposition.
constexpr double kUndampedHz = 0.5;

// The part of a signal about `centreHz`, mixed down to zero frequency and
// sampled at `keep` points over the signal's duration: the `keep` bins of
// its transform nearest to `centreHz`, transformed back.  The lines
// outside that band are left out whole, however large or undamped they
// are; within it the signal is sampled as a whole spectrum, which the
// decomposition takes as it takes any signal.
std::vector<std::complex<double>> BandAround(const std::vector<std::complex<double>>& fid, double deltat,
                                             double centreHz, int keep) {
    const int n = static_cast<int>(fid.size());
    const double pi = std::numbers::pi;
    Fft forward(n);
    for (int k = 0; k < n; ++k) {
        forward.In()[k] = fid[static_cast<std::size_t>(k)] * std::polar(1.0, -2.0 * pi * centreHz * deltat * k);
    }
    forward.Run();
    Fft backward(keep, Fft::Direction::Backward);
    for (int k = 0; k < keep; ++k) {
        backward.In()[k] = 0.0;
    }
    const long long low = -(keep / 2), high = (keep - 1) / 2;
    for (int k = 0; k < n; ++k) {
        const long long bin = SignedBin(k, n);
        if (bin >= low && bin <= high) {
            backward.In()[(bin + keep) % keep] = forward.Out()[k] / static_cast<double>(n);
        }
    }
    backward.Run();
    return std::vector<std::complex<double>>(backward.Out(), backward.Out() + keep);
}

// Subtracts (sign -1) or adds a damped line from or to a signal.
void AddLine(std::vector<std::complex<double>>& signal, const DampedLine& line, double deltat, double sign) {
    const double pi = std::numbers::pi;
    const std::complex<double> pole =
        std::exp(std::complex<double>(-pi * line.fwhmHz * deltat, 2.0 * pi * line.frequencyHz * deltat));
    std::complex<double> value = sign * line.amplitude;
    for (std::complex<double>& point : signal) {
        point += value;
        value *= pole;
    }
}

// A reading of a reference line: its frequency (Hz, relative to the
// view's zero frequency), its phase, how far the symmetric sums about it
// leave a straight line (0 for a line read cleanly), and its width.
struct ReferenceReading {
    double hz = 0.0;
    double phase = 0.0;
    double bend = 0.0;
    double width = 0.0;  // the line's Lorentzian FWHM in the decomposition, Hz
};

// ReadReferenceLine --
//     The reference line of one view of a measured signal (mixed down, so
//     that the sought line lies near zero frequency): of the view's lines
//     (decompose.h, each modelled with its neighbours, so that their tails
//     do not turn the reference's phase) the sharp line nearest to zero
//     within `searchHz`, standing clear of the noise.  The decomposition's
//     lines are Lorentzian; a real line (Voigt, or distorted) is taken by
//     several of them, whose own phases are not the line's.  So the
//     decomposition serves only to subtract the neighbours; the reference
//     line is then read from the spectrum of what is left over a narrow
//     window about it.
// Results:
//     The reading; none when the view holds no such line.
std::optional<ReferenceReading> ReadReferenceLine(const std::vector<std::complex<double>>& view, double dt,
                                                  double searchHz, double sharpestHz, double bandHz) {
    const double pi = std::numbers::pi;
    const int order = std::min(40, static_cast<int>(view.size()) / 3);
    const std::vector<DampedLine> lines = DecomposeSignal(view, dt, order, 1024);
    // The noise: what the lines leave of the points they were found in.
    const std::size_t used = std::min<std::size_t>(view.size(), 1024);
    std::vector<std::complex<double>> rest(view.begin(), view.begin() + static_cast<long>(used));
    for (const DampedLine& line : lines) {
        AddLine(rest, line, dt, -1.0);
    }
    double restEnergy = 0.0;
    for (const std::complex<double>& point : rest) {
        restEnergy += std::norm(point);
    }
    const double noiseSd = std::sqrt(restEnergy / static_cast<double>(used));
    // The largest line of the band about the sought line (a view may
    // reach further).
    double largest = 0.0;
    for (const DampedLine& line : lines) {
        if (std::abs(line.frequencyHz) <= bandHz && line.fwhmHz <= bandHz) {
            largest = std::max(largest, std::abs(line.amplitude));
        }
    }
    const DampedLine* reference = nullptr;
    for (const DampedLine& line : lines) {
        const bool sharp = line.fwhmHz > -kUndampedHz && line.fwhmHz <= sharpestHz;
        const bool near = std::abs(line.frequencyHz) <= searchHz;
        // Matched-filter S/N over the points used: the amplitude times the
        // root of the sum of the squared decay, over the noise.
        const double decay = std::exp(-2.0 * pi * std::max(line.fwhmHz, 0.0) * dt);
        const double gain = decay < 1.0 ? std::sqrt((1.0 - std::pow(decay, static_cast<double>(used))) / (1.0 - decay))
                                        : std::sqrt(static_cast<double>(used));
        const bool significant = std::abs(line.amplitude) >= kReferenceLeastShare * largest &&
                                 std::abs(line.amplitude) * gain >= kReferenceLeastSnr * noiseSd;
        if (sharp && near && significant &&
            (reference == nullptr || std::abs(line.frequencyHz) < std::abs(reference->frequencyHz))) {
            reference = &line;
        }
    }
    if (reference == nullptr) {
        return std::nullopt;
    }
    const double referenceWidth = std::max(reference->fwhmHz, 0.0);
    const double radiusHz = std::clamp(4.0 * referenceWidth, 2.0, std::max(2.0, 0.2 * searchHz));
    const double referenceHz = reference->frequencyHz;
    std::vector<std::complex<double>> cleaned = view;
    for (const DampedLine& line : lines) {
        if (std::abs(line.frequencyHz - referenceHz) <= radiusHz || !(line.fwhmHz > -kUndampedHz)) {
            continue;  // the reference, or a growing line: noise, not a neighbour
        }
        AddLine(cleaned, line, dt, -1.0);
    }
    // The spectrum of what is left at a frequency, with a mild line
    // broadening of 1 Hz against truncation ripples.
    auto spectrum = [&](double hz) {
        std::complex<double> sum = 0.0;
        const std::complex<double> step = std::polar(std::exp(-pi * 1.0 * dt), -2.0 * pi * hz * dt);
        std::complex<double> phasor = 1.0;
        for (std::size_t k = 0; k < cleaned.size(); ++k) {
            sum += cleaned[k] * phasor * (k == 0 ? 0.5 : 1.0);
            phasor *= step;
        }
        return sum;
    };
    // 1. The position: the peak of the magnitude, on a grid of 0.01 Hz.
    double bestMagnitude = -1.0, bestHz = referenceHz;
    for (double hz = referenceHz - radiusHz; hz <= referenceHz + radiusHz; hz += 0.01) {
        const double magnitude = std::abs(spectrum(hz));
        if (magnitude > bestMagnitude) {
            bestMagnitude = magnitude;
            bestHz = hz;
        }
    }
    if (!(bestMagnitude > 0.0)) {
        return std::nullopt;
    }
    // 2. The phase, from the symmetry of the line: E(d) = S(f0 + d) +
    //    S(f0 - d) is exp(i phase) times twice the line's absorption part
    //    (real, falling with d) plus twice the value of whatever the
    //    neighbours left (smooth, its slope cancels in the sum): the points
    //    E(d) lie on a straight line in the complex plane whose direction
    //    is the phase (the principal axis of the points, taken the way
    //    from the tails towards the peak).  What is left of the neighbours
    //    bends that line: the spread across the axis, relative to the
    //    spread along it, says how cleanly the line was read.
    const double halfWidthHz = std::clamp(2.0 * referenceWidth, 1.0, radiusHz);
    std::vector<std::complex<double>> sums;
    std::complex<double> mean = 0.0;
    for (double d = 0.0; d <= halfWidthHz + 1e-9; d += 0.05) {
        sums.push_back(spectrum(bestHz + d) + spectrum(bestHz - d));
        mean += sums.back();
    }
    mean /= static_cast<double>(sums.size());
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (const std::complex<double>& e : sums) {
        const std::complex<double> v = e - mean;
        sxx += v.real() * v.real();
        syy += v.imag() * v.imag();
        sxy += v.real() * v.imag();
    }
    double phase = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    if ((std::polar(1.0, -phase) * (sums.front() - sums.back())).real() < 0.0) {
        phase += pi;
    }
    const double trace = sxx + syy, gap = std::hypot(sxx - syy, 2.0 * sxy);
    const double along = 0.5 * (trace + gap), across = 0.5 * (trace - gap);
    ReferenceReading reading;
    reading.hz = bestHz;
    reading.phase = phase;
    reading.bend = along > 0.0 ? std::sqrt(std::max(across, 0.0) / along) : 1.0;
    reading.width = referenceWidth;
    return reading;
}

// MeasuredComponent --
//     The component of a measured signal.  With a reference ppm it is
//     aligned on its reference line (ReadReferenceLine), the sharp line
//     nearest to refPpm within kReferenceSearchPpm: the signal is turned
//     so that this line has zero phase and placed so that it stands at
//     refPpm.  The line is read in three views of the signal: the whole
//     signal, and the band about refPpm at two samplings (a narrow band
//     leaves out large lines elsewhere, whose leftovers would turn a small
//     reference line; a wider one gives the decomposition more points for
//     near neighbours); of the readings that two views confirm, the one
//     that leaves the straightest symmetric sums is taken.  Without a
//     reference ppm, or without a sharp line near it (a macromolecule
//     spectrum), the signal is taken as measured, its zero frequency at
//     ppmCentre.
// Results:
//     true; `note` says how it was placed.  False with an error for a file
//     that cannot be read or holds no signal.
bool MeasuredComponent(const std::string& path, const std::string& name, double conc,
                       const std::optional<double>& refPpm, double protons, double hzpppm, double deltat,
                       double ppmCentre, BasisComponent& component, std::string& note, std::string& error) {
    RawFile raw;
    if (!ReadRawFile(path, raw, error)) {
        return false;
    }
    double energy = 0.0;
    for (const std::complex<double>& point : raw.points) {
        energy += std::norm(point);
    }
    if (!(energy > 0.0) || !std::isfinite(energy)) {
        error = path + ": the signal is empty";
        return false;
    }
    component.name = name;
    component.concentration = conc;
    component.protons = protons;
    component.fidDeltat = deltat;
    component.fidPpmZero = ppmCentre;
    component.fid = raw.points;
    note = name + " as measured";
    if (!refPpm) {
        return true;
    }
    const double centreHz = (*refPpm - ppmCentre) * hzpppm;
    const double searchHz = kReferenceSearchPpm * hzpppm;
    const double bandHz = kReferenceBandPpm * hzpppm;
    const int n = static_cast<int>(raw.points.size());
    std::vector<ReferenceReading> readings;
    int distinct = 0;
    if (std::abs(centreHz) + searchHz <= 0.5 / deltat && n >= 48) {
        // The views: the number of points each samples the signal's
        // duration with (the whole signal; the band, at least 256 points;
        // the band alone, at least 64 points).
        const int bandPoints = static_cast<int>(std::min(std::ceil(2.5 * bandHz * deltat * n), static_cast<double>(n)));
        const int views[] = {n, std::clamp(bandPoints, std::min(n, 256), n), std::clamp(bandPoints, std::min(n, 64), n)};
        for (std::size_t v = 0; v < std::size(views); ++v) {
            if (v > 0 && views[v] == views[v - 1]) {
                continue;
            }
            const double dt = deltat * n / views[v];
            ++distinct;
            const std::optional<ReferenceReading> reading =
                ReadReferenceLine(BandAround(raw.points, deltat, centreHz, views[v]), dt, searchHz,
                                  SharpestReferenceHz(hzpppm), bandHz);
            if (reading) {
                readings.push_back(*reading);
            }
        }
    }
    // A line of the signal is found in more than one view, at the same
    // place; a piece by which the decomposition models a broad line (a
    // Voigt line of a macromolecule spectrum is taken by several
    // Lorentzian ones, some of them narrow) depends on the view.  Of the
    // readings that another view confirms, the straightest is taken.
    std::optional<ReferenceReading> best;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        bool confirmed = distinct < 2;
        for (std::size_t j = 0; j < readings.size(); ++j) {
            const double tolerance = std::max(0.5, 0.5 * std::max(readings[i].width, readings[j].width));
            confirmed = confirmed || (j != i && std::abs(readings[i].hz - readings[j].hz) <= tolerance);
        }
        if (confirmed && (!best || readings[i].bend < best->bend)) {
            best = readings[i];
        }
    }
    if (!best) {
        note = name + " as measured (no sharp line within " + FormatNumber("%.1f", kReferenceSearchPpm) +
               " ppm of " + FormatNumber("%.3f", *refPpm) + " ppm)";
        return true;
    }
    const double pi = std::numbers::pi;
    const double foundHz = centreHz + best->hz;
    component.fidPpmZero = *refPpm - foundHz / hzpppm;
    const std::complex<double> rotation = std::polar(1.0, -best->phase);
    for (std::complex<double>& point : component.fid) {
        point *= rotation;
    }
    note = name + " aligned on its line at " + FormatNumber("%.3f", *refPpm) + " ppm (moved by " +
           FormatNumber("%.4f", *refPpm - (ppmCentre + foundHz / hzpppm)) + " ppm, turned by " +
           FormatNumber("%.1f", std::remainder(-best->phase * 180.0 / pi, 360.0)) + " deg)";
    return true;
}

// ReadAcquisition --
//     The field and the sequence the basis set is made for: hzpppm= (or
//     field= in tesla), seq= (PRESS when none), echot=, te1= (PRESS: half
//     the echo time when none) and tm= (STEAM: 10 ms when none), checked.
// Results:
//     true, with the basis set's header and the timing of the simulation
//     filled in; false with an error for a missing or impossible value.
bool ReadAcquisition(const Input& in, BasisSet& basis, SequenceTiming& timing, std::string& error) {
    double hzpppm = 0.0, field = 0.0;
    if (!in.Number("hzpppm", hzpppm, error) || !in.Number("field", field, error)) {
        return false;
    }
    if (hzpppm <= 0.0 && field > 0.0) {
        hzpppm = field * kProtonMHzPerTesla;
    }
    if (!(hzpppm > 0.0) || hzpppm > 2000.0) {
        error = "input: hzpppm= (MHz) or field= (T) must give the field strength";
        return false;
    }
    std::string sequence = in.Text("seq");
    for (char& c : sequence) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (sequence.empty() || sequence == "PRESS") {
        timing.kind = SequenceKind::Press;
        sequence = "PRESS";
    } else if (sequence == "STEAM") {
        timing.kind = SequenceKind::Steam;
    } else if (sequence == "PULSE") {
        timing.kind = SequenceKind::PulseAcquire;
    } else {
        error = "input: seq= must be 'PRESS', 'STEAM' or 'PULSE', not '" + sequence + "'";
        return false;
    }
    double te = -1.0, te1 = -1.0, tm = 10.0;
    if (!in.Number("echot", te, error) || !in.Number("te1", te1, error) ||
        !in.Number("tm", tm, error)) {
        return false;
    }
    if (timing.kind == SequenceKind::PulseAcquire && te < 0.0) {
        te = 0.0;
    }
    if (te < 0.0 || te > 2000.0) {
        error = "input: echot= (ms) is missing or out of range";
        return false;
    }
    if (timing.kind == SequenceKind::Press) {
        if (te1 < 0.0) {
            te1 = te / 2.0;
        }
        if (te1 > te) {
            error = "input: te1= must not exceed echot=";
            return false;
        }
    } else {
        te1 = 0.0;
    }
    if (timing.kind != SequenceKind::Steam) {
        tm = 0.0;
    } else if (tm < 0.0 || tm > 5000.0) {
        error = "input: tm= (ms) out of range";
        return false;
    }
    // PRESS refocusing pulses of finite length: dur180= (ms; none or 0:
    // ideal pulses), a Hann-windowed sinc of time-bandwidth product
    // tbw180= (5 when none) on the carrier ppmcar= (3 ppm when none).
    double duration = 0.0, timeBandwidth = 5.0, carrier = 3.0;
    if (!in.Number("dur180", duration, error) || !in.Number("tbw180", timeBandwidth, error) ||
        !in.Number("ppmcar", carrier, error)) {
        return false;
    }
    if (duration < 0.0) {
        error = "input: dur180= (ms) must not be negative";
        return false;
    }
    if (duration > 0.0) {
        if (timing.kind != SequenceKind::Press) {
            error = "input: dur180= (refocusing pulses of finite length) is for seq= 'PRESS' only";
            return false;
        }
        if (duration > std::min(te1, te - te1)) {
            error = "input: dur180= (ms) must fit between the echoes: at most te1= and echot= - te1=";
            return false;
        }
        if (!(timeBandwidth >= 1.0 && timeBandwidth <= 20.0)) {
            error = "input: tbw180= (the pulses' time-bandwidth product) must lie from 1 to 20";
            return false;
        }
        if (!(carrier >= -5.0 && carrier <= 15.0)) {
            error = "input: ppmcar= (the pulses' carrier, ppm) must lie from -5 to 15";
            return false;
        }
        timing.refocusing = HannSincPulses(duration, timeBandwidth, carrier);
    }
    timing.teMs = te;
    timing.te1Ms = te1;
    timing.tmMs = tm;
    basis.hzpppm = hzpppm;
    basis.sequence = sequence;
    basis.echoTimeMs = te;
    basis.te1Ms = te1;
    basis.mixingTimeMs = tm;
    return true;
}

// AcquisitionOrigin --
//     The start of the basis set's origin line: the program, the sequence
//     with its times and the field, as "forgeset PRESS TE 30 ms (TE1 15 ms)
//     at 123.2 MHz".
std::string AcquisitionOrigin(const BasisSet& basis, const SequenceTiming& timing) {
    std::string origin =
        "forgeset " + basis.sequence + " TE " + quen::FormatNumber("%g", basis.echoTimeMs) + " ms";
    if (timing.kind == SequenceKind::Press) {
        origin += " (TE1 " + quen::FormatNumber("%g", basis.te1Ms) + " ms)";
    } else if (timing.kind == SequenceKind::Steam) {
        origin += " TM " + quen::FormatNumber("%g", basis.mixingTimeMs) + " ms";
    }
    origin += " at " + quen::FormatNumber("%.6g", basis.hzpppm) + " MHz";
    const RefocusingPulses& pulses = timing.refocusing;
    if (pulses.durationMs > 0.0) {
        origin += ", " + quen::FormatNumber("%g", pulses.durationMs) + " ms Hann-windowed sinc refocusing (TBW " +
                  quen::FormatNumber("%g", pulses.timeBandwidth) + ", carrier " +
                  quen::FormatNumber("%g", pulses.carrierPpm) + " ppm)";
    }
    return origin;
}

// MetaboliteNames --
//     The metabolites to simulate: those of metab= and metab(i)= (blank
//     ones dropped), else the default ones.
// Results:
//     true; false with an error for a bad subscript.
bool MetaboliteNames(const Input& in, const NamelistBlock& block, std::vector<std::string>& names,
                     std::string& error) {
    std::map<long long, std::string> metabolites = in.Indexed("metab", error);
    if (!error.empty()) {
        return false;
    }
    if (in.Has("metab") || !metabolites.empty()) {
        if (in.Has("metab")) {
            names.push_back(std::string(Trim(ToText(*block.Value("metab")))));
        }
        for (const auto& [index, value] : metabolites) {
            names.push_back(std::string(Trim(ToText(value))));
        }
        names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    } else {
        for (const char* const* name = kDefaultMetabolites; *name != nullptr; ++name) {
            names.push_back(*name);
        }
    }
    return true;
}

// The broad components asked for: macromolecules (mm=), lipids (lipids=)
// and the width of lipid lines the table gives none for (lipfwhm=, ppm).
struct BroadChoice {
    bool macromolecules = true;
    bool lipids = true;
    double lipidFwhmPpm = 0.15;
};

bool ReadBroadChoice(const Input& in, BroadChoice& choice, std::string& error) {
    if (!in.Logical("mm", choice.macromolecules, error) || !in.Logical("lipids", choice.lipids, error) ||
        !in.Number("lipfwhm", choice.lipidFwhmPpm, error)) {
        return false;
    }
    if (!(choice.lipidFwhmPpm > 0.0)) {
        error = "input: lipfwhm= must be positive";
        return false;
    }
    return true;
}

// AddMetabolites --
//     Appends the simulated metabolites, in the order of `names`.
// Results:
//     true; false with an error for a name the table does not hold.
bool AddMetabolites(const SpinTable& table, const std::string& spinsPath, const std::vector<std::string>& names,
                    const SequenceTiming& timing, BasisSet& basis, std::string& error) {
    // On the scale of a water reference taken with the same pulses (1 for
    // ideal ones).
    const double waterYield = WaterYield(basis.hzpppm, kWaterPpm, timing);
    for (const std::string& name : names) {
        const MetaboliteSpins* spins = table.Find(name);
        if (spins == nullptr) {
            error = "input: metabolite " + name + " is not in " + spinsPath;
            return false;
        }
        BasisComponent component;
        component.name = spins->key;
        component.protons = spins->protons;
        component.lines = SimulateMetabolite(*spins, basis.hzpppm, timing);
        for (SpectralLine& line : component.lines) {
            line.amplitude /= waterYield;
        }
        basis.components.push_back(std::move(component));
    }
    return true;
}

// AddBroadComponents --
//     Appends the broad components of the table: with the table's model,
//     one macromolecule component per group of lines, their proportions
//     tied softly to the table's, and lipids with the model's freedom;
//     without it one macromolecule component of all lines.  Then one
//     component per lipid line.  STEAM keeps half the signal.
void AddBroadComponents(const SpinTable& table, const BroadChoice& choice, const SequenceTiming& timing,
                        BasisSet& basis) {
    const double hzpppm = basis.hzpppm;
    const double steamYield = timing.kind == SequenceKind::Steam ? 0.5 : 1.0;
    const BroadModel& model = table.broadModel;
    // The freedom of a broad component in the fit, its widths relative
    // to that of its first line.
    auto freedom = [](const FreedomModel& f, double fwhmHz) {
        ComponentFreedom out;
        out.shiftSdPpm = f.shiftSdPpm;
        out.shiftMaxPpm = f.shiftMaxPpm;
        out.widthSdHz = f.widthSd * fwhmHz;
        out.widthMinHz = f.widthLow * fwhmHz;
        out.widthMaxHz = f.widthHigh * fwhmHz;
        return out;
    };
    auto line = [&](const BroadComponent& broad) {
        return GaussianLine{broad.ppm, broad.fwhmHzAt3T * hzpppm / kTableMHz,
                            broad.area * kBroadAreaScale * steamYield};
    };
    if (choice.macromolecules && !model.groups.empty()) {
        // Components that scale independently, each a group of lines,
        // their proportions tied softly to the table's.
        for (const BroadModel::Group& group : model.groups) {
            BasisComponent component;
            component.name = group.name;
            for (const std::string& label : group.lines) {
                for (const BroadComponent& broad : table.broad) {
                    if (broad.label == label) {
                        component.gaussians.push_back(line(broad));
                    }
                }
            }
            component.freedom = freedom(model.macromolecules, component.gaussians.front().fwhmHz);
            component.freedom.share = 1.0;
            component.freedom.shareSd = model.shareSd;
            basis.components.push_back(std::move(component));
        }
    } else if (choice.macromolecules) {
        // A table without a model: one component of all lines.
        BasisComponent component;
        component.name = "MM";
        for (const BroadComponent& broad : table.broad) {
            if (broad.kind == "macromolecule" && broad.fwhmHzAt3T > 0.0) {
                component.gaussians.push_back(line(broad));
            }
        }
        if (!component.gaussians.empty()) {
            basis.components.push_back(std::move(component));
        }
    }
    if (choice.lipids) {
        for (const BroadComponent& broad : table.broad) {
            if (broad.kind != "lipid") {
                continue;
            }
            BasisComponent component;
            component.name = broad.label;
            const double width = broad.fwhmHzAt3T > 0.0 ? broad.fwhmHzAt3T * hzpppm / kTableMHz
                                                         : choice.lipidFwhmPpm * hzpppm;
            component.gaussians.push_back({broad.ppm, width, broad.area * kBroadAreaScale * steamYield});
            if (!model.groups.empty()) {
                component.freedom = freedom(model.lipids, width);
            }
            basis.components.push_back(std::move(component));
        }
    }
}

// PutMeasured --
//     Appends a measured component in place of the simulated ones it
//     stands for: a measured macromolecule spectrum (a name beginning with
//     "mm") replaces the simulated macromolecule components; any other
//     measured component the simulated one of its name.
void PutMeasured(BasisComponent component, BasisSet& basis) {
    const std::string componentName = component.name;
    const bool macromolecules = Lower(componentName).rfind("mm", 0) == 0;
    basis.components.erase(std::remove_if(basis.components.begin(), basis.components.end(),
                                          [&](const BasisComponent& c) {
                                              return c.name == componentName ||
                                                     (macromolecules && c.freedom.share > 0.0) ||
                                                     (macromolecules && c.name == "MM");
                                          }),
                           basis.components.end());
    basis.components.push_back(std::move(component));
}

// AddMeasured --
//     Adds the measured components of filraw(i)=, each with its name(i)=,
//     conc(i)= and the optional ppmref(i)= and protons(i)=, read with
//     deltat= and ppmcen= (MeasuredComponent).
// Results:
//     true, with `notes` the origin line's account of them ("; measured:
//     ..."), empty when there are none; false with an error.
bool AddMeasured(const Input& in, BasisSet& basis, std::string& notes, std::string& error) {
    std::map<long long, std::string> raws = in.Indexed("filraw", error);
    if (!error.empty()) {
        return false;
    }
    if (raws.empty()) {
        return true;
    }
    double deltat = 0.0, ppmCentre = 4.65;
    if (!in.Number("deltat", deltat, error) || !in.Number("ppmcen", ppmCentre, error)) {
        return false;
    }
    if (!(deltat > 0.0)) {
        error = "input: deltat= (s) is needed for the RAW files";
        return false;
    }
    const auto rawNames = in.Indexed("name", error);
    const auto concs = in.Indexed("conc", error);
    const auto refs = in.Indexed("ppmref", error);
    const auto protons = in.Indexed("protons", error);
    if (!error.empty()) {
        return false;
    }
    for (const auto& [index, value] : raws) {
        const std::string subscript = "(" + std::to_string(index) + ")";
        auto lookup = [&](const std::map<long long, std::string>& values) -> const std::string* {
            const auto found = values.find(index);
            return found == values.end() ? nullptr : &found->second;
        };
        const std::string* name = lookup(rawNames);
        const std::string* conc = lookup(concs);
        const std::string* ref = lookup(refs);
        if (name == nullptr || conc == nullptr) {
            error = "input: filraw" + subscript + " needs name" + subscript + " and conc" + subscript;
            return false;
        }
        const std::optional<double> concValue = ToNumber(*conc);
        const std::optional<double> refValue = ref != nullptr ? ToNumber(*ref) : std::nullopt;
        double protonCount = 0.0;
        if (const std::string* p = lookup(protons)) {
            protonCount = ToNumber(*p).value_or(0.0);
        }
        std::string componentName(Trim(ToText(*name)));
        if (!concValue || *concValue <= 0.0 || (ref != nullptr && !refValue) || componentName.empty() ||
            componentName.find_first_of(" \t") != std::string::npos) {
            error = "input: bad name, conc or ppmref" + subscript;
            return false;
        }
        BasisComponent component;
        std::string note;
        if (!MeasuredComponent(std::string(Trim(ToText(value))), componentName, *concValue, refValue,
                               protonCount, basis.hzpppm, deltat, ppmCentre, component, note, error)) {
            return false;
        }
        PutMeasured(std::move(component), basis);
        notes += (notes.empty() ? "; measured: " : ", ") + note;
    }
    return true;
}

}  // namespace

bool MakeBasis(std::string_view input, const std::string& defaultSpins, BasisSet& basis,
               std::string& outputPath, std::string& error) {
    basis = BasisSet();
    // 1. The block, with no name the program does not know.
    NamelistBlock block;
    if (!ParseNamelist(input, "forgeset", block, error)) {
        error = "input: " + error;
        return false;
    }
    for (const NamelistEntry& entry : block.entries) {
        if (!KnownName(entry.name)) {
            error = "input line " + std::to_string(entry.line) + ": unknown name " + entry.name;
            return false;
        }
    }
    const Input in(block);
    outputPath = in.Text("filbas");
    if (outputPath.empty()) {
        error = "input: filbas= (the basis file to write) is missing";
        return false;
    }

    // 2. The field and the sequence.
    SequenceTiming timing;
    if (!ReadAcquisition(in, basis, timing, error)) {
        return false;
    }

    // 3. What to simulate, and from which table.
    std::vector<std::string> names;
    if (!MetaboliteNames(in, block, names, error)) {
        return false;
    }
    BroadChoice broad;
    if (!ReadBroadChoice(in, broad, error)) {
        return false;
    }
    std::string spinsPath = in.Text("spins");
    if (spinsPath.empty()) {
        spinsPath = defaultSpins;
    }
    std::string origin = AcquisitionOrigin(basis, timing);

    // 4. The simulated components.
    if (!names.empty() || broad.macromolecules || broad.lipids) {
        SpinTable table;
        if (!ReadSpinTable(spinsPath, table, error)) {
            return false;
        }
        origin += std::string(timing.refocusing.durationMs > 0.0 ? "; " : "; ideal-pulse ") +
                  "density-matrix simulation from " + spinsPath;
        if (!AddMetabolites(table, spinsPath, names, timing, basis, error)) {
            return false;
        }
        AddBroadComponents(table, broad, timing, basis);
    }

    // 5. The measured components, in place of simulated ones.
    std::string notes;
    if (!AddMeasured(in, basis, notes, error)) {
        return false;
    }
    origin += notes;
    if (basis.components.empty()) {
        error = "input: no components asked for";
        return false;
    }
    basis.origin = origin;
    return true;
}

int RunForgeset(std::string_view input, const std::string& defaultSpins, std::string& error) {
    BasisSet basis;
    std::string path;
    if (!MakeBasis(input, defaultSpins, basis, path, error)) {
        return 1;
    }
    if (!WriteBasisFile(path, basis, error)) {
        return 1;
    }
    return 0;
}

}  // namespace quen
