// converter_outputs.h --
//
//     The one writer of the converters' outputs, used by every converter:
//     scanconv for Philips DICOM and SDAT/SPAR files and the converters of
//     the other makers (convert.h).  A reader fills a `Spectrum`; the
//     writer makes the texts of the files the front end and the analysis
//     read from it:
//       RAW        " $SEQPAR" block (seq, echot, hzpppm as far as known),
//                  " $NMID" block, then one "%15.6e%15.6e" line per point;
//       cpStart    filraw=, filps=, title=, hzpppm=, deltat=, nunfil=,
//                  ndrows=, ndcols=, ndslic=, and filh2o= when the file
//                  carries its own water reference (then written as
//                  WORKDIR/h2o/RAW, an $NMID block and the points);
//       extraInfo  headerInfoName1..4 and headerInfo1..4, seq, echot,
//                  hzpppm, singleVoxel, voiPosition Sag/Cor/Tra and further
//                  items of the reader.
//     Texts are made fit for their lines and quotes by the rule of
//     linetext.h.  Numbers of the header that are unknown or not finite
//     (an infinite voxel volume of sizes beyond the largest float) are left
//     out, so no output holds "inf" or "nan"; an echo time outside 1 to
//     1000 ms counts as unknown.
//
//     Standard library only, so that scanconv links against nothing else.
//     Besides the whole texts (Format), the pieces are given one by one for
//     a converter that writes while it reads the header (scanconv's DICOM
//     conversion keeps what it wrote when a later item is missing).

#ifndef QUEN_CONVERTER_OUTPUTS_H
#define QUEN_CONVERTER_OUTPUTS_H

#include <array>
#include <complex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quen::convert {

// Spectrum --
//     One conversion's result, filled by a reader.  Optional items that are
//     absent are left out of the outputs, as scanconv leaves out attributes
//     that the DICOM file does not hold.
struct Spectrum {
    // Header items 1 to 4 with their labels; the values should be clean
    // (trimmed, blanks and carets made "_": CleanText of convert.h).  The date is YYYYMMDD, the time HHMMSS (at least HHMM).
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
//     The outputs of a run as texts: RAW, the water-reference RAW (empty
//     when the spectrum carries none or the run is for h2o), cpStart and
//     extraInfo.
struct Outputs {
    std::string raw;
    std::string water;
    std::string cpStart;
    std::string extraInfo;
};
Outputs Format(const Spectrum& spectrum, const Run& run);

// Title --
//     The one-line heading built from the header items: "ID: ..  (Study ..)
//     on YYYY-MM-DD  at HH:MM:SS  (protocol)  TE=..  TR=..  (.. mL)  ".
//     Apostrophes become "_" (TitleText), since the value stands in quotes
//     in cpStart.
std::string Title(const Spectrum& spectrum);

// SequenceOf --
//     "PRESS" or "STEAM" when a protocol or sequence name names one (any
//     case; PRESS first), else empty: the sequences that the RAW file's
//     $SEQPAR names.
std::string SequenceOf(std::string_view text);

// ---- The pieces of Format, in the order they stand in their files ----

// ExtraInfoText --
//     The whole extraInfo.
std::string ExtraInfoText(const Spectrum& spectrum);

// RawHeader --
//     The RAW file up to its data lines: the $SEQPAR and $NMID blocks.
std::string RawHeader(const Spectrum& spectrum, const Run& run);

// WaterRawHeader --
//     The water-reference RAW up to its data lines: the $NMID block.
std::string WaterRawHeader(const Spectrum& spectrum, const Run& run);

// CpStartHead --
//     cpStart up to the number of points: filraw=, filps=, title=,
//     hzpppm=, deltat=.
std::string CpStartHead(const Spectrum& spectrum, const Run& run);

// CpStartCount --
//     One line of the voxel grid, "KEY= N" (nunfil, ndrows, ndcols, ndslic).
std::string CpStartCount(std::string_view key, long long count);

// CpStartWater --
//     The line naming the water reference's RAW, filh2o=.
std::string CpStartWater(const Run& run);

// AppendDataLines --
//     Appends one data line per point (dataline.h).
void AppendDataLines(std::string& text, const std::vector<std::complex<double>>& points);

// FormatNumber --
//     printf of one double.
std::string FormatNumber(const char* format, double value);

}  // namespace quen::convert

#endif  // QUEN_CONVERTER_OUTPUTS_H
