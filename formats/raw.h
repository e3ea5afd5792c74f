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
//     keeps its delimiters.  Inside a character value two apostrophes in a
//     row stand for one apostrophe of the text (Fortran's rule), and never
//     end it.  Of the other apostrophes, the value runs to the first one
//     followed by a comma and a further assignment, else to the last one of
//     its line followed by nothing, a comma or the block's end, so that a
//     path with a single inner apostrophe, as the front end writes it, reads
//     whole.  The writers double the apostrophes of a text that a single
//     apostrophe could end early (linetext.h), and the readers of texts and
//     paths below make them single again.  Library functions return errors
//     as text ("line N: what"); they never print and never exit.

#ifndef QUEN_RAW_H
#define QUEN_RAW_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataline.h"  // FormatDataLine, the data line of RAW files
#include "file_io.h"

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
//     The whole contents of a file of at most `limit` bytes (file_io.h).
//     The error is "cannot read PATH: why".
bool ReadTextFile(const std::string& path, std::string& text, std::string& error,
                  std::uint64_t limit = kMaxInputBytes);

// FormatRaw --
//     A RAW file's text: each block as " $NAME", one line " name= value"
//     per entry, " $END"; then "%15.6e%15.6e" per point.
std::string FormatRaw(const RawFile& raw);

// WriteTextFile --
//     Writes a whole file beside its final name and renames it into place
//     (file_io.h), so that a failed write or an interrupt never leaves
//     a truncated file, and a device or other non-regular file under that
//     name is never replaced.  The error is "cannot write PATH: why".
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

// The order of the points in a RAW file of several voxels.  This is the
// one place that fixes it; every companion program indexes voxels through
// the functions below.
//
//     The converters write the points in the order in which the scanner
//     file holds them; for Philips DICOM that is the order of the
//     Spectroscopy Data element: slice after slice (one frame each), in a
//     slice row after row, in a row column after column, and for each
//     voxel its `nunfil` complex time points.  The time point varies
//     fastest, then the column, the row and the slice:
//
//         index = ((slice - 1) * ndrows + (row - 1)) * ndcols + (column - 1)
//         first point of the voxel = index * nunfil      (counted from 0)
//
//     Rows, columns and slices are counted from 1, as `irowst`, `icolst`
//     and `islice` count them.

// GridPoints --
//     The number of complex points of a file of ndslic x ndrows x ndcols
//     voxels of nunfil points each.
// Results:
//     The product, or nullopt when a factor is below 1 or the product
//     does not fit in 2^53 (no file can hold that many).
std::optional<long long> GridPoints(long long nunfil, long long ndrows, long long ndcols,
                                    long long ndslic);

// VoxelOffset --
//     The index (from 0) of the first point of the voxel at row `row`,
//     column `column`, slice `slice` (each from 1) in such a file.  The
//     caller has checked the position against the grid and the grid with
//     GridPoints.
std::size_t VoxelOffset(long long nunfil, long long ndrows, long long ndcols, long long row,
                        long long column, long long slice);

// VoxelOffset --
//     The index (from 0) of the first point of the voxel numbered `index`
//     (from 0) in the file's order; receiver channels stored as voxels are
//     numbered so.
std::size_t VoxelOffset(long long nunfil, long long index);

// InputReader --
//     Typed reading of the assignments of a program's input block (the
//     namelist that the front end writes for the plotter or the
//     eddy-current corrector).  Each getter returns the value, or its
//     default when the name is absent and a default is given; a missing
//     required name or a malformed value records an error and returns a
//     neutral value.  Only the first error is kept, so that a program
//     reports one clear line:
//
//         InputReader in(block);
//         const long long n = in.Integer("nunfil");
//         const std::string path = in.Path("filraw");
//         if (!in.Ok()) { report in.Error(); }
//
//     Messages: "missing nunfil= in $NMEDDYFIX", "nunfil= must be a whole
//     number, not \"abc\" (line 3)".
class InputReader {
public:
    explicit InputReader(const NamelistBlock& block) : block_(block) {}

    // A character value naming a file: the text between the delimiters,
    // doubled apostrophes made single, without trailing blanks (the front
    // end writes "'PATH '", and Fortran ignores trailing blanks).  An empty
    // path is an error.
    std::string Path(std::string_view name);
    // A character value, doubled apostrophes made single.
    std::string Text(std::string_view name, std::optional<std::string> fallback = std::nullopt);
    std::optional<double> Number(std::string_view name,
                                 std::optional<double> fallback = std::nullopt);
    std::optional<long long> Integer(std::string_view name,
                                     std::optional<long long> fallback = std::nullopt);
    std::optional<bool> Logical(std::string_view name, std::optional<bool> fallback = std::nullopt);

    // Records an error of the caller's own (a value out of range) unless
    // one is recorded already.
    void Fail(const std::string& message);
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    const NamelistEntry* Entry(std::string_view name, bool required);
    void Malformed(const NamelistEntry& entry, const char* what);

    const NamelistBlock& block_;
    std::string error_;
};

// OneLine --
//     A message made fit for one line of standard error: line ends and
//     other control characters become "?".
std::string OneLine(std::string_view message);

// FormatNumber --
//     One number through a printf format such as "%.3f" (a short text: the
//     result is cut at 63 characters).
std::string FormatNumber(const char* format, double value);

}  // namespace quen

#endif  // QUEN_RAW_H
