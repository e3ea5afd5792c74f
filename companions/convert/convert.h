// convert.h --
//
//     What every converter of the front end shares: the data set and header
//     items a reader finds in a scanner file (`Spectrum`), the one writer of
//     the three outputs in the form the Philips converter `scanconv` writes
//     them, and the program flow of a converter (`RunConverter`):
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

#include "file_io.h"

namespace quen::convert {

// Spectrum --
//     One conversion's result, filled by a reader.  Optional items that are
//     absent are left out of the outputs, as scanconv leaves out attributes
//     that the DICOM file does not hold.
struct Spectrum {
    // Header items 1 to 4 with their labels; the values should be clean
    // (CleanText).  The date is YYYYMMDD, the time HHMMSS (at least HHMM).
    std::array<std::string, 4> itemLabels{"Patient ID", "Study ID", "Study Date", "Series Time"};
    std::optional<std::string> patientId;
    std::optional<std::string> studyId;
    std::optional<std::string> studyDate;
    std::optional<std::string> seriesTime;
    std::optional<std::string> protocol;        // heading piece
    // The sequence: "PRESS" or "STEAM", else the file's own name of its
    // sequence (clean), else empty.  extraInfo's seq takes any of them, the
    // RAW file's $SEQPAR only PRESS and STEAM.
    std::string seq;
    std::optional<double> echoTime;             // ms
    std::optional<std::string> repetitionTime;  // heading piece, as the file writes it
    std::optional<double> frequency;            // spectrometer frequency, MHz
    std::optional<double> dwellTime;            // time between points, s
    double volume = 0;                          // voxel volume, mL; 0 when unknown
    long long nunfil = 0;                       // complex points per voxel
    long long ndrows = 1;
    long long ndcols = 1;
    long long ndslic = 1;
    std::optional<bool> singleVoxel;
    std::optional<std::array<double, 3>> voiPosition;  // Sag, Cor, Tra
    // Further extraInfo lines: key (no blanks), value.
    std::vector<std::pair<std::string, std::string>> extraItems;

    // The points of the run's own RAW, voxel after voxel.
    std::vector<std::complex<double>> points;
    // A met run's water reference carried by the same file; written as
    // WORKDIR/h2o/RAW and named by filh2o=.
    std::vector<std::complex<double>> water;

    // When set, the RAW file is this text, copied unchanged (a file that is
    // already in the RAW format), and cpStart holds no heading and no
    // voxel grid.
    std::optional<std::string> rawText;
};

// Where one run writes.
struct Run {
    std::string dataPath;  // argument 1, exactly as passed
    std::string workDir;   // argument 2, ending in "/"
    std::string setDir;    // workDir + argument 3 + "/"
    bool forH2o = false;
};

// Format --
//     The three outputs of a run as texts: RAW, the water-reference RAW
//     (empty when the spectrum carries none or the run is for h2o), cpStart
//     and extraInfo.
struct Outputs {
    std::string raw;
    std::string water;
    std::string cpStart;
    std::string extraInfo;
};
Outputs Format(const Spectrum& spectrum, const Run& run);

// Title --
//     The one-line heading built from the header items, in scanconv's
//     pieces: "ID: ..  (Study ..)  on YYYY-MM-DD  at HH:MM:SS  (protocol)
//     TE=..  TR=..  (.. mL)  ".  Single quotes become "_", since the value
//     stands in quotes in cpStart.
std::string Title(const Spectrum& spectrum);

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

// SequenceOf --
//     "PRESS" or "STEAM" when the text names one (any case; PRESS first),
//     else empty.
std::string SequenceOf(std::string_view text);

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

// FormatNumber --
//     printf of one double.
std::string FormatNumber(const char* format, double value);

}  // namespace quen::convert

#endif  // QUEN_CONVERT_H
