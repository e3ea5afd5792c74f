// fuzz_results.cpp --
//
//     Fuzz target of the self-check's readers: quenfit's spreadsheet and the
//     file of known concentrations.  Any bytes must give a result or an
//     error, never a crash; what parses must hold finite numbers, and the
//     comparison of the two must give one row per known quantity.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "results.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    quen::FittedVoxel voxel;
    const bool haveVoxel = quen::ParseQuenfitCsv(text, voxel, error);
    if (haveVoxel) {
        for (const quen::FittedValue& value : voxel.values) {
            if (!std::isfinite(value.concentration) || !std::isfinite(value.percentSd)) {
                std::abort();
            }
        }
    }
    quen::KnownSet known;
    if (quen::ParseKnown(text, known, error)) {
        if (known.values.empty()) {
            std::abort();
        }
        const auto rows = quen::Compare(known, voxel);
        if (rows.size() != known.values.size()) {
            std::abort();
        }
        quen::AllPassed(rows);
    }
    return 0;
}
