// scanconv.h --
//
//     The converter as a function, so that tests and the fuzz target can run
//     whole conversions in-process: on files (RunScanconv, which the
//     program's `main` calls), or on bytes in memory with the outputs
//     written into texts (ConvertInMemory), through the same code.

#ifndef SCANCONV_SCANCONV_H
#define SCANCONV_SCANCONV_H

#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// MemoryConversion --
//     A conversion without files: the arguments, the input's bytes, and
//     what the run wrote.
struct MemoryConversion {
    std::string dataPath;   // argument 1, written into the outputs
    std::string workDir;    // argument 2, ending in "/"
    std::string set;        // argument 3
    std::string_view data;  // the bytes of the file dataPath names
    // The SPAR text beside an SDAT file; without it such a file is not
    // converted (status 99).
    std::optional<std::string> spar;

    // Every output written, by its path (error included), with the bytes
    // the files would hold, and what would go to standard error.
    std::map<std::string, std::string> outputs;
    std::string standardError;
};

// ConvertInMemory --
//     RunScanconv on the bytes of `run`.
// Results:
//     The exit status RunScanconv would give.  Side effects: run.outputs
//     and run.standardError.
int ConvertInMemory(MemoryConversion& run);

}  // namespace scanconv

#endif  // SCANCONV_SCANCONV_H
