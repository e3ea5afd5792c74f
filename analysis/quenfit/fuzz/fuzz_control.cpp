// fuzz_control.cpp --
//
//     libFuzzer target of the control-file reader: any text is read
//     without a crash, and a control that was accepted is consistent.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quen::Control control;
    std::string error;
    if (quen::ParseControl(text, control, error)) {
        if (control.filraw.empty() || !(control.ppmst > control.ppmend) ||
            control.icolen > control.ndcols || control.irowen > control.ndrows) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
