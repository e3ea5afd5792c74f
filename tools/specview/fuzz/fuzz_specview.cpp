// fuzz_specview.cpp --
//
//     Fuzz target of the plotter's input parsing: any bytes are read as the
//     $SPVIEW input and as a RAW file; when both pass their checks the page
//     is built, so that every value that reaches the spectra and the layout
//     has been through the checks, and drawn.  Nothing may crash, every
//     spectrum's peak must lie within the asked ppm range, and every page
//     that is built must draw.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "draw.h"
#include "spectrum.h"

// cairo keeps font caches (fontconfig's among them) for the life of the
// program, and its PostScript font subsetting leaves some behind: the leak
// checker is to report the leaks of this program, not those.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcairo.so\nleak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    specview::Settings settings;
    if (!specview::ParseSettings(text, settings, error)) {
        return 0;
    }
    quen::RawFile raw;
    if (!quen::ParseRaw(text, raw, error) || !specview::CheckData(settings, raw, error)) {
        return 0;
    }
    // Keep each run short: the corpus is replayed by the tests.
    if (raw.points.size() > 1 << 16) {
        return 0;
    }
    const specview::Page page = specview::BuildPage(settings, raw);
    for (const specview::Panel& panel : page.panels) {
        if (panel.peak && (*panel.peak > settings.ppmst || *panel.peak < settings.ppmend)) {
            std::abort();
        }
    }
    specview::FormatTable(page);
    std::string postscript;
    if (!specview::DrawPostScript(page, postscript, error)) {
        std::abort();
    }
    return 0;
}
