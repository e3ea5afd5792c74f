// raw_test.cpp --
//
//     The RAW and namelist readers on the forms that the converters and the
//     front end write, and on broken files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "linetext.h"
#include "raw.h"

namespace {

// The control file as the front end writes it: apostrophes doubled in a
// title, a path with a single inner apostrophe, subscripts, both logical
// forms, a blank character value, several assignments on a line.
const char kControl[] =
    " $QUENFT\n"
    " title= 'Bob''s spectrum, TE=30 (2 mL)'\n"
    " filraw= '/home/o'brien/my data/met/RAW '\n"
    " filbas= ''\n"
    " chomit(1)= 'Lac', chomit(2)= 'Glc'\n"
    " nomit= 2\n"
    " doecc= T\n"
    " dows= .FALSE.\n"
    " deltat= 5d-4\n"
    " ppmst= 4.0, ppmend= 0.2\n"
    " $END\n";

TEST(Namelist, ReadsTheControlFileOfTheFrontEnd) {
    quen::NamelistBlock block;
    std::string error;
    ASSERT_TRUE(quen::ParseNamelist(kControl, "quenft", block, error)) << error;
    // The block is found with a lower-case name but reports the upper-case name as written in the
    // file.
    EXPECT_EQ(block.name, "QUENFT");
    EXPECT_EQ(quen::Undouble(quen::ToText(*block.Value("title"))), "Bob's spectrum, TE=30 (2 mL)");
    // ToText keeps the single inner apostrophe and the trailing blank before the closing quote.
    EXPECT_EQ(quen::ToText(*block.Value("filraw")), "/home/o'brien/my data/met/RAW ");
    EXPECT_EQ(quen::ToText(*block.Value("filbas")), "");
    // Names with subscripts are matched without regard to case: "CHOMIT(2)" finds chomit(2)=.
    EXPECT_EQ(quen::ToText(*block.Value("CHOMIT(2)")), "Glc");
    EXPECT_EQ(quen::ToText(*block.Value("chomit(1)")), "Lac");
    EXPECT_EQ(quen::ToInteger(*block.Value("nomit")), 2);
    EXPECT_EQ(quen::ToLogical(*block.Value("doecc")), true);
    EXPECT_EQ(quen::ToLogical(*block.Value("dows")), false);
    EXPECT_DOUBLE_EQ(*quen::ToNumber(*block.Value("deltat")), 5e-4);
    EXPECT_DOUBLE_EQ(*quen::ToNumber(*block.Value("ppmend")), 0.2);
    EXPECT_EQ(block.Find("nomit")->line, 6);
    EXPECT_EQ(block.Value("missing"), nullptr);
}

TEST(Namelist, FindsTheBlockAmongOthersAndLaterAssignmentsWin) {
    // The $OTHER block and the comment line before it are passed over. The &name ... / form is
    // accepted as a block, and its two assignments to a on one line leave the later value.
    const char text[] = "comment line\n $OTHER\n a= 1\n $END\n &quenft a= 2, a= 3 /\n";
    quen::NamelistBlock block;
    std::string error;
    ASSERT_TRUE(quen::ParseNamelist(text, "QUENFT", block, error)) << error;
    EXPECT_EQ(*block.Value("a"), "3");
    EXPECT_EQ(block.line, 5);
    // A block that is absent fails with its name upper-cased in the message.
    EXPECT_FALSE(quen::ParseNamelist(text, "missing", block, error));
    EXPECT_EQ(error, "no $MISSING block");
}

TEST(Namelist, ListsOfValuesJoinTheirAssignment) {
    quen::NamelistBlock block;
    std::string error;
    ASSERT_TRUE(quen::ParseNamelist(" $A\n x= 1, 2, 3\n $END\n", "a", block, error)) << error;
    // Values after a comma that are not name= join the preceding assignment as one text,
    // separators kept.
    EXPECT_EQ(*block.Value("x"), "1, 2, 3");
}

// Shared by the namelist and RAW error tests. name becomes the gtest case suffix, so it must be a
// unique identifier.
struct BrokenCase {
    const char* name;
    const char* text;
    const char* error;
};

class NamelistErrors : public testing::TestWithParam<BrokenCase> {};

TEST_P(NamelistErrors, NameTheLineAndTheFault) {
    quen::NamelistBlock block;
    std::string error;
    // Every case looks for block "a". Since the block is opened as $A, the lookup ignores case.
    EXPECT_FALSE(quen::ParseNamelist(GetParam().text, "a", block, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamelistErrors,
    testing::Values(
        BrokenCase{"NotClosed", " $A\n x= 1\n", "line 2: block $A (line 1) is not closed with $END"},
        BrokenCase{"NoEquals", " $A\n x 1\n $END\n", "line 2: expected an assignment name= value, found \"x 1\""},
        BrokenCase{"OpenQuote", " $A\n t= 'abc\n $END\n", "line 2: character value not closed: 'abc"},
        BrokenCase{"NestedBlock", " $A\n $B\n $END\n", "line 2: block $A is not closed with $END"},
        BrokenCase{"TextAfterEnd", " $A\n $END x\n", "line 2: text after the end of block $A"},
        BrokenCase{"LaterLine", "x\ny\n $A\n x 1\n $END\n", "line 4: expected an assignment name= value, found \"x 1\""}),
    [](const testing::TestParamInfo<BrokenCase>& param_info) { return param_info.param.name; });

struct NumberCase {
    const char* text;
    bool valid;
    double value;
};

TEST(Values, FortranNumbers) {
    // Fortran d/D exponents, a leading or trailing dot and surrounding blanks are accepted. nan,
    // inf, hex, a bare exponent, a lone dot, two dots, overflow (1e999) and quoted text are
    // rejected.
    const NumberCase cases[] = {
        {"3", true, 3},       {"-2.5", true, -2.5}, {"3.", true, 3},        {".5e-3", true, 5e-4},
        {"1.5d0", true, 1.5}, {"1.5D+2", true, 150}, {" 64.0 ", true, 64},  {"nan", false, 0},
        {"inf", false, 0},    {"0x10", false, 0},   {"1e", false, 0},       {"", false, 0},
        {".", false, 0},      {"1.2.3", false, 0},  {"1e999", false, 0},    {"'1'", false, 0},
    };
    for (const NumberCase& c : cases) {
        const std::optional<double> number = quen::ToNumber(c.text);
        EXPECT_EQ(number.has_value(), c.valid) << c.text;
        if (c.valid && number) {
            EXPECT_DOUBLE_EQ(*number, c.value) << c.text;
        }
    }
    // A whole number written with a trailing dot is an integer; any fractional part makes it not
    // one.
    EXPECT_EQ(quen::ToInteger("512."), 512);
    EXPECT_FALSE(quen::ToInteger("512.5").has_value());
}

TEST(Values, Logicals) {
    // Case does not matter and the dots are optional, and the full word "true" is accepted. "yes",
    // "1" and a quoted 'T' are neither true nor false.
    for (const char* yes : {"T", "t", ".TRUE.", ".true.", ".T.", "true"}) {
        EXPECT_EQ(quen::ToLogical(yes), true) << yes;
    }
    for (const char* no : {"F", ".false.", ".F.", "FALSE"}) {
        EXPECT_EQ(quen::ToLogical(no), false) << no;
    }
    for (const char* neither : {"", "yes", "1", "'T'"}) {
        EXPECT_FALSE(quen::ToLogical(neither).has_value()) << neither;
    }
}

// A RAW file as scanconv writes it.
const char kRaw[] =
    " $SEQPAR\n"
    " seq= 'PRESS'\n"
    " echot = 32.\n"
    " hzpppm = 63.8958\n"
    " $END\n"
    " $NMID\n"
    " bruker = T\n"
    " fmtdat= '(2e15.6)'\n"
    " tramp = 1.\n"
    " id = '/data/it's here.dcm'\n"
    " volume = 8\n"
    " $END\n"
    "   1.000000e+00  -2.500000e-01\n"
    "\n"
    "  -3.000000e-02   4.000000e+02\n";

TEST(Raw, ReadsWhatTheConvertersWrite) {
    quen::RawFile raw;
    std::string error;
    ASSERT_TRUE(quen::ParseRaw(kRaw, raw, error)) << error;
    // The RAW holds exactly two blocks. The blank line between the data lines is skipped, leaving
    // two points.
    ASSERT_EQ(raw.blocks.size(), 2u);
    EXPECT_EQ(quen::ToText(*raw.Block("seqpar")->Value("seq")), "PRESS");
    EXPECT_DOUBLE_EQ(*quen::ToNumber(*raw.Value("hzpppm")), 63.8958);
    // The id with one unmatched inner apostrophe still reads back whole.
    EXPECT_EQ(quen::ToText(*raw.Value("id")), "/data/it's here.dcm");
    ASSERT_EQ(raw.points.size(), 2u);
    EXPECT_EQ(raw.points[1], std::complex<double>(-0.03, 400));
}

TEST(Raw, ReadsFortranFieldsThatRunTogether) {
    quen::RawFile raw;
    std::string error;
    // Two 15-character fields run together with no blank, the second with a D exponent, still give
    // two numbers.
    ASSERT_TRUE(quen::ParseRaw(" $NMID\n $END\n-1.23456789E+01-6.54321000D+01\n", raw, error)) << error;
    EXPECT_EQ(raw.points.at(0), std::complex<double>(-12.3456789, -65.4321));
}

TEST(Raw, WritesAndReadsBackTheSamePoints) {
    quen::RawFile raw;
    std::string error;
    ASSERT_TRUE(quen::ParseRaw(kRaw, raw, error)) << error;
    const std::string text = quen::FormatRaw(raw);
    // FormatRaw writes "echot= 32." with no blank before '=', unlike the " echot = 32." it read.
    // The points keep the six-digit exponent form, so reading them again gives equal values.
    EXPECT_NE(text.find(" $SEQPAR\n seq= 'PRESS'\n echot= 32.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n   1.000000e+00  -2.500000e-01\n"), std::string::npos) << text;
    quen::RawFile again;
    ASSERT_TRUE(quen::ParseRaw(text, again, error)) << error;
    EXPECT_EQ(again.points, raw.points);
    EXPECT_EQ(quen::FormatDataLine({1.0, -2.5e-12}), "   1.000000e+00  -2.500000e-12\n");
}

TEST(Raw, BrokenFilesNameTheirLine) {
    const BrokenCase cases[] = {
        {"OneNumber", " $NMID\n $END\n 1.0\n", "line 3: a data line must hold two numbers (real and imaginary part), not \"1.0\""},
        {"ThreeNumbers", " $NMID\n $END\n 1 2\n 1 2 3\n", "line 4: a data line must hold two numbers (real and imaginary part), not \"1 2 3\""},
        {"Word", " $NMID\n $END\n 1 x\n", "line 3: a data line must hold two numbers (real and imaginary part), not \"1 x\""},
        {"NoPoints", " $NMID\n $END\n\n", "no data points"},
        {"BlockAfterData", " $NMID\n $END\n 1 2\n $SEQPAR\n $END\n", "line 4: a namelist block after the data lines"},
        {"EndWithoutBlock", " $END\n 1 2\n", "line 1: $END without an open block"},
    };
    for (const BrokenCase& c : cases) {
        quen::RawFile raw;
        std::string error;
        EXPECT_FALSE(quen::ParseRaw(c.text, raw, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(Files, WriteReplacesWholeAndReadNamesThePath) {
    // The random seed in the directory name keeps concurrent or repeated runs apart.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("quenraw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "RAW").string();
    quen::RawFile raw;
    std::string error;
    ASSERT_TRUE(quen::ParseRaw(kRaw, raw, error)) << error;
    ASSERT_TRUE(quen::WriteRawFile(path, raw, error)) << error;
    quen::RawFile back;
    ASSERT_TRUE(quen::ReadRawFile(path, back, error)) << error;
    EXPECT_EQ(back.points, raw.points);
    // One entry after the write shows the output was not left beside a temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    EXPECT_FALSE(quen::ReadRawFile((dir / "none").string(), back, error));
    EXPECT_EQ(error, "cannot read " + (dir / "none").string() + ": No such file or directory");
    EXPECT_FALSE(quen::WriteRawFile((dir / "no" / "RAW").string(), raw, error));
    // rfind(..., 0) == 0 checks that the error starts with this prefix; the system's reason after
    // it is not compared.
    EXPECT_EQ(error.rfind("cannot write " + (dir / "no" / "RAW").string() + ": ", 0), 0u);
    std::filesystem::remove_all(dir);
}

TEST(Voxels, SliceThenRowThenColumnThenTime) {
    // 2 slices of 2 rows x 3 columns, 4 points each: the voxel at row 2,
    // column 1 of slice 2 is the 10th voxel (index 9).
    EXPECT_EQ(quen::GridPoints(4, 2, 3, 2), 48);
    EXPECT_EQ(quen::VoxelOffset(4, 2, 3, 1, 1, 1), 0u);
    EXPECT_EQ(quen::VoxelOffset(4, 2, 3, 1, 2, 1), 4u);
    EXPECT_EQ(quen::VoxelOffset(4, 2, 3, 2, 1, 1), 12u);
    EXPECT_EQ(quen::VoxelOffset(4, 2, 3, 2, 1, 2), 36u);
    // The last three arguments are row, column and slice. The offset is points * (((slice - 1) *
    // rows + row - 1) * columns + column - 1); for row 3, column 2... the case (2, 3, 2) gives ((1
    // * 2 + 1) * 3 + 2) * 4 = 44.
    EXPECT_EQ(quen::VoxelOffset(4, 2, 3, 2, 3, 2), 44u);
    // Numbered in the file's order (receiver channels): the same places.
    EXPECT_EQ(quen::VoxelOffset(4, 9), 36u);
    EXPECT_EQ(quen::VoxelOffset(4, 11), 44u);
    EXPECT_EQ(quen::GridPoints(0, 1, 1, 1), std::nullopt);
    EXPECT_EQ(quen::GridPoints(1024, 1, -1, 1), std::nullopt);
    // A product of 2^60 is refused while 2^53 is accepted. Zero points and a negative size also
    // give no value.
    EXPECT_EQ(quen::GridPoints(1LL << 30, 1LL << 20, 1LL << 10, 1), std::nullopt);
    EXPECT_EQ(quen::GridPoints(1LL << 30, 1LL << 20, 1LL << 3, 1), 1LL << 53);
}

TEST(InputReader, TypedValuesDefaultsAndTheFirstFault) {
    quen::NamelistBlock block;
    std::string error;
    ASSERT_TRUE(quen::ParseNamelist(" $SPVIEW\n filraw = '/a b/o'k/RAW '\n title = 'Bob''s'\n"
                                    " nunfil = 1024.\n deltat = 5d-4\n plabsv = .true.\n"
                                    " filps  = '  '\n ndrows = 2.5\n glosca = yes\n $END\n",
                                    "spview", block, error))
        << error;
    quen::InputReader in(block);
    // Path drops the trailing blank and keeps the inner apostrophe. Text undoubles "Bob''s".
    EXPECT_EQ(in.Path("filraw"), "/a b/o'k/RAW");
    EXPECT_EQ(in.Text("title"), "Bob's");
    EXPECT_EQ(in.Text("absent", "x"), "x");
    // Integer accepts "1024." as a whole number, and a default is returned when the name is
    // absent.
    EXPECT_EQ(in.Integer("nunfil"), 1024);
    EXPECT_EQ(in.Number("deltat"), 5e-4);
    EXPECT_EQ(in.Number("degzer", 0.0), 0.0);
    EXPECT_EQ(in.Logical("plabsv"), true);
    EXPECT_EQ(in.Logical("pltime", false), false);
    EXPECT_TRUE(in.Ok());

    // The first fault is recorded. The later bad filps= does not replace it, so Error() keeps
    // naming ndrows=.
    EXPECT_EQ(in.Integer("ndrows"), std::nullopt);
    EXPECT_EQ(in.Error(), "ndrows= must be a whole number, not \"2.5\" (line 8)");
    in.Path("filps");
    EXPECT_EQ(in.Error(), "ndrows= must be a whole number, not \"2.5\" (line 8)");

    quen::InputReader blankPath(block);
    blankPath.Path("filps");
    // A path of only blanks is a fault, and the message quotes the value as written, apostrophes
    // included.
    EXPECT_EQ(blankPath.Error(), "filps= must be a file path, not \"'  '\" (line 7)");
    quen::InputReader badLogical(block);
    badLogical.Logical("glosca");
    EXPECT_EQ(badLogical.Error(), "glosca= must be .true. or .false., not \"yes\" (line 9)");
    quen::InputReader missing(block);
    missing.Number("hzpppm");
    EXPECT_EQ(missing.Error(), "missing hzpppm= in $SPVIEW");
    // OneLine puts '?' for each line break and tab.
    EXPECT_EQ(quen::OneLine("a\nb\tc"), "a?b?c");
}


// ---- Names and texts between apostrophes ----

// A name as a writer puts it between apostrophes (NamelistText), in a line
// of its own among others; the readers must give back the same text and
// see no other assignment than the ones written.
struct NameCase {
    const char* name;
    std::string text;
    std::string written;  // what stands between the apostrophes
};

// Lets gtest print a parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const NameCase& row, std::ostream* os) {
    *os << row.name;
}

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, ReachTheReaderAsTheSameText) {
    const NameCase& row = GetParam();
    EXPECT_EQ(quen::NamelistText(row.text), row.written);
    // filraw is written with a blank before its closing apostrophe, as the writers write paths;
    // Path must drop that blank.
    const std::string text = " $SPVIEW\n filraw = '" + quen::NamelistText(row.text) + " '\n title = '" +
                             quen::NamelistText(row.text) + "'\n nunfil = 1024\n $END\n";
    quen::NamelistBlock block;
    std::string error;
    ASSERT_TRUE(quen::ParseNamelist(text, "spview", block, error)) << error;
    // Exactly three entries show that nothing in the text produced an extra assignment.
    ASSERT_EQ(block.entries.size(), 3u) << text;
    quen::InputReader in(block);
    EXPECT_EQ(in.Path("filraw"), row.text);
    EXPECT_EQ(in.Text("title"), row.text);
    EXPECT_EQ(in.Integer("nunfil"), 1024);
    EXPECT_TRUE(in.Ok()) << in.Error();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Names,
    testing::Values(
        // Ordinary names are written as they stand.
        NameCase{"Plain", "/data/scan 1/RAW", "/data/scan 1/RAW"},
        NameCase{"InnerApostrophe", "/home/o'brien/RAW", "/home/o'brien/RAW"},
        NameCase{"EqualsAndComma", "/d/a=b,c/x=1, y", "/d/a=b,c/x=1, y"},
        NameCase{"BlockEnds", "/d/$END/&END/ / $end/RAW", "/d/$END/&END/ / $end/RAW"},
        NameCase{"DoubleQuotesAndAmpersand", "/d/\"q\" & \"r\"/RAW", "/d/\"q\" & \"r\"/RAW"},
        NameCase{"ApostropheBeforeBlockEnd", "/d/a' /b' $END/RAW", "/d/a' /b' $END/RAW"},
        // An apostrophe that a reader could take for the end is doubled,
        // and so is every other one of the text.
        NameCase{"Injection", "/d/a', lprint= 6, filpri= '/tmp/x', title= 'b/RAW",
                 "/d/a'', lprint= 6, filpri= ''/tmp/x'', title= ''b/RAW"},
        NameCase{"SubscriptedAssignment", "/d/o'k/a' , chomit(2)= 'x",
                 "/d/o''k/a'' , chomit(2)= ''x"},
        NameCase{"ApostropheComma", "/d/a',/RAW", "/d/a'',/RAW"},
        NameCase{"TwoApostrophes", "/d/a''b/RAW", "/d/a''''b/RAW"},
        NameCase{"EndsInApostrophe", "/d/it's/scan'", "/d/it''s/scan''"}),
    [](const testing::TestParamInfo<NameCase>& param_info) { return param_info.param.name; });

TEST(Names, ControlCharactersNeverReachALine) {
    // Bytes below 0x20 and 0x7f become '_', while bytes of 0x80 and above are kept.
    EXPECT_EQ(quen::LineText("a\nb\rc\td\x01" "e\x7f" "f\x80"), "a_b_c_d_e_f\x80");
    // After a line break becomes '_', the apostrophe before it is no longer followed by a value
    // end, so it is left single.
    EXPECT_EQ(quen::NamelistText("/d/a'\n lprint= 6\n filpri= '/x"), "/d/a'_ lprint= 6_ filpri= '/x");
    // TitleText also turns the apostrophe into '_', and \r\n becomes two underscores.
    EXPECT_EQ(quen::TitleText("ID: O'Brien\r\n"), "ID: O_Brien__");
}

TEST(Namelist, DoubledApostrophesNeverEndAValue) {
    // Two values on one line, each with doubled apostrophes: Fortran's
    // rule.  A single inner apostrophe still reads as itself.
    quen::NamelistBlock block;
    std::string error;
    ASSERT_TRUE(quen::ParseNamelist(" $A\n a= 'x''', b= '''y', c= '', d= 'it's'\n $END\n", "a", block, error))
        << error;
    // c= '' is an empty value, not a doubled apostrophe, so four values are read.
    ASSERT_EQ(block.entries.size(), 4u);
    EXPECT_EQ(quen::Undouble(quen::ToText(*block.Value("a"))), "x'");
    EXPECT_EQ(quen::Undouble(quen::ToText(*block.Value("b"))), "'y");
    EXPECT_EQ(quen::ToText(*block.Value("c")), "");
    EXPECT_EQ(quen::ToText(*block.Value("d")), "it's");
}

}  // namespace
