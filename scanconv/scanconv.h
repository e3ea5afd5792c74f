// scanconv.h --
//
//     The converter as a function, so that tests and the fuzz target can run
//     whole conversions in-process.  The program's `main` only calls it.

#ifndef SCANCONV_SCANCONV_H
#define SCANCONV_SCANCONV_H

namespace scanconv {

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitNotDicom = 99;  // no "DICM" marker; nothing written

// RunScanconv --
//     Converts a Philips DICOM spectroscopy file into the RAW, cpStart and
//     extraInfo files of a work directory, with the lookup trace in dump and
//     any failure in error.
// Arguments:
//     argc, argv   the command line: program name, DICOM file, work directory
//                  ending in "/", and "met" or "h2o"
// Results:
//     The exit status: kExitSuccess, kExitFailure or kExitNotDicom.
//     Side effects: the files of the work directory; messages on standard
//     error when the error file cannot be written yet, or for the dump file.
int RunScanconv(int argc, const char* const* argv);

}  // namespace scanconv

#endif  // SCANCONV_SCANCONV_H
