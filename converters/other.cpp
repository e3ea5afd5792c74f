// other.cpp --
//
//     The reader of the data type Other: the user's file is already a RAW
//     file.  It is checked and passed on unchanged; the header items come
//     from what its namelist blocks say.

#include <string>

#include "raw.h"
#include "readers.h"

namespace quen::convert {

namespace {

// FindEntry --
//     The first assignment to `name` in any block, or nullptr.
const NamelistEntry* FindEntry(const RawFile& raw, std::string_view name) {
    for (const NamelistBlock& block : raw.blocks) {
        if (const NamelistEntry* entry = block.Find(name)) {
            return entry;
        }
    }
    return nullptr;
}

// NumberOf --
//     The number that an assignment holds; false with a message naming its
//     line when it holds something else.
bool NumberOf(const NamelistEntry& entry, std::optional<double>& number, std::string& error) {
    number = ToNumber(entry.value);
    if (!number) {
        error = "line " + std::to_string(entry.line) + ": " + entry.name +
                " must be a number, not " + entry.value;
        return false;
    }
    return true;
}

// BaseName --
//     The last component of a path.
std::string BaseName(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool ParseOther(std::string_view text, const std::string& path, Spectrum& spectrum,
                std::string& error) {
    RawFile raw;
    std::string why;
    if (text.find('\0') != std::string_view::npos) {
        error = path + " is not a RAW text file: it holds binary data.";
        return false;
    }
    if (!ParseRaw(text, raw, why)) {
        error = path + " is not a good Quenfit RAW file:\n    " + why;
        return false;
    }
    spectrum.rawText = std::string(text);
    spectrum.nunfil = static_cast<long long>(raw.points.size());
    spectrum.points = std::move(raw.points);

    if (const NamelistEntry* seq = FindEntry(raw, "seq")) {
        spectrum.seq = CleanText(ToText(seq->value));
    }
    if (const NamelistEntry* echot = FindEntry(raw, "echot")) {
        if (!NumberOf(*echot, spectrum.echoTime, why)) {
            error = path + ": " + why;
            return false;
        }
    }
    if (const NamelistEntry* hzpppm = FindEntry(raw, "hzpppm")) {
        if (!NumberOf(*hzpppm, spectrum.frequency, why)) {
            error = path + ": " + why;
            return false;
        }
    }
    // The scanner file that the RAW file was made from, as its id names it.
    spectrum.itemLabels[0] = "Original File";
    if (const NamelistEntry* id = FindEntry(raw, "id")) {
        const std::string name = CleanText(BaseName(Undouble(ToText(id->value))));
        if (!name.empty()) {
            spectrum.patientId = name;
        }
    }
    return true;
}

bool ReadOther(const Run& run, Spectrum& spectrum, std::string& error) {
    std::string text;
    if (!ReadBinaryFile(run.dataPath, "RAW file", text, error)) {
        return false;
    }
    return ParseOther(text, run.dataPath, spectrum, error);
}

}  // namespace quen::convert
