// format_test.cpp --
//
//     Tests of scanconv/format: FormatE15 writes exactly what
//     snprintf("%15.6e") writes for every float (checked on literal special
//     values and on millions of bit patterns), and the data lines come out
//     whole and in order through the two-thread writer.

#include "format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "dicom_builder.h"
#include "test_support.h"

namespace scanconv::test {
namespace {

// snprintf of the double the float promotes to gives the bytes FormatE15 must match.
std::string Reference(float value) {
    // 32 bytes hold any 15-column field with its terminating NUL.
    char text[32];
    std::snprintf(text, sizeof text, "%15.6e", static_cast<double>(value));
    return text;
}

std::string Fast(float value) {
    // The buffer is exactly kNumberWidth bytes and the string is built with that length, so
    // nothing relies on FormatE15 writing a NUL.
    char text[kNumberWidth];
    FormatE15(value, text);
    return std::string(text, kNumberWidth);
}

float FromBits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

struct SpecialCase {
    const char* name;
    float value;
    const char* text;
};

// Failure messages name the row.
void PrintTo(const SpecialCase& row, std::ostream* os) {
    *os << row.name;
}

class FormatSpecialTest : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(FormatSpecialTest, WritesPrintfBytes) {
    const SpecialCase& row = GetParam();
    // The fast formatter and the library are both held to the literal text, so a library that
    // prints a case differently fails on the second check.
    EXPECT_EQ(Fast(row.value), row.text);
    EXPECT_EQ(Reference(row.value), row.text);
}

// The tie rows are exact in binary. 12345665 to seven digits is the tie 1.2345665e7 and goes down
// to the even 6. 12345675 goes up to the even 8. 1234.5625 goes down to 1.234562.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatSpecialTest,
    ::testing::Values(
        SpecialCase{"PositiveZero", 0.0f, "   0.000000e+00"},
        SpecialCase{"NegativeZero", -0.0f, "  -0.000000e+00"},
        SpecialCase{"One", 1.0f, "   1.000000e+00"},
        SpecialCase{"MinusOneTenth", -0.1f, "  -1.000000e-01"},
        SpecialCase{"SmallestSubnormal", FromBits(0x00000001), "   1.401298e-45"},
        SpecialCase{"LargestSubnormal", FromBits(0x007fffff), "   1.175494e-38"},
        SpecialCase{"SmallestNormal", FromBits(0x00800000), "   1.175494e-38"},
        SpecialCase{"Largest", FromBits(0x7f7fffff), "   3.402823e+38"},
        SpecialCase{"LargestNegative", FromBits(0xff7fffff), "  -3.402823e+38"},
        SpecialCase{"Infinity", FromBits(0x7f800000), "            inf"},
        SpecialCase{"MinusInfinity", FromBits(0xff800000), "           -inf"},
        SpecialCase{"NaN", FromBits(0x7fc00000), "            nan"},
        SpecialCase{"NegativeNaN", FromBits(0xffc00001), "           -nan"},
        SpecialCase{"TieStaysEven", 12345665.0f, "   1.234566e+07"},
        SpecialCase{"TieRoundsUpToEven", 12345675.0f, "   1.234568e+07"},
        SpecialCase{"TieInFraction", 1234.5625f, "   1.234562e+03"},
        SpecialCase{"RoundsUpToNextPowerOfTen", FromBits(0x24e69594), "   1.000000e-16"},
        SpecialCase{"JustBelowPowerOfTen", 999999.9375f, "   9.999999e+05"},
        SpecialCase{"PowerOfTen", 1e-5f, "   1.000000e-05"},
        SpecialCase{"SevenDigits", -9999999.0f, "  -9.999999e+06"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every float of a range of bit patterns, and their negatives.
void ExpectRangeIdentical(std::uint32_t first, std::uint32_t count) {
    int failures = 0;
    // Stops after 10 mismatches to keep the failure output short.
    for (std::uint32_t i = 0; i < count && failures < 10; ++i) {
        // XOR with 0x80000000 flips only the sign bit, so each pattern is checked with both signs.
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float value = FromBits((first + i) ^ sign);
            const std::string expected = Reference(value);
            if (Fast(value) != expected) {
                ADD_FAILURE() << "bits " << std::hex << ((first + i) ^ sign) << ": \""
                              << Fast(value) << "\" instead of \"" << expected << "\"";
                ++failures;
            }
        }
    }
}

TEST(FormatE15, IdenticalToPrintfOnRandomBitPatterns) {
    // A fixed seed makes the 3,000,000 patterns the same on every run.
    std::mt19937 random(20240131);
    int failures = 0;
    for (int i = 0; i < 3000000 && failures < 10; ++i) {
        const float value = FromBits(static_cast<std::uint32_t>(random()));
        const std::string expected = Reference(value);
        if (Fast(value) != expected) {
            ADD_FAILURE() << "value " << expected << ": \"" << Fast(value) << "\"";
            ++failures;
        }
    }
}

TEST(FormatE15, IdenticalToPrintfOnDenseRanges) {
    ExpectRangeIdentical(0x00000000, 200000);                    // zero, subnormals
    ExpectRangeIdentical(0x007f0000, 200000);                    // into the normals
    ExpectRangeIdentical(std::bit_cast<std::uint32_t>(1.0f), 200000);
    ExpectRangeIdentical(std::bit_cast<std::uint32_t>(9.9e6f), 200000);  // ties among integers
    ExpectRangeIdentical(std::bit_cast<std::uint32_t>(1234.0f), 200000);
    // 0x7f7f0000 + 0x10000 = 0x7f800000, so the range ends on 0x7f7fffff, the largest finite
    // float.
    ExpectRangeIdentical(0x7f7f0000, 0x10000);                   // up to the largest float
    // 0x7f800000 is infinity and the patterns after it are NaNs; the sign flip adds -inf and
    // negative NaNs.
    ExpectRangeIdentical(0x7f800000, 0x1000);                    // infinity and NaNs
}

TEST(FormatE15, IdenticalToPrintfAtEveryPowerOfTenAndBinade) {
    for (int exponent = -45; exponent <= 38; ++exponent) {
        // nextafter toward zero steps one float below the float nearest each power of ten. The
        // four patterns from there cover both sides of it.
        const float power = std::nextafter(static_cast<float>(std::pow(10.0, exponent)), 0.0f);
        ExpectRangeIdentical(std::bit_cast<std::uint32_t>(power), 4);
    }
    // Biased exponents 0 to 254 cover zero, the subnormals and every finite binade. In each, the
    // first three and the last three mantissas (0x7ffffd to 0x7fffff) are checked.
    for (std::uint32_t biased = 0; biased < 255; ++biased) {
        ExpectRangeIdentical(biased << 23, 3);
        ExpectRangeIdentical((biased << 23) | 0x7ffffd, 3);
    }
}

// The expected data lines, one snprintf per line.
std::string ExpectedLines(const std::vector<float>& floats) {
    std::string text;
    char line[64];
    // Two floats per line, a trailing odd float left out. Each line is 31 bytes, since no value
    // prints wider than 15 columns.
    for (std::size_t i = 0; i + 1 < floats.size(); i += 2) {
        std::snprintf(line, sizeof line, "%15.6e%15.6e\n", static_cast<double>(floats[i]),
                      static_cast<double>(floats[i + 1]));
        text += line;
    }
    return text;
}

std::vector<float> RandomFloats(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<float> floats(n);
    for (float& value : floats) {
        value = FromBits(static_cast<std::uint32_t>(random()));
    }
    return floats;
}

TEST(WriteDataLines, LinesInOrderAcrossManyChunks) {
    // The counts cover no points, one point, 32768 and one more, and a large odd count.
    for (const std::size_t points : {std::size_t{0}, std::size_t{1}, std::size_t{32768},
                                     std::size_t{32769}, std::size_t{200003}}) {
        // Each point is two floats; the point count doubles as the seed.
        const std::vector<float> floats = RandomFloats(2 * points, static_cast<unsigned>(points));
        const std::string bytes = Floats(floats);
        const TempDir directory;
        const std::string path = directory.path() + "lines";
        std::FILE* stream = std::fopen(path.c_str(), "w");
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(WriteDataLines(stream, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   points));
        // fclose must succeed before reading, so every buffered line has reached the file.
        ASSERT_EQ(std::fclose(stream), 0);
        const std::optional<std::string> written = ReadFile(path);
        ASSERT_TRUE(written.has_value());
        // With every line the same width, the size alone shows whether a line was lost or cut.
        EXPECT_EQ(written->size(), points * kLineWidth) << points << " points";
        // The == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte strings.
        EXPECT_TRUE(*written == ExpectedLines(floats)) << points << " points";
    }
}

TEST(WriteDataLines, ReportsAFailedWrite) {
    // /dev/full accepts the open and refuses every write.
    std::FILE* stream = std::fopen("/dev/full", "w");
    if (stream == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string bytes = Floats(RandomFloats(2 * 100000, 7));
    // WriteDataLines must return false once a write fails.
    EXPECT_FALSE(
        WriteDataLines(stream, reinterpret_cast<const unsigned char*>(bytes.data()), 100000));
    std::fclose(stream);
}

}  // namespace
}  // namespace scanconv::test
