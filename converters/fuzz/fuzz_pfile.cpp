// fuzz_pfile.cpp --
//
//     Fuzz target of the GE P-file reader: any bytes give a spectrum or a
//     message, never a crash, for a met and an h2o run; a spectrum has
//     `nunfil` points (and as many in its water reference) and formats.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const bool forH2o : {false, true}) {
        quen::convert::Spectrum spectrum;
        std::string error;
        if (quen::convert::ParsePfile(bytes, forH2o, spectrum, error)) {
            if (spectrum.points.size() != static_cast<std::size_t>(spectrum.nunfil) ||
                (!spectrum.water.empty() && spectrum.water.size() != spectrum.points.size())) {
                std::abort();
            }
            quen::convert::Format(spectrum, quen::convert::Run{"/in/P1.7", "/w/", "/w/met/", forH2o});
        } else if (error.empty()) {
            std::abort();
        }
    }
    return 0;
}
