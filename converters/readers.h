// readers.h --
//
//     One reader per scanner format.  Each Parse function works on the
//     file's bytes (and those of the files that belong beside it), so that
//     tests and fuzz targets can run it in memory; each Read function is
//     the converter's Reader (convert.h): it reads the file named on the
//     command line and the files beside it, then parses them.
//
//     Every function fills the Spectrum, or returns false with one message
//     for the user (no leading "\n*** "; further lines begin with four
//     blanks).  None of them prints or exits.

#ifndef QUEN_CONVERT_READERS_H
#define QUEN_CONVERT_READERS_H

#include <string>
#include <string_view>

#include "convert.h"

namespace quen::convert {

// Other: a file that is already in the RAW format.  It is checked (every
// namelist block closed, data lines of two numbers, at least one point) and
// copied unchanged; seq, echot and hzpppm come from its blocks, the header
// item from its id.
bool ParseOther(std::string_view text, const std::string& path, Spectrum& spectrum,
                std::string& error);
bool ReadOther(const Run& run, Spectrum& spectrum, std::string& error);

// Siemens: RDA files, spectroscopy DICOM (classic CSA non-image objects
// with the data in (7FE1,1010), and MR Spectroscopy Storage objects).
bool ParseRda(std::string_view bytes, Spectrum& spectrum, std::string& error);
bool ParseSiemensDicom(std::string_view bytes, Spectrum& spectrum, std::string& error);
bool ParseSiemens(std::string_view bytes, const std::string& path, Spectrum& spectrum,
                  std::string& error);
bool ReadSiemens(const Run& run, Spectrum& spectrum, std::string& error);

// GE: PROBE-P P-files.  `forH2o`: the run is for the water reference; the
// reference frames of the file then become the run's own points.
bool ParsePfile(std::string_view bytes, bool forH2o, Spectrum& spectrum, std::string& error);
bool ReadGe(const Run& run, Spectrum& spectrum, std::string& error);

// Bruker: fid with acqp and method beside it (JCAMP-DX).
bool ParseBruker(std::string_view fid, std::string_view acqp, std::string_view method,
                 Spectrum& spectrum, std::string& error);
// The patient ID of the study's `subject` file (JCAMP-DX, SUBJECT_id).
void ParseBrukerSubject(std::string_view subject, Spectrum& spectrum);
bool ReadBruker(const Run& run, Spectrum& spectrum, std::string& error);

// Varian: fid with procpar beside it.
bool ParseVarian(std::string_view fid, std::string_view procpar, Spectrum& spectrum,
                 std::string& error);
bool ReadVarian(const Run& run, Spectrum& spectrum, std::string& error);

// NIfTI-MRS: a .nii or .nii.gz file read with the NIfTI library, which
// reads files only; the fuzz target therefore writes its input to a file.
bool ReadNiftiFile(const std::string& path, Spectrum& spectrum, std::string& error);
bool ReadNifti(const Run& run, Spectrum& spectrum, std::string& error);

}  // namespace quen::convert

#endif  // QUEN_CONVERT_READERS_H
