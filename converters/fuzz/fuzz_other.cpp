// fuzz_other.cpp --
//
//     Fuzz target of the Other reader: any bytes give a spectrum or a
//     message, never a crash; what is accepted formats into outputs whose
//     RAW is the input itself.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quen::convert::Spectrum spectrum;
    std::string error;
    if (quen::convert::ParseOther(text, "/in/RAW", spectrum, error)) {
        const quen::convert::Run run{"/in/RAW", "/work/", "/work/met/", false};
        const quen::convert::Outputs out = quen::convert::Format(spectrum, run);
        if (out.raw != text || spectrum.points.empty() ||
            spectrum.nunfil != static_cast<long long>(spectrum.points.size())) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
