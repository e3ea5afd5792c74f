// fuzz_varian.cpp --
//
//     Fuzz target of the Varian reader.  The input is the procpar text, a
//     NUL byte, then the fid bytes.  Any input gives a spectrum or a
//     message, never a crash; a spectrum has `nunfil` points and formats.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view procpar = input.substr(0, nul);
    const std::string_view fid = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    quen::convert::Spectrum spectrum;
    std::string error;
    if (quen::convert::ParseVarian(fid, procpar, spectrum, error)) {
        if (spectrum.points.size() != static_cast<std::size_t>(spectrum.nunfil)) {
            std::abort();
        }
        quen::convert::Format(spectrum, quen::convert::Run{"/in/fid", "/w/", "/w/met/", false});
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
