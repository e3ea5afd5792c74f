// support.cpp --
//
//     Helpers of the converter tests: see support.h.

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "convert.h"
#include "fft.h"
#include "raw.h"

namespace quen::convert::test {

// Both subdirectories are made as soon as the object exists, so a converter run can write into
// met/ or h2o/ at once; create_directory without an error_code argument throws if a directory
// cannot be made.
WorkDirectory::WorkDirectory() {
    std::filesystem::create_directory(path() + "met");
    std::filesystem::create_directory(path() + "h2o");
}

std::vector<std::string> WorkDirectory::Files(const std::string& set) const {
    std::vector<std::string> names;
    // directory_iterator yields entries in no set order, so the names are sorted before returning;
    // tests can then compare against a fixed vector such as {"error"}.
    for (const auto& entry : std::filesystem::directory_iterator(path() + set)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keys repeated on later lines overwrite earlier ones, because each assignment to the map replaces
// the old value.
std::map<std::string, std::string> ReadSettings(const std::string& text) {
    std::map<std::string, std::string> settings;
    std::size_t at = 0;
    // Lines are cut at '\n'; the last line needs no trailing newline, since a missing '\n' ends
    // the line at the end of the text.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // A line of fewer than three characters cannot hold a key, a blank and a value, so it is
        // skipped before the search for a blank.
        if (line.size() < 3) {
            continue;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            continue;
        }
        // Only spaces and tabs are trimmed. For example, "hzpppm  123.2" gives the key "hzpppm"
        // and, after the leading blank is removed, the value "123.2".
        std::string value = line.substr(blank + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        // A value that was all blanks is emptied by the first erase, because find_first_not_of
        // returns npos; it is then dropped rather than stored as "".
        if (!value.empty()) {
            settings[line.substr(0, blank)] = value;
        }
    }
    return settings;
}

std::string DataLines(const std::vector<std::complex<double>>& points) {
    std::string text;
    for (const auto& point : points) {
        char line[80];
        // Each point becomes two 15-wide exponent fields. For example, {1, -2} gives "
        // 1.000000e+00  -2.000000e+00\n", the same form as the RAW data lines. The 80-byte buffer
        // holds any such line.
        std::snprintf(line, sizeof line, "%15.6e%15.6e\n", point.real(), point.imag());
        text += line;
    }
    return text;
}

namespace {

// The value's bytes are copied in native order and reversed only when the requested order differs
// from the host's. This happens for big-endian output on a little-endian host, or for
// little-endian output on a big-endian host. For example, PutU16(out, 0x0102, true) appends the
// byte 0x01 and then 0x02 on either host.
template <typename T>
void Put(std::string& out, T value, bool big) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (big == (std::endian::native == std::endian::little)) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    out.append(bytes, sizeof(T));
}

}  // namespace

void PutU16(std::string& out, std::uint16_t value, bool big) { Put(out, value, big); }
void PutU32(std::string& out, std::uint32_t value, bool big) { Put(out, value, big); }
void PutI32(std::string& out, std::int32_t value, bool big) { Put(out, value, big); }
void PutF32(std::string& out, float value, bool big) { Put(out, value, big); }
void PutF64(std::string& out, double value, bool big) { Put(out, value, big); }
void PutI16(std::string& out, std::int16_t value, bool big) { Put(out, value, big); }

std::vector<std::complex<double>> LineFid(std::size_t n, double dwell, double mhz, double ppm,
                                          bool mirrored, double amplitude) {
    std::vector<std::complex<double>> fid(n);
    // The offset from the carrier in Hz is (ppm - 4.65) * mhz. For example, ppm 2.0 at 123.2 MHz
    // gives -2.65 * 123.2 = -326.48 Hz.
    const double frequency = (ppm - kCarrierPpm) * mhz;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) * dwell;
        // The magnitude decays with a time constant of 0.1 s from `amplitude` at k = 0. The phase
        // advances by 2 pi f per second.
        fid[k] = std::polar(amplitude * std::exp(-t / 0.1), 2 * M_PI * frequency * t);
        if (mirrored) {
            fid[k] = std::conj(fid[k]);
        }
    }
    return fid;
}

double PeakPpm(const std::vector<std::complex<double>>& fid, double dwell, double mhz) {
    const int n = static_cast<int>(fid.size());
    std::vector<std::complex<double>> out;
    quen::Fft(n).Transform(fid, out);
    // The strongest bin is found by magnitude. The comparison is strict, so on a tie the lower
    // index is kept.
    int best = 0;
    for (int k = 1; k < n; ++k) {
        if (std::abs(out[static_cast<std::size_t>(k)]) > std::abs(out[static_cast<std::size_t>(best)])) {
            best = k;
        }
    }
    // The unsigned FFT index goes through SignedBin and then through BinPpm with kCarrierPpm as
    // the carrier, giving a ppm value.
    return quen::BinPpm(static_cast<double>(quen::SignedBin(best, n)), n, dwell, mhz, kCarrierPpm);
}

std::vector<std::complex<double>> RawPoints(const std::string& raw) {
    RawFile file;
    std::string error;
    // EXPECT rather than ASSERT is used because gtest's ASSERT macros can only be used in
    // functions returning void. On a parse failure the test is marked failed but keeps going with
    // whatever points were read.
    EXPECT_TRUE(ParseRaw(raw, file, error)) << error;
    return file.points;
}

// The vector is taken by value, so the caller's points are left untouched and the conjugated copy
// is returned.
std::vector<std::complex<double>> Conjugated(std::vector<std::complex<double>> points) {
    for (auto& point : points) {
        point = Conjugate(point);
    }
    return points;
}

}  // namespace quen::convert::test
