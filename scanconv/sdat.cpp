// sdat.cpp --
//
//     Philips SDAT/SPAR files: see sdat.h.  The outputs are written by the
//     one writer of the converters (converter_outputs.h), as the DICOM
//     conversion's.

#include "sdat.h"

#include <sys/stat.h>

#include "filekind.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "linetext.h"

namespace scanconv {

namespace {

// Strips blanks, tabs, double quotes and carriage returns from both ends only, so a quoted SPAR
// value loses its quotes and a line ending in "\r\n" loses its "\r"; inner characters are kept.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '"' ||
                             text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '"' ||
                             text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Clean --
//     A header text as the outputs take it: trimmed; blanks, carets and
//     control characters become "_".
std::string Clean(std::string_view text) {
    // Trimming comes first, so outer blanks are dropped rather than turned into underscores: '
    // "Doe^John" ' becomes "Doe_John".
    std::string clean(Trim(text));
    for (char& c : clean) {
        if (c == ' ' || c == '^') {
            c = '_';
        }
    }
    quen::MakeLineText(clean);
    return clean;
}

// Only ASCII letters are changed and no locale is used; keys and extensions are compared through
// this function.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// Number --
//     A decimal number that makes up the whole text; nothing else.
std::optional<double> Number(std::string_view text) {
    const std::string value(Trim(text));
    // The character check rejects text that strtod would still take, such as "inf", "nan",
    // hexadecimal numbers or a number followed by words.
    if (value.empty() || value.find_first_not_of("+-.0123456789eE") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // strtod must consume the whole value: "1.2.3" or "1e" stops early and is rejected, and
    // "1e999" overflows to infinity and is rejected by isfinite.
    if (end != value.c_str() + value.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

using Parameters = std::map<std::string, std::string, std::less<>>;

// Splits the text at '\n' and skips blank lines, lines whose first non-blank is '!' and lines
// without a colon. The key is trimmed and upper-cased. The value is everything after the first
// colon, trimmed, so a value such as a time keeps its own colons.
Parameters ReadSpar(std::string_view text) {
    Parameters parameters;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(at, end - at);
        // For the last line without '\n', at passes the end and the loop stops.
        at = end + 1;
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '!') {
            continue;
        }
        const std::size_t colon = trimmed.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // The first occurrence counts.
        parameters.emplace(Upper(Trim(trimmed.substr(0, colon))), std::string(Trim(trimmed.substr(colon + 1))));
    }
    return parameters;
}

// The key is upper-cased before the lookup, so lookups ignore case. An empty value counts as
// absent, so "rows :" takes Count's fallback.
const std::string* Find(const Parameters& parameters, std::string_view key) {
    const auto found = parameters.find(Upper(key));
    return found == parameters.end() || found->second.empty() ? nullptr : &found->second;
}

// Gives nothing for an absent or empty key and for a value that is not wholly a number.
std::optional<double> NumberOf(const Parameters& parameters, std::string_view key) {
    const std::string* value = Find(parameters, key);
    return value ? Number(*value) : std::nullopt;
}

// Count --
//     A whole number from 1 to `most`, or `fallback` when absent; false
//     when present but not such a number.
bool Count(const Parameters& parameters, std::string_view key, long long most, long long fallback,
           long long& count) {
    // The fallback applies only when the key is absent or empty. A present value must be a whole
    // number from 1 to most, so "0", "2.5" or "abc" fail. Because the value is bounded, the cast
    // at the end cannot overflow.
    if (!Find(parameters, key)) {
        count = fallback;
        return true;
    }
    const std::optional<double> number = NumberOf(parameters, key);
    if (!number || *number < 1 || *number > static_cast<double>(most) || *number != std::floor(*number)) {
        return false;
    }
    count = static_cast<long long>(*number);
    return true;
}

}  // namespace

// Reads exactly four bytes. For example, bytes 80 40 00 00 give word0 0x4080: sign 0, exponent
// 129, fraction 0, and 2^23 x 2^(129-152) = 1.0. With exponent 0 the fraction bits are ignored.
bool VaxFloat(const unsigned char* bytes, double& value) {
    const unsigned word0 = bytes[0] | static_cast<unsigned>(bytes[1]) << 8;
    const unsigned word1 = bytes[2] | static_cast<unsigned>(bytes[3]) << 8;
    const bool negative = (word0 & 0x8000u) != 0;
    const int exponent = static_cast<int>((word0 >> 7) & 0xFFu);
    const unsigned fraction = (word0 & 0x7Fu) << 16 | word1;
    if (exponent == 0) {
        value = 0;
        return !negative;
    }
    // 0.1f x 2^(e-128) with the hidden bit: (2^23 + f) x 2^(e-128-24).
    const double magnitude = std::ldexp(static_cast<double>(0x800000u | fraction), exponent - 152);
    value = negative ? -magnitude : magnitude;
    return true;
}

bool IsSdatPath(std::string_view path) {
    // The size test guards the substring. Only the last five characters are compared after
    // upper-casing, so "a.sdat" and "a.SdAt" both match.
    return path.size() >= 5 && Upper(path.substr(path.size() - 5)) == ".SDAT";
}

namespace {

// Sizes --
//     The number of samples and rows the SPAR parameters declare, checked
//     against the size of the data.
bool Sizes(const Parameters& parameters, std::uint64_t size, long long& samples, long long& rows,
           std::string& error) {
    // Samples are tested with Find first, because Count alone would accept an absent key with its
    // fallback 0. Rows default to 1 when absent.
    if (!Find(parameters, "samples") || !Count(parameters, "samples", 10000000, 0, samples)) {
        error = "SPAR file: number of samples missing or wrong.";
        return false;
    }
    if (!Count(parameters, "rows", 1000000, 1, rows)) {
        error = "SPAR file: number of rows wrong.";
        return false;
    }
    // The product is formed in double so it cannot overflow. At the bounds it is at most 8e13,
    // which a double holds exactly. For example, 2048 samples and 1 row need 16384 bytes.
    const double expected = 8.0 * static_cast<double>(samples) * static_cast<double>(rows);
    if (static_cast<double>(size) != expected) {
        error = "Inconsistency in data array sizes: " + quen::convert::FormatNumber("%.0f", static_cast<double>(size)) +
                " != " + quen::convert::FormatNumber("%.0f", expected);
        return false;
    }
    return true;
}

}  // namespace

// The counts are discarded, so a caller can check the file size before reading any data.
bool CheckSdatSize(std::string_view spar, std::uint64_t size, std::string& error) {
    long long samples = 0;
    long long rows = 0;
    return Sizes(ReadSpar(spar), size, samples, rows, error);
}

bool ParseSdat(std::string_view spar, const unsigned char* data, std::uint64_t size,
               quen::convert::Spectrum& spectrum, std::string& error) {
    const Parameters parameters = ReadSpar(spar);

    // 1. The sizes, checked against the data.
    long long samples = 0;
    long long rows = 0;
    if (!Sizes(parameters, size, samples, rows, error)) {
        return false;
    }
    spectrum.nunfil = samples;
    long long columns = 1;
    long long gridRows = 1;
    // The grid is used only when both sizes are valid and their product divides rows. For example,
    // 64 rows with 8 x 8 give one slice. Otherwise every row is a slice and ndcols and ndrows are
    // left as they were. The product is at most 65536^2 and is never zero.
    if (Count(parameters, "spec_num_col", 65536, 1, columns) &&
        Count(parameters, "spec_num_row", 65536, 1, gridRows) && rows % (columns * gridRows) == 0) {
        spectrum.ndcols = columns;
        spectrum.ndrows = gridRows;
        spectrum.ndslic = rows / (columns * gridRows);
    } else {
        spectrum.ndslic = rows;
    }

    // 2. The header items.
    spectrum.itemLabels = {"Patient Name", "Examination", "Scan Date", "Scan Time"};
    // Uses the three dimensions as they stand after the grid step above.
    spectrum.singleVoxel = spectrum.ndrows * spectrum.ndcols * spectrum.ndslic == 1;
    // An absent nucleus is taken as proton; only a named nucleus other than proton fails.
    if (const std::string* nucleus = Find(parameters, "nucleus"); nucleus && !quen::IsProton(*nucleus)) {
        error = quen::OtherNucleusMessage(*nucleus);
        return false;
    }
    if (const std::string* name = Find(parameters, "patient_name")) {
        spectrum.patientId = Clean(*name);
    }
    if (const std::string* exam = Find(parameters, "examination_name")) {
        spectrum.studyId = Clean(*exam);
    }
    if (const std::string* when = Find(parameters, "scan_date")) {
        // "YYYY.MM.DD HH:MM:SS"
        std::string digits;
        // Only the digits are kept, so "YYYY.MM.DD HH:MM:SS" yields 14 digits: the first eight
        // become the date, and those that follow become the time.
        for (char c : *when) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
        if (digits.size() >= 8) {
            spectrum.studyDate = digits.substr(0, 8);
        }
        if (digits.size() >= 12) {
            spectrum.seriesTime = digits.substr(8, 6);
        }
    }
    if (const std::string* scan = Find(parameters, "scan_id")) {
        spectrum.protocol = Clean(*scan);
        const std::string upper = Upper(*scan);
        // The search runs on the upper-cased raw scan_id, and PRESS is tried before STEAM; with
        // neither, the sequence is empty.
        spectrum.seq = upper.find("PRESS") != std::string::npos   ? "PRESS"
                       : upper.find("STEAM") != std::string::npos ? "STEAM"
                                                                  : "";
    }
    // The writer leaves out an echo time outside 1 to 1000 ms.
    spectrum.echoTime = NumberOf(parameters, "echo_time");
    // Only a positive repetition time is kept, and it is kept as text formatted with "%g".
    if (const std::optional<double> tr = NumberOf(parameters, "repetition_time"); tr && *tr > 0) {
        spectrum.repetitionTime = quen::convert::FormatNumber("%g", *tr);
    }
    if (const std::optional<double> hz = NumberOf(parameters, "synthesizer_frequency"); hz && *hz > 0) {
        // Converts hertz to megahertz; for example, 1.2e8 Hz becomes 120.
        spectrum.frequency = *hz / 1e6;
    }
    if (const std::optional<double> rate = NumberOf(parameters, "sample_frequency"); rate && *rate > 0) {
        // The dwell time is the reciprocal of the sample rate; for example, 2000 Hz gives 0.0005
        // s.
        spectrum.dwellTime = 1 / *rate;
    }
    float volume = 1;
    for (const char* key : {"ap_size", "lr_size", "cc_size"}) {
        const std::optional<double> size_mm = NumberOf(parameters, key);
        // Any size that is missing or not positive sets the volume to 0, and it stays 0 through
        // the later products. For example, 20 x 20 x 20 mm gives 8000, and 8 after the division by
        // 1000.
        volume = size_mm && *size_mm > 0 ? volume * static_cast<float>(*size_mm) : 0;
    }
    // The volume in 32-bit arithmetic, as the DICOM conversion computes it.
    spectrum.volume = static_cast<double>(volume / 1000.0f);
    const std::optional<double> lr = NumberOf(parameters, "lr_off_center");
    const std::optional<double> ap = NumberOf(parameters, "ap_off_center");
    const std::optional<double> cc = NumberOf(parameters, "cc_off_center");
    // The position is set only when all three offsets are numbers.
    if (lr && ap && cc) {
        spectrum.voiPosition = std::array<double, 3>{*lr, *ap, *cc};
    }

    // 3. The data.
    const auto points = static_cast<std::size_t>(size / 8);
    spectrum.points.reserve(points);
    for (std::size_t k = 0; k < points; ++k) {
        double re = 0;
        double im = 0;
        // Each point is eight bytes, real then imaginary. The first reserved operand stops the
        // read with its 1-based index, leaving the earlier points in spectrum.points.
        if (!VaxFloat(data + 8 * k, re) || !VaxFloat(data + 8 * k + 4, im)) {
            error = "Point " + std::to_string(k + 1) + " of the SDAT file is not a VAX number\n"
                    "    (reserved operand): the file is damaged.";
            return false;
        }
        spectrum.points.emplace_back(re, im);
    }
    return true;
}

// Expects a path of at least four characters ending in the SDAT extension; the stem keeps the dot.
// The first candidate copies the case of each letter, so "scan.SdAt" gives "scan.SpAr". For an
// all-upper or all-lower extension, this first candidate repeats one of the other two.
std::vector<std::string> SparPathCandidates(const std::string& sdatPath) {
    const std::string stem = sdatPath.substr(0, sdatPath.size() - 4);
    std::string mirrored;
    const char* const upperSpar = "SPAR";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = sdatPath[sdatPath.size() - 4 + i];
        mirrored += c >= 'a' && c <= 'z' ? static_cast<char>(upperSpar[i] - 'A' + 'a') : upperSpar[i];
    }
    return {stem + mirrored, stem + "SPAR", stem + "spar"};
}

std::optional<std::string> FindSparPath(const std::string& sdatPath) {
    for (const std::string& candidate : SparPathCandidates(sdatPath)) {
        struct stat status {};
        // The first candidate that stat finds and that is not a directory wins, in the order the
        // candidates are listed.
        if (::stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace scanconv
