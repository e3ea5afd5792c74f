// fuzz_siemens.cpp --
//
//     Fuzz target of the Siemens readers (RDA, DICOM with CSA headers, MR
//     Spectroscopy Storage): any bytes give a spectrum or a message, never
//     a crash; a spectrum has as many points as its sizes say, and formats.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert.h"
#include "dicom.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quen::convert::Spectrum spectrum;
    std::string error;
    if (quen::convert::ParseSiemens(bytes, "/in/file", spectrum, error)) {
        if (spectrum.points.size() != static_cast<std::size_t>(spectrum.nunfil * spectrum.ndrows *
                                                               spectrum.ndcols * spectrum.ndslic)) {
            std::abort();
        }
        quen::convert::Format(spectrum, quen::convert::Run{"/in/file", "/w/", "/w/met/", false});
    } else if (error.empty()) {
        std::abort();
    }
    // The CSA reader on its own, from the start of the input.
    quen::convert::CsaHeader csa;
    quen::convert::ParseCsa(bytes, csa);
    return 0;
}
