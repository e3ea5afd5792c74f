// sdat.h --
//
//     Philips SDAT/SPAR spectroscopy files: the SPAR file is the text of the
//     parameters ("key : value" lines, "!" comments), the SDAT file beside
//     it the data as complex numbers of two VAX F-floating numbers each
//     (real, imaginary), `samples` points per spectrum, `rows` spectra.
//     scanconv reads them when a file without the DICOM marker is named
//     *.SDAT (any letter case) and its .SPAR stands beside it, and writes
//     RAW, cpStart and extraInfo with the writer of the DICOM files.  An echo time
//     outside 1 to 1000 ms counts as missing, as in DICOM files.

#ifndef SCANCONV_SDAT_H
#define SCANCONV_SDAT_H

#include <array>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter_outputs.h"

namespace scanconv {

// VaxFloat --
//     The value of a VAX F-floating number stored as four bytes: two
//     little-endian 16-bit words, the first holding the sign, the 8-bit
//     exponent (excess 128) and the high 7 bits of the fraction, the second
//     the low 16 bits; value = 0.1f (binary, hidden leading 1) x 2^(e-128).
//     Results: false for the reserved operand (sign 1, exponent 0), which
//     is no number; an exponent of 0 with sign 0 is zero.
bool VaxFloat(const unsigned char* bytes, double& value);

// ParseSdat --
//     Reads the SPAR text and the SDAT bytes into the spectrum that the one
//     writer of the outputs takes (converter_outputs.h): header items 1 to
//     4 are patient_name, examination_name and the date and time of
//     scan_date, the heading's protocol scan_id, nunfil the samples.
//     Results: false with the message (without the leading "\n*** ") on
//     failure.
bool ParseSdat(std::string_view spar, const unsigned char* data, std::uint64_t size,
               quen::convert::Spectrum& spectrum, std::string& error);

// IsSdatPath --
//     Whether a path names an SDAT file (ends in ".SDAT", any case).
bool IsSdatPath(std::string_view path);

// SparPathCandidates --
//     The names the SPAR beside an SDAT file may have, in the order they
//     are tried: the same name with the extension's letters in the same
//     case, then in upper case, then in lower case.
std::vector<std::string> SparPathCandidates(const std::string& sdatPath);

// FindSparPath --
//     The first candidate that exists; nothing when none does.
std::optional<std::string> FindSparPath(const std::string& sdatPath);

// CheckSdatSize --
//     Whether `size` bytes of SDAT data are what the SPAR text declares
//     (8 x samples x rows), so that the data need to be read only then.
// Results:
//     false with the message (without the leading "\n*** ").
bool CheckSdatSize(std::string_view spar, std::uint64_t size, std::string& error);

}  // namespace scanconv

#endif  // SCANCONV_SDAT_H
