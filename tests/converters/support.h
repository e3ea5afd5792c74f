// support.h --
//
//     Helpers of the converter tests: a work directory laid out as the front
//     end lays it out, whole-file reads and writes, runs of a converter
//     program, settings-array files read as the front end reads them, and
//     little builders of binary values.

#ifndef QUEN_TESTS_CONVERT_SUPPORT_H
#define QUEN_TESTS_CONVERT_SUPPORT_H

#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace quen::convert::test {

using scanconv::test::Edit;
using scanconv::test::ProgramRun;
using scanconv::test::ReadFile;
using scanconv::test::RunProgram;
using scanconv::test::WriteFile;

// WorkDirectory --
//     A temporary directory with met/ and h2o/, removed with everything in
//     it when the object goes.  path() ends in "/".
class WorkDirectory : public scanconv::test::TempDir {
public:
    WorkDirectory();

    // The names of the files in a subdirectory, sorted.
    std::vector<std::string> Files(const std::string& set) const;
};

// ReadSettings --
//     A cpStart or extraInfo file as the front end's ReadArray reads it: the
//     key is the line up to its first blank, the value the rest, trimmed;
//     lines shorter than three characters and empty values are skipped.
std::map<std::string, std::string> ReadSettings(const std::string& text);

// The data lines of points, "%15.6e%15.6e\n" each.
std::string DataLines(const std::vector<std::complex<double>>& points);

// ---- Spectra with known lines ----

// Where the plotter and the analysis put the carrier of RAW data (ppm).
constexpr double kCarrierPpm = 4.65;

// LineFid --
//     n points, dwell time `dwell` (s), of one decaying line at `ppm` for a
//     spectrometer frequency of `mhz`, in the RAW files' sense: the line's
//     component is exp(+2 pi i f t), f = (ppm - 4.65) mhz Hz.  `mirrored`
//     gives its complex conjugate, the FID of the same line as a scanner
//     that rotates the other way stores it.
std::vector<std::complex<double>> LineFid(std::size_t n, double dwell, double mhz, double ppm,
                                          bool mirrored, double amplitude = 1000);

// PeakPpm --
//     Where the largest line of RAW-sense points stands: the forward FFT's
//     strongest bin, at 4.65 + f / mhz ppm.
double PeakPpm(const std::vector<std::complex<double>>& fid, double dwell, double mhz);

// The data lines of a RAW text as points.
std::vector<std::complex<double>> RawPoints(const std::string& raw);

// Each point's complex conjugate.
std::vector<std::complex<double>> Conjugated(std::vector<std::complex<double>> points);

// Little- and big-endian values appended to a byte string.
void PutU16(std::string& out, std::uint16_t value, bool big = false);
void PutU32(std::string& out, std::uint32_t value, bool big = false);
void PutI32(std::string& out, std::int32_t value, bool big = false);
void PutF32(std::string& out, float value, bool big = false);
void PutF64(std::string& out, double value, bool big = false);
void PutI16(std::string& out, std::int16_t value, bool big = false);

}  // namespace quen::convert::test

#endif  // QUEN_TESTS_CONVERT_SUPPORT_H
