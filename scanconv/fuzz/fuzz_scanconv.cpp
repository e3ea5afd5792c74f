// fuzz_scanconv.cpp --
//
//     libFuzzer target for the DICOM element reader, the data-line formatter
//     and the whole conversion.  For each input it checks that
//       1. the one-pass ElementIndex gives the same results and the same
//          trace as FindElement, for both VR modes, over queries of every
//          VR class (including tags that the program looks up);
//       2. FindPattern finds what a plain comparison at each offset finds;
//       3. FormatE15 writes what snprintf("%15.6e") writes, for every
//          4-byte group of the input taken as a float;
//       4. a met run and an h2o run of the converter on the input as a file
//          end with one of the program's exit statuses.
//     Any difference aborts.  Memory errors and undefined behaviour are
//     caught by the sanitizers the target is built with.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dicom.h"
#include "format.h"
#include "scanconv.h"

namespace {

using scanconv::DicomReader;
using scanconv::ElementQuery;
using scanconv::LookupResult;

// Queries of every VR class: the program's own attributes, and decoys with
// the same tags but other VRs, lengths and bounds.
constexpr ElementQuery kQueries[] = {
    {0x0018, 0x0083, "DS", 1, 16, 0, 0},
    {0x0008, 0x0070, "LO", 1, 64, 0, 0},
    {0x0028, 0x9108, "CS", 1, 16, 0, 0},
    {0x0010, 0x0020, "LO", 1, 64, 0, 0},
    {0x0010, 0x0010, "PN", 0, 64, 0, 0},
    {0x0008, 0x0020, "DA", 8, 8, 0, 0},
    {0x0008, 0x0031, "TM", 4, 16, 0, 0},
    {0x0018, 0x9082, "FD", 1, 8, 1, 1000},
    {0x0018, 0x9098, "FL", 1, 8, -1e30f, 1e30f},
    {0x0028, 0x9002, "UL", 3, 7, 128, 128000},
    {0x0028, 0x0008, "IS", 1, 3, 0, 0},
    {0x0028, 0x0010, "US", 2, 2, 1, 128},
    {0x0028, 0x0010, "SS", 0, 4, -5, 5},
    {0x0028, 0x0011, "SL", 0, 8, -100000, 100000},
    {0x0020, 0x9165, "AT", 0, 4, 0, 0},
    {0x0018, 0x9199, "CS", 1, 16, 0, 0},
    {0x0020, 0x4000, "LT", 0, 1000, 0, 0},
    {0x0008, 0x1111, "SQ", -2, 100000, 0, 0},
    {0x5600, 0x0020, "OF", 4, 268435456, 0, 0},
    {0x0008, 0x0070, "UN", 0, 64, 0, 0},
};

// A growing in-memory trace.
struct Trace {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    ~Trace() {
        if (stream != nullptr) std::fclose(stream);
        std::free(text);
    }
    std::string Take() {
        std::fflush(stream);
        return std::string(text, size);
    }
};

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_scanconv: %s\n", what);
        std::abort();
    }
}

bool SameResult(const LookupResult& a, const LookupResult& b) {
    return a.length == b.length && a.valueOffset == b.valueOffset && a.text == b.text &&
           a.u16 == b.u16 && a.u16Second == b.u16Second && a.s16 == b.s16 && a.s32 == b.s32 &&
           a.u32 == b.u32 && std::memcmp(&a.f32, &b.f32, sizeof a.f32) == 0 &&
           std::memcmp(&a.f64, &b.f64, sizeof a.f64) == 0;
}

void CheckReader(const std::uint8_t* data, std::size_t size) {
    for (const bool implicitVr : {false, true}) {
        Trace scanned;
        Trace indexed;
        DicomReader byScan{data, size, implicitVr, scanned.stream, {}};
        DicomReader byIndex{data, size, implicitVr, indexed.stream, {}};
        const scanconv::ElementIndex index(byIndex, kQueries);
        for (std::size_t i = 0; i < std::size(kQueries); ++i) {
            const std::int32_t a = scanconv::FindElement(kQueries[i], byScan);
            const std::int32_t b = index.Lookup(i, byIndex);
            Require(a == b && a == byScan.result.length, "index and scan disagree on a length");
            Require(SameResult(byScan.result, byIndex.result), "index and scan disagree");
            Require(a == 0 || byScan.result.valueOffset + static_cast<std::uint64_t>(a) <= size,
                    "value outside the file");
        }
        Require(scanned.Take() == indexed.Take(), "index and scan traces differ");
    }
}

void CheckPattern(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    // Up to three bytes from the middle of the input as the pattern.
    const std::size_t start = size / 2;
    const std::string pattern(reinterpret_cast<const char*>(data) + start,
                              std::min<std::size_t>(3, size - start));
    const DicomReader reader{data, size, false, nullptr, {}};
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i + pattern.size() <= size; ++i) {
        if (std::memcmp(data + i, pattern.data(), pattern.size()) == 0) {
            expected = i;
            break;
        }
    }
    Require(scanconv::FindPattern(pattern, reader) == expected, "FindPattern");
}

void CheckFormatter(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const float value = scanconv::DecodeF32(data + i);
        char fast[16] = {};
        char slow[32];
        scanconv::FormatE15(value, fast);
        std::snprintf(slow, sizeof slow, "%15.6e", static_cast<double>(value));
        Require(std::strcmp(fast, slow) == 0, "FormatE15 differs from snprintf");
    }
}

// A private work directory with met/ and h2o/, made once per process below
// the temporary directory (TMPDIR; a memory file system such as /dev/shm
// makes the runs much faster) and removed at exit.
const std::string& WorkDirectory() {
    static const std::string directory = [] {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "scanconv-fuzz-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        Require(mkdtemp(name.data()) != nullptr, "cannot make a work directory");
        const std::string made = std::string(name.data()) + "/";
        Require(mkdir((made + "met").c_str(), 0700) == 0 && mkdir((made + "h2o").c_str(), 0700) == 0,
                "cannot make met/ and h2o/");
        return made;
    }();
    static const int removeAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    });
    (void)removeAtExit;
    return directory;
}

void CheckConversion(const std::uint8_t* data, std::size_t size) {
    const std::string& work = WorkDirectory();
    const std::string input = work + "input.dcm";
    std::FILE* file = std::fopen(input.c_str(), "wb");
    Require(file != nullptr, "cannot write the input file");
    Require(std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0,
            "cannot write the input file");
    for (const char* set : {"met", "h2o"}) {
        const char* argv[] = {"scanconv", input.c_str(), work.c_str(), set};
        const int status = scanconv::RunScanconv(4, argv);
        Require(status == scanconv::kExitSuccess || status == scanconv::kExitFailure ||
                    status == scanconv::kExitNotDicom,
                "unexpected exit status");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckReader(data, size);
    CheckPattern(data, size);
    CheckFormatter(data, size);
    CheckConversion(data, size);
    return 0;
}
