// fuzz_eddyfix.cpp --
//
//     Fuzz target of the corrector's input parsing: any bytes are read as
//     the $NMEDDYFIX input and as a RAW file, which is then corrected with
//     itself as the water reference.  Nothing may crash, and a file
//     corrected with its own phase must come out real and non-negative.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "eddyfix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    eddyfix::Settings settings;
    eddyfix::ParseSettings(text, settings, error);
    quen::RawFile met;
    eddyfix::HeaderText(text);
    if (quen::ParseRaw(text, met, error)) {
        const quen::RawFile h2o = met;
        const long long nunfil = settings.nunfil > 0 ? settings.nunfil
                                                     : static_cast<long long>(met.points.size());
        if (eddyfix::Correct(nunfil, met, h2o, error)) {
            for (const auto& point : met.points) {
                if (point.real() < 0.0 || std::fabs(point.imag()) > 1e-9 * (1.0 + point.real())) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
