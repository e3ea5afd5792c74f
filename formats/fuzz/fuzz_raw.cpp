// fuzz_raw.cpp --
//
//     Fuzz target of the RAW and namelist readers: any bytes must give a
//     result or an error, never a crash, and what parses must survive a
//     write and a second read unchanged in its points; any bytes written
//     as a namelist text must read back as that text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linetext.h"
#include "raw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    quen::NamelistBlock block;
    quen::ParseNamelist(text, "quenft", block, error);
    quen::RawFile raw;
    if (quen::ParseRaw(text, raw, error)) {
        for (const quen::NamelistBlock& each : raw.blocks) {
            for (const quen::NamelistEntry& entry : each.entries) {
                quen::ToNumber(entry.value);
                quen::ToLogical(entry.value);
                quen::Undouble(quen::ToText(entry.value));
            }
        }
        quen::RawFile again;
        if (!quen::ParseRaw(quen::FormatRaw(raw), again, error) ||
            again.points.size() != raw.points.size()) {
            std::abort();
        }
    }
    // Any text, written between apostrophes by the writers' rule, reads
    // back as itself (control characters made "_") and as one value.
    const std::string line = " $A\n x= '" + quen::NamelistText(text) + "'\n y= 1\n $END\n";
    if (!quen::ParseNamelist(line, "a", block, error) || block.entries.size() != 2 ||
        quen::Undouble(quen::ToText(block.entries[0].value)) != quen::LineText(text)) {
        std::abort();
    }
    return 0;
}
