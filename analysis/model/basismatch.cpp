// basismatch.cpp --
//
//     The rule of which basis set fits which data (basismatch.h).

#include "basismatch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "basis.h"

namespace quen {

namespace {

// Relative field tolerance; relative and least echo-time tolerances.
constexpr double kFieldTolerance = 0.05;
constexpr double kEchoTimeTolerance = 0.10;
constexpr double kEchoTimeLeastMs = 3.0;

// Each byte is cast to unsigned char before std::tolower, because passing a negative char value is
// undefined behaviour.
std::string Lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// substr clamps to the text's length, so a text shorter than the word compares unequal instead of
// throwing.
bool StartsWith(std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word;
}

// A decimal number "30", "1.5" spanning the whole text.
bool PlainNumber(std::string_view text, double& value) {
    // Only digits with an optional fraction of at least one digit are accepted: "30" and "1.5"
    // pass, while ".5", "1.", "+3", "3e1" and texts over 12 characters fail.
    std::size_t i = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t fraction = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++fraction;
        }
        if (fraction == 0) {
            return false;
        }
    }
    if (digits == 0 || i != text.size() || text.size() > 12) {
        return false;
    }
    // The view need not be null-terminated, so strtod reads a std::string copy.
    value = std::strtod(std::string(text).c_str(), nullptr);
    return true;
}

// Matches whole words, case-insensitively, unlike DataSequence, which looks for substrings.
SequenceFamily FamilyOfWord(std::string_view word) {
    const std::string lower = Lowered(word);
    if (lower == "press") {
        return SequenceFamily::Press;
    }
    if (lower == "steam") {
        return SequenceFamily::Steam;
    }
    if (lower == "pulse") {
        return SequenceFamily::Pulse;
    }
    return SequenceFamily::Unknown;
}

}  // namespace

const char* SequenceWord(SequenceFamily family) {
    switch (family) {
        case SequenceFamily::Press:
            return "PRESS";
        case SequenceFamily::Steam:
            return "STEAM";
        case SequenceFamily::Pulse:
            return "PULSE";
        case SequenceFamily::Unknown:
            break;
    }
    return "";
}

SequenceFamily DataSequence(std::string_view name) {
    std::string lower = Lowered(name);
    // Siemens names begin with "*"; blanks around are no part of the name.
    const std::size_t first = lower.find_first_not_of(" \t*");
    if (first == std::string::npos) {
        return SequenceFamily::Unknown;
    }
    // The last non-blank character lies at or after `first`, so the length is never negative: "
    // *SVS_SE " becomes "svs_se".
    lower = lower.substr(first, lower.find_last_not_of(" \t") + 1 - first);
    // A substring test, so longer scanner names holding "press" or "steam" are known too.
    if (Contains(lower, "press")) {
        return SequenceFamily::Press;
    }
    if (Contains(lower, "steam")) {
        return SequenceFamily::Steam;
    }
    // The scanners' own names: Siemens' single-voxel spin echo (PRESS) and
    // stimulated echo, GE's PROBE-P (PRESS) and PROBE-S (STEAM).
    if (StartsWith(lower, "svs_se") || lower == "probe-p") {
        return SequenceFamily::Press;
    }
    if (StartsWith(lower, "svs_st") || lower == "probe-s") {
        return SequenceFamily::Steam;
    }
    return SequenceFamily::Unknown;
}

BasisKind BasisKindOfName(std::string_view fileName) {
    BasisKind kind;
    const std::string lower = Lowered(fileName);
    // When a name holds both words, PRESS wins.
    if (Contains(lower, "press")) {
        kind.sequence = SequenceFamily::Press;
    } else if (Contains(lower, "steam")) {
        kind.sequence = SequenceFamily::Steam;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = lower;
    // Splits on every underscore and keeps empty parts from doubled underscores; a name without
    // any underscore gives one part.
    while (true) {
        const std::size_t cut = rest.find('_');
        parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) {
            break;
        }
        rest = rest.substr(cut + 1);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        if (last) {
            // The extension goes; the echo time is never taken from here.
            const std::size_t dot = part.rfind('.');
            if (dot != std::string_view::npos) {
                part = part.substr(0, dot);
            }
        }
        double value = 0.0;
        // The negative start value means only the first "te" part counts. For
        // "press_te30_3t.basis" the parts are press, te30 and 3t.basis, so "te30" gives 30 ms.
        if (!last && kind.echoTimeMs < 0.0 && StartsWith(part, "te") &&
            PlainNumber(part.substr(2), value)) {
            kind.echoTimeMs = value;
        }
        // The first part of the form "<number>t" sets the field, even the last part once its
        // extension is cut: "3t" gives 3 × 42.577… ≈ 127.73 MHz.
        if (kind.hzpppm <= 0.0 && part.size() > 1 && part.back() == 't' &&
            PlainNumber(part.substr(0, part.size() - 1), value) && value > 0.0) {
            kind.hzpppm = value * kProtonMHzPerTesla;
        }
    }
    return kind;
}

BasisKind DescribeBasisFile(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const BasisKind byName =
        BasisKindOfName(slash == std::string::npos ? path : path.substr(slash + 1));
    BasisSet header;
    std::string error;
    if (!ReadBasisHeaderFile(path, header, error)) {
        // An unreadable header leaves the name's description, with fromHeader false.
        return byName;
    }
    BasisKind kind;
    kind.fromHeader = true;
    kind.hzpppm = header.hzpppm;
    kind.sequence = FamilyOfWord(header.sequence);
    if (kind.sequence == SequenceFamily::Unknown) {
        kind.sequence = byName.sequence;
    }
    // An echo time of 0 means none was written, except for pulse-acquire.
    kind.echoTimeMs = header.echoTimeMs;
    // A negative, zero or NaN header echo time gives way to the name's, except that an exact 0 is
    // kept for pulse-acquire.
    if (!(header.echoTimeMs > 0.0) &&
        !(kind.sequence == SequenceFamily::Pulse && header.echoTimeMs == 0.0)) {
        kind.echoTimeMs = byName.echoTimeMs;
    }
    return kind;
}

bool FieldsAgree(double basisMHz, double dataMHz) {
    // The tolerance is relative to the data: for data at 123.2 MHz a 127.73 MHz basis is 4.53 MHz
    // off, within 6.16, so it agrees.
    return std::abs(basisMHz - dataMHz) <= kFieldTolerance * dataMHz;
}

bool EchoTimesAgree(double basisMs, double dataMs) {
    // For data at TE 30 ms the tolerance is 3 ms; at 144 ms it is 14.4 ms.
    return std::abs(basisMs - dataMs) <= std::max(kEchoTimeTolerance * dataMs, kEchoTimeLeastMs);
}

BasisJudgement JudgeBasis(const BasisKind& basis, const DataKind& data) {
    BasisJudgement judgement;
    // Without a known data field and echo time, every fit flag stays false and the rank stays 0.
    judgement.judged = data.hzpppm > 0.0 && data.echoTimeMs >= 0.0;
    if (!judgement.judged) {
        return judgement;
    }
    // A basis set of unknown field or echo time never fits.
    judgement.fieldFits = basis.hzpppm > 0.0 && FieldsAgree(basis.hzpppm, data.hzpppm);
    judgement.echoTimeFits =
        basis.echoTimeMs >= 0.0 && EchoTimesAgree(basis.echoTimeMs, data.echoTimeMs);
    const SequenceFamily wanted = DataSequence(data.sequenceName);
    int preference = 0;
    if (wanted != SequenceFamily::Unknown) {
        judgement.sequenceFits = basis.sequence == wanted;
    } else {
        // For data of unknown sequence, only PRESS or STEAM sets fit, and STEAM ones get
        // preference 1.
        judgement.sequenceFits =
            basis.sequence == SequenceFamily::Press || basis.sequence == SequenceFamily::Steam;
        preference = basis.sequence == SequenceFamily::Press ? 0 : 1;
    }
    if (judgement.Fits()) {
        const double echoDifference = std::abs(basis.echoTimeMs - data.echoTimeMs);
        const double fieldDifference = std::abs(basis.hzpppm - data.hzpppm) / data.hzpppm;
        // Packs the keys into decimal positions: preference × 1e9, name-only + 1e8, echo
        // difference in hundredths of a ms × 1000, field difference in thousandths. A fitting
        // field adds at most 50, so it stays below the echo term. Example: a STEAM set read from
        // its name, TE 32 against 30 ms, at 127.73 against 123.2 MHz, ranks 1,100,200,037.
        judgement.rank = preference * std::int64_t{1000000000} +
                         (basis.fromHeader ? 0 : std::int64_t{100000000}) +
                         std::llround(echoDifference * 100.0) * 1000 +
                         std::llround(fieldDifference * 1000.0);
    }
    return judgement;
}

SequenceFamily MadeSequence(const DataKind& data) {
    const SequenceFamily family = DataSequence(data.sequenceName);
    // Unknown data sequences are made as PRESS, matching the preference in JudgeBasis.
    return family == SequenceFamily::Unknown ? SequenceFamily::Press : family;
}

std::string ConventionalBasisName(SequenceFamily sequence, double echoTimeMs, double hzpppm) {
    std::string word = Lowered(SequenceWord(sequence));
    // Unknown gives "" from SequenceWord, so it is named as PRESS.
    if (word.empty()) {
        word = "press";
    }
    char tesla[32];
    // 127.73 MHz gives "3.0", which becomes "3"; 123.2 MHz gives "2.9".
    std::snprintf(tesla, sizeof tesla, "%.1f", hzpppm / kProtonMHzPerTesla);
    std::string field = tesla;
    if (field.size() > 2 && field.compare(field.size() - 2, 2, ".0") == 0) {
        field.resize(field.size() - 2);
    }
    // The echo time is rounded to whole ms, so 32.4 ms gives "te32", which BasisKindOfName reads
    // back.
    return word + "_te" + std::to_string(std::llround(echoTimeMs)) + "_" + field + "t.basis";
}

}  // namespace quen
