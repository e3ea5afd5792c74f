// support.cpp --
//
//     Helpers of the converter tests: see support.h.

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quen::convert::test {

// The subdirectories are joined to path() by plain concatenation, so path() ends in a separator.
// create_directory throws if a directory cannot be made and returns quietly when it already
// exists.
WorkDirectory::WorkDirectory() {
    std::filesystem::create_directory(path() + "met");
    std::filesystem::create_directory(path() + "h2o");
}

// Names come back sorted because directory_iterator gives them in no fixed order; a missing
// subdirectory makes the iterator throw.
std::vector<std::string> WorkDirectory::Files(const std::string& set) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path() + set)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads lines of the form key, blank, value, trimming blanks and tabs around the value: "hzpppm
// 400.328" gives key "hzpppm" and value "400.328". Lines under 3 characters, lines with no blank
// and lines whose value is empty are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadSettings(const std::string& text) {
    std::map<std::string, std::string> settings;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        // When the last line lacks a newline, end is text.size() and at goes one past it, which
        // ends the loop.
        at = end + 1;
        if (line.size() < 3) {
            continue;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            continue;
        }
        std::string value = line.substr(blank + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For an all-blank value the first erase empties it, find_last_not_of then gives npos, and
        // npos + 1 wraps to 0, so this erase does nothing.
        value.erase(value.find_last_not_of(" \t") + 1);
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
        // Two 15-wide fields per point, the layout that '(2e15.6)' in the RAW header names: 1.0
        // prints as "   1.000000e+00".
        std::snprintf(line, sizeof line, "%15.6e%15.6e\n", point.real(), point.imag());
        text += line;
    }
    return text;
}

namespace {

template <typename T>
void Put(std::string& out, T value, bool big) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // Bytes are reversed exactly when the requested order differs from the host's: on a
    // little-endian host big=true reverses them and big=false keeps them.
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

}  // namespace quen::convert::test
