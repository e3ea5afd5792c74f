// raw.h --
//
//     The library that every companion program shares: reading and writing
//     the RAW time-domain files (namelist blocks followed by one line of two
//     numbers per complex point) and reading Fortran-style namelists, which
//     are also the form of the control file and of the inputs of the
//     plotter, the eddy-current corrector and the basis maker.
//
//     The namelist form read here:
//
//         $NAME                    a block opens ("&NAME" too), any case
//         name = value             one or more assignments per line,
//         name(2)= value, x= 1.    separated by commas
//         $END                     the block closes ("&END", "/" too)
//
//     Names are kept in lower case, with a subscript as written:
//     "chomit(2)".  Values are kept as text, trimmed; a character value
//     keeps its delimiters.  A character value in apostrophes runs to the
//     last apostrophe of its line that ends it - one followed by nothing, or
//     by a comma and a further assignment, or by the block's end - so that a
//     path with a single inner apostrophe, as the front end writes it, reads
//     whole.  Library functions return errors as text ("line N: what");
//     they never print and never exit.

#ifndef QUEN_RAW_H
#define QUEN_RAW_H

#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quen {

// One assignment: the lower-case name with its subscript, the value text
// as written (trimmed), and the line (counted from 1) it stands on.
struct NamelistEntry {
    std::string name;
    std::string value;
    int line = 0;
};

// One namelist block.  An assignment repeated later replaces the earlier
// one for Find.
struct NamelistBlock {
    std::string name;                    // upper case, without "$" or "&"
    std::vector<NamelistEntry> entries;  // in file order
    int line = 0;                        // line of the opening

    // The last assignment to `name` (any case), or nullptr.
    const NamelistEntry* Find(std::string_view name) const;
    // Its value text, or nullptr.
    const std::string* Value(std::string_view name) const;
};

// A RAW file: its namelist blocks and its complex time-domain points.
struct RawFile {
    std::vector<NamelistBlock> blocks;
    std::vector<std::complex<double>> points;

    // The first block of that name (any case), or nullptr.
    const NamelistBlock* Block(std::string_view name) const;
    NamelistBlock* Block(std::string_view name);
    // The value of `name` in the first block that assigns it, or nullptr.
    const std::string* Value(std::string_view name) const;
};

// ParseNamelists --
//     Reads every namelist block of a text, and the lines that follow the
//     last block.
// Arguments:
//     text    the whole text
//     blocks  receives the blocks in order
//     rest    when not null, receives the 1-based number of the first line
//             after the last block's end (or 1 when there is no block)
//     error   receives "line N: what" on failure
// Results:
//     true on success.  A block that is not closed, an assignment without
//     "=" or a name, or an unterminated character value is an error.
bool ParseNamelists(std::string_view text, std::vector<NamelistBlock>& blocks,
                    std::size_t* restLine, std::string& error);

// ParseNamelist --
//     Reads the block `blockName` (any case) out of a text that may hold
//     others.
// Results:
//     true when found and well formed; otherwise false with an error
//     ("no $NAME block" or "line N: what").
bool ParseNamelist(std::string_view text, std::string_view blockName,
                   NamelistBlock& block, std::string& error);

// ParseRaw --
//     Reads a RAW file's text: its blocks, then one data line per complex
//     point, two numbers each (blank-separated, or two fields of 15 columns
//     as the Fortran format 2e15.6 writes them; exponents with E or D).
//     Blank lines between data lines are allowed.
// Results:
//     true on success; false with "line N: what" on a malformed line, and
//     "no data points" when there are none.
bool ParseRaw(std::string_view text, RawFile& raw, std::string& error);

// ReadRawFile --
//     ParseRaw on a file's contents.  The error names the path.
bool ReadRawFile(const std::string& path, RawFile& raw, std::string& error);

// ReadTextFile --
//     The whole contents of a file.  The error is "cannot read PATH: why".
bool ReadTextFile(const std::string& path, std::string& text, std::string& error);

// FormatRaw --
//     A RAW file's text: each block as " $NAME", one line " name= value"
//     per entry, " $END"; then "%15.6e%15.6e" per point.
std::string FormatRaw(const RawFile& raw);

// FormatDataLine --
//     One data line, "%15.6e%15.6e\n".
std::string FormatDataLine(std::complex<double> point);

// WriteTextFile --
//     Writes a whole file beside its final name and renames it into place,
//     so that a failed write never leaves a truncated file.  The error is
//     "cannot write PATH: why".
bool WriteTextFile(const std::string& path, std::string_view text, std::string& error);

// WriteRawFile --
//     WriteTextFile of FormatRaw.
bool WriteRawFile(const std::string& path, const RawFile& raw, std::string& error);

// Value readers.  Each takes the value text of an entry.
//
// ToNumber: a Fortran number ("3", "-2.5", "3.", ".5e-3", "1.5d0", "1.5D+2");
//     nullopt for anything else.
std::optional<double> ToNumber(std::string_view value);
// ToInteger: a whole number (also "3." and "3.0"); nullopt otherwise.
std::optional<long long> ToInteger(std::string_view value);
// ToLogical: T, F, .TRUE., .FALSE., .T., .F. in any case (Fortran reads
//     only the first letter after an optional point); nullopt otherwise.
std::optional<bool> ToLogical(std::string_view value);
// ToText: the text between the delimiters of a character value in
//     apostrophes or double quotes, as written (a doubled delimiter stays
//     doubled); an undelimited value comes back trimmed as it is.
std::string ToText(std::string_view value);
// Undouble: a doubled apostrophe ('') becomes one, as Fortran reads titles.
std::string Undouble(std::string_view text);

// Trim: without leading and trailing blanks, tabs and line ends.
std::string_view Trim(std::string_view text);
// Lower: ASCII lower case.
std::string Lower(std::string_view text);

}  // namespace quen

#endif  // QUEN_RAW_H
