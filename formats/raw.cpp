// raw.cpp --
//
//     RAW files and namelists: see raw.h.

#include "raw.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "file_io.h"

namespace quen {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '_';
}

// Errors carry a 1-based line number in the form "line N: what"; ParseNamelist reads this exact
// prefix back when it renumbers an error.
std::string LineError(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// SkipBlanks --
//     The first position at or after `at` that is not a blank.
std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

// NameLength --
//     The length of a namelist name with an optional subscript at `at`
//     ("ppmst", "chomit(2)"), or 0 when none stands there.
std::size_t NameLength(std::string_view text, std::size_t at) {
    // Example: for "chomit(2) = 1" at 0 the letters give end 6, the ')' is found at 8, so end is 9
    // and the length 9; the subscript's content is not checked, and a '(' with no ')' after it
    // gives 0, not the bare name's length.
    std::size_t end = at;
    if (end >= text.size() || !IsNameStart(text[end])) {
        return 0;
    }
    while (end < text.size() && IsNameChar(text[end])) {
        ++end;
    }
    if (end < text.size() && text[end] == '(') {
        const std::size_t close = text.find(')', end);
        if (close == std::string_view::npos) {
            return 0;
        }
        end = close + 1;
    }
    return end - at;
}

// IsBlockEnd --
//     Whether the text at `at` closes a block: "$END", "&END" (any case) or
//     "/".  `length` receives the marker's length.
bool IsBlockEnd(std::string_view text, std::size_t at, std::size_t& length) {
    // A lone "/" closes a block wherever it stands, which is also why an unquoted value stops at
    // '/'.
    if (at < text.size() && text[at] == '/') {
        length = 1;
        return true;
    }
    // The marker must not run on into a name character, so "$ENDX" is no end; inside a block it is
    // then refused as a stray '$', outside one it opens a block named ENDX.
    if (at + 4 <= text.size() && (text[at] == '$' || text[at] == '&') &&
        Lower(text.substr(at + 1, 3)) == "end" &&
        (at + 4 == text.size() || !IsNameChar(text[at + 4]))) {
        length = 4;
        return true;
    }
    return false;
}

// StartsAssignment --
//     Whether an assignment "name =" begins at `at` (after blanks).
bool StartsAssignment(std::string_view text, std::size_t at) {
    at = SkipBlanks(text, at);
    const std::size_t length = NameLength(text, at);
    if (length == 0) {
        return false;
    }
    at = SkipBlanks(text, at + length);
    return at < text.size() && text[at] == '=';
}

// EndsCharacterValue --
//     Whether a delimiter at `at` can close a character value: what follows
//     it on the line is nothing, a block end, or a comma followed by
//     nothing, a block end or a further assignment.  `followedByAssignment`
//     tells which of these it was.
bool EndsCharacterValue(std::string_view line, std::size_t at, bool& followedByAssignment) {
    // The flag starts false on each call; it is set only when a further "name =" follows the
    // comma.
    followedByAssignment = false;
    std::size_t next = SkipBlanks(line, at + 1);
    std::size_t markerLength = 0;
    if (next == line.size() || IsBlockEnd(line, next, markerLength)) {
        return true;
    }
    // Any other text right after the delimiter, as in "'a'b", means this delimiter is part of the
    // value.
    if (line[next] != ',') {
        return false;
    }
    next = SkipBlanks(line, next + 1);
    if (next == line.size() || IsBlockEnd(line, next, markerLength)) {
        return true;
    }
    if (StartsAssignment(line, next)) {
        followedByAssignment = true;
        return true;
    }
    return false;
}

// CharacterValueEnd --
//     The position of the delimiter that closes the character value opened
//     at `open`.  Two delimiters in a row stand for one delimiter of the
//     text and close nothing; of the others, the first one followed by a
//     further assignment, else the last one followed by nothing but the
//     line's or block's end.
std::size_t CharacterValueEnd(std::string_view line, std::size_t open) {
    // Traces: in "x= 'a', y= 'b'" the first closing apostrophe is followed by ", y=" and is
    // returned at once, so the later quote cannot swallow y; in "x= 'p', 'q'" the apostrophe after
    // p is followed by ", 'q'", which is neither an end nor an assignment, so only the final one
    // closes and the value is "'p', 'q'". Returns npos when no delimiter qualifies.
    const char delimiter = line[open];
    std::size_t last = std::string_view::npos;
    for (std::size_t at = open + 1; at < line.size(); ++at) {
        if (line[at] != delimiter) {
            continue;
        }
        // A doubled delimiter is stepped over as a pair, so in "'it''s'" only the last apostrophe
        // is examined as a close.
        if (at + 1 < line.size() && line[at + 1] == delimiter) {
            ++at;
            continue;
        }
        bool followedByAssignment = false;
        if (EndsCharacterValue(line, at, followedByAssignment)) {
            if (followedByAssignment) {
                return at;
            }
            last = at;
        }
    }
    return last;
}

// The state of a reading of namelist blocks.
struct NamelistReader {
    // Both references point into the caller's data: entries go to blocks.back(), so a block must
    // have been pushed before ReadAssignments runs. inBlock stays true across lines from an
    // opening until an end marker.
    std::vector<NamelistBlock>& blocks;
    std::string& error;
    bool inBlock = false;

    // ReadAssignments --
    //     Reads the assignments of (the rest of) one line inside a block.
    //     Returns false on a malformed line.
    bool ReadAssignments(std::string_view line, std::size_t at, int lineNumber) {
        NamelistBlock& block = blocks.back();
        while (true) {
            at = SkipBlanks(line, at);
            // Empty items between commas are passed over, so ",, x= 1" reads x.
            while (at < line.size() && line[at] == ',') {
                at = SkipBlanks(line, at + 1);
            }
            // A line that ends without an end marker leaves inBlock true, and the caller feeds the
            // next line to this block.
            if (at >= line.size()) {
                return true;
            }
            std::size_t markerLength = 0;
            if (IsBlockEnd(line, at, markerLength)) {
                inBlock = false;
                const std::size_t after = SkipBlanks(line, at + markerLength);
                if (after != line.size()) {
                    error = LineError(lineNumber, "text after the end of block $" + block.name);
                    return false;
                }
                return true;
            }
            // A '$' or '&' that is not an end marker (another block's opening) inside an open
            // block is an error.
            if (line[at] == '$' || line[at] == '&') {
                error = LineError(lineNumber, "block $" + block.name + " is not closed with $END");
                return false;
            }
            // A value without a name continues the previous assignment's
            // list of values ("x = 1, 2, 3").
            const bool continuation = !StartsAssignment(line, at);
            std::string name;
            if (continuation) {
                // A nameless value is accepted only on the same line as the entry it extends; a
                // list carried over to the next line fails. The short message is for a block whose
                // first item has no name, as in "$A 1".
                if (block.entries.empty() || block.entries.back().line != lineNumber) {
                    if (NameLength(line, at) > 0 || !block.entries.empty()) {
                        error = LineError(lineNumber, "expected an assignment name= value, found \"" +
                                                          std::string(Trim(line.substr(at))) + "\"");
                    } else {
                        error = LineError(lineNumber, "expected an assignment name= value");
                    }
                    return false;
                }
            } else {
                const std::size_t length = NameLength(line, at);
                name = Lower(line.substr(at, length));
                // The +1 steps over the '=' that StartsAssignment found after the blanks.
                at = SkipBlanks(line, at + length) + 1;  // past "="
                at = SkipBlanks(line, at);
            }
            // A value may be empty: "x= ," stores "". For a quoted value, end lies past the
            // closing delimiter, so the stored value keeps its quotes and doubled apostrophes;
            // ToText and Undouble remove them later.
            std::size_t end = at;
            if (at < line.size() && (line[at] == '\'' || line[at] == '"')) {
                const std::size_t close = CharacterValueEnd(line, at);
                if (close == std::string_view::npos) {
                    error = LineError(lineNumber, "character value not closed: " +
                                                      std::string(Trim(line.substr(at))));
                    return false;
                }
                end = close + 1;
            } else {
                // An unquoted value runs up to the next ',', '$', '&' or '/': "x= 1 $END" stores
                // "1" and the loop then meets the end marker, while a '/' inside such a value ends
                // the block there.
                while (end < line.size() && line[end] != ',' && line[end] != '$' &&
                       line[end] != '&' && line[end] != '/') {
                    ++end;
                }
            }
            const std::string value(Trim(line.substr(at, end - at)));
            if (continuation) {
                // Example: "x = 1, 2, 3" stores one entry x with value "1, 2, 3".
                block.entries.back().value += ", " + value;
            } else {
                block.entries.push_back(NamelistEntry{name, value, lineNumber});
            }
            at = end;
        }
    }
};

// NextLine --
//     The next line of a text without its line end ("\n" or "\r\n"),
//     advancing `at`.
std::string_view NextLine(std::string_view text, std::size_t& at) {
    // Example: for "a\r\nb" at 0 the line is "a" and at becomes 3; a last line without "\n" runs
    // to the text's end, and a final "\n" yields no extra empty line.
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// IsBlockOpening --
//     Whether a line opens a block; `nameEnd` receives the end of the name.
bool IsBlockOpening(std::string_view line, std::size_t at, std::size_t& nameEnd) {
    // No blank may stand between the marker and the name, the name may begin with a digit here,
    // and a bare "$" opens nothing. "$END" also passes, so callers test IsBlockEnd first.
    if (at >= line.size() || (line[at] != '$' && line[at] != '&')) {
        return false;
    }
    nameEnd = at + 1;
    while (nameEnd < line.size() && IsNameChar(line[nameEnd])) {
        ++nameEnd;
    }
    return nameEnd > at + 1;
}

// ParseNumberField --
//     One number of a data line.
bool ParseNumberField(std::string_view field, double& value) {
    const std::optional<double> number = ToNumber(field);
    if (!number) {
        return false;
    }
    value = *number;
    return true;
}

}  // namespace

// The result is a view into the given text, which must outlive it.
std::string_view Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Only ASCII letters are lowered; other bytes are kept.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

const NamelistEntry* NamelistBlock::Find(std::string_view wanted) const {
    // Stored names are already lower case. The search runs from the back, so when a name is
    // assigned twice the last assignment wins.
    const std::string key = Lower(Trim(wanted));
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->name == key) {
            return &*entry;
        }
    }
    return nullptr;
}

const std::string* NamelistBlock::Value(std::string_view wanted) const {
    const NamelistEntry* entry = Find(wanted);
    return entry ? &entry->value : nullptr;
}

const NamelistBlock* RawFile::Block(std::string_view wanted) const {
    // Block names compare without regard to case, and the first block of that name wins, unlike
    // Find.
    const std::string key = Lower(wanted);
    for (const NamelistBlock& block : blocks) {
        if (Lower(block.name) == key) {
            return &block;
        }
    }
    return nullptr;
}

NamelistBlock* RawFile::Block(std::string_view wanted) {
    // The const_cast only removes the const that the static_cast added, since this overload runs
    // on a non-const RawFile.
    return const_cast<NamelistBlock*>(static_cast<const RawFile*>(this)->Block(wanted));
}

const std::string* RawFile::Value(std::string_view wanted) const {
    // Blocks are searched in file order: the first block holding the name answers, with its last
    // assignment.
    for (const NamelistBlock& block : blocks) {
        if (const std::string* value = block.Value(wanted)) {
            return value;
        }
    }
    return nullptr;
}

bool ParseNamelists(std::string_view text, std::vector<NamelistBlock>& blocks,
                    std::size_t* restLine, std::string& error) {
    // On failure, blocks holds what was read before the error.
    blocks.clear();
    NamelistReader reader{blocks, error};
    std::size_t at = 0;
    int lineNumber = 0;
    // rest is the 1-based number of the line after the last closed block, or 1 when the text opens
    // with no block; ParseRaw starts its data lines there.
    std::size_t rest = 1;
    while (at < text.size()) {
        const std::size_t lineStart = at;
        const std::string_view line = NextLine(text, at);
        ++lineNumber;
        if (reader.inBlock) {
            if (!reader.ReadAssignments(line, 0, lineNumber)) {
                return false;
            }
            if (!reader.inBlock) {
                rest = static_cast<std::size_t>(lineNumber) + 1;
            }
            continue;
        }
        const std::size_t first = SkipBlanks(line, 0);
        if (first == line.size()) {
            continue;
        }
        std::size_t nameEnd = 0;
        std::size_t markerLength = 0;
        // An "$END" outside a block is an error, but a "/" is not: it fails IsBlockOpening below
        // and ends the namelist part like any data line.
        if (IsBlockEnd(line, first, markerLength) && line[first] != '/') {
            error = LineError(lineNumber, "$END without an open block");
            return false;
        }
        // Blank lines between blocks are passed over; the first other line that opens no block
        // ends the namelist part.
        if (!IsBlockOpening(line, first, nameEnd)) {
            at = lineStart;
            break;
        }
        NamelistBlock block;
        // Block names are kept upper case; FormatRaw writes them that way.
        block.name = std::string(line.substr(first + 1, nameEnd - first - 1));
        for (char& c : block.name) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        block.line = lineNumber;
        blocks.push_back(std::move(block));
        reader.inBlock = true;
        // Assignments may follow the name on the opening line, so " $A x= 1 $END" opens and closes
        // a block in one line.
        if (!reader.ReadAssignments(line, nameEnd, lineNumber)) {
            return false;
        }
        if (!reader.inBlock) {
            rest = static_cast<std::size_t>(lineNumber) + 1;
        }
    }
    if (reader.inBlock) {
        error = LineError(lineNumber, "block $" + blocks.back().name + " (line " +
                                          std::to_string(blocks.back().line) + ") is not closed with $END");
        return false;
    }
    if (restLine) {
        *restLine = rest;
    }
    return true;
}

bool ParseNamelist(std::string_view text, std::string_view blockName,
                   NamelistBlock& block, std::string& error) {
    // Lines before the wanted block (comments, other programs' blocks) are
    // passed over: start at the line that opens it.
    const std::string wanted = Lower(blockName);
    std::size_t at = 0;
    int skipped = 0;
    while (at < text.size()) {
        const std::size_t lineStart = at;
        const std::string_view line = NextLine(text, at);
        const std::size_t first = SkipBlanks(line, 0);
        std::size_t nameEnd = 0;
        // Only the first opening of that name is used, and ParseNamelists reads from there to the
        // end: later blocks must be well formed too, while the first non-namelist line stops
        // reading without error.
        if (IsBlockOpening(line, first, nameEnd) &&
            Lower(line.substr(first + 1, nameEnd - first - 1)) == wanted) {
            std::vector<NamelistBlock> blocks;
            std::string inner;
            if (!ParseNamelists(text.substr(lineStart), blocks, nullptr, inner)) {
                // Renumber the error to the whole text's lines.
                int number = 0;
                if (std::sscanf(inner.c_str(), "line %d:", &number) == 1) {
                    const std::size_t colon = inner.find(':');
                    // substr(colon + 2) drops the ": " that LineError put after the number.
                    inner = LineError(number + skipped, inner.substr(colon + 2));
                }
                error = inner;
                return false;
            }
            // The parsed text begins with the wanted block's opening, so the first block is the
            // wanted one.
            block = blocks.front();
            block.line += skipped;
            for (NamelistEntry& entry : block.entries) {
                entry.line += skipped;
            }
            return true;
        }
        ++skipped;
    }
    // The error names the block in upper case, as block names are stored.
    std::string upper(blockName);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    error = "no $" + upper + " block";
    return false;
}

bool ParseRaw(std::string_view text, RawFile& raw, std::string& error) {
    // raw is reset so nothing from an earlier parse remains.
    raw = RawFile{};
    std::size_t restLine = 1;
    if (!ParseNamelists(text, raw.blocks, &restLine, error)) {
        return false;
    }
    std::size_t at = 0;
    int lineNumber = 0;
    while (at < text.size()) {
        const std::string_view line = NextLine(text, at);
        ++lineNumber;
        // Lines before restLine belong to the blocks already read; data begins after the last
        // block's end line.
        if (static_cast<std::size_t>(lineNumber) < restLine) {
            continue;
        }
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty()) {
            continue;
        }
        if (trimmed.front() == '$' || trimmed.front() == '&') {
            error = LineError(lineNumber, "a namelist block after the data lines");
            return false;
        }
        double re = 0;
        double im = 0;
        // Blank-separated numbers first; else two fixed fields of 15
        // columns, which is how the format 2e15.6 may run them together.
        std::size_t split = trimmed.find_first_of(" \t");
        bool read = false;
        if (split != std::string_view::npos) {
            const std::string_view second = Trim(trimmed.substr(split));
            read = second.find_first_of(" \t") == std::string_view::npos &&
                   ParseNumberField(trimmed.substr(0, split), re) && ParseNumberField(second, im);
        }
        if (!read) {
            // Columns are counted on the untrimmed line, so leading blanks belong to the first
            // field; after trailing blanks are removed the line must hold 16 to 30 characters.
            std::string_view fixed = line;
            while (!fixed.empty() && IsBlank(fixed.back())) {
                fixed.remove_suffix(1);
            }
            read = fixed.size() > 15 && fixed.size() <= 30 &&
                   ParseNumberField(Trim(fixed.substr(0, 15)), re) &&
                   ParseNumberField(Trim(fixed.substr(15)), im);
        }
        if (!read) {
            // At most 60 characters of the line are shown.
            const std::string shown(trimmed.substr(0, 60));
            error = LineError(lineNumber, "a data line must hold two numbers (real and imaginary part), not \"" +
                                              shown + "\"");
            return false;
        }
        raw.points.emplace_back(re, im);
    }
    // A text with valid blocks but no data line still fails.
    if (raw.points.empty()) {
        error = "no data points";
        return false;
    }
    return true;
}

bool ReadTextFile(const std::string& path, std::string& text, std::string& error,
                  std::uint64_t limit) {
    std::string why;
    if (!ReadFileBytes(path, limit, true, text, why)) {
        // The message names the path before the reason ReadFileBytes gave.
        error = "cannot read " + path + ": " + why;
        return false;
    }
    return true;
}

bool ReadRawFile(const std::string& path, RawFile& raw, std::string& error) {
    std::string text;
    if (!ReadTextFile(path, text, error)) {
        return false;
    }
    if (!ParseRaw(text, raw, error)) {
        // The path is put before the parse error, which already holds the line number.
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string FormatRaw(const RawFile& raw) {
    std::string text;
    // Only a capacity hint; the text grows past it as needed.
    text.reserve(raw.points.size() * 31 + 256);
    for (const NamelistBlock& block : raw.blocks) {
        text += " $" + block.name + "\n";
        for (const NamelistEntry& entry : block.entries) {
            // Each stored value is written unchanged, quotes and doubling included, so it reads
            // back the same; a list "1, 2" goes on one line and reads back as that list.
            text += " " + entry.name + "= " + entry.value + "\n";
        }
        text += " $END\n";
    }
    for (const std::complex<double>& point : raw.points) {
        text += FormatDataLine(point);
    }
    return text;
}

bool WriteTextFile(const std::string& path, std::string_view text, std::string& error) {
    std::string why;
    if (!WriteWholeFile(path, text, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

bool WriteRawFile(const std::string& path, const RawFile& raw, std::string& error) {
    return WriteTextFile(path, FormatRaw(raw), error);
}

std::optional<double> ToNumber(std::string_view value) {
    const std::string_view text = Trim(value);
    // Fortran syntax only: sign, digits with at most one point (at least
    // one digit), an optional exponent with E or D.  strtod alone would
    // also take "nan", "inf" and hexadecimal.
    std::string normal;
    std::size_t at = 0;
    // Examples: "1.5D3" becomes "1.5e3" and 1500; ".5" and "5." are taken; ".", "+", "1e" and
    // "nan" fail for lack of digits.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        normal += text[at++];
    }
    bool digits = false;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        normal += c;
    }
    if (!digits) {
        return std::nullopt;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E' || text[at] == 'd' || text[at] == 'D')) {
        // D is written as e so that strtod reads exponents written with D.
        normal += 'e';
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            normal += text[at++];
        }
        bool exponentDigits = false;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            normal += text[at];
            exponentDigits = true;
        }
        if (!exponentDigits) {
            return std::nullopt;
        }
    }
    // Anything left over, as in "1.0x" or "1 2", fails the whole value.
    if (at != text.size()) {
        return std::nullopt;
    }
    const double number = std::strtod(normal.c_str(), nullptr);
    // An overflow such as "1e999" makes strtod give an infinity, which is refused, so every result
    // is finite.
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<long long> ToInteger(std::string_view value) {
    const std::optional<double> number = ToNumber(value);
    // "3.0" gives 3 and "2.5" fails; the bound 9.0e15 lies below 2^53, so each accepted value is a
    // whole double that converts exactly.
    if (!number || *number != std::floor(*number) || std::fabs(*number) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<long long>(*number);
}

std::optional<bool> ToLogical(std::string_view value) {
    std::string_view text = Trim(value);
    // One leading point is dropped, then the words with or without a trailing point match:
    // ".true." gives "true." and true, ".t" gives true, "..t" fails.
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const std::string lower = Lower(text);
    static const char* const kTrue[] = {"t", "true", "t.", "true."};
    static const char* const kFalse[] = {"f", "false", "f.", "false."};
    for (const char* word : kTrue) {
        if (lower == word) {
            return true;
        }
    }
    for (const char* word : kFalse) {
        if (lower == word) {
            return false;
        }
    }
    return std::nullopt;
}

std::string ToText(std::string_view value) {
    const std::string_view text = Trim(value);
    // One pair of matching outer quotes is removed; "'a" or a lone "'" stay as they are. Doubled
    // apostrophes are left for Undouble.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

std::string Undouble(std::string_view text) {
    std::string single;
    for (std::size_t at = 0; at < text.size(); ++at) {
        single += text[at];
        // Each pair "''" becomes one: "it''s" gives "it's", and "'''" gives "''". Doubled '"' are
        // kept.
        if (text[at] == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
            ++at;
        }
    }
    return single;
}

std::optional<long long> GridPoints(long long nunfil, long long ndrows, long long ndcols,
                                    long long ndslic) {
    constexpr long long kLimit = 1LL << 53;
    long long product = 1;
    for (const long long factor : {nunfil, ndrows, ndcols, ndslic}) {
        // The test before multiplying keeps factor * product at most 2^53; example: 2, 3, 4, 5
        // give 120, and any factor below 1 gives nullopt.
        if (factor < 1 || factor > kLimit / product) {
            return std::nullopt;
        }
        product *= factor;
    }
    return product;
}

std::size_t VoxelOffset(long long nunfil, long long ndrows, long long ndcols, long long row,
                        long long column, long long slice) {
    // Row, column and slice are 1-based, with column varying fastest, then row, then slice.
    // Example: ndrows 4, ndcols 5, row 2, column 3, slice 1 give index 7, and with nunfil 2 the
    // offset 14. No bounds are checked.
    return VoxelOffset(nunfil, ((slice - 1) * ndrows + (row - 1)) * ndcols + (column - 1));
}

std::size_t VoxelOffset(long long nunfil, long long index) {
    return static_cast<std::size_t>(index * nunfil);
}

const NamelistEntry* InputReader::Entry(std::string_view name, bool required) {
    const NamelistEntry* entry = block_.Find(name);
    // Through Find, the last assignment of a repeated name is the one read.
    if (!entry && required) {
        Fail("missing " + Lower(name) + "= in $" + block_.name);
    }
    return entry;
}

void InputReader::Malformed(const NamelistEntry& entry, const char* what) {
    Fail(entry.name + "= must be " + what + ", not \"" + entry.value + "\" (line " +
         std::to_string(entry.line) + ")");
}

void InputReader::Fail(const std::string& message) {
    // Only the first message is kept, so the error names the earliest problem met.
    if (error_.empty()) {
        error_ = message;
    }
}

std::string InputReader::Path(std::string_view name) {
    const NamelistEntry* entry = Entry(name, true);
    if (!entry) {
        return {};
    }
    // Quotes and doubled apostrophes are removed and trailing blanks dropped, leading ones kept;
    // an empty path is recorded as malformed and "" is returned.
    std::string path = Undouble(ToText(entry->value));
    while (!path.empty() && IsBlank(path.back())) {
        path.pop_back();
    }
    if (path.empty()) {
        Malformed(*entry, "a file path");
    }
    return path;
}

std::string InputReader::Text(std::string_view name, std::optional<std::string> fallback) {
    // The name is required only when no fallback is given; an absent name yields the fallback.
    const NamelistEntry* entry = Entry(name, !fallback);
    if (!entry) {
        return fallback.value_or(std::string());
    }
    return Undouble(ToText(entry->value));
}

std::optional<double> InputReader::Number(std::string_view name, std::optional<double> fallback) {
    const NamelistEntry* entry = Entry(name, !fallback);
    if (!entry) {
        return fallback;
    }
    const std::optional<double> number = ToNumber(entry->value);
    // A malformed value records the error and yields nullopt, not the fallback.
    if (!number) {
        Malformed(*entry, "a number");
    }
    return number;
}

std::optional<long long> InputReader::Integer(std::string_view name,
                                              std::optional<long long> fallback) {
    const NamelistEntry* entry = Entry(name, !fallback);
    if (!entry) {
        return fallback;
    }
    const std::optional<long long> number = ToInteger(entry->value);
    if (!number) {
        Malformed(*entry, "a whole number");
    }
    return number;
}

std::optional<bool> InputReader::Logical(std::string_view name, std::optional<bool> fallback) {
    const NamelistEntry* entry = Entry(name, !fallback);
    if (!entry) {
        return fallback;
    }
    const std::optional<bool> logical = ToLogical(entry->value);
    if (!logical) {
        Malformed(*entry, ".true. or .false.");
    }
    return logical;
}

std::string OneLine(std::string_view message) {
    std::string line(message);
    for (char& c : line) {
        // Control characters become '?' here, where LineText makes them '_'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return line;
}

std::string FormatNumber(const char* format, double value) {
    char buffer[64];
    // The format must take one double; output beyond the 64-byte buffer is cut off.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace quen
