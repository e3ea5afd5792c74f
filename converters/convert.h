// convert.h --
//
//     What every converter of the front end shares: the data set and header
//     items a reader finds in a scanner file (`Spectrum`) and the one writer
//     of the outputs, which scanconv uses too (both in converter_outputs.h),
//     and the program flow of a converter (`RunConverter`):
//
//         <converter> FILE WORKDIR/ met|h2o
//
//     Into WORKDIR/met/ or WORKDIR/h2o/ a run writes
//       RAW        " $SEQPAR" block (seq, echot, hzpppm as far as known),
//                  " $NMID" block, then one "%15.6e%15.6e" line per point;
//       cpStart    filraw=, filps=, title=, hzpppm=, deltat=, nunfil=,
//                  ndrows=, ndcols=, ndslic=, and filh2o= when the file
//                  carries its own water reference (then written as
//                  WORKDIR/h2o/RAW);
//       extraInfo  headerInfoName1..4 and headerInfo1..4, seq, echot,
//                  hzpppm, singleVoxel, voiPositionSag/Cor/Tra and further
//                  items of the reader;
//       error      created empty as soon as the arguments are accepted; a
//                  failure writes one message beginning "\n*** " into it.
//     Exit status: 0 on success, 1 on failure.

#ifndef QUEN_CONVERT_H
#define QUEN_CONVERT_H

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter_outputs.h"
#include "file_io.h"

namespace quen::convert {

// Spectrum, Run, Outputs, Format, Title and FormatNumber: the one writer
// of the outputs (converter_outputs.h).

// WriteOutputs --
//     Writes the files of Format into the set directory (and h2o/RAW).
// Results:
//     true on success; otherwise false and the message in `error`.
bool WriteOutputs(const Spectrum& spectrum, const Run& run, std::string& error);

// A reader: fills the spectrum from the scanner file of the run; on failure
// returns false with the message (without the leading "\n*** "; further
// lines begin with four blanks).
using Reader = std::function<bool(const Run& run, Spectrum& spectrum, std::string& error)>;

// RunConverter --
//     The whole program: checks the command line (messages on standard
//     error, as scanconv gives them), creates the error file empty, runs the
//     reader, checks the points, writes the outputs, and reports a failure
//     as "\n*** MESSAGE\n\n" in the error file.  When the reader fails on a
//     file of another kind that filekind.h recognises, the message goes on
//     with what the file is and which data type to choose (`type` is the
//     converter's own type word).  The message holds printable text only
//     (PrintableText).
// Results:
//     The exit status: 0 on success, 1 on failure.
int RunConverter(int argc, const char* const* argv, const Reader& reader, std::string_view type = "");

// PrintableText --
//     A message as the user may see it: line breaks kept, tabs as blanks,
//     valid UTF-8 kept; every other control character and every byte that
//     is not UTF-8 (the binary content of a wrong file) becomes "?", a run
//     of them one "?".
std::string PrintableText(std::string_view text);

// ---- Helpers for readers ----

// ReadBinaryFile --
//     The contents of a file, read with a limit (file_io.h): the whole file
//     of at most `limit` bytes, or with `whole` false its first `limit`
//     bytes (a header).  The error is "Cannot open WHAT: PATH: why" or
//     "Cannot read WHAT: PATH: why" (a larger file: "File too large").
bool ReadBinaryFile(const std::string& path, std::string_view what, std::string& bytes,
                    std::string& error, std::uint64_t limit = kMaxInputBytes, bool whole = true);

// CleanText --
//     A header text as the outputs take it: without surrounding blanks, tabs
//     and double quotes; blanks, carets and control characters become "_".
std::string CleanText(std::string_view text);

// SequenceWord --
//     The Spectrum's seq: SequenceOf(names) when it names PRESS or STEAM,
//     else `own` cleaned (the file's name of its sequence), without the
//     leading "*" that some scanners put before it.
std::string SequenceWord(std::string_view names, std::string_view own);

// Conjugate --
//     The complex conjugate, for the formats whose FID rotates in the
//     opposite sense to the RAW files'; a zero imaginary part stays +0, so
//     that the data line shows the zero the file holds ("0.000000e+00",
//     not "-0.000000e+00").
inline std::complex<double> Conjugate(std::complex<double> point) {
    return {point.real(), 0.0 - point.imag()};
}

// Sibling --
//     The path of a file beside `path`: its directory + name.
std::string Sibling(const std::string& path, std::string_view name);

// Finite --
//     Whether every point is a finite number.
bool AllFinite(const std::vector<std::complex<double>>& points);

}  // namespace quen::convert

#endif  // QUEN_CONVERT_H
