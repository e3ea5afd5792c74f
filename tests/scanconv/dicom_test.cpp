// dicom_test.cpp --
//
//     Tests of scanconv/dicom: the bounds-checked cursor and decoders,
//     FindPattern, TrimText and the text cleaning, FindElement with its VR,
//     length and bound rules and its trace, and the one-pass ElementIndex,
//     which must give exactly what FindElement gives.
//
//     Files are built here, elements from offset 132 on, so the trace
//     offsets can be read off the layout.

#include "dicom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "dicom_builder.h"
#include "test_support.h"

namespace scanconv::test {
namespace {

// Values for the implicitVr flag taken by EncodeElement, EncodeSequence and DicomReader: false
// builds and reads explicit-VR elements, true implicit-VR ones.
const bool kExplicit = false;
const bool kImplicit = true;

// Preamble, "DICM", then the parts as they are.
std::string File(const std::vector<std::string>& parts) {
    // 128 zero bytes and the four-byte marker put the first part at offset 132. A one-element file
    // therefore traces its element at 132. A following 10-byte US element (8-byte header, 2-byte
    // value) traces at 142, and a following 16-byte FD element at 148.
    std::string file = std::string(128, '\0') + "DICM";
    for (const std::string& part : parts) {
        file += part;
    }
    return file;
}

std::string E(std::uint16_t group, std::uint16_t element, std::string_view vr,
              std::string_view value) {
    return EncodeElement(kExplicit, group, element, vr, value);
}

std::string I(std::uint16_t group, std::uint16_t element, std::string_view vr,
              std::string_view value) {
    return EncodeElement(kImplicit, group, element, vr, value);
}

// Per-frame functional groups: one item per echo time, each holding an MR
// Echo Sequence with the Effective Echo Time.
std::string PerFrameGroups(bool implicitVr, const std::vector<double>& echoTimes,
                           bool undefinedLength) {
    // With explicit VR, the first echo element sits at 172. That is 132, plus the outer sequence
    // header (12), an item header (8), the inner sequence header (12) and another item header (8).
    // With implicit VR the 8-byte sequence headers give 164, as the trace rows show.
    std::vector<std::string> frames;
    for (const double echoTime : echoTimes) {
        // Each frame item holds only the FD echo element, so the first echo time in the list is
        // the first FD candidate in file order.
        const std::string echo =
            EncodeElement(implicitVr, 0x0018, 0x9082, "FD", F64(echoTime));
        frames.push_back(
            EncodeSequence(implicitVr, 0x0018, 0x9114, {echo}, undefinedLength));
    }
    // The undefined-length rows trace the same offset 172 as the defined-length ones, so the bytes
    // ahead of the first echo element do not change with that flag.
    return EncodeSequence(implicitVr, 0x5200, 0x9230, frames, undefinedLength);
}

// ---- ByteCursor and decoders ----

TEST(ByteCursor, ReadsLittleEndianAndAdvancesOnlyOnSuccess) {
    // Low byte first: 34 12 reads as 0x1234 and 78 56 34 12 as 0x12345678, leaving offset 6 with
    // the single byte 0xff unread.
    const unsigned char bytes[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xff};
    const ByteCursor cursor(bytes, sizeof bytes);
    std::uint64_t offset = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    // Each Get reads at *offset and, on success, moves it on by the size of the value read.
    ASSERT_TRUE(cursor.GetU16(&offset, &u16));
    EXPECT_EQ(u16, 0x1234);
    ASSERT_TRUE(cursor.GetU32(&offset, &u32));
    EXPECT_EQ(u32, 0x12345678u);
    EXPECT_EQ(offset, 6u);
    // One byte left: both reads fail and leave offset and value alone.
    EXPECT_FALSE(cursor.GetU16(&offset, &u16));
    EXPECT_FALSE(cursor.GetU32(&offset, &u32));
    EXPECT_EQ(offset, 6u);
    // u16 still holds the value of the first read, so a failed read writes nothing.
    EXPECT_EQ(u16, 0x1234);
}

TEST(ByteCursor, RangeCheckSurvivesOverflow) {
    const unsigned char bytes[4] = {};
    const ByteCursor cursor(bytes, sizeof bytes);
    // Fits(offset, length) holds when the range ends at or before the 4-byte size; an empty range
    // at the end fits, one starting past the end does not.
    EXPECT_TRUE(cursor.Fits(0, 4));
    EXPECT_TRUE(cursor.Fits(4, 0));
    EXPECT_FALSE(cursor.Fits(1, 4));
    EXPECT_FALSE(cursor.Fits(5, 0));
    // 2 + UINT64_MAX wraps to 1 in 64-bit arithmetic, which a plain sum-and-compare would accept;
    // both wrapping cases must be refused.
    EXPECT_FALSE(cursor.Fits(2, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(cursor.Fits(std::numeric_limits<std::uint64_t>::max(), 2));
}

TEST(ByteCursor, CopyPaddedReadsZerosPastTheEnd) {
    const unsigned char bytes[] = {1, 2, 3};
    const ByteCursor cursor(bytes, sizeof bytes);
    unsigned char out[4] = {9, 9, 9, 9};
    // From offset 1 only the bytes 2 and 3 exist, so the last two output bytes are zeroed rather
    // than left as 9.
    cursor.CopyPadded(1, out, 4);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{2, 3, 0, 0}));
    // Offset 7 lies past the 3-byte buffer: every output byte becomes zero and the call still does
    // not fail.
    cursor.CopyPadded(7, out, 4);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{0, 0, 0, 0}));
}

TEST(Decode, FloatsAreLittleEndianIeee) {
    // 0x3f800000 is the IEEE single for 1.0 and 0xc000000000000000 the double for -2.0, both
    // stored low byte first.
    const unsigned char one32[] = {0x00, 0x00, 0x80, 0x3f};
    const unsigned char minusTwo64[] = {0, 0, 0, 0, 0, 0, 0x00, 0xc0};
    EXPECT_EQ(DecodeF32(one32), 1.0f);
    EXPECT_EQ(DecodeF64(minusTwo64), -2.0);
    // The top byte 0x88 has its high bit set, so all 64 bits must come through unsigned.
    const unsigned char big[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(DecodeU64(big), 0x8807060504030201u);
}

// ---- FindPattern ----

struct PatternCase {
    const char* name;
    std::string file;
    std::string pattern;
    std::uint64_t offset;
};

// Failure messages name the row.
void PrintTo(const PatternCase& row, std::ostream* os) {
    *os << row.name;
}

class FindPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FindPatternTest, FindsFirstOffset) {
    const PatternCase& row = GetParam();
    // The reader gets no trace stream; the pattern search only runs over its bytes.
    const DicomReader reader{reinterpret_cast<const unsigned char*>(row.file.data()),
                             row.file.size(), false, nullptr, {}};
    // FindPattern gives the first match offset, or 0 when there is none. A match at offset 0
    // therefore reads as absent. In AfterPartialMatch, "aab" fails at offset 0 on the third byte
    // and is found at 1. In AcrossNulBytes the pattern's length, not a terminator, bounds the
    // comparison.
    EXPECT_EQ(FindPattern(row.pattern, reader), row.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FindPatternTest,
    ::testing::Values(
        PatternCase{"FirstOfSeveral", "xx1.2.840yy1.2.840", "1.2.840", 2},
        PatternCase{"OddOffset", "a1.2.840.10008.1.2.1", "1.2.840.10008.1.2", 1},
        PatternCase{"AtTheVeryEnd", "abcdef", "ef", 4},
        PatternCase{"AfterPartialMatch", "aaab", "aab", 1},
        PatternCase{"AtOffsetZeroReadsAsAbsent", "1.2.840 and 1.2.840", "1.2.840", 0},
        PatternCase{"Absent", "1.2.840.10008.1.3", "1.2.840.10008.1.2", 0},
        PatternCase{"LongerThanFile", "1.2", "1.2.840", 0},
        PatternCase{"AcrossNulBytes", std::string("ab\0c\0d", 6), std::string("c\0d", 3), 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- TrimText, CleanText, ParseLeadingInt ----

struct TextCase {
    const char* name;
    std::string text;
    // What TrimText leaves of text; cleaned is what CleanText makes of the same raw text.
    std::string trimmed;
    std::string cleaned;
};

// Failure messages name the row.
void PrintTo(const TextCase& row, std::ostream* os) {
    *os << row.name;
}

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, TrimsAndCleans) {
    const TextCase& row = GetParam();
    // Each function gets its own copy of the raw text, and the rows show CleanText trims as well:
    // "  Philips Medical  " becomes "Philips_Medical", not "__Philips_Medical__".
    std::string trimmed = row.text;
    TrimText(trimmed);
    EXPECT_EQ(trimmed, row.trimmed);
    std::string cleaned = row.text;
    CleanText(cleaned);
    EXPECT_EQ(cleaned, row.cleaned);
}

// TrimText strips only blanks, tabs and double quotes at the ends, so ControlCharactersCleaned
// keeps its leading newline and its trailing DEL and 0x01. CleanText also turns blanks, tabs,
// carets and control bytes, DEL included, into underscores. It keeps bytes from 0x80 up.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextTest,
    ::testing::Values(TextCase{"BlanksBothEnds", "  Philips Medical  ", "Philips Medical",
                               "Philips_Medical"},
                      TextCase{"TabsAndQuotes", "\t\"Doe^John\" \t", "Doe^John", "Doe_John"},
                      TextCase{"InnerTabCleaned", "a\tb ", "a\tb", "a_b"},
                      TextCase{"ControlCharactersCleaned", "\nP1\r\nfilbas=x\x7f\x01\t",
                               "\nP1\r\nfilbas=x\x7f\x01", "_P1__filbas=x__"},
                      TextCase{"HighBytesKept", "M\xfcller\x80", "M\xfcller\x80",
                               "M\xfcller\x80"},
                      TextCase{"OnlyTrimmedCharacters", " \t\"\" ", "", ""},
                      TextCase{"Empty", "", "", ""},
                      TextCase{"CaretsAndBlanksInside", "^a b^", "^a b^", "_a_b_"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseLeadingInt, SignDigitsAndLimits) {
    // ParseLeadingInt takes an optional sign followed directly by digits and stops at the first
    // other byte. Without such digits it gives 0, "+_5" included, and values out of range clamp to
    // the 32-bit limits.
    EXPECT_EQ(ParseLeadingInt("12"), 12);
    EXPECT_EQ(ParseLeadingInt("+7_"), 7);
    EXPECT_EQ(ParseLeadingInt("-3"), -3);
    EXPECT_EQ(ParseLeadingInt("x2"), 0);
    EXPECT_EQ(ParseLeadingInt("+_5"), 0);
    EXPECT_EQ(ParseLeadingInt(""), 0);
    EXPECT_EQ(ParseLeadingInt("99999999999"), 2147483647);
    EXPECT_EQ(ParseLeadingInt("-99999999999"), -2147483647 - 1);
}

// ---- FindElement ----

struct FindCase {
    const char* name;
    std::string file;
    bool implicitVr;
    ElementQuery query;
    std::int32_t length;  // expected result
    std::string dump;     // expected trace
    // Extra checks on the decoded result; the default checks nothing.
    std::function<void(const LookupResult&)> check = [](const LookupResult&) {};
};

// Failure messages name the row.
void PrintTo(const FindCase& row, std::ostream* os) {
    *os << row.name;
}

// Queries used by the rows.
constexpr ElementQuery kEchoTime{0x0018, 0x9082, "FD", 1, 8, 1, 1000};
// Each query is tag, VR, allowed value length in bytes and a value range. kRows admits exactly 2
// bytes and values 1 to 128, both ends inclusive, as LowerBoundIsInside and UpperBoundIsInside
// show.
constexpr ElementQuery kRows{0x0028, 0x0010, "US", 2, 2, 1, 128};
constexpr ElementQuery kSeriesTime{0x0008, 0x0031, "TM", 4, 16, 0, 0};
constexpr ElementQuery kManufacturer{0x0008, 0x0070, "LO", 1, 64, 0, 0};
constexpr ElementQuery kFrames{0x0028, 0x0008, "IS", 1, 3, 0, 0};
// kData's 1024-byte minimum is exactly the size DataWith produces.
constexpr ElementQuery kData{0x5600, 0x0020, "OF", 1024, 268435456, 0, 0};
// kPoints lets a 3-byte UL through the length check. In ShortNumberAtEndOfFileReadsZeros the bytes
// 00 02 00, plus one zero read past the end, give 0x00000200 = 512, which lies inside 128..128000.
constexpr ElementQuery kPoints{0x0028, 0x9002, "UL", 3, 7, 128, 128000};

// 1024 bytes of data with the given element bytes placed at offsets.
std::string DataWith(const std::vector<std::pair<std::size_t, std::string>>& placed) {
    // Placed bytes overwrite in place. In TagInsideDataMustPassToo the data value starts at 144,
    // so an element placed at 16 sits at file offset 160. The element after the data sits at 144 +
    // 1024 = 1168, matching the trace; the copy placed at 37 (file offset 181) never appears in
    // it.
    std::string data(1024, '\0');
    for (const auto& [at, bytes] : placed) {
        data.replace(at, bytes.size(), bytes);
    }
    return data;
}

// Each trace line is a newline, "$$", the candidate's file offset in six columns, then group and
// element in hex in four columns each. The VR, the length read as signed (so undefined length
// shows -1) and the value follow. Length failures trace an empty value and bounds failures the
// value itself. Other VRs, a non-zero reserved word, a cut header and the 132-byte lead leave no
// line.
std::vector<FindCase> FindCases() {
    // A NaN echo time fails the 1..1000 bounds and is traced as "nan" before the 30 after it is
    // taken.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // fd30 is split in ShortNumberTakesFollowingBytes: the 4-byte FD value is still decoded from 8
    // bytes, the last 4 being the bytes that follow it, so 30 comes back whole.
    const std::string fd30 = F64(30);
    return {
        // Repeated tags: the first in file order wins.
        {"FirstOfRepeatedTagInPerFrameGroups",
         File({PerFrameGroups(kExplicit, {30, 144}, false)}), kExplicit, kEchoTime, 8,
         "\n$$   172    18,9082  FD  8  30",
         [](const LookupResult& r) { EXPECT_EQ(r.f64, 30); }},
        {"FirstOfRepeatedTagInUndefinedLengthSequences",
         File({PerFrameGroups(kExplicit, {30, 144}, true)}), kExplicit, kEchoTime, 8,
         "\n$$   172    18,9082  FD  8  30",
         [](const LookupResult& r) { EXPECT_EQ(r.f64, 30); }},
        {"FirstOfRepeatedTagImplicitVr", File({PerFrameGroups(kImplicit, {30, 144}, false)}),
         kImplicit, kEchoTime, 8, "\n$$   164    18,9082  FD  8  30",
         [](const LookupResult& r) { EXPECT_EQ(r.f64, 30); }},

        // VR, reserved word, length and bounds.
        {"OtherVrLeavesNoTrace", File({E(0x0028, 0x0010, "SS", U16(5)), E(0x0028, 0x0010, "US", U16(64))}),
         kExplicit, kRows, 2, "\n$$   142    28,  10  US  2  64",
         [](const LookupResult& r) { EXPECT_EQ(r.u16, 64); }},
        {"LengthBelowMinimumIsPassedOver",
         File({E(0x0008, 0x0031, "TM", "12"), E(0x0008, 0x0031, "TM", "1015")}), kExplicit,
         kSeriesTime, 4, "\n$$   132     8,  31  TM  2  \n$$   142     8,  31  TM  4  1015",
         [](const LookupResult& r) { EXPECT_EQ(r.text, "1015"); }},
        {"ValuePastEndOfFile", File({EncodeElementWithLength(kExplicit, 0x0008, 0x0070, "LO", 40, "ABCD")}),
         kExplicit, kManufacturer, 0, "\n$$   132     8,  70  LO  40  "},
        {"NumbersOutsideBoundsArePassedOver",
         File({E(0x0018, 0x9082, "FD", F64(0.5)), E(0x0018, 0x9082, "FD", F64(1500)),
               E(0x0018, 0x9082, "FD", F64(30.5))}),
         kExplicit, kEchoTime, 8,
         "\n$$   132    18,9082  FD  8  0.5\n$$   148    18,9082  FD  8  1500"
         "\n$$   164    18,9082  FD  8  30.5",
         [](const LookupResult& r) { EXPECT_EQ(r.f64, 30.5); }},
        {"LowerBoundIsInside", File({E(0x0018, 0x9082, "FD", F64(1))}), kExplicit, kEchoTime, 8,
         "\n$$   132    18,9082  FD  8  1"},
        {"UpperBoundIsInside", File({E(0x0028, 0x0010, "US", U16(128))}), kExplicit, kRows, 2,
         "\n$$   132    28,  10  US  2  128"},
        {"NanIsOutsideAnyBounds",
         File({E(0x0018, 0x9082, "FD", F64(nan)), E(0x0018, 0x9082, "FD", fd30)}), kExplicit,
         kEchoTime, 8, "\n$$   132    18,9082  FD  8  nan\n$$   148    18,9082  FD  8  30"},
        {"UndefinedLengthIsMinusOne",
         File({EncodeElementWithLength(kExplicit, 0x5600, 0x0020, "OF", 0xffffffff, DataWith({}))}),
         kExplicit, kData, 0, "\n$$   132  5600,  20  OF  -1  "},
        {"UndefinedLengthIsMinusOneImplicitVr",
         File({EncodeElementWithLength(kImplicit, 0x5600, 0x0020, "OF", 0xffffffff, DataWith({}))}),
         kImplicit, kData, 0, "\n$$   132  5600,  20  OF  -1  "},
        {"ReservedWordNotZeroIsNoCandidate",
         File({U16(0x5600) + U16(0x0020) + "OF" + U16(1) + U32(1024) + DataWith({})}), kExplicit,
         kData, 0, ""},
        {"DataLengthAccepted", File({E(0x5600, 0x0020, "OF", DataWith({}))}), kExplicit, kData,
         1024, "\n$$   132  5600,  20  OF  1024  ",
         [](const LookupResult& r) { EXPECT_EQ(r.valueOffset, 144u); }},

        // Tag-like bytes inside another value count only where they pass.
        {"TagInsideDataMustPassToo",
         File({E(0x5600, 0x0020, "OF",
                 DataWith({{16, E(0x0028, 0x0010, "US", U16(1) + U16(2))},
                           {37, E(0x0028, 0x0010, "US", U16(7))}})),
               E(0x0028, 0x0010, "US", U16(16))}),
         kExplicit, kRows, 2, "\n$$   160    28,  10  US  4  \n$$  1168    28,  10  US  2  16",
         [](const LookupResult& r) { EXPECT_EQ(r.u16, 16); }},
        {"TagInsideDataAccepted",
         File({E(0x5600, 0x0020, "OF", DataWith({{16, E(0x0028, 0x0010, "US", U16(9))}})),
               E(0x0028, 0x0010, "US", U16(16))}),
         kExplicit, kRows, 2, "\n$$   160    28,  10  US  2  9",
         [](const LookupResult& r) { EXPECT_EQ(r.u16, 9); }},

        // Numbers shorter than their type, and the ends of the file.
        {"ShortNumberTakesFollowingBytes",
         File({E(0x0018, 0x9082, "FD", fd30.substr(0, 4)), fd30.substr(4)}), kExplicit, kEchoTime, 4,
         "\n$$   132    18,9082  FD  4  30",
         [](const LookupResult& r) { EXPECT_EQ(r.f64, 30); }},
        {"ShortNumberAtEndOfFileReadsZeros",
         File({E(0x0028, 0x9002, "UL", std::string("\x00\x02\x00", 3))}), kExplicit, kPoints, 3,
         "\n$$   132    28,9002  UL  3  512",
         [](const LookupResult& r) { EXPECT_EQ(r.u32, 512u); }},
        {"PreambleIsNeverScanned",
         E(0x0028, 0x0010, "US", U16(5)) + std::string(108, '\0') +
             E(0x0028, 0x0010, "US", U16(6)) + "DICM",
         kExplicit, kRows, 0, ""},
        {"HeaderCutByEndOfFile", File({U16(0x0028) + U16(0x0010) + "US"}), kExplicit,
         kRows, 0, ""},
        {"LongHeaderCutByEndOfFile", File({U16(0x5600) + U16(0x0020) + "OF" + U16(0) + U16(4)}),
         kExplicit, kData, 0, ""},

        // Implicit VR: 32-bit lengths, no VR in the element.
        {"ImplicitVrIntegerString", File({I(0x0028, 0x0008, "IS", "2 ")}), kImplicit, kFrames, 2,
         "\n$$   132    28,   8  IS  2  2 ",
         [](const LookupResult& r) {
             // The trace keeps the raw "2 " while text holds it trimmed and s32 its parsed value.
             EXPECT_EQ(r.s32, 2);
             EXPECT_EQ(r.text, "2");
         }},

        // Text values: traced as they stand, then cleaned.
        {"ManufacturerBlanksBecomeUnderscores",
         File({E(0x0008, 0x0070, "LO", "Philips Medical Systems ")}), kExplicit, kManufacturer, 24,
         "\n$$   132     8,  70  LO  24  Philips Medical Systems ",
         [](const LookupResult& r) { EXPECT_EQ(r.text, "Philips_Medical_Systems"); }},
        {"PersonNameCaretsBecomeUnderscores", File({E(0x0010, 0x0010, "PN", "Doe^John")}),
         kExplicit, ElementQuery{0x0010, 0x0010, "PN", 1, 64, 0, 0}, 8,
         "\n$$   132    10,  10  PN  8  Doe^John",
         [](const LookupResult& r) { EXPECT_EQ(r.text, "Doe_John"); }},
        {"CodeStringYes", File({E(0x0018, 0x9199, "CS", "YES ")}), kExplicit,
         ElementQuery{0x0018, 0x9199, "CS", 1, 16, 0, 0}, 4, "\n$$   132    18,9199  CS  4  YES ",
         [](const LookupResult& r) { EXPECT_EQ(r.text, "YES"); }},
        {"LongTextIsNotCleaned", File({E(0x0020, 0x4000, "LT", " a^b  ")}), kExplicit,
         ElementQuery{0x0020, 0x4000, "LT", 1, 1000, 0, 0}, 6, "\n$$   132    20,4000  LT  6   a^b  ",
         [](const LookupResult& r) { EXPECT_EQ(r.text, " a^b  "); }},
        {"ShortTextIsNotCleaned", File({E(0x0020, 0x4000, "ST", "\"x\" ")}), kExplicit,
         ElementQuery{0x0020, 0x4000, "ST", 1, 1000, 0, 0}, 4, "\n$$   132    20,4000  ST  4  \"x\" ",
         [](const LookupResult& r) { EXPECT_EQ(r.text, "\"x\" "); }},
        {"QuotesAndTabsTrimmed", File({E(0x0008, 0x0070, "LO", "\t\"Quoted  Name\" ")}), kExplicit,
         kManufacturer, 16, "\n$$   132     8,  70  LO  16  \t\"Quoted  Name\" ",
         [](const LookupResult& r) { EXPECT_EQ(r.text, "Quoted__Name"); }},
        {"TextEndsAtNul", File({E(0x0008, 0x0070, "LO", std::string("AB\0CD   ", 8))}), kExplicit,
         kManufacturer, 8, "\n$$   132     8,  70  LO  8  AB",
         [](const LookupResult& r) { EXPECT_EQ(r.text, "AB"); }},
        {"IntegerStringWithSign", File({E(0x0028, 0x0008, "IS", "-3")}), kExplicit, kFrames, 2,
         "\n$$   132    28,   8  IS  2  -3",
         [](const LookupResult& r) { EXPECT_EQ(r.s32, -3); }},
        {"IntegerStringWithoutDigits", File({E(0x0028, 0x0008, "IS", "x ")}), kExplicit, kFrames, 2,
         "\n$$   132    28,   8  IS  2  x ",
         [](const LookupResult& r) { EXPECT_EQ(r.s32, 0); }},
        {"TextOf64Traced", File({E(0x0008, 0x0070, "LO", std::string(64, 'a'))}), kExplicit,
         kManufacturer, 64, "\n$$   132     8,  70  LO  64  " + std::string(64, 'a')},
        {"TextAbove64NotTraced", File({E(0x0020, 0x4000, "LT", std::string(66, 'b'))}), kExplicit,
         ElementQuery{0x0020, 0x4000, "LT", 1, 1000, 0, 0}, 66, "\n$$   132    20,4000  LT  66  ",
         [](const LookupResult& r) { EXPECT_EQ(r.text, std::string(66, 'b')); }},

        // Numbers in the trace.
        {"SignedShort", File({E(0x0028, 0x0010, "SS", U16(0xfffb))}), kExplicit,
         ElementQuery{0x0028, 0x0010, "SS", 2, 2, -10, 10}, 2, "\n$$   132    28,  10  SS  2  -5",
         [](const LookupResult& r) { EXPECT_EQ(r.s16, -5); }},
        {"SignedLong", File({E(0x0028, 0x0010, "SL", U32(static_cast<std::uint32_t>(-100000)))}),
         kExplicit, ElementQuery{0x0028, 0x0010, "SL", 4, 4, -1e6f, 1e6f}, 4,
         "\n$$   132    28,  10  SL  4  -100000",
         [](const LookupResult& r) { EXPECT_EQ(r.s32, -100000); }},
        {"UnsignedLong", File({E(0x0028, 0x9002, "UL", U32(4000000000u))}), kExplicit,
         ElementQuery{0x0028, 0x9002, "UL", 4, 4, 0, 5e9f}, 4, "\n$$   132    28,9002  UL  4  4000000000",
         [](const LookupResult& r) { EXPECT_EQ(r.u32, 4000000000u); }},
        {"UnsignedShort", File({E(0x0028, 0x0010, "US", U16(65535))}), kExplicit,
         ElementQuery{0x0028, 0x0010, "US", 2, 2, 0, 70000}, 2, "\n$$   132    28,  10  US  2  65535"},
        {"Float", File({E(0x0018, 0x9098, "FL", F32(0.25f))}), kExplicit,
         ElementQuery{0x0018, 0x9098, "FL", 4, 4, 0, 1}, 4, "\n$$   132    18,9098  FL  4  0.25",
         [](const LookupResult& r) { EXPECT_EQ(r.f32, 0.25f); }},
        {"AttributeTag", File({E(0x0020, 0x9165, "AT", U16(0x0018) + U16(0x9082))}), kExplicit,
         ElementQuery{0x0020, 0x9165, "AT", 4, 4, 0, 0}, 4, "\n$$   132    20,9165  AT  4    18,9082",
         [](const LookupResult& r) {
             // An AT value is two 16-bit halves: the group lands in u16 and the element in
             // u16Second, traced together as one tag.
             EXPECT_EQ(r.u16, 0x0018);
             EXPECT_EQ(r.u16Second, 0x9082);
         }},
        {"OtherVrAcceptedWithoutValue",
         File({EncodeSequence(kExplicit, 0x0008, 0x1111, {E(0x0008, 0x1150, "UI", std::string("1.2\0", 4))})}),
         kExplicit, ElementQuery{0x0008, 0x1111, "SQ", 1, 1000, 0, 0}, 20,
         "\n$$   132     8,1111  SQ  20  "},
    };
}

class FindElementTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindElementTest, ResultAndTrace) {
    const FindCase& row = GetParam();
    MemoryTrace trace;
    // The trace goes to an in-memory stream so the whole text can be compared with the row.
    DicomReader reader{reinterpret_cast<const unsigned char*>(row.file.data()), row.file.size(),
                       row.implicitVr, trace.stream(), {}};
    reader.result.length = 12345;  // must be reset by every lookup
    const ElementQuery& q = row.query;
    // The expanded form of FindElement; the index test below uses the overload that takes the
    // query itself.
    const std::int32_t length = FindElement(q.group, q.element, q.vr, q.minLength, q.maxLength,
                                            q.lower, q.upper, reader);
    EXPECT_EQ(length, row.length);
    // The returned length and result.length must agree, including 0 for rejected, cut-off and
    // undefined-length elements.
    EXPECT_EQ(reader.result.length, row.length);
    EXPECT_EQ(trace.Text(), row.dump);
    row.check(reader.result);
}

INSTANTIATE_TEST_SUITE_P(Rows, FindElementTest, ::testing::ValuesIn(FindCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- ElementIndex: the one-pass lookups equal the per-attribute scans ----

bool SameResult(const LookupResult& a, const LookupResult& b) {
    // Floats are compared bytewise, so a NaN result equals itself where == would fail, and 0.0 and
    // -0.0 differ.
    return a.length == b.length && a.valueOffset == b.valueOffset && a.text == b.text &&
           a.u16 == b.u16 && a.u16Second == b.u16Second && a.s16 == b.s16 && a.s32 == b.s32 &&
           a.u32 == b.u32 && std::memcmp(&a.f32, &b.f32, sizeof a.f32) == 0 &&
           std::memcmp(&a.f64, &b.f64, sizeof a.f64) == 0;
}

// Runs every query through FindElement and through an ElementIndex, in
// order, and compares results and whole traces.
void ExpectIndexMatchesScans(const std::string& file, bool implicitVr,
                             const std::vector<ElementQuery>& queries) {
    MemoryTrace scanned;
    MemoryTrace indexed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    // Two readers over the same bytes with separate traces, so the scan and the index share
    // neither results nor trace lines.
    DicomReader byScan{bytes, file.size(), implicitVr, scanned.stream(), {}};
    DicomReader byIndex{bytes, file.size(), implicitVr, indexed.stream(), {}};
    // The index is built once for all queries before any lookup. The whole traces are compared at
    // the end, so building and looking up together must write exactly the scans' lines, in the
    // same order.
    const ElementIndex index(byIndex, queries);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::int32_t expected = FindElement(queries[i], byScan);
        // Lookup takes the query's position in the list given to the constructor.
        EXPECT_EQ(index.Lookup(i, byIndex), expected) << "query " << i;
        EXPECT_TRUE(SameResult(byScan.result, byIndex.result)) << "query " << i;
    }
    EXPECT_EQ(indexed.Text(), scanned.Text());
}

TEST_P(FindElementTest, IndexGivesTheSame) {
    // Other attributes between the two uses of the row's query check that results stay per query;
    // the repeat is compared with a second scan too.
    const FindCase& row = GetParam();
    // The row's query, twice (a second lookup of the same attribute), and
    // queries for other attributes in between.
    ExpectIndexMatchesScans(row.file, row.implicitVr,
                            {row.query, kEchoTime, kRows, kSeriesTime, kData, row.query});
}

TEST(ElementIndex, ManyRejectedCandidatesBeforeTheAcceptedOne) {
    // More rejected candidates than the index notes: it scans on from the
    // last one it noted.
    std::string file = File({});
    // Echo times 0.5, 1000.5, 2000.5 and onward all lie outside 1..1000, so each of the 150 is a
    // traced, rejected candidate.
    for (int i = 0; i < 150; ++i) {
        file += E(0x0018, 0x9082, "FD", F64(0.5 + i * 1000));
    }
    // 31.5 is the first acceptable echo time in the file.
    file += E(0x0018, 0x9082, "FD", F64(31.5));
    ExpectIndexMatchesScans(file, kExplicit, {kEchoTime, kRows});

    // And when none of them is acceptable.
    file.resize(file.size() - 16);
    // The query order is swapped, so the echo time is looked up after another attribute.
    ExpectIndexMatchesScans(file, kExplicit, {kRows, kEchoTime});
}

TEST(ElementIndex, SameTagWithSeveralVrsAndGroupsWithManyHighBytes) {
    // Queries whose groups have more than two distinct high bytes take the
    // plain scan; queries on one tag with different VRs are kept apart.
    const std::string file =
        File({E(0x0028, 0x0010, "SS", U16(0xfffb)), E(0x7fe0, 0x0010, "OW", U16(1) + U16(2)),
              E(0x1234, 0x0001, "LO", "ab"), E(0x0028, 0x0010, "US", U16(64)),
              E(0x5600, 0x0020, "OF", DataWith({{100, E(0x0028, 0x0010, "US", U16(9))}}))});
    // Two queries on 28,0010 differ only in VR. SS must take the first element and US the later
    // one at top level. The US copy inside the OF data comes after both.
    ExpectIndexMatchesScans(
        file, kExplicit,
        {kRows, ElementQuery{0x0028, 0x0010, "SS", 2, 2, -10, 10},
         ElementQuery{0x7fe0, 0x0010, "OW", 1, 100, 0, 0},
         ElementQuery{0x1234, 0x0001, "LO", 1, 64, 0, 0}, kData, kRows});
    // The explicit-VR bytes are read again with the implicit flag, so each header is taken as tag
    // plus 32-bit length, and the index must still match the scan.
    ExpectIndexMatchesScans(file, kImplicit, {kRows, kData});
}

}  // namespace
}  // namespace scanconv::test
