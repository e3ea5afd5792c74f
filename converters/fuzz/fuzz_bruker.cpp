// fuzz_bruker.cpp --
//
//     Fuzz target of the Bruker reader.  The input is the acqp text, a NUL
//     byte, the method text, a NUL byte, then the fid bytes (missing parts
//     are empty).  Any input gives a spectrum or a message, never a crash;
//     a spectrum has `nunfil` points and formats.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert.h"
#include "readers.h"

namespace {

// The next NUL-terminated part of the input.
std::string_view Part(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view acqp = Part(rest);
    const std::string_view method = Part(rest);
    quen::convert::Spectrum spectrum;
    std::string error;
    if (quen::convert::ParseBruker(rest, acqp, method, spectrum, error)) {
        if (spectrum.points.size() != static_cast<std::size_t>(spectrum.nunfil)) {
            std::abort();
        }
        quen::convert::ParseBrukerSubject(method, spectrum);
        quen::convert::Format(spectrum, quen::convert::Run{"/in/fid", "/w/", "/w/met/", false});
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
