// basis.cpp --
//
//     The .basis text format: a header of "key value" lines, then one block
//     per component:
//
//         QUENFIT-BASIS 1
//         hzpppm 127.732
//         sequence PRESS
//         echot 30
//         te1 15
//         tm 0
//         origin free text
//         components 23
//         component NAA
//         concentration 1
//         protons 6
//         lines 2
//         2.008 3 0
//         ...
//         gaussians 0
//         fid 0 0 0
//         end
//
//     Lines beginning with "#" and empty lines are ignored everywhere.

#include "basis.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <numbers>

#include "fft.h"
#include "file_io.h"

namespace quen {

namespace {

// Upper bound on every count ToCount accepts: components, lines, Gaussian lines and signal points.
constexpr int kMaxCount = 10'000'000;

// Walks the text as string_view slices, so the text must outlive the reader and every word it
// hands out. The constructor counts newlines plus one, so "a\nb\n" gives 3, counting the empty
// piece after the last newline.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {
        for (char c : text) {
            totalLines_ += c == '\n';
        }
        ++totalLines_;
    }

    // The next line that is not empty or a comment, split into words.
    bool Next(std::vector<std::string_view>& words) {
        // number_ counts every line read, skipped ones included, so after a successful call it is
        // the 1-based line number that error messages quote.
        while (offset_ < text_.size()) {
            std::size_t end = text_.find('\n', offset_);
            if (end == std::string_view::npos) {
                end = text_.size();
            }
            std::string_view line = text_.substr(offset_, end - offset_);
            // When the last line has no newline, offset_ passes the end by one, which the loop
            // test treats as exhausted.
            offset_ = end + 1;
            ++number_;
            words.clear();
            std::size_t i = 0;
            while (i < line.size()) {
                // Blanks are space, tab and carriage return, so files with CRLF endings split the
                // same way as LF ones.
                while (i < line.size() && IsBlank(line[i])) {
                    ++i;
                }
                std::size_t start = i;
                while (i < line.size() && !IsBlank(line[i])) {
                    ++i;
                }
                if (i > start) {
                    words.push_back(line.substr(start, i - start));
                }
            }
            // Only a line whose first word begins with "#" is a comment; a "#" later in the line
            // stays a word. Every word is non-empty, so words[0][0] exists.
            if (!words.empty() && words[0][0] != '#') {
                line_ = line;
                return true;
            }
        }
        return false;
    }

    int Number() const { return number_; }
    std::string_view Line() const { return line_; }
    // Lines left in the text, an upper bound for the data lines to come.
    std::size_t LinesLeft() const { return totalLines_ - static_cast<std::size_t>(number_); }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
    std::string_view text_;
    std::size_t offset_ = 0;
    int number_ = 0;
    std::size_t totalLines_ = 0;
    std::string_view line_;
};

// strtod needs a terminated string, hence the copy. Example: "1e-320" sets ERANGE but yields a
// tiny value and is accepted; "1e400" yields infinity and is refused.
bool ToDouble(std::string_view word, double& value) {
    const std::string copy(word);
    char* end = nullptr;
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
    // A value below the smallest normal double (the far tail of a decaying
    // signal, as the writer prints it) sets ERANGE too; it reads as what
    // strtod makes of it.  Only an overflow is refused.
    const bool inRange = errno == 0 || (errno == ERANGE && std::abs(value) <= DBL_MIN);
    return !copy.empty() && end == copy.c_str() + copy.size() && inRange && std::isfinite(value);
}

// from_chars takes no '+', blanks or "0x". A value that overflows int comes back as
// result_out_of_range and is refused; so are negatives and anything above kMaxCount.
bool ToCount(std::string_view word, int& value) {
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size() && value >= 0 &&
           value <= kMaxCount;
}

// Ten significant digits, the precision of every number in the file; 40 bytes hold any double in
// this format.
std::string Number(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

}  // namespace

// Header keys are written in an order ParseHeader accepts, ending with "components", which closes
// the header. An empty sequence is written as UNKNOWN and an empty origin as "-". They read back
// as those words, not as empty.
std::string FormatBasis(const BasisSet& basis) {
    std::string text;
    text += "QUENFIT-BASIS 1\n";
    text += "# Basis set for quenfit; format described in forgeset's README.\n";
    text += "hzpppm " + Number(basis.hzpppm) + "\n";
    text += "sequence " + (basis.sequence.empty() ? std::string("UNKNOWN") : basis.sequence) + "\n";
    text += "echot " + Number(basis.echoTimeMs) + "\n";
    text += "te1 " + Number(basis.te1Ms) + "\n";
    text += "tm " + Number(basis.mixingTimeMs) + "\n";
    // Newlines in the origin become spaces, because ParseHeader takes the origin from a single
    // line.
    std::string origin = basis.origin;
    for (char& c : origin) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    text += "origin " + (origin.empty() ? std::string("-") : origin) + "\n";
    text += "components " + std::to_string(basis.components.size()) + "\n";
    for (const BasisComponent& component : basis.components) {
        text += "component " + component.name + "\n";
        text += "concentration " + Number(component.concentration) + "\n";
        text += "protons " + Number(component.protons) + "\n";
        const ComponentFreedom& f = component.freedom;
        // Each freedom line is written only when its first value is positive, and in the order
        // shift, width, share that ParseBasis requires; ParseBasis refuses a zero in those places.
        if (f.shiftSdPpm > 0.0) {
            text += "shift " + Number(f.shiftSdPpm) + " " + Number(f.shiftMaxPpm) + "\n";
        }
        if (f.widthSdHz > 0.0) {
            text += "width " + Number(f.widthSdHz) + " " + Number(f.widthMinHz) + " " +
                    Number(f.widthMaxHz) + "\n";
        }
        if (f.share > 0.0) {
            text += "share " + Number(f.share) + " " + Number(f.shareSd) + "\n";
        }
        text += "lines " + std::to_string(component.lines.size()) + "\n";
        for (const SpectralLine& line : component.lines) {
            text += Number(line.ppm) + " " + Number(line.amplitude.real()) + " " +
                    Number(line.amplitude.imag()) + "\n";
        }
        text += "gaussians " + std::to_string(component.gaussians.size()) + "\n";
        for (const GaussianLine& line : component.gaussians) {
            text += Number(line.ppm) + " " + Number(line.fwhmHz) + " " + Number(line.area) + "\n";
        }
        // The fid line carries the point count, the dwell time and the ppm of zero frequency. With
        // no points the dwell time is not checked on reading.
        text += "fid " + std::to_string(component.fid.size()) + " " +
                Number(component.fidDeltat) + " " + Number(component.fidPpmZero) + "\n";
        for (const std::complex<double>& point : component.fid) {
            text += Number(point.real()) + " " + Number(point.imag()) + "\n";
        }
        text += "end\n";
    }
    return text;
}

namespace {

// ParseHeader --
//     Reads the magic line and the header keys up to and including
//     "components".
// Arguments:
//     reader      the lines, at the start of the text
//     basis       receives the header values
//     components  receives the announced component count
//     error       receives "line N: what" (or the magic's complaint)
// Results:
//     true when the header is complete and well formed.
bool ParseHeader(LineReader& reader, BasisSet& basis, int& components, std::string& error) {
    std::vector<std::string_view> words;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(reader.Number()) + ": " + what;
        return false;
    };
    // The magic must be the first line that is neither blank nor a comment, and exactly two words.
    if (!reader.Next(words) || words.size() != 2 || words[0] != "QUENFIT-BASIS" ||
        words[1] != "1") {
        error = "not a basis file (it must begin with \"QUENFIT-BASIS 1\")";
        return false;
    }
    // Header keys, up to "components".
    components = -1;
    bool haveField = false;
    // Keys may come in any order, and a repeated key keeps its last value. Reading "components"
    // ends the loop, so anything after it belongs to the components.
    while (components < 0) {
        if (!reader.Next(words)) {
            return fail("the header ends before \"components\"");
        }
        const std::string_view key = words[0];
        // origin is handled before the two-word check because its value is free text of any number
        // of words. It is cut from the raw line after the key, then trimmed of leading blanks and
        // of trailing spaces and carriage returns.
        if (key == "origin") {
            const std::string_view line = reader.Line();
            // The key is the line's first word, so the first "origin" in the line is the key
            // itself.
            const std::size_t at = line.find("origin") + 6;
            std::string rest(line.substr(at));
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
                rest.erase(rest.begin());
            }
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) {
                rest.pop_back();
            }
            basis.origin = rest;
            continue;
        }
        if (words.size() != 2) {
            return fail("expected \"key value\"");
        }
        double value = 0.0;
        if (key == "sequence") {
            basis.sequence = std::string(words[1]);
        } else if (key == "components") {
            if (!ToCount(words[1], components)) {
                return fail("bad component count");
            }
        } else if (!ToDouble(words[1], value)) {
            return fail("bad number for " + std::string(key));
        } else if (key == "hzpppm") {
            // Only hzpppm is checked for sign; echot, te1 and tm accept any finite value.
            if (value <= 0.0) {
                return fail("hzpppm must be positive");
            }
            basis.hzpppm = value;
            haveField = true;
        } else if (key == "echot") {
            basis.echoTimeMs = value;
        } else if (key == "te1") {
            basis.te1Ms = value;
        } else if (key == "tm") {
            basis.mixingTimeMs = value;
        } else {
            return fail("unknown header key " + std::string(key));
        }
    }
    // hzpppm is the one required key; the others keep the values of a fresh BasisSet.
    if (!haveField) {
        return fail("no hzpppm in the header");
    }
    return true;
}

}  // namespace

bool ParseBasisHeader(std::string_view text, BasisSet& basis, std::string& error) {
    // Reset first, so a reused BasisSet carries nothing over. The announced count is dropped, and
    // the text after "components" is never looked at.
    basis = BasisSet();
    LineReader reader(text);
    int components = 0;
    return ParseHeader(reader, basis, components, error);
}

bool ParseBasis(std::string_view text, BasisSet& basis, std::string& error) {
    // Reset first; on failure, basis holds what was parsed so far and error names the line.
    basis = BasisSet();
    LineReader reader(text);
    std::vector<std::string_view> words;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(reader.Number()) + ": " + what;
        return false;
    };
    int components = 0;
    if (!ParseHeader(reader, basis, components, error)) {
        return false;
    }
    // Refuses a huge announced count before any component is read.
    if (static_cast<std::size_t>(components) > reader.LinesLeft()) {
        return fail("more components announced than the file holds");
    }
    // Each component is read in a fixed order: component NAME, concentration (positive), protons
    // (any finite value), optional shift, width and share lines, lines N with its points,
    // gaussians N with its lines, fid N with its points, and end.
    for (int index = 0; index < components; ++index) {
        BasisComponent component;
        if (!reader.Next(words) || words.size() != 2 || words[0] != "component") {
            return fail("expected \"component NAME\"");
        }
        component.name = std::string(words[1]);
        // Keyed fields in fixed order.
        auto expect = [&](std::string_view key, std::size_t count) {
            return reader.Next(words) && words.size() == count && words[0] == key;
        };
        if (!expect("concentration", 2) || !ToDouble(words[1], component.concentration) ||
            component.concentration <= 0.0) {
            return fail("expected \"concentration C\" with C > 0");
        }
        if (!expect("protons", 2) || !ToDouble(words[1], component.protons)) {
            return fail("expected \"protons N\"");
        }
        // Optional freedom lines, then "lines".
        ComponentFreedom& f = component.freedom;
        // One line is read ahead. Each optional block that matches consumes it and reads the next,
        // so optional lines must come in the order shift, width, share; any other order ends in
        // the "lines N" complaint.
        if (!reader.Next(words)) {
            return fail("expected \"lines N\"");
        }
        // Takes exactly as many numbers as pointers, each of them non-negative; the callers add
        // the stricter bounds.
        auto numbers = [&](std::initializer_list<double*> values) {
            if (words.size() != values.size() + 1) {
                return false;
            }
            std::size_t i = 1;
            for (double* value : values) {
                if (!ToDouble(words[i++], *value) || *value < 0.0) {
                    return false;
                }
            }
            return true;
        };
        if (words[0] == "shift") {
            if (!numbers({&f.shiftSdPpm, &f.shiftMaxPpm}) || !(f.shiftSdPpm > 0.0)) {
                return fail("expected \"shift SD MAX\" (ppm) with SD > 0");
            }
            if (!reader.Next(words)) {
                return fail("expected \"lines N\"");
            }
        }
        if (words[0] == "width") {
            if (!numbers({&f.widthSdHz, &f.widthMinHz, &f.widthMaxHz}) || !(f.widthSdHz > 0.0) ||
                !(f.widthMinHz > 0.0) || f.widthMaxHz < f.widthMinHz) {
                return fail("expected \"width SD MIN MAX\" (Hz) with SD > 0 and 0 < MIN <= MAX");
            }
            if (!reader.Next(words)) {
                return fail("expected \"lines N\"");
            }
        }
        if (words[0] == "share") {
            if (!numbers({&f.share, &f.shareSd}) || !(f.share > 0.0) || !(f.shareSd > 0.0)) {
                return fail("expected \"share VALUE SD\" with both positive");
            }
            if (!reader.Next(words)) {
                return fail("expected \"lines N\"");
            }
        }
        int count = 0;
        if (words.size() != 2 || words[0] != "lines" || !ToCount(words[1], count)) {
            return fail("expected \"lines N\"");
        }
        // Each announced count is checked against the lines left before its loop, so a bad count
        // fails at once rather than after a long read.
        if (static_cast<std::size_t>(count) > reader.LinesLeft()) {
            return fail("more lines announced than the file holds");
        }
        for (int i = 0; i < count; ++i) {
            double ppm = 0.0, re = 0.0, im = 0.0;
            if (!reader.Next(words) || words.size() != 3 || !ToDouble(words[0], ppm) ||
                !ToDouble(words[1], re) || !ToDouble(words[2], im)) {
                return fail("expected \"ppm real imaginary\"");
            }
            component.lines.push_back({ppm, {re, im}});
        }
        if (!expect("gaussians", 2) || !ToCount(words[1], count)) {
            return fail("expected \"gaussians N\"");
        }
        if (static_cast<std::size_t>(count) > reader.LinesLeft()) {
            return fail("more Gaussian lines announced than the file holds");
        }
        for (int i = 0; i < count; ++i) {
            GaussianLine line;
            if (!reader.Next(words) || words.size() != 3 || !ToDouble(words[0], line.ppm) ||
                !ToDouble(words[1], line.fwhmHz) || !ToDouble(words[2], line.area) ||
                line.fwhmHz <= 0.0) {
                return fail("expected \"ppm fwhm-Hz area\" with a positive width");
            }
            component.gaussians.push_back(line);
        }
        // A width freedom requires at least one Gaussian line in its component.
        if (f.widthSdHz > 0.0 && component.gaussians.empty()) {
            return fail("\"width\" is given for a component without Gaussian lines");
        }
        if (!expect("fid", 4) || !ToCount(words[1], count) ||
            !ToDouble(words[2], component.fidDeltat) ||
            !ToDouble(words[3], component.fidPpmZero)) {
            return fail("expected \"fid N deltat ppm-of-zero-frequency\"");
        }
        // The dwell time is checked only when there are points, so "fid 0 0 0" is accepted for a
        // component without a signal.
        if (count > 0 && component.fidDeltat <= 0.0) {
            return fail("the dwell time of a sampled signal must be positive");
        }
        if (static_cast<std::size_t>(count) > reader.LinesLeft()) {
            return fail("more points announced than the file holds");
        }
        for (int i = 0; i < count; ++i) {
            double re = 0.0, im = 0.0;
            if (!reader.Next(words) || words.size() != 2 || !ToDouble(words[0], re) ||
                !ToDouble(words[1], im)) {
                return fail("expected \"real imaginary\"");
            }
            component.fid.emplace_back(re, im);
        }
        if (!reader.Next(words) || words.size() != 1 || words[0] != "end") {
            return fail("expected \"end\"");
        }
        // Names are compared after the whole block is read, so a duplicate is reported at the line
        // of its "end".
        for (const BasisComponent& other : basis.components) {
            if (other.name == component.name) {
                return fail("component " + component.name + " appears twice");
            }
        }
        basis.components.push_back(std::move(component));
    }
    // Only blank and comment lines may follow the last component.
    if (reader.Next(words)) {
        return fail("text after the last component");
    }
    return true;
}

bool ReadBasisFile(const std::string& path, BasisSet& basis, std::string& error) {
    std::string text;
    std::string why;
    if (!ReadFileBytes(path, kMaxInputBytes, true, text, why)) {
        error = "cannot read basis file " + path + ": " + why;
        return false;
    }
    if (!ParseBasis(text, basis, error)) {
        error = "basis file " + path + ": " + error;
        return false;
    }
    return true;
}

// Only the header is parsed, so nothing after "components" is checked.
bool ReadBasisHeaderFile(const std::string& path, BasisSet& basis, std::string& error) {
    std::string text;
    std::string why;
    if (!ReadFileBytes(path, kBasisHeaderBytes, false, text, why)) {
        error = "cannot read basis file " + path + ": " + why;
        return false;
    }
    if (!ParseBasisHeader(text, basis, error)) {
        error = "basis file " + path + ": " + error;
        return false;
    }
    return true;
}

// The whole text is formatted in memory before anything is written.
bool WriteBasisFile(const std::string& path, const BasisSet& basis, std::string& error) {
    std::string why;
    if (!WriteWholeFile(path, FormatBasis(basis), why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

namespace {

// Resample --
//     A sampled signal at another dwell time, over its own duration: its
//     band-limited interpolant (the transform of the signal, zero-filled
//     to twice its length so that the end does not wrap onto the start)
//     evaluated at multiples of `to`, at most `limit` of them.  Frequencies
//     beyond the new sampling's band are left out, so that they do not fold
//     into it.
std::vector<std::complex<double>> Resample(const std::vector<std::complex<double>>& fid, double from, double to,
                                           int limit) {
    // The transform length is the smallest power of two at or above 2n; for example, n = 1000
    // gives 2048. The zero-filled part is what keeps the end from wrapping.
    const int n = static_cast<int>(fid.size());
    int length = 1;
    while (length < 2 * n) {
        length *= 2;
    }
    Fft transform(length);
    for (int k = 0; k < length; ++k) {
        transform.In()[k] = k < n ? fid[static_cast<std::size_t>(k)] : std::complex<double>(0.0, 0.0);
    }
    transform.Run();
    // The output covers the same duration at the new dwell, n·from/to points. For example, 1000
    // points going from 0.5 ms to 0.25 ms give 2000, capped at limit. The 1e-9 keeps a ratio such
    // as 1999.9999999 from rounding down to 1999.
    const int count = static_cast<int>(
        std::clamp(std::floor(static_cast<double>(n) * from / to + 1e-9), 0.0, static_cast<double>(limit)));
    std::vector<std::complex<double>> out(static_cast<std::size_t>(std::max(count, 0)), {0.0, 0.0});
    // Bins at or beyond half the new sampling rate are skipped; this is what keeps them from
    // folding back.
    const double nyquist = 0.5 / to;
    constexpr int kRenew = 256;
    for (int j = 0; j < length; ++j) {
        // The bin's frequency in Hz: SignedBin's index over the zero-filled span of length·from
        // seconds.
        const double hz = static_cast<double>(SignedBin(j, length)) / (length * from);
        if (std::abs(hz) >= nyquist) {
            continue;
        }
        // Each remaining bin, scaled by 1/length, is added to every output point as a phasor
        // stepped by its phase per new dwell.
        const std::complex<double> amplitude = transform.Out()[j] / static_cast<double>(length);
        const double omega = 2.0 * std::numbers::pi * hz * to;
        const std::complex<double> step = std::polar(1.0, omega);
        std::complex<double> value = amplitude;
        for (int k = 0; k < count; ++k) {
            if (k % kRenew == 0) {
                value = amplitude * std::polar(1.0, omega * k);  // against the drift of rounding
            }
            out[static_cast<std::size_t>(k)] += value;
            value *= step;
        }
    }
    return out;
}

// Whether a sampled signal has decayed: the root mean square of its last
// tenth is at most 5 % of its largest value, so that it may go on as
// zeros.
bool HasDecayed(const std::vector<std::complex<double>>& fid) {
    double largest = 0.0, tail = 0.0;
    // The tail is the last size/10 points. Below 10 points the tail is empty and the signal never
    // counts as decayed; the same holds for an empty signal.
    const std::size_t from = fid.size() - fid.size() / 10;
    for (std::size_t k = 0; k < fid.size(); ++k) {
        largest = std::max(largest, std::abs(fid[k]));
        if (k >= from) {
            tail += std::norm(fid[k]);
        }
    }
    const std::size_t count = fid.size() - from;
    // Example: with 1000 points and a largest magnitude of 2.0, the RMS of points 900 to 999 must
    // be at most 0.1.
    return count > 0 && std::sqrt(tail / static_cast<double>(count)) <= 0.05 * largest;
}

}  // namespace

bool SynthesizeFid(const BasisComponent& component, double hzpppm, double ppmCentre,
                   double deltat, int points, std::vector<std::complex<double>>& out,
                   std::string& error) {
    const double twoPi = 2.0 * std::numbers::pi;
    // out is sized to `points` zeros first, so on the failure below it already holds the lines and
    // Gaussians.
    out.assign(static_cast<std::size_t>(points), {0.0, 0.0});
    // Each line by recurrence of its phase step: one complex product per
    // point, in real arithmetic, four lines at a time so that the
    // recurrences run side by side.  The phase steps are renewed from the
    // exact value every 256 points against the drift of rounding.
    std::vector<double> re(static_cast<std::size_t>(points), 0.0), im(static_cast<std::size_t>(points), 0.0);
    constexpr int kLanes = 4;
    constexpr int kRenew = 256;
    const std::size_t lineCount = component.lines.size();
    for (std::size_t first = 0; first < lineCount; first += kLanes) {
        double vr[kLanes] = {}, vi[kLanes] = {}, sr[kLanes] = {}, si[kLanes] = {}, omega[kLanes] = {};
        std::complex<double> amplitude[kLanes] = {};
        // Lanes past the last line keep zero amplitude, so they add nothing.
        for (int lane = 0; lane < kLanes; ++lane) {
            if (first + lane < lineCount) {
                const SpectralLine& line = component.lines[first + lane];
                // Phase per sample is 2π·(ppm − ppmCentre)·hzpppm·deltat. For example, 0.1 ppm off
                // centre at 100 MHz is 10 Hz, which at 0.5 ms gives 2π·0.005 = 0.0314 rad.
                omega[lane] = twoPi * (line.ppm - ppmCentre) * hzpppm * deltat;
                amplitude[lane] = line.amplitude;
                sr[lane] = std::cos(omega[lane]);
                si[lane] = std::sin(omega[lane]);
            }
        }
        for (int start = 0; start < points; start += kRenew) {
            for (int lane = 0; lane < kLanes; ++lane) {
                // Each block of 256 points starts from the exact phasor at its first point, so
                // rounding in the recurrence never runs longer than one block.
                const std::complex<double> value = amplitude[lane] * std::polar(1.0, omega[lane] * start);
                vr[lane] = value.real();
                vi[lane] = value.imag();
            }
            const int end = std::min(points, start + kRenew);
            for (int k = start; k < end; ++k) {
                double sumRe = 0.0, sumIm = 0.0;
                for (int lane = 0; lane < kLanes; ++lane) {
                    sumRe += vr[lane];
                    sumIm += vi[lane];
                    // One step of the recurrence: multiplication by (sr + i·si), written out in
                    // real arithmetic.
                    const double nextRe = vr[lane] * sr[lane] - vi[lane] * si[lane];
                    const double nextIm = vr[lane] * si[lane] + vi[lane] * sr[lane];
                    vr[lane] = nextRe;
                    vi[lane] = nextIm;
                }
                re[k] += sumRe;
                im[k] += sumIm;
            }
        }
    }
    // The line sums, kept in separate real arrays, are added to out once at the end.
    for (int k = 0; k < points; ++k) {
        out[k] += std::complex<double>(re[k], im[k]);
    }
    for (const GaussianLine& line : component.gaussians) {
        // Gaussian lines step their phase without renewal; the envelope exp(−rate·t²) is evaluated
        // exactly at each t = k·deltat.
        const std::complex<double> step =
            std::polar(1.0, twoPi * (line.ppm - ppmCentre) * hzpppm * deltat);
        // exp(-(pi fwhm t)^2 / (4 ln 2)): the Fourier pair of a Gaussian line
        // of that full width at half maximum.
        const double rate = std::pow(std::numbers::pi * line.fwhmHz, 2) / (4.0 * std::log(2.0));
        std::complex<double> value = line.area;
        for (int k = 0; k < points; ++k) {
            const double t = k * deltat;
            out[k] += value * std::exp(-rate * t * t);
            value *= step;
        }
    }
    if (!component.fid.empty()) {
        // The measured signal at the data's dwell time, over its own
        // duration.
        const bool sameDwell = std::abs(component.fidDeltat - deltat) <= 1e-6 * deltat;
        const std::vector<std::complex<double>> resampled =
            sameDwell ? std::vector<std::complex<double>>() : Resample(component.fid, component.fidDeltat, deltat, points);
        const std::vector<std::complex<double>>& samples = sameDwell ? component.fid : resampled;
        const double lasts = static_cast<double>(component.fid.size()) * component.fidDeltat;
        // Example: 1024 points at 0.5 ms last 0.512 s, while data of 2048 points at 0.5 ms last
        // 1.024 s. The component must then have decayed, or the call fails with out partly filled.
        if (lasts < static_cast<double>(points) * deltat * (1.0 - 1e-9) && !HasDecayed(component.fid)) {
            error = "basis component " + component.name + " was measured over " + Number(lasts) +
                    " s and has not decayed by then, the data last " +
                    Number(static_cast<double>(points) * deltat) +
                    " s; measure it longer, or use fewer points of the data";
            return false;
        }
        // Shift from the component's zero frequency to the data's; a
        // decayed signal shorter than the data's goes on as zeros.
        const std::complex<double> step =
            std::polar(1.0, twoPi * (component.fidPpmZero - ppmCentre) * hzpppm * deltat);
        std::complex<double> factor = 1.0;
        // Only as many samples as both signals have are added; data points past the end of the
        // measured signal get nothing from it.
        const int count = std::min(points, static_cast<int>(samples.size()));
        for (int k = 0; k < count; ++k) {
            out[k] += samples[static_cast<std::size_t>(k)] * factor;
            factor *= step;
        }
    }
    return true;
}

}  // namespace quen
