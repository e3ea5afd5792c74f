// fuzz_scanconv.cpp --
//
//     libFuzzer target for the whole conversion and the data-line
//     formatter.  For each input it checks that
//       1. FormatE15 writes what snprintf("%15.6e") writes, for the first
//          4-byte groups of the input taken as floats;
//       2. a run of the converter on the input (for met or h2o, as the
//          second byte chooses; the preamble is never read), in memory
//          (ConvertInMemory: the program's code, with its outputs in
//          buffers instead of files), ends with one of the program's exit
//          statuses and writes what that status promises: an empty error
//          file on success, a message on failure, nothing but the error
//          file for a file that is not DICOM.
//     Any difference aborts.  Memory errors and undefined behaviour are
//     caught by the sanitizers the target is built with.  The element
//     reader has a target of its own (fuzz_dicom.cpp).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dicom.h"
#include "format.h"
#include "scanconv.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_scanconv: %s\n", what);
        std::abort();
    }
}

// The formatter was compared with snprintf once for all 2^32 floats; here
// only the first floats of each input, so that a large input costs no more
// than a small one.
constexpr std::size_t kFormatterChecks = 64;

void CheckFormatter(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, 4 * kFormatterChecks);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const float value = scanconv::DecodeF32(data + i);
        char fast[16] = {};
        char slow[32];
        scanconv::FormatE15(value, fast);
        std::snprintf(slow, sizeof slow, "%15.6e", static_cast<double>(value));
        Require(std::strcmp(fast, slow) == 0, "FormatE15 differs from snprintf");
    }
}

void CheckConversion(const std::uint8_t* data, std::size_t size) {
    scanconv::MemoryConversion run;
    run.dataPath = "/data/scan.dcm";
    run.workDir = "/work/";
    run.data = std::string_view(reinterpret_cast<const char*>(data), size);
    {
        const char* const set = size > 1 && (data[1] & 1) != 0 ? "h2o" : "met";
        run.set = set;
        const int status = scanconv::ConvertInMemory(run);
        const auto error = run.outputs.find(run.workDir + set + "/error");
        Require(error != run.outputs.end(), "no error file");
        switch (status) {
        case scanconv::kExitSuccess:
            Require(error->second.empty() && run.standardError.empty(), "success with a message");
            Require(run.outputs.count(run.workDir + set + "/RAW") == 1, "success without RAW");
            break;
        case scanconv::kExitFailure:
            Require(!error->second.empty() || !run.standardError.empty(),
                    "failure without a message");
            break;
        case scanconv::kExitNotDicom:
            Require(run.outputs.size() == 1 && run.standardError.empty(),
                    "a file that is not DICOM left more than the error file");
            break;
        default:
            Require(false, "unexpected exit status");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckFormatter(data, size);
    CheckConversion(data, size);
    return 0;
}
