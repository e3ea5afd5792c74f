// sdat_test.cpp --
//
//     Philips SDAT/SPAR files through scanconv: VAX F-floating values, every
//     SPAR item that reaches an output, the SPAR found beside the SDAT in
//     any letter case, and broken or lonely SDAT files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scanconv.h"
#include "sdat.h"
#include "test_support.h"

namespace scanconv::test {
namespace {

// VaxBytes --
//     The VAX F-floating bytes of a value (exact for values that a float
//     holds), built from the definition: 0.1f x 2^(e-128).
std::string VaxBytes(double value) {
    // Zero has no F-floating form with a hidden bit, so it gets four zero bytes; the cases below
    // also expect a zero exponent with a clear sign to read as 0 whatever the fraction bits hold.
    if (value == 0) {
        return std::string(4, '\0');
    }
    int exponent = 0;
    // frexp gives a fraction in [0.5, 1), the same normalization as the VAX 0.1f form, so the
    // exponent needs only the bias of 128 added; for 1.0 the fraction is 0.5 and the exponent 1.
    const double fraction = std::frexp(std::fabs(value), &exponent);  // 0.5 <= f < 1
    // Scaling by 2^24 puts the leading fraction bit at bit 23, and the mask drops it as the hidden
    // bit: for 1.0, 0.5 x 2^24 is 0x800000, which leaves 0 stored bits.
    const auto bits = static_cast<std::uint32_t>(std::ldexp(fraction, 24)) & 0x7FFFFFu;
    const unsigned e = static_cast<unsigned>(exponent + 128);
    // The first 16-bit word holds the sign, eight exponent bits and the top seven fraction bits;
    // for 1.0, e is 129 and 129 << 7 gives 0x4080.
    const unsigned word0 = (value < 0 ? 0x8000u : 0u) | e << 7 | bits >> 16;
    const unsigned word1 = bits & 0xFFFFu;
    std::string bytes;
    // Each word goes out low byte first, and the word with the exponent comes first, so 1.0
    // becomes 80 40 00 00.
    bytes += static_cast<char>(word0 & 0xFF);
    bytes += static_cast<char>(word0 >> 8);
    bytes += static_cast<char>(word1 & 0xFF);
    bytes += static_cast<char>(word1 >> 8);
    return bytes;
}

TEST(Vax, KnownValues) {
    struct Case {
        const char* bytes;
        double value;
    };
    // 1.0 is 0x4080 0x0000; -2.5 is 0xC120 0x0000; 0.1 is 0x3ECC 0xCCCD.
    const Case cases[] = {
        {"\x80\x40\x00\x00", 1.0},
        {"\x20\xC1\x00\x00", -2.5},
        {"\xCC\x3E\xCD\xCC", 0.100000001490116119384765625},
        {"\x00\x00\x00\x00", 0.0},
        {"\x00\x00\x12\x34", 0.0},
        {"\x80\x00\x00\x00", std::ldexp(1.0, -128)},            // smallest exponent
        {"\xFF\x7F\xFF\xFF", std::ldexp(1.0 - std::ldexp(1.0, -24), 127)},  // largest
    };
    for (const Case& c : cases) {
        double value = -1;
        // value starts at -1 so that a call which leaves it untouched cannot pass a 0.0 case.
        EXPECT_TRUE(VaxFloat(reinterpret_cast<const unsigned char*>(c.bytes), value)) << c.value;
        EXPECT_EQ(value, c.value);
    }
    double value = 0;
    // A set sign with a zero exponent is expected to be rejected; the broken-file test reports
    // this as a reserved operand.
    EXPECT_FALSE(VaxFloat(reinterpret_cast<const unsigned char*>("\x00\x80\x00\x00"), value));
    // Each value is rounded to a float first, so VaxBytes is exact and the read-back must equal it
    // exactly; the list covers both signs and small and large exponents.
    for (const double each : {1.0, -2.5, 3.0e-7, 123456.789f * 1.0, -1.0e30}) {
        const double held = static_cast<float>(each);
        EXPECT_TRUE(VaxFloat(reinterpret_cast<const unsigned char*>(VaxBytes(held).data()), value));
        EXPECT_EQ(value, held);
    }
}

// SPAR items in key : value form. The expected outputs below are derived from these items, and
// Edit changes single items, each of which must occur only once here.
const char kSpar[] =
    "!-------------------------------------------------------------\n"
    "!   Spectroscopy parameters\n"
    "examination_name : Brain 1\n"
    "scan_id : PRESS_TE35 \n"
    "scan_date : 2004.05.11 10:27:37\n"
    "patient_name : Doe^Jane\n"
    "samples : 4\n"
    "rows : 1\n"
    "synthesizer_frequency : 63895343\n"
    "sample_frequency : 2000\n"
    "echo_time : 35\n"
    "repetition_time : 2000\n"
    "ap_size : 20\n"
    "lr_size : 15\n"
    "cc_size : 10\n"
    "ap_off_center : 1.2\n"
    "lr_off_center : -5.3\n"
    "cc_off_center : 10\n"
    "spec_num_col : 1\n"
    "spec_num_row : 1\n";

// The values that Sdat writes and Lines expects, cycled in groups of eight.
const double kValues[] = {1.0, -2.5, 0.125, 3e-7, -1e6, 42.0, 0.0, -0.001};

// Float k is kValues[k % 8] times 1 + k / 8 (integer division), so later groups differ from the
// first: float 9 is -2.5 x 2 = -5. Each value passes through float, so its VAX bytes are exact.
// The default 8 floats are 4 complex samples.
std::string Sdat(std::size_t floats = 8) {
    std::string bytes;
    for (std::size_t k = 0; k < floats; ++k) {
        bytes += VaxBytes(static_cast<float>(kValues[k % 8] * (1.0 + static_cast<double>(k / 8))));
    }
    return bytes;
}

// These are the data lines scanconv should write, one pair of floats per line in the '(2e15.6)'
// format that the RAW header names. Both members of a pair use k / 8 as the scale, which matches
// Sdat because k is even and k + 1 stays in the same group of eight. An odd count drops the last
// float.
std::string Lines(std::size_t floats = 8) {
    std::string text;
    for (std::size_t k = 0; k + 1 < floats; k += 2) {
        char line[80];
        std::snprintf(line, sizeof line, "%15.6e%15.6e\n",
                      static_cast<double>(static_cast<float>(kValues[k % 8] * (1.0 + static_cast<double>(k / 8)))),
                      static_cast<double>(static_cast<float>(kValues[(k + 1) % 8] * (1.0 + static_cast<double>(k / 8)))));
        text += line;
    }
    return text;
}

// Creates the set's directory below work, then runs scanconv with the input, the work directory
// and the set name; the outputs land in work/<set>/.
int Convert(const std::string& input, const TempDir& work, const char* set = "met") {
    std::filesystem::create_directories(work.path() + set);
    const char* argv[] = {"scanconv", input.c_str(), work.path().c_str(), set};
    return RunScanconv(4, argv);
}

// SDAT and SPAR share the base name "scan 1", which holds a blank. Worked values: hzpppm is
// 63895343 / 10^6 rounded, deltat is 1 / 2000, the 3 mL volume is 20 x 15 x 10 mm^3, and nunfil is
// the 4 samples; '^' and blanks in names become '_'.
TEST(Sdat, EveryItemOfTheSparReachesItsOutput) {
    const TempDir work;
    const std::string input = work.path() + "scan 1.sdat";
    WriteFile(input, Sdat());
    WriteFile(work.path() + "scan 1.spar", kSpar);
    ASSERT_EQ(Convert(input, work), kExitSuccess);
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
    EXPECT_EQ(ReadFile(work.path() + "met/RAW"),
              " $SEQPAR\n seq= 'PRESS'\n echot = 35.\n hzpppm = 63.8953\n $END\n"
              " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n id = '" + input + "'\n"
              " volume = 3\n $END\n" + Lines());
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\n"
              "filps= '" + work.path() + "ps '\n"
              "title= 'ID: Doe_Jane  (Study Brain_1)  on 2004-05-11  at 10:27:37  (PRESS_TE35)  "
              "TE=35  TR=2000  (3 mL)  '\n"
              "hzpppm= 63.8953\n"
              "deltat= 0.0005\n"
              "nunfil= 4\nndrows= 1\nndcols= 1\nndslic= 1\n");
    // The VOI positions take lr_off_center as sagittal, ap as coronal and cc as transverse; the
    // date and time are split from scan_date with their separators removed.
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Patient Name\nheaderInfoName2 Examination\n"
              "headerInfoName3 Scan Date\nheaderInfoName4 Scan Time\n"
              "headerInfo1 Doe_Jane\nheaderInfo2 Brain_1\nheaderInfo3 20040511\nheaderInfo4 102737\n"
              "seq PRESS\necho" "t 35.00\nhzpppm  63.8953\nsingleVoxel 1\n"
              "voiPositionSag -5.3\nvoiPositionCor 1.2\nvoiPositionTra 10\n");
    // This input writes no dump file.
    EXPECT_FALSE(ReadFile(work.path() + "met/dump"));
}

// An SDAT file in a directory whose name holds a line break: id= keeps one
// line and one value; a patient name with an apostrophe gives none to the
// title.
TEST(Sdat, NamesNeverBreakALine) {
    const TempDir work;
    // The directory name holds an apostrophe, a line break and text shaped like a namelist
    // assignment.
    const std::string directory = work.path() + "a'\n lprint= 6, x= 'b";
    std::filesystem::create_directories(directory);
    const std::string input = directory + "/scan.sdat";
    WriteFile(input, Sdat());
    WriteFile(directory + "/scan.spar", Edit(kSpar, {{"Doe^Jane", "O'Hara\x01"}}));
    ASSERT_EQ(Convert(input, work), kExitSuccess);
    const std::string raw = ReadFile(work.path() + "met/RAW").value_or("");
    // The line break becomes '_' while the apostrophes stay, so id keeps the whole name as one
    // value on one line.
    EXPECT_NE(raw.find("\n id = '" + work.path() + "a'_ lprint= 6, x= 'b/scan.sdat'\n volume = 3\n"),
              std::string::npos)
        << raw;
    const std::string cpStart = ReadFile(work.path() + "met/cpStart").value_or("");
    // In the title both the apostrophe and the control byte become '_'; extraInfo keeps the
    // apostrophe and replaces only the control byte.
    EXPECT_NE(cpStart.find("title= 'ID: O_Hara_  (Study"), std::string::npos) << cpStart;
    const std::string info = ReadFile(work.path() + "met/extraInfo").value_or("");
    EXPECT_NE(info.find("\nheaderInfo1 O'Hara_\n"), std::string::npos) << info;
}

// Voxel sizes whose product passes the largest float give no volume: the
// heading has no piece for it and the RAW file's volume is 1, as for a DICOM
// file, never "inf".
TEST(Sdat, VolumeBeyondTheLargestFloatIsUnknown) {
    const TempDir work;
    WriteFile(work.path() + "a.SDAT", Sdat());
    // 1e30 x 1e30 x 10 is far past the largest float.
    WriteFile(work.path() + "a.SPAR", Edit(kSpar, {{"ap_size : 20", "ap_size : 1e30"},
                                                   {"lr_size : 15", "lr_size : 1e30"}}));
    ASSERT_EQ(Convert(work.path() + "a.SDAT", work), kExitSuccess);
    const std::string raw = ReadFile(work.path() + "met/RAW").value_or("");
    EXPECT_NE(raw.find("\n volume = 1\n $END\n"), std::string::npos) << raw;
    const std::string cpStart = ReadFile(work.path() + "met/cpStart").value_or("");
    // The heading ends right after TR, with no volume piece.
    EXPECT_NE(cpStart.find("TR=2000  '\n"), std::string::npos) << cpStart;
    EXPECT_EQ(cpStart.find("inf"), std::string::npos) << cpStart;
}

// An echo time outside 1 to 1000 ms counts as missing, as in DICOM files:
// no echot in RAW or extraInfo, no TE in the heading.
TEST(Sdat, EchoTimeOutOfBoundsIsLeftOut) {
    // One value lies below the range and one above it.
    for (const char* echoTime : {"0.5", "1500"}) {
        const TempDir work;
        WriteFile(work.path() + "a.SDAT", Sdat());
        WriteFile(work.path() + "a.SPAR", Edit(kSpar, {{"echo_time : 35", std::string("echo_time : ") + echoTime}}));
        ASSERT_EQ(Convert(work.path() + "a.SDAT", work), kExitSuccess) << echoTime;
        for (const char* file : {"RAW", "extraInfo"}) {
            // value_or puts the searched word in place of a missing file, so a file that was never
            // written also fails the check.
            EXPECT_EQ(ReadFile(work.path() + "met/" + file).value_or("echot").find("echot"), std::string::npos)
                << echoTime << " " << file;
        }
        EXPECT_EQ(ReadFile(work.path() + "met/cpStart").value_or("TE=").find("TE="), std::string::npos) << echoTime;
    }
}

TEST(Sdat, SparFoundInAnyLetterCaseAndGridFromIt) {
    // These edits give six rows and three columns of spectra, and a lower-case sequence name that
    // extraInfo shows upper-cased.
    const std::string spar = Edit(kSpar, {{"rows : 1\n", "rows : 6\n"},
                                          {"spec_num_col : 1", "spec_num_col : 3"},
                                          {"scan_id : PRESS_TE35 ", "scan_id : steam"}});
    // Each pair differs in the letter case of one or both extensions, while the base name stays
    // the same.
    for (const auto& [sdatName, sparName] : std::vector<std::pair<std::string, std::string>>{
             {"a.SDAT", "a.SPAR"}, {"a.sdat", "a.SPAR"}, {"a.SdAt", "a.SpAr"}, {"a.SDAT", "a.spar"}}) {
        const TempDir work;
        // 48 floats are 4 complex samples for each of the 6 rows; with 3 columns and 1 row of
        // spectra, the expected grid has 2 slices.
        WriteFile(work.path() + sdatName, Sdat(48));
        WriteFile(work.path() + sparName, spar);
        ASSERT_EQ(Convert(work.path() + sdatName, work, "h2o"), kExitSuccess) << sdatName << " " << sparName;
        const std::string cpStart = ReadFile(work.path() + "h2o/cpStart").value();
        EXPECT_NE(cpStart.find("nunfil= 4\nndrows= 1\nndcols= 3\nndslic= 2\n"), std::string::npos);
        const std::string info = ReadFile(work.path() + "h2o/extraInfo").value();
        EXPECT_NE(info.find("seq STEAM\n"), std::string::npos);
        // More than one voxel, so singleVoxel is 0.
        EXPECT_NE(info.find("singleVoxel 0\n"), std::string::npos);
        EXPECT_NE(ReadFile(work.path() + "h2o/RAW")->find(Lines(48)), std::string::npos);
    }
}

// Status 99, no outputs, and a message that says what is missing.
TEST(Sdat, WithoutSparOrSdatNameStillStatus99AndNothingWritten) {
    // The names are an SDAT name without its SPAR, a name without the SDAT extension, and a bare
    // SDAT with no base. data.SPAR sits beside each one but matches none of them.
    for (const std::string name : {"lonely.SDAT", "data.dat", "SDAT"}) {
        const TempDir work;
        WriteFile(work.path() + name, Sdat());
        WriteFile(work.path() + "data.SPAR", kSpar);
        // Only lonely.SDAT gets the missing-SPAR message, which names the SPAR path that was
        // looked for; the other two get the not-an-SDAT message.
        EXPECT_EQ(Convert(work.path() + name, work), kExitNotDicom) << name;
        EXPECT_EQ(ReadFile(work.path() + "met/error"),
                  name == "lonely.SDAT"
                      ? "\n*** " + work.path() + "lonely.SDAT has no SPAR file beside it (" + work.path() +
                            "lonely.SPAR), which holds its parameters:\n    copy it into the same directory.\n\n"
                      : "\n*** " + work.path() + name + " is neither a Philips DICOM file nor an SDAT file.\n\n")
            << name;
        // None of the three names leads to a RAW output.
        EXPECT_FALSE(ReadFile(work.path() + "met/RAW"));
    }
}

TEST(Sdat, BrokenFilesGiveTheirMessage) {
    struct Case {
        std::string spar;
        std::string sdat;
        std::string message;
    };
    // Bytes 12 to 15 are float 3, the imaginary part of the second complex sample, so the message
    // names point 2; the replacement has the sign bit set and a zero exponent.
    const std::string reserved = Sdat().substr(0, 12) + std::string("\x00\x80\x00\x00", 4) + Sdat().substr(16);
    // With 4 samples and one row, the SDAT must hold 4 x 2 x 4 = 32 bytes; 7 and 9 floats give 28
    // and 36.
    const Case cases[] = {
        {kSpar, Sdat(7), "Inconsistency in data array sizes: 28 != 32"},
        {kSpar, Sdat(9), "Inconsistency in data array sizes: 36 != 32"},
        {Edit(kSpar, {{"samples : 4\n", ""}}), Sdat(), "SPAR file: number of samples missing or wrong."},
        {Edit(kSpar, {{"samples : 4", "samples : four"}}), Sdat(), "SPAR file: number of samples missing or wrong."},
        {Edit(kSpar, {{"rows : 1", "rows : -1"}}), Sdat(), "SPAR file: number of rows wrong."},
        {kSpar, reserved, "Point 2 of the SDAT file is not a VAX number\n    (reserved operand): the file is damaged."},
        {kSpar + std::string("nucleus : 31P\n"), Sdat(),
         "This is a 31P spectrum (nucleus 31P): the analysis expects proton (1H) spectra."},
    };
    for (const Case& c : cases) {
        const TempDir work;
        WriteFile(work.path() + "x.SDAT", c.sdat);
        WriteFile(work.path() + "x.SPAR", c.spar);
        // Every case exits with kExitFailure, and each message is followed by the SPAR path in
        // parentheses.
        EXPECT_EQ(Convert(work.path() + "x.SDAT", work), kExitFailure);
        EXPECT_EQ(ReadFile(work.path() + "met/error"),
                  "\n*** " + c.message + "\n    (" + work.path() + "x.SPAR)\n\n");
    }
}

}  // namespace
}  // namespace scanconv::test
