// fuzz_dicom.cpp --
//
//     libFuzzer target for the DICOM element reader.  For each input it
//     checks that
//       1. the one-pass ElementIndex gives the same results and the same
//          trace as FindElement, for queries of every VR class (including
//          tags that the program looks up); the VR mode and five of the
//          queries are chosen by the first bytes;
//       2. FindPattern finds what a plain comparison at each offset finds.
//     Both compare a fast search with a slow one over the whole input (the
//     fuzzing runs keep inputs below 2 KiB, so that the slow scans stay
//     quick; fuzz_scanconv fuzzes whole conversions of larger files).  Any
//     difference aborts.  Memory errors and undefined behaviour are caught by
//     the sanitizers the target is built with.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dicom.h"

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
        std::fprintf(stderr, "fuzz_dicom: %s\n", what);
        std::abort();
    }
}

bool SameResult(const LookupResult& a, const LookupResult& b) {
    return a.length == b.length && a.valueOffset == b.valueOffset && a.text == b.text &&
           a.u16 == b.u16 && a.u16Second == b.u16Second && a.s16 == b.s16 && a.s32 == b.s32 &&
           a.u32 == b.u32 && std::memcmp(&a.f32, &b.f32, sizeof a.f32) == 0 &&
           std::memcmp(&a.f64, &b.f64, sizeof a.f64) == 0;
}

// Queries compared per input, chosen by the input's first bytes: each
// costs a scan of the whole input, the index answers all of them at once.
constexpr std::size_t kComparedQueries = 5;

void CheckReader(const std::uint8_t* data, std::size_t size) {
    // 1. The VR mode and the queries, from the first bytes (the preamble,
    //    which is never read as elements); short inputs compare all.
    const bool implicitVr = size > 0 && (data[0] & 1) != 0;
    std::vector<std::size_t> chosen;
    if (size <= kComparedQueries) {
        for (std::size_t i = 0; i < std::size(kQueries); ++i) {
            chosen.push_back(i);
        }
    } else {
        for (std::size_t k = 1; k <= kComparedQueries; ++k) {
            chosen.push_back(data[k] % std::size(kQueries));
        }
    }

    // 2. The same lookups by scan and by index, in the same order, give the
    //    same results and the same trace entries.
    DicomReader byScan{data, size, implicitVr, nullptr, {}};
    DicomReader byIndex{data, size, implicitVr, nullptr, {}};
    const scanconv::ElementIndex index(byIndex, kQueries);
    for (const std::size_t i : chosen) {
        Trace scanned;
        Trace indexed;
        byScan.dump = scanned.stream;
        byIndex.dump = indexed.stream;
        const std::int32_t a = scanconv::FindElement(kQueries[i], byScan);
        const std::int32_t b = index.Lookup(i, byIndex);
        Require(a == b && a == byScan.result.length, "index and scan disagree on a length");
        Require(SameResult(byScan.result, byIndex.result), "index and scan disagree");
        Require(a == 0 || byScan.result.valueOffset + static_cast<std::uint64_t>(a) <= size,
                "value outside the file");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckReader(data, size);
    CheckPattern(data, size);
    return 0;
}
