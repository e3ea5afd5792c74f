// linetext.h --
//
//     The rule for a name or a text that a program writes into a line of a
//     file that another program reads: the RAW, cpStart and extraInfo files
//     of the converters and the namelists of the analysis.  A value never
//     ends its line and never ends its quotes early:
//
//       - Every control character (below 0x20, and 0x7F) becomes "_": a
//         line feed or a carriage return would end the line, and the others
//         are blanks or nothing to the readers.  Header texts are cleaned so
//         already (with blanks and carets made "_" too); names, such as the
//         data file's path in the RAW's id=, get this cleaning alone.
//       - A namelist character value stands between apostrophes.  Its
//         apostrophes stay single, as the readers have always taken them,
//         unless the text holds two apostrophes in a row, an apostrophe
//         followed (after blanks) by a comma, or ends in an apostrophe: a
//         reader would take such an apostrophe for the end of the value
//         (and what follows for assignments of its own), or for one half
//         of a doubled one.  Then every apostrophe of the text is doubled,
//         and the readers (raw.h) take a doubled apostrophe as one.  So
//         ordinary names are written as they always were.
//
//     The front end applies the same rule to what it writes (its
//     NamelistText); it refuses names with control characters instead of
//     cleaning them.  Header-only and standard library only, so that
//     scanconv uses it as well.

#ifndef QUEN_LINETEXT_H
#define QUEN_LINETEXT_H

#include <string>
#include <string_view>

namespace quen {

// IsControlCharacter --
//     Whether a byte is a control character: below 0x20, or 0x7F.
inline bool IsControlCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// MakeLineText --
//     Turns every control character of a text into "_", in place.
inline void MakeLineText(std::string& text) {
    for (char& c : text) {
        if (IsControlCharacter(c)) {
            c = '_';
        }
    }
}

// LineText --
//     A text fit for one value of a line: its control characters made "_".
inline std::string LineText(std::string_view text) {
    std::string line(text);
    MakeLineText(line);
    return line;
}

// TitleText --
//     A heading for the converters' title= in cpStart, which the front end
//     takes as it stands between its apostrophes: LineText, with every
//     apostrophe made "_".
inline std::string TitleText(std::string_view text) {
    std::string title = LineText(text);
    for (char& c : title) {
        if (c == '\'') {
            c = '_';
        }
    }
    return title;
}

// ApostrophesNeedDoubling --
//     Whether a text holds two apostrophes in a row, an apostrophe followed
//     by blanks (none or more) and a comma, or ends in an apostrophe: the
//     apostrophes that a namelist reader could take for the end of the
//     value or pair with the closing one.
inline bool ApostrophesNeedDoubling(std::string_view text) {
    if (!text.empty() && text.back() == '\'') {
        return true;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\'') {
            continue;
        }
        std::size_t next = at + 1;
        if (next < text.size() && text[next] == '\'') {
            return true;
        }
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
            ++next;
        }
        if (next < text.size() && text[next] == ',') {
            return true;
        }
    }
    return false;
}

// NamelistText --
//     A text as it stands between the apostrophes of a namelist character
//     value: LineText, with every apostrophe doubled when
//     ApostrophesNeedDoubling says so.
inline std::string NamelistText(std::string_view text) {
    const std::string line = LineText(text);
    if (!ApostrophesNeedDoubling(line)) {
        return line;
    }
    std::string doubled;
    doubled.reserve(line.size() + 8);
    for (const char c : line) {
        doubled += c;
        if (c == '\'') {
            doubled += '\'';
        }
    }
    return doubled;
}

}  // namespace quen

#endif  // QUEN_LINETEXT_H
