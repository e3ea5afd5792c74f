// fuzz_sdat.cpp --
//
//     libFuzzer target for the SDAT/SPAR reader.  The input is the SPAR
//     text, a NUL byte, then the SDAT bytes (no NUL: all of it is SPAR and
//     the SDAT is empty).  For each input it checks that
//       1. the reader gives a spectrum or a message, and a spectrum has
//          `samples` x rows points and formats;
//       2. VaxFloat agrees with the IEEE reading of the same bits (words
//          swapped) divided by 4, for every 4-byte group with an exponent
//          from 1 to 254, and takes an exponent of 0 as zero or the
//          reserved operand.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sdat.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_sdat: %s\n", what);
        std::abort();
    }
}

void CheckVax(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::uint32_t fixed = static_cast<std::uint32_t>(data[i + 1]) << 24 |
                                    static_cast<std::uint32_t>(data[i]) << 16 |
                                    static_cast<std::uint32_t>(data[i + 3]) << 8 | data[i + 2];
        const unsigned exponent = (fixed >> 23) & 0xFFu;
        double value = 0;
        const bool number = scanconv::VaxFloat(data + i, value);
        if (exponent == 0) {
            Require(number == ((fixed >> 31) == 0) && value == 0, "VAX zero or reserved operand");
        } else if (exponent < 255) {
            float ieee = 0;
            std::memcpy(&ieee, &fixed, 4);
            Require(number && value == static_cast<double>(ieee) / 4, "VAX differs from IEEE / 4");
        } else {
            Require(number && std::isfinite(value), "VAX largest exponent");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view spar = input.substr(0, split);
    const std::uint8_t* sdat = split == std::string_view::npos ? data + size : data + split + 1;
    const std::size_t sdatSize = split == std::string_view::npos ? 0 : size - split - 1;
    quen::convert::Spectrum spectrum;
    std::string error;
    if (scanconv::ParseSdat(spar, sdat, sdatSize, spectrum, error)) {
        Require(static_cast<long long>(spectrum.points.size()) ==
                    spectrum.nunfil * spectrum.ndrows * spectrum.ndcols * spectrum.ndslic,
                "points and sizes disagree");
        quen::convert::Format(spectrum, quen::convert::Run{"/d/x.SDAT", "/w/", "/w/met/", false});
    } else {
        Require(!error.empty(), "failure without a message");
    }
    CheckVax(data, size);
    return 0;
}
