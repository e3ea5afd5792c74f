// other_test.cpp --
//
//     The converter of the data type Other: a RAW file written by scanconv
//     passes through unchanged with the cpStart values the front end needs;
//     broken RAW files give messages that name the line and the fault.

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace quen::convert::test {
namespace {

// Each test runs this converter as a separate program, so it is judged only by its exit status,
// its standard error and the files it leaves in the output directory.
const std::string kOther = CONVERT_BIN "/convert_other";

// scanconv first turns the sample DICOM into a RAW file and a cpStart. That RAW is then the
// converter's input, so the results are tied to what scanconv itself produced.
TEST(Other, PassesAScanconvRawThroughUnchanged) {
    const WorkDirectory philips;
    const std::string sample = SAMPLE_DIR "/svs_shortte_with_water.dcm";
    // ASSERT stops the test here, because every later step reads files that only a successful
    // scanconv run leaves. path() is joined to "met/RAW" with no separator, so it ends in one.
    ASSERT_EQ(RunProgram(SCANCONV_PROGRAM, {sample, philips.path(), "met"}).status, 0);
    const std::string raw = ReadFile(philips.path() + "met/RAW").value();
    const auto scanconvStart = ReadSettings(ReadFile(philips.path() + "met/cpStart").value());

    const WorkDirectory work;
    // The arguments are the input file, the output directory and the name of the subdirectory that
    // receives the results, here met.
    const ProgramRun run = RunProgram(kOther, {philips.path() + "met/RAW", work.path(), "met"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "");
    // An error file that exists but is empty marks success; broken inputs write their message into
    // this same file.
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
    EXPECT_EQ(ReadFile(work.path() + "met/RAW"), raw);
    // File names are quoted with a space before the closing quote, and filps names ps in the
    // output directory itself, outside met. Only hzpppm and nunfil follow the two names.
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\n"
              "filps= '" + work.path() + "ps '\n"
              "hzpppm= 63.8957\n"
              "nunfil= 1024\n");
    const auto start = ReadSettings(ReadFile(work.path() + "met/cpStart").value());
    // Comparing with scanconv's cpStart key by key, with the '=' as part of each key, keeps the
    // two tools agreeing on frequency and point count beyond the literal text above.
    for (const char* key : {"hzpppm=", "nunfil="}) {
        EXPECT_EQ(start.at(key), scanconvStart.at(key)) << key;
    }
    // headerInfo1 is the DICOM file's name, which reaches the converter only through the RAW it is
    // given. echot is written with two decimals, and hzpppm with two spaces after the name.
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Original File\n"
              "headerInfoName2 Study ID\n"
              "headerInfoName3 Study Date\n"
              "headerInfoName4 Series Time\n"
              "headerInfo1 svs_shortte_with_water.dcm\n"
              "echot 32.00\n"
              "hzpppm  63.8957\n");
    // Exactly these four files appear: the converter writes no ps file of its own.
    EXPECT_EQ(work.Files("met"), (std::vector<std::string>{"RAW", "cpStart", "error", "extraInfo"}));
    EXPECT_TRUE(work.Files("h2o").empty());

    // The water reference that scanconv wrote converts as h2o.
    const ProgramRun water = RunProgram(kOther, {philips.path() + "h2o/RAW", work.path(), "h2o"});
    // The second run shares the work directory with the first, so met's files stay beside the new
    // h2o ones.
    EXPECT_EQ(water.status, 0);
    EXPECT_EQ(ReadFile(work.path() + "h2o/RAW"), ReadFile(philips.path() + "h2o/RAW"));
    EXPECT_EQ(ReadSettings(ReadFile(work.path() + "h2o/cpStart").value()).at("nunfil="), "1024");
}

// Namelist items may share a line when a comma separates them, and a '' inside a quoted string
// stands for one quote. The blank data line is skipped and the D0 exponent is read, so the two
// data lines give nunfil 2.
TEST(Other, SequenceAndHeaderItemsFromTheBlocks) {
    const WorkDirectory work;
    WriteFile(work.path() + "in",
              " $SEQPAR\n seq= 'steam', echot = 20\n $END\n $NMID\n id= '/scans/Mr. X''s file'\n $END\n"
              "  1.0  2.0\n\n  3.0D0 -4.0E-1\n");
    EXPECT_EQ(RunProgram(kOther, {work.path() + "in", work.path(), "met"}).status, 0);
    // headerInfo1 is the id's part after the last slash, with its spaces turned into underscores
    // and the doubled quote made single. The two adjacent literals join into "echot 20.00".
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Original File\nheaderInfoName2 Study ID\n"
              "headerInfoName3 Study Date\nheaderInfoName4 Series Time\n"
              "headerInfo1 Mr._X's_file\nseq steam\necho" "t 20.00\n");
    // No hzpppm line appears here because the input gives no frequency, so cpStart carries only
    // the two file names and nunfil.
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\nfilps= '" + work.path() + "ps '\nnunfil= 2\n");
}

// name becomes the suffix of the generated test name, so it must be a valid identifier; text is
// written to the input file byte for byte.
struct BrokenCase {
    const char* name;
    std::string text;
    std::string message;  // what follows "\n*** FILE"
};

class OtherBroken : public ::testing::TestWithParam<BrokenCase> {};

// A broken input must end with status 1, nothing on standard error, and met holding only the error
// file, so no partial RAW, cpStart or extraInfo is left behind.
TEST_P(OtherBroken, GivesItsMessage) {
    const WorkDirectory work;
    // The space in the input's name shows that the message repeats the path exactly as given.
    const std::string input = work.path() + "broken RAW";
    WriteFile(input, GetParam().text);
    const ProgramRun run = RunProgram(kOther, {input, work.path(), "met"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "\n*** " + input + GetParam().message + "\n\n");
    EXPECT_EQ(work.Files("met"), std::vector<std::string>{"error"});
}

// Most expected messages follow the path with this text; the echot and hzpppm cases instead
// continue with ": line N:" directly after the path.
const std::string kBad = " is not a good Quenfit RAW file:\n    ";

// A data line inside an open block is reported as a bad assignment rather than as a missing $END.
// "3O" holds a letter O, not a zero. The Gzip case's bytes are built with an explicit length of 10
// because they contain NUL characters, which would end a C string early.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherBroken,
    ::testing::Values(
        BrokenCase{"BlockNotClosed", " $SEQPAR\n echot = 30.\n 1.0 2.0\n",
                   kBad + "line 3: expected an assignment name= value, found \"1.0 2.0\""},
        BrokenCase{"BlockNeverClosed", " $NMID\n id= 'x'\n",
                   kBad + "line 2: block $NMID (line 1) is not closed with $END"},
        BrokenCase{"ThreeNumbers", " $NMID\n $END\n 1 2\n 1 2 3\n",
                   kBad + "line 4: a data line must hold two numbers (real and imaginary part), not \"1 2 3\""},
        BrokenCase{"OneNumber", "1 2\n5\n",
                   kBad + "line 2: a data line must hold two numbers (real and imaginary part), not \"5\""},
        BrokenCase{"NotANumber", "1 2\nnan 0\n",
                   kBad + "line 2: a data line must hold two numbers (real and imaginary part), not \"nan 0\""},
        BrokenCase{"NoPoints", " $NMID\n $END\n\n", kBad + "no data points"},
        BrokenCase{"Empty", "", kBad + "no data points"},
        BrokenCase{"EchoTimeNotANumber", " $SEQPAR\n echot = 3O\n $END\n 1 2\n",
                   ": line 2: echot must be a number, not 3O"},
        BrokenCase{"FrequencyNotANumber", " $SEQPAR\n hzpppm = '63'\n $END\n 1 2\n",
                   ": line 2: hzpppm must be a number, not '63'"},
        BrokenCase{"BlockAfterData", "1 2\n $NMID\n $END\n",
                   kBad + "line 2: a namelist block after the data lines"},
        // Files of another kind: what they are, and no raw bytes.
        BrokenCase{"Gzip", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + "x",
                   " is not a RAW text file: it holds binary data.\n"
                   "    It is a gzip-compressed file: uncompress it (gunzip) and choose the file it holds."},
        BrokenCase{"SiemensRda", ">>> Begin of header <<<\x01\xff\r\nPatientName: x\r\n",
                   kBad + "line 1: a data line must hold two numbers (real and imaginary part), not "
                          "\">>> Begin of header <<<?\"\n"
                          "    It is a Siemens RDA file: choose the data type Siemens."}),
    [](const ::testing::TestParamInfo<BrokenCase>& param_info) { return std::string(param_info.param.name); });

// A missing file gets its own message, without kBad and with the system's reason after the path.
// It lands in h2o/error, so the subdirectory is made even when the input cannot be read.
TEST(Other, MissingFile) {
    const WorkDirectory work;
    const ProgramRun run = RunProgram(kOther, {work.path() + "absent", work.path(), "h2o"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(work.path() + "h2o/error"),
              "\n*** Cannot open RAW file: " + work.path() + "absent: No such file or directory\n\n");
}

}  // namespace
}  // namespace quen::convert::test
