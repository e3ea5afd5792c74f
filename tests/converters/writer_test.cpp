// writer_test.cpp --
//
//     The shared writer of the converter outputs: every line template, the
//     heading pieces, the water reference, and the program flow (command
//     line, error file, exit status) through a converter program.

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include <string>

#include "convert.h"
#include "raw.h"
#include "support.h"

namespace quen::convert::test {
namespace {

// Every field that Format reads is set here, with values chosen so that each one shows its
// formatting. Echo time 30.5 appears as "31." in RAW and as TE=31 in the title, but as 30.50 in
// extraInfo. The series time 101530.12 becomes 10:15:30 in the title and 101530 in headerInfo4.
// The protocol is cut to its first 16 characters, "svs_se_30_with_a".
Spectrum FullSpectrum() {
    Spectrum s;
    s.patientId = "QA_PHANTOM_1";
    s.studyId = "4711";
    s.studyDate = "20240131";
    s.seriesTime = "101530.12";
    s.protocol = "svs_se_30_with_a_long_name";
    s.seq = "PRESS";
    s.echoTime = 30.5;
    s.repetitionTime = "2000";
    s.frequency = 123.2;
    s.dwellTime = 0.0005;
    s.volume = 8;
    s.nunfil = 2;
    s.ndrows = 1;
    s.ndcols = 1;
    s.ndslic = 1;
    s.singleVoxel = true;
    s.voiPosition = std::array<double, 3>{1.5, -20, 30.25};
    s.extraItems = {{"nucleus", "1H"}};
    // One tiny and one huge value check that data lines keep six digits in exponent form at both
    // ends of the range.
    s.points = {{1, -2}, {3.5e-7, 4e12}};
    return s;
}

// From the tests below: the first field is the data file name written as id=, the second the
// directory that gets ps, the third the directory whose RAW is named by filraw=, and the last is
// true for a water (h2o) run. The blank in the file name checks that id= is quoted as one value.
const Run kRun{"/data/my file.rda", "/w/", "/w/met/", false};

// The whole text of all three outputs is compared, so any change in order, spacing or rounding of
// a single key fails here. water is empty because this spectrum has no water points.
TEST(Writer, EveryTemplateOfTheThreeFiles) {
    const Outputs out = Format(FullSpectrum(), kRun);
    EXPECT_EQ(out.raw,
              " $SEQPAR\n"
              " seq= 'PRESS'\n"
              " echot = 31.\n"
              " hzpppm = 123.2\n"
              " $END\n"
              " $NMID\n"
              " bruker = T\n"
              " fmtdat= '(2e15.6)'\n"
              " tramp = 1.\n"
              " id = '/data/my file.rda'\n"
              " volume = 8\n"
              " $END\n"
              "   1.000000e+00  -2.000000e+00\n"
              "   3.500000e-07   4.000000e+12\n");
    // filraw= and filps= both end with a blank before the closing apostrophe, and the title ends
    // with two blanks after its last piece.
    EXPECT_EQ(out.cpStart,
              "filraw= '/w/met/RAW '\n"
              "filps= '/w/ps '\n"
              "title= 'ID: QA_PHANTOM_1  (Study 4711)  on 2024-01-31  at 10:15:30  "
              "(svs_se_30_with_a)  TE=31  TR=2000  (8 mL)  '\n"
              "hzpppm= 123.2\n"
              "deltat= 0.0005\n"
              "nunfil= 2\n"
              "ndrows= 1\n"
              "ndcols= 1\n"
              "ndslic= 1\n");
    EXPECT_EQ(out.extraInfo,
              "headerInfoName1 Patient ID\n"
              "headerInfoName2 Study ID\n"
              "headerInfoName3 Study Date\n"
              "headerInfoName4 Series Time\n"
              "headerInfo1 QA_PHANTOM_1\n"
              "headerInfo2 4711\n"
              "headerInfo3 20240131\n"
              "headerInfo4 101530\n"
              "seq PRESS\n"
              "echot 30.50\n"
              "hzpppm  123.2\n"
              "singleVoxel 1\n"
              "voiPositionSag 1.5\n"
              "voiPositionCor -20\n"
              "voiPositionTra 30.25\n"
              "nucleus 1H\n");
    EXPECT_TRUE(out.water.empty());
}

// A default Spectrum with one point still gets both RAW blocks, volume = 1, an empty title and the
// four header names. The heading values, hzpppm= and deltat= are left out, not written empty.
TEST(Writer, NothingKnownStillOpensAndClosesTheBlocks) {
    Spectrum s;
    s.nunfil = 1;
    s.points = {{0, 0}};
    const Outputs out = Format(s, kRun);
    EXPECT_EQ(out.raw,
              " $SEQPAR\n $END\n $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n"
              " id = '/data/my file.rda'\n volume = 1\n $END\n"
              "   0.000000e+00   0.000000e+00\n");
    EXPECT_EQ(out.cpStart,
              "filraw= '/w/met/RAW '\nfilps= '/w/ps '\ntitle= ''\nnunfil= 1\nndrows= 1\n"
              "ndcols= 1\nndslic= 1\n");
    EXPECT_EQ(out.extraInfo,
              "headerInfoName1 Patient ID\nheaderInfoName2 Study ID\n"
              "headerInfoName3 Study Date\nheaderInfoName4 Series Time\n");
}

// Water points give a water text only on a met run (the last Run field false). That text has a
// $NMID block but no $SEQPAR, and cpStart gains filh2o= right after ndslic=.
TEST(Writer, WaterReferenceOfAMetRunOnly) {
    Spectrum s = FullSpectrum();
    s.water = {{5, 6}};
    const Outputs met = Format(s, kRun);
    EXPECT_EQ(met.water,
              " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n"
              " id = '/data/my file.rda'\n volume = 8\n $END\n"
              "   5.000000e+00   6.000000e+00\n");
    EXPECT_NE(met.cpStart.find("ndslic= 1\nfilh2o= '/w/h2o/RAW '\n"), std::string::npos);
    // On an h2o run the same spectrum gives no water text and no filh2o=, and filraw= points into
    // the h2o directory.
    const Outputs h2o = Format(s, convert::Run{"/d", "/w/", "/w/h2o/", true});
    EXPECT_TRUE(h2o.water.empty());
    EXPECT_EQ(h2o.cpStart.find("filh2o"), std::string::npos);
    EXPECT_NE(h2o.cpStart.find("filraw= '/w/h2o/RAW '\n"), std::string::npos);
}

TEST(Writer, HeadingPiecesAndCleaning) {
    Spectrum s;
    s.seriesTime = "1015";
    s.protocol = "Bob's";
    // With only "1015" as series time the seconds field stays empty ("10:15:"). The apostrophe in
    // the protocol becomes '_'.
    EXPECT_EQ(Title(s), "at 10:15:  (Bob_s)  ");
    // Surrounding blanks, tabs and double quotes are stripped. '^' and each inner blank become
    // '_', so the two blanks before Q give two underscores.
    EXPECT_EQ(CleanText("  \"Doe^John  Q\"\t"), "Doe_John__Q");
    EXPECT_EQ(CleanText("a\nb\x01" "c"), "a_b_c");
    // When a name holds both words, PRESS is returned. The match ignores case ("Steam"), and a
    // name with neither word gives "".
    EXPECT_EQ(SequenceOf("svs_steam_press"), "PRESS");
    EXPECT_EQ(SequenceOf("Steam te20"), "STEAM");
    EXPECT_EQ(SequenceOf("special"), "");
}

// Whatever a reader hands over - a data file's name with a line break or
// an apostrophe and a comma, header texts it did not clean - every value
// stays on its own line, and id= reads back as one value.
TEST(Writer, NoValueBreaksItsLineOrItsQuotes) {
    Spectrum s = FullSpectrum();
    s.patientId = "P1\n headerInfo2 injected";
    s.itemLabels[1] = "Study\rID";
    s.extraItems = {{"nu\ncleus", "1H\nfilbas= 'x'"}};
    s.protocol = "it's";
    // The data name carries an apostrophe, a line break and text shaped like further assignments.
    // The work paths carry a line break. Every output must keep one value per line.
    const Outputs out = Format(s, convert::Run{"/d/a'\n lprint= 6/b', hzpppm= 9, x= 'c/f", "/w\n/", "/w\n/met/",
                                               false});
    // The line break becomes '_' and each apostrophe in id is doubled, so the forged "hzpppm= 9"
    // stays inside the quoted value.
    EXPECT_NE(out.raw.find("\n id = '/d/a''_ lprint= 6/b'', hzpppm= 9, x= ''c/f'\n volume = 8\n"),
              std::string::npos)
        << out.raw;
    EXPECT_EQ(out.cpStart.substr(0, out.cpStart.find("hzpppm=")),
              "filraw= '/w_/met/RAW '\nfilps= '/w_/ps '\n"
              "title= 'ID: P1_ headerInfo2 injected  (Study 4711)  on 2024-01-31  at 10:15:30  (it_s)  "
              "TE=31  TR=2000  (8 mL)  '\n");
    EXPECT_NE(out.extraInfo.find("headerInfoName2 Study_ID\n"), std::string::npos) << out.extraInfo;
    EXPECT_NE(out.extraInfo.find("\nheaderInfo1 P1_ headerInfo2 injected\n"), std::string::npos) << out.extraInfo;
    EXPECT_NE(out.extraInfo.find("\nnu_cleus 1H_filbas= 'x'\n"), std::string::npos) << out.extraInfo;
    // No line starts with " headerInfo2", so the break in the patient ID did not start a forged
    // line.
    EXPECT_EQ(out.extraInfo.find("\n headerInfo2"), std::string::npos);
    RawFile raw;
    std::string error;
    ASSERT_TRUE(ParseRaw(out.raw, raw, error)) << error;
    // Reading the RAW back must find exactly the five NMID keys written. The id value must
    // undouble to the original name with '_' for the break, and hzpppm must keep 123.2.
    EXPECT_EQ(raw.Block("nmid")->entries.size(), 5u);
    EXPECT_EQ(Undouble(ToText(*raw.Value("id"))), "/d/a'_ lprint= 6/b', hzpppm= 9, x= 'c/f");
    EXPECT_DOUBLE_EQ(*ToNumber(*raw.Value("hzpppm")), 123.2);
}

// Header numbers that are not finite (a product of huge sizes) or an echo
// time out of range are left out: no "inf", no "nan", no wrapped integer.
TEST(Writer, NumbersOutOfRangeAreLeftOut) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Spectrum s = FullSpectrum();
    // Each bad value goes to a different field: infinite volume, infinite frequency, NaN dwell
    // time, an echo time too large for an integer, and one infinite VOI coordinate.
    s.volume = inf;
    s.frequency = inf;
    s.dwellTime = nan;
    s.echoTime = 1e12;
    s.voiPosition = std::array<double, 3>{1, inf, 2};
    const Outputs out = Format(s, kRun);
    for (const std::string* text : {&out.raw, &out.cpStart, &out.extraInfo}) {
        // Each output is searched for each word. Finding "echot", "hzpppm", "deltat" or
        // "voiPosition" anywhere means a key was written when it should have been dropped.
        // "-2147483648" would show a value wrapped into a 32-bit int.
        for (const char* word : {"inf", "nan", "echot", "hzpppm", "deltat", "voiPosition", "-2147483648"}) {
            EXPECT_EQ(text->find(word), std::string::npos) << word << " in\n" << *text;
        }
    }
    // The infinite volume falls back to 1 in RAW rather than disappearing.
    EXPECT_NE(out.raw.find(" volume = 1\n"), std::string::npos);
    EXPECT_EQ(Title(s).find("TE="), std::string::npos);
    EXPECT_EQ(Title(s).find("mL"), std::string::npos);
}

// The program flow, through the Toshiba converter (which always fails with
// its message) and the Other converter.
TEST(Program, CommandLineAndErrorFile) {
    const WorkDirectory work;
    // With no arguments there is no directory for an error file, so the message goes to standard
    // error and the exit status is 1.
    ProgramRun run = RunProgram(CONVERT_BIN "/convert_other", {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "\n*** Internal error in filename.\n\n");
    run = RunProgram(CONVERT_BIN "/convert_other", {"x", work.path(), "water"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "\n*** 3rd argument must be 'met' or 'h2o'.\n\n");
    // When the error file itself cannot be opened, the message names that path and the system's
    // reason on standard error, and nothing is left in the real met directory.
    run = RunProgram(CONVERT_BIN "/convert_other", {"x", work.path() + "missing/", "met"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError,
              "\n*** Cannot open file: " + work.path() + "missing/met/error; No such file or directory\n\n");
    EXPECT_TRUE(work.Files("met").empty());
}

TEST(Program, UnsupportedTypesNameTheFormatsThatConvert) {
    // Each type gets a fresh directory so one run's error file cannot satisfy the next. Standard
    // error stays empty because the message goes into met/error. That message names the input and
    // both supported formats, and is the only file written.
    for (const std::string type : {"toshiba", "marconi"}) {
        const WorkDirectory work;
        const ProgramRun run = RunProgram(CONVERT_BIN "/convert_" + type, {"/d/dump", work.path(), "met"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standardError, "");
        const std::string error = ReadFile(work.path() + "met/error").value_or("");
        EXPECT_TRUE(error.starts_with("\n*** ")) << error;
        EXPECT_NE(error.find("/d/dump"), std::string::npos) << error;
        EXPECT_NE(error.find("Siemens RDA"), std::string::npos) << error;
        EXPECT_NE(error.find("data type Other"), std::string::npos) << error;
        EXPECT_EQ(work.Files("met"), std::vector<std::string>{"error"});
    }
    const WorkDirectory work;
    // The same converters in an h2o run write their error file under h2o/, and each names its own
    // file kind.
    RunProgram(CONVERT_BIN "/convert_toshiba", {"/d/x", work.path(), "h2o"});
    EXPECT_NE(ReadFile(work.path() + "h2o/error")->find("Toshiba files (DICOM V7.xx"), std::string::npos);
    RunProgram(CONVERT_BIN "/convert_marconi", {"/d/x", work.path(), "h2o"});
    EXPECT_NE(ReadFile(work.path() + "h2o/error")->find("Marconi files (\"dump\" files"), std::string::npos);
}

}  // namespace
}  // namespace quen::convert::test
