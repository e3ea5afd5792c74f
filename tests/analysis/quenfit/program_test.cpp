// program_test.cpp --
//
//     quenfit as a whole: its failures, the outputs switched on and off,
//     multi-voxel data, and the real Philips sample file converted by
//     scanconv.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "basis.h"
#include "preview.h"
#include "quenfit.h"
#include "raw.h"
#include "synthetic.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class Work {
public:
    Work() {
        char pattern[] = "/tmp/quenfit_test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~Work() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string Basis(const char* name) { return std::string(QUENFIT_BASIS_DIR) + "/" + name; }

// Synthetic 1.5 T data of `voxels` voxels written as RAW; `change`, when
// given, alters each voxel's signal (with its noise) before it is written,
// `sequence` is written as seq= in $SEQPAR.
void WriteData(const std::string& path, int voxels, int points = 1024,
               const std::function<void(quen::Fid&)>& change = {}, double snr = 0.0,
               const std::string& sequence = "") {
    quen::BasisSet basis;
    std::string error;
    ASSERT_TRUE(quen::ReadBasisFile(Basis("press_te32_1.5t.basis"), basis, error)) << error;
    quen::SyntheticSpectrum synth;
    synth.hzpppm = 63.8957;
    synth.deltat = 5e-4;
    synth.points = points;
    synth.lorentzHz = 2.0;
    synth.gaussHz = 3.0;
    synth.phase0Deg = 40.0;
    synth.shiftPpm = -0.05;
    synth.snr = snr;
    std::mt19937 random(7);
    quen::RawFile raw;
    quen::NamelistBlock seqpar;
    seqpar.name = "SEQPAR";
    seqpar.entries.push_back({"echot", "32.", 0});
    seqpar.entries.push_back({"hzpppm", "63.8957", 0});
    if (!sequence.empty()) {
        seqpar.entries.push_back({"seq", "'" + sequence + "'", 0});
    }
    raw.blocks.push_back(seqpar);
    for (int v = 0; v < voxels; ++v) {
        quen::Fid fid = quen::MakeSynthetic(basis, quen::TypicalBrain(), synth, random);
        if (change) {
            change(fid);
        }
        raw.points.insert(raw.points.end(), fid.begin(), fid.end());
    }
    ASSERT_TRUE(quen::WriteRawFile(path, raw, error)) << error;
}

std::string Control(const Work& work, const std::string& extra, const std::string& basis = "press_te32_1.5t.basis") {
    return " $QUENFT\n title= 'Test ''run'''\n filraw= '" + (work / "RAW") + " '\n filbas= '" + Basis(basis.c_str()) +
           "'\n filps= '" + (work / "ps") + " '\n deltat= 5.0d-4\n nunfil= 1024\n hzpppm= 63.8957\n echot= 32.\n" +
           extra + " $END\n";
}

int RunControl(const Work& work, const std::string& control, std::string& error) {
    std::string ignored;
    EXPECT_TRUE(quen::WriteTextFile(work / "control", control, ignored));
    return quen::RunQuenfit(work / "control", error);
}

std::string Slurp(const std::string& path) {
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The text of a PostScript file, through ghostscript's text device.
std::string PostScriptText(const std::string& path) {
    const std::string out = path + ".txt";
    const std::string command = "gs -q -dNOPAUSE -dBATCH -sDEVICE=txtwrite -sOutputFile='" + out + "' '" + path +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return "";
    }
    return Slurp(out);
}

TEST(Program, OutputsFollowTheirSwitches) {
    Work work;
    WriteData(work / "RAW", 1);
    struct Row {
        const char* name;
        const char* extra;
        std::vector<const char*> present;
    };
    const Row rows[] = {
        {"none", "", {}},
        {"ps", " lps= 8\n", {"ps"}},
        {"table", " ltable= 7\n filtab= '$/table'\n", {"table"}},
        {"switched off", " lps= 0\n ltable= 0\n lcsv= 0\n filcsv= '$/my.csv'\n", {}},
        {"all", " lps= 8\n ltable= 7\n lcoord= 9\n lcoraw= 10\n lprint= 6\n lcsv= 11\n",
         {"ps", "table", "coord", "coraw", "print", "spreadsheet.csv"}},
    };
    const char* const every[] = {"ps", "table", "coord", "coraw", "print", "spreadsheet.csv", "my.csv"};
    for (const Row& row : rows) {
        for (const char* name : every) {
            fs::remove(work / name);
        }
        std::string extra = row.extra;
        for (std::size_t at; (at = extra.find('$')) != std::string::npos;) {
            extra.replace(at, 1, work.Path());
        }
        std::string error;
        ASSERT_EQ(RunControl(work, Control(work, extra), error), 0) << row.name << ": " << error;
        for (const char* name : every) {
            const bool expected = std::find_if(row.present.begin(), row.present.end(), [&](const char* p) {
                                      return std::string(p) == name;
                                  }) != row.present.end();
            EXPECT_EQ(fs::exists(work / name), expected) << row.name << ": " << name;
        }
    }
    // The contents of the table, CSV, coord and coraw.
    const std::string table = Slurp(work / "table");
    EXPECT_NE(table.find("Test 'run'"), std::string::npos) << table;
    EXPECT_NE(table.find("NAA"), std::string::npos);
    EXPECT_NE(table.find("tCr"), std::string::npos);
    const std::string csv = Slurp(work / "spreadsheet.csv");
    EXPECT_EQ(csv.rfind("Data,Row,Col,Slice,NAA,NAA %SD,", 0), 0u) << csv;
    EXPECT_NE(csv.find(",FWHM,SNR,Flags,Error\n" + (work / "RAW") + ",1,1,1,"), std::string::npos) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
    EXPECT_NE(Slurp(work / "coord").find("ppm axis"), std::string::npos);
    quen::RawFile coraw;
    std::string error;
    ASSERT_TRUE(quen::ReadRawFile(work / "coraw", coraw, error)) << error;
    EXPECT_EQ(coraw.points.size(), 1024u);
    const std::string page = PostScriptText(work / "ps");
    EXPECT_NE(page.find("Metabolite"), std::string::npos) << page.substr(0, 400);
    EXPECT_NE(page.find("Diagnostics"), std::string::npos);
}

// The RAW file lies in a work directory that is cleared later: the results
// name the data by the scanner file it was converted from, when the
// control file gives it, so that a spreadsheet gathered from many analyses
// still tells where each row came from.
TEST(Program, ResultsNameTheScannerFile) {
    Work work;
    WriteData(work / "RAW", 1);
    std::string error;
    ASSERT_EQ(RunControl(work, Control(work, " lps= 8\n lcsv= 11\n srcraw= '/scans/it''s here, a.dcm'\n"), error), 0)
        << error;
    const std::string csv = Slurp(work / "spreadsheet.csv");
    EXPECT_NE(csv.find("\n\"/scans/it's here, a.dcm\",1,1,1,"), std::string::npos) << csv;
    const std::string page = PostScriptText(work / "ps");
    EXPECT_NE(page.find("Data: /scans/it's here, a.dcm"), std::string::npos) << page.substr(0, 400);
    EXPECT_NE(page.find("converted into " + (work / "RAW")), std::string::npos);
}

// At the common lengths of a voxel's signal and at an unusual long one.
TEST(Program, SyntheticRatiosAreRecovered) {
    for (const int points : {1024, 4096}) {
        SCOPED_TRACE(points);
        Work work;
        WriteData(work / "RAW", 1, points);
        std::string error;
        std::string control = Control(work, " lcsv= 11\n");
        control.replace(control.find("nunfil= 1024"), 12, "nunfil= " + std::to_string(points));
        ASSERT_EQ(RunControl(work, control, error), 0) << error;
        const std::string csv = Slurp(work / "spreadsheet.csv");
        std::istringstream lines(csv);
        std::string header, values;
        std::getline(lines, header);
        std::getline(lines, values);
        auto column = [](const std::string& line, int index) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i <= index; ++i) {
                std::getline(fields, field, ',');
            }
            return field;
        };
        auto find = [&](const std::string& name) {
            std::istringstream fields(header);
            std::string field;
            for (int i = 0; std::getline(fields, field, ','); ++i) {
                if (field == name) {
                    return std::stod(column(values, i));
                }
            }
            return -1.0;
        };
        // tNAA/tCr of the typical brain is 11.5 / 8.5, Ins/tCr 6 / 8.5.
        EXPECT_NEAR(find("tNAA") / find("tCr"), 11.5 / 8.5, 0.1);
        EXPECT_NEAR(find("Ins") / find("tCr"), 6.0 / 8.5, 0.1);
        EXPECT_NEAR(find("tCho") / find("tCr"), 1.4 / 8.5, 0.03);
    }
}

// A failure writes a page that says why; when the data could be read, the
// page shows the absolute value of their spectrum too (what a user who
// tries out a conversion with no basis set at hand gets to see).
TEST(Program, FailuresGiveOneMessageAndAPage) {
    Work work;
    WriteData(work / "RAW", 1);
    struct Row {
        const char* name;
        std::string control;
        const char* expected;
        bool spectrumShown = true;
    };
    const std::string missingData = Control(work, " lps= 8\n");
    std::string wrongData = missingData;
    wrongData.replace(wrongData.find(work / "RAW"), (work / "RAW").size(), work / "nothing");
    std::string missingBasis = missingData;
    missingBasis.replace(missingBasis.find(Basis("press_te32_1.5t.basis")),
                         Basis("press_te32_1.5t.basis").size(), work / "none.basis");
    const Row rows[] = {
        {"data missing", wrongData, "cannot read", false},
        {"basis missing", missingBasis, "cannot read basis file"},
        {"basis of another field", Control(work, " lps= 8\n", "press_te32_3t.basis"), "forgeset"},
        {"water missing", Control(work, " lps= 8\n doecc= T\n filh2o= '" + (work / "h2o") + "'\n"), "water reference"},
        {"empty window", Control(work, " lps= 8\n ppmst= 20.0\n ppmend= 19.9\n"), "nothing to fit"},
        {"everything left out",
         Control(work, " lps= 8\n chomit(1)= 'NAA'\n chomit(2)= 'NAAG'\n chomit(3)= 'Cr'\n chomit(4)= 'PCr'\n"
                       " chomit(5)= 'GPC'\n chomit(6)= 'PCh'\n chomit(7)= 'Ins'\n chomit(8)= 'Scyllo'\n"
                       " chomit(9)= 'Glu'\n chomit(10)= 'Gln'\n chomit(11)= 'GABA'\n chomit(12)= 'GSH'\n"
                       " chomit(13)= 'Lac'\n chomit(14)= 'Ala'\n chomit(15)= 'Asp'\n chomit(16)= 'Tau'\n"
                       " chomit(17)= 'Glc'\n chomit(18)= 'Asc'\n chomit(19)= 'Acetate'\n chomit(20)= 'MM09'\n"
                       " chomit(21)= 'Lip09'\n chomit(22)= 'Lip13'\n chomit(23)= 'Lip21'\n chomit(24)= 'MM12'\n"
                       " chomit(25)= 'MM14'\n chomit(26)= 'MM16'\n chomit(27)= 'MM20'\n chomit(28)= 'MM23'\n"
                       " chomit(29)= 'MM30'\n chomit(30)= 'MM31'\n chomit(31)= 'MM37'\n chomit(32)= 'MM40'\n"),
         "nothing to fit"},
        {"too many points", Control(work, " lps= 8\n").replace(Control(work, "").find("nunfil= 1024"), 12, "nunfil= 4096"),
         "fewer than"},
        // Once out of memory (an uncaught exception), or minutes of work.
        {"knots too close", Control(work, " lps= 8\n dkntmn= 1d-4\n"), "dkntmn= (the knot spacing"},
        {"window wider than the spectrum", Control(work, " lps= 8\n ppmst= 100.\n ppmend= -100.\n"),
         "wider than the spectrum"},
        // A product of the grid's sizes that once overflowed.
        {"grid beyond any file",
         Control(work, " lps= 8\n ndcols= 1000000000\n ndrows= 1000000000\n ndslic= 1000000000\n"),
         "is too large"},
    };
    for (const Row& row : rows) {
        fs::remove(work / "ps");
        std::string error;
        EXPECT_EQ(RunControl(work, row.control, error), 1) << row.name;
        EXPECT_NE(error.find(row.expected), std::string::npos) << row.name << ": " << error;
        const std::string page = PostScriptText(work / "ps");
        EXPECT_NE(page.find("could not analyse"), std::string::npos) << row.name;
        EXPECT_EQ(page.find("Absolute value of the spectrum") != std::string::npos, row.spectrumShown)
            << row.name << ": " << page;
    }
}

// A control file without a basis set is a test of the conversion: the page
// says so and shows the spectrum, and the run succeeds; without PostScript
// output there is nothing to show, and it fails as before.
TEST(Program, WithoutABasisSetTheConversionIsTested) {
    Work work;
    WriteData(work / "RAW", 1);
    const std::string withBasis = Control(work, " lps= 8\n");
    const std::size_t at = withBasis.find(" filbas=");
    const std::string noBasis = std::string(withBasis).erase(at, withBasis.find('\n', at) - at + 1);
    std::string error;
    EXPECT_EQ(RunControl(work, noBasis, error), 0) << error;
    const std::string page = PostScriptText(work / "ps");
    if (!page.empty()) {
        EXPECT_NE(page.find("Test of the conversion"), std::string::npos) << page;
        EXPECT_NE(page.find("Absolute value of the spectrum"), std::string::npos) << page;
        EXPECT_EQ(page.find("could not analyse"), std::string::npos) << page;
    }
    std::string noOutput = noBasis;
    noOutput.erase(noOutput.find(" lps= 8\n"), 9);
    EXPECT_EQ(RunControl(work, noOutput, error), 1);
    EXPECT_NE(error.find("filbas="), std::string::npos) << error;
}

// Data with a point far beyond what a scanner records once gave
// concentrations of 1e140 or "-nan" with status 0: such a voxel fails with a
// message, the others are fitted, and no output holds a number that is not
// finite.
TEST(Program, NonPhysicalDataGetAMessage) {
    for (const double spike : {1e30, 1e200, 1e308}) {
        Work work;
        WriteData(work / "RAW", 2);
        quen::RawFile raw;
        std::string error;
        ASSERT_TRUE(quen::ReadRawFile(work / "RAW", raw, error)) << error;
        raw.points[1024 + 100] = {spike, 0.0};
        ASSERT_TRUE(quen::WriteRawFile(work / "RAW", raw, error)) << error;
        ASSERT_EQ(RunControl(work, Control(work, " ndcols= 2\n lps= 8\n lcsv= 11\n ltable= 7\n"
                                                 " lcoord= 9\n lprint= 6\n"),
                             error),
                  0)
            << spike << ": " << error;
        const std::string csv = Slurp(work / "spreadsheet.csv");
        EXPECT_NE(csv.find("/RAW,1,2,1,"), std::string::npos) << csv;
        EXPECT_NE(csv.find("far beyond the numbers a scanner records"), std::string::npos) << csv;
        EXPECT_FALSE(fs::exists(work / "sl1_r1_c2_table"));
        for (const std::string& name :
             {std::string("spreadsheet.csv"), std::string("sl1_r1_c1_table"),
              std::string("sl1_r1_c1_coord"), std::string("sl1_r1_c1_print")}) {
            const std::regex notFinite("\\b(nan|inf|infinity)\\b", std::regex::icase);
            EXPECT_FALSE(std::regex_search(Slurp(work / name), notFinite)) << spike << " " << name;
        }
    }
}

// Outputs are written beside their names and renamed: a name that is not
// a regular file is never replaced, and a full disk leaves the earlier
// page as it was, with the system's message.
TEST(Program, OutputsNeverHalfWritten) {
    Work work;
    WriteData(work / "RAW", 1);
    ASSERT_EQ(mkfifo((work / "ps").c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(RunControl(work, Control(work, " lps= 8\n"), error), 1);
    EXPECT_EQ(error, "cannot write " + (work / "ps") + ": Not a regular file");
    EXPECT_FALSE(fs::is_regular_file(work / "ps"));
    fs::remove(work / "ps");

    const std::string mount = work / "full";
    const std::string seed = work / "seed";
    const std::string result = work / "result";
    for (const std::string& directory : {mount, seed, result}) {
        fs::create_directories(directory);
    }
    std::string ignored;
    ASSERT_TRUE(quen::WriteTextFile(seed + "/ps", "the page of an earlier run\n", ignored));
    std::string control = Control(work, " lps= 8\n");
    control.replace(control.find(work / "ps"), (work / "ps").size(), mount + "/ps");
    ASSERT_TRUE(quen::WriteTextFile(work / "control", control, ignored));
    const std::optional<scanconv::test::ProgramRun> run =
        scanconv::test::RunOnFullDisk(mount, seed, result, QUENFIT_PROGRAM, {work / "control"});
    if (!run) {
        GTEST_SKIP() << "no memory file system can be mounted here";
    }
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->standardError,
              "quenfit: cannot write " + mount + "/ps: No space left on device\n");
    EXPECT_EQ(Slurp(result + "/ps"), "the page of an earlier run\n");
    EXPECT_EQ(scanconv::test::FileNames(result), std::vector<std::string>{"ps"});
}

// The program itself: one line on standard error, status 1; and status 0
// on success.
// One line on standard error, whole: a DICOM file given as the data (its
// first line 128 zero bytes, then "DICM") is quoted with its bytes shown
// as '?', not cut off at the first zero byte.
TEST(Program, ExitStatusAndStandardError) {
    struct Case {
        const char* name;
        std::string data;  // written as RAW; none for an absent control file
        const char* begins;
        std::string ends;
    };
    const Case cases[] = {
        {"absent control file", "", "quenfit: cannot read", ""},
        {"DICOM as data", std::string(128, '\0') + "DICM\x02\0\0\0UL\n", "quenfit: data file: ",
         "must hold two numbers (real and imaginary part), not \"" + std::string(60, '?') + "\"\n"},
    };
    for (const Case& c : cases) {
        Work work;
        std::string control = work / "absent";
        if (!c.data.empty()) {
            std::string ignored;
            ASSERT_TRUE(quen::WriteTextFile(work / "RAW", c.data, ignored));
            ASSERT_TRUE(quen::WriteTextFile(work / "control", Control(work, ""), ignored));
            control = work / "control";
        }
        const std::string command =
            std::string(QUENFIT_PROGRAM) + " '" + control + "' 2>'" + (work / "stderr") + "'";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;
        const std::string message = Slurp(work / "stderr");
        EXPECT_EQ(message.rfind(c.begins, 0), 0u) << c.name << ": " << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << c.name;
        EXPECT_EQ(message.find('\0'), std::string::npos) << c.name;
        EXPECT_TRUE(message.size() >= c.ends.size() &&
                    message.compare(message.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << c.name << ": " << message;
    }
}

TEST(Program, MultiVoxelFitsTheSelectionWithVoxelNames) {
    Work work;
    WriteData(work / "RAW", 6);
    std::string error;
    ASSERT_EQ(RunControl(work, Control(work, " ndrows= 2\n ndcols= 3\n ndslic= 1\n irowst= 2\n irowen= 2\n icolst= 2\n"
                                      " icolen= 3\n islice= 1\n lps= 8\n ltable= 7\n lcsv= 11\n"),
                  error),
              0)
        << error;
    EXPECT_TRUE(fs::exists(work / "sl1_r2_c2_table"));
    EXPECT_TRUE(fs::exists(work / "sl1_r2_c3_table"));
    EXPECT_FALSE(fs::exists(work / "table"));
    EXPECT_FALSE(fs::exists(work / "sl1_r1_c1_table"));
    const std::string csv = Slurp(work / "spreadsheet.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
    EXPECT_NE(csv.find("RAW,2,2,1,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("RAW,2,3,1,"), std::string::npos) << csv;
    // One page per voxel, then the diagnostics.
    const std::string page = PostScriptText(work / "ps");
    EXPECT_NE(page.find("row 2, column 3"), std::string::npos);
}

// The preview shows the selected voxel of a grid of 2 slices of 2 rows x 3
// columns, stored column fastest, then row, then slice: each voxel is one
// line at its own frequency, so the voxel shown is read off its peak.
TEST(Program, PreviewShowsTheSelectedVoxelOfTheGrid) {
    const int points = 256;
    const double deltat = 5e-4, hzpppm = 63.8957;
    quen::RawFile raw;
    for (int v = 0; v < 12; ++v) {
        const double hz = -120.0 + 20.0 * v;  // 4.65 ppm - 1.88 ppm upwards
        for (int k = 0; k < points; ++k) {
            raw.points.push_back(std::polar(std::exp(-k * deltat * 20.0), 2 * M_PI * hz * k * deltat));
        }
    }
    struct Case {
        int slice, row, column, voxel;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 1, 0}, {1, 1, 2, 1}, {1, 2, 1, 3}, {2, 1, 1, 6}, {2, 2, 3, 11}}) {
        quen::Control control;
        control.deltat = deltat;
        control.hzpppm = hzpppm;
        control.nunfil = points;
        control.ndslic = 2;
        control.ndrows = 2;
        control.ndcols = 3;
        control.islice = c.slice;
        control.irowst = c.row;
        control.icolst = c.column;
        control.ppmst = 7.0;
        control.ppmend = 2.0;
        quen::DataPreview preview;
        ASSERT_TRUE(quen::MakeDataPreview(control, raw, preview));
        const auto peak = std::max_element(preview.magnitude.begin(), preview.magnitude.end());
        const double ppm = preview.ppm[static_cast<std::size_t>(peak - preview.magnitude.begin())];
        EXPECT_NEAR(ppm, 4.65 + (-120.0 + 20.0 * c.voxel) / hzpppm, 0.5 / (points * deltat * hzpppm))
            << "slice " << c.slice << " row " << c.row << " column " << c.column;
        EXPECT_NE(preview.label.find("slice " + std::to_string(c.slice) + ", row " + std::to_string(c.row) +
                                     ", column " + std::to_string(c.column)),
                  std::string::npos)
            << preview.label;
    }
}

// Results that cannot be trusted say so on page 1, in the table and in the
// spreadsheet's Flags column, with the data file named in its first column;
// a sound spectrum raises no flag.  A spectrum stored mirrored fits
// badly (the metabolites' lines lie mirrored about the receiver frequency,
// outside the window), and its mirror image fits far better; a basis set of
// another echo time or sequence is named; a water-dominated spectrum, whose
// water line the model cannot describe, pure noise and a spectrum with a large
// line that no component has are failed fits.
TEST(Program, QualityFlagsOnPageTableAndSpreadsheet) {
    struct Row {
        const char* name;
        std::function<void(quen::Fid&)> change;
        const char* sequence;
        const char* extra;
        const char* words;      // the Flags column
        const char* pageText;   // on page 1; "" for no flag box
    };
    const double pi = 3.14159265358979323846;
    const Row rows[] = {
        {"sound", {}, "", "", "", ""},
        {"mirrored", [](quen::Fid& fid) { for (auto& point : fid) point = std::conj(point); }, "", "",
         "mirrored", "looks mirrored"},
        {"echo time", {}, "", " echot= 144.\n", "echotime", "another echo time"},
        {"sequence", {}, "STEAM", "", "sequence", "another sequence"},
        // The water reference given as the data: unsuppressed water at
        // 4.68 ppm (2400 times the area of NAA's singlet) and the noise.
        {"water",
         [pi](quen::Fid& fid) {
             std::mt19937 random(5);
             std::normal_distribution<double> noise(0.0, 1.0);
             for (std::size_t k = 0; k < fid.size(); ++k) {
                 const double t = static_cast<double>(k) * 5e-4;
                 fid[k] = 2400.0 * 3.0 * 10.0 *
                              std::exp(std::complex<double>(-pi * 4.0 * t, 2 * pi * (4.68 - 4.65) * 63.8957 * t)) +
                          std::complex<double>(noise(random), noise(random));
             }
         },
         "", "", "uncertain", "Failed fit"},
        // A large singlet that no component has (at 2.50 ppm, with five
        // times the area of NAA's), which the smooth baseline cannot take;
        // beyond the reach of the frequency search from NAA and creatine,
        // so that it is not taken for a shifted singlet of theirs (which
        // the shift flag would report).
        {"unknown singlet",
         [pi](quen::Fid& fid) {
             for (std::size_t k = 0; k < fid.size(); ++k) {
                 const double t = static_cast<double>(k) * 5e-4;
                 fid[k] += 5.0 * 3.0 * 10.0 *
                           std::exp(std::complex<double>(-pi * 3.0 * t, 2 * pi * (2.50 - 4.65) * 63.8957 * t));
             }
         },
         "", "", "residual", "Failed fit"},
        {"noise only",
         [](quen::Fid& fid) {
             std::mt19937 random(3);
             std::normal_distribution<double> noise(0.0, 1.0);
             for (auto& point : fid) point = {noise(random), noise(random)};
         },
         "", "", "uncertain", "Failed fit"},
    };
    for (const Row& row : rows) {
        Work work;
        WriteData(work / "RAW", 1, 1024, row.change, 30.0, row.sequence);
        std::string error;
        ASSERT_EQ(RunControl(work, Control(work, std::string(" lps= 8\n ltable= 7\n lcsv= 11\n") + row.extra),
                             error),
                  0)
            << row.name << ": " << error;
        const std::string csv = Slurp(work / "spreadsheet.csv");
        std::istringstream lines(csv);
        std::string header, values;
        std::getline(lines, header);
        std::getline(lines, values);
        EXPECT_EQ(values.rfind(work / "RAW" + ",1,1,1,", 0), 0u) << row.name << ": " << values;
        // Flags and Error are the last two columns; the error is empty.
        ASSERT_EQ(values.back(), ',') << row.name << ": " << values;
        const std::size_t comma = values.rfind(',', values.size() - 2);
        const std::string words = values.substr(comma + 1, values.size() - comma - 2);
        if (*row.words == 0) {
            EXPECT_EQ(words, "") << row.name;
        } else {
            EXPECT_NE((" " + words + " ").find(std::string(" ") + row.words + " "), std::string::npos)
                << row.name << ": " << words;
        }
        const std::string table = Slurp(work / "table");
        const std::string page = PostScriptText(work / "ps");
        const std::string first = page.substr(0, page.find("Diagnostics"));
        if (*row.pageText == 0) {
            EXPECT_EQ(table.find("Not to be trusted"), std::string::npos) << row.name << ": " << table;
            EXPECT_EQ(first.find("cannot be trusted"), std::string::npos) << row.name;
        } else {
            EXPECT_NE(table.find(std::string("Not to be trusted (") + row.words + ")"), std::string::npos)
                << row.name << ": " << table;
            EXPECT_NE(first.find("This result cannot be trusted"), std::string::npos) << row.name << ": " << first;
            EXPECT_NE(first.find(row.pageText), std::string::npos) << row.name << ": " << first;
        }
    }
}

// With basout= T the fit plot shows the fitted components under the data,
// grouped and labelled; without it the page has none of them.
TEST(Program, ComponentPlotOnRequest) {
    Work work;
    WriteData(work / "RAW", 1, 1024, {}, 30.0);
    for (const bool on : {false, true}) {
        std::string error;
        ASSERT_EQ(RunControl(work, Control(work, std::string(" lps= 8\n") + (on ? " basout= T\n" : "")), error), 0)
            << error;
        const std::string page = PostScriptText(work / "ps");
        const std::string first = page.substr(0, page.find("Diagnostics"));
        for (const char* label : {"Components (", "NAA+NAAG", "Cr+PCr", "GPC+PCh", "other metabolites"}) {
            EXPECT_EQ(first.find(label) != std::string::npos, on) << label << (on ? " missing" : " shown");
        }
    }
}

// The real scanner file (1.5 T, TE 32 ms), converted by scanconv and fitted
// with the 1.5 T PRESS TE 32 basis set, eddy-current corrected with its
// water reference and scaled to it.
TEST(Program, RealPhilipsSample) {
    Work work;
    fs::create_directories(work / "met");
    fs::create_directories(work / "h2o");
    const std::string convert = std::string(SCANCONV_PROGRAM) + " '" + QUENFIT_SAMPLE_DIR +
                                "/svs_shortte_with_water.dcm' '" + work.Path() + "/' met";
    ASSERT_EQ(std::system(convert.c_str()), 0);
    const std::string control = " $QUENFT\n title= 'Philips sample'\n filraw= '" + (work / "met/RAW") +
                                " '\n filh2o= '" + (work / "h2o/RAW") + " '\n filbas= '" +
                                Basis("press_te32_1.5t.basis") + "'\n filps= '" + (work / "ps") +
                                " '\n lps= 8\n ltable= 7\n lcsv= 11\n lcoord= 9\n doecc= T\n dows= T\n"
                                " deltat= 0.001\n nunfil= 1024\n hzpppm= 63.8957\n echot= 31.91\n $END\n";
    std::string error;
    ASSERT_EQ(RunControl(work, control, error), 0) << error;
    const std::string table = Slurp(work / "table");
    EXPECT_NE(table.find("Concentrations in mM"), std::string::npos) << table;
    // The fit lies on the peaks: NAA, tCr and tCho are found precisely.
    std::istringstream lines(table);
    std::string line;
    int precise = 0;
    std::map<std::string, double> toCreatine;
    while (std::getline(lines, line)) {
        double conc = 0, sd = 0;
        char name[32] = {0};
        char ratio[32] = {0};
        if (std::sscanf(line.c_str(), " %lf %lf%% %31s %31s", &conc, &sd, ratio, name) == 4) {
            const std::string n = name;
            if (n == "tNAA" || n == "tCr" || n == "tCho") {
                EXPECT_GT(conc, 1.0) << line;
                EXPECT_LT(conc, 30.0) << line;
                EXPECT_LT(sd, 15.0) << line;
                ++precise;
                toCreatine[n] = std::atof(ratio);
            }
        }
    }
    EXPECT_EQ(precise, 3) << table;
    // The file is a phantom: narrow lines, no macromolecule hump at 0.9
    // ppm; its ratios agree with those of a common brain phantom (NAA 12.5,
    // Cr 10, Cho 3 mM: 1.25 and 0.30).  Macromolecule groups that could
    // narrow onto the creatine singlet took a quarter of it (tNAA/tCr 1.41
    // here, 1.70 without the eddy-current correction).
    EXPECT_NEAR(toCreatine["tNAA"], 1.26, 0.11) << table;
    EXPECT_NEAR(toCreatine["tCho"], 0.31, 0.05) << table;
    // The fit lies on the peaks: over the window the residual stays within
    // a tenth of the largest peak, and its rms near the noise (the sample's
    // S/N is about 80: a noise sd of 1.2 % of the peak).
    std::istringstream coord(Slurp(work / "coord"));
    std::map<std::string, std::vector<double>> blocks;
    std::string current;
    while (std::getline(coord, line)) {
        std::istringstream fields(line);
        double value = 0.0;
        if (fields >> value) {
            std::istringstream again(line);
            while (again >> value) {
                blocks[current].push_back(value);
            }
        } else {
            current = line;
        }
    }
    const std::vector<double>& data = blocks[" phased data"];
    const std::vector<double>& fit = blocks[" fit"];
    ASSERT_GT(data.size(), 100u);
    ASSERT_EQ(data.size(), fit.size());
    double peak = 0.0, worst = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        peak = std::max(peak, data[i]);
        worst = std::max(worst, std::abs(data[i] - fit[i]));
        squares += (data[i] - fit[i]) * (data[i] - fit[i]);
    }
    EXPECT_LT(worst, 0.1 * peak);
    EXPECT_LT(std::sqrt(squares / static_cast<double>(data.size())), 0.02 * peak);

    // The water reference chosen as the data: not water-suppressed, said
    // with its remedy on page 1; its mirror image, fitted with broad lines,
    // is no reason to call it mirrored.
    std::string water = control;
    water.replace(water.find(work / "met/RAW"), (work / "met/RAW").size(), work / "h2o/RAW");
    ASSERT_EQ(RunControl(work, water, error), 0) << error;
    const std::string page = PostScriptText(work / "ps");
    const std::string first = page.substr(0, page.find("Diagnostics"));
    EXPECT_NE(first.find("not water-suppressed"), std::string::npos) << first;
    EXPECT_NE(first.find("choose the water-suppressed data file"), std::string::npos) << first;
    EXPECT_EQ(first.find("mirrored"), std::string::npos) << first;
    EXPECT_NE(Slurp(work / "table").find("Not to be trusted (water)"), std::string::npos);
}

// The first row of a CSV output, by column name.
std::map<std::string, double> CsvRow(const std::string& path) {
    std::istringstream lines(Slurp(path));
    std::string header, values, name, value;
    std::getline(lines, header);
    std::getline(lines, values);
    std::istringstream names(header), fields(values);
    std::map<std::string, double> row;
    while (std::getline(names, name, ',') && std::getline(fields, value, ',')) {
        row[name] = value.empty() ? -1.0 : std::atof(value.c_str());
    }
    return row;
}

// Multi-channel data (iaverg=): every "voxel" is a receiver channel that
// sees the same signal with its own gain, phase and noise.  The channels
// are combined into one spectrum, fitted as one voxel with single-voxel
// outputs, and give the concentrations of the single-channel spectrum:
// in mM when a water reference of as many channels gives the weights (and
// its combined phase must match the data's for the eddy-current
// correction), as ratios to tCr when the data give them.
TEST(Program, ReceiverChannelsAreCombined) {
    quen::BasisSet basis;
    std::string error;
    ASSERT_TRUE(quen::ReadBasisFile(Basis("press_te32_1.5t.basis"), basis, error)) << error;
    quen::SyntheticSpectrum synth;
    synth.hzpppm = 63.8957;
    synth.deltat = 5e-4;
    synth.points = 1024;
    synth.lorentzHz = 2.0;
    synth.gaussHz = 3.0;
    synth.phase0Deg = 40.0;
    std::mt19937 random(11);
    const quen::Fid signal = quen::MakeSynthetic(basis, quen::TypicalBrain(), synth, random);
    quen::Fid water(signal.size());
    for (std::size_t k = 0; k < water.size(); ++k) {
        water[k] = 2000.0 * std::exp(-3.1416 * 4.0 * synth.deltat * static_cast<double>(k));
    }
    // Noise of an S/N of about 60 in the single channel.
    double peak = 0.0;
    for (const auto& point : signal) {
        peak = std::max(peak, std::abs(point));
    }
    std::normal_distribution<double> noise(0.0, 0.01 * peak);
    const std::vector<std::complex<double>> gains = {
        std::polar(1.0, 0.3), std::polar(0.5, -2.0), std::polar(0.25, 2.8), std::polar(0.8, 1.1)};
    auto write = [&](const std::string& path, const quen::Fid& fid, bool channels, bool noisy) {
        quen::RawFile raw;
        for (std::size_t c = 0; c < (channels ? gains.size() : 1); ++c) {
            for (const auto& point : fid) {
                const std::complex<double> n = noisy ? std::complex<double>(noise(random), noise(random))
                                                     : std::complex<double>();
                raw.points.push_back((channels ? gains[c] : 1.0) * point + n);
            }
        }
        std::string ignored;
        ASSERT_TRUE(quen::WriteRawFile(path, raw, ignored)) << ignored;
    };
    struct Case {
        const char* what;
        bool water;
    };
    for (const Case& test : {Case{"weights from the water reference", true}, Case{"weights from the data", false}}) {
        SCOPED_TRACE(test.what);
        Work single, multi;
        const std::string waterLines = test.water ? " doecc= T\n dows= T\n" : "";
        write(single / "RAW", signal, false, true);
        write(multi / "RAW", signal, true, true);
        if (test.water) {
            write(single / "h2o", water, false, false);
            write(multi / "h2o", water, true, false);
        }
        ASSERT_EQ(RunControl(single, Control(single, " lcsv= 11\n filh2o= '" + (single / "h2o") + "'\n" + waterLines),
                             error),
                  0)
            << error;
        ASSERT_EQ(RunControl(multi, Control(multi, " lcsv= 11\n ltable= 7\n lprint= 9\n iaverg= 31\n ndcols= 2\n"
                                                   " ndrows= 2\n filh2o= '" + (multi / "h2o") + "'\n" + waterLines),
                             error),
                  0)
            << error;
        EXPECT_TRUE(fs::exists(multi / "table"));
        EXPECT_FALSE(fs::exists(multi / "sl1_r1_c1_table"));
        const std::string csv = Slurp(multi / "spreadsheet.csv");
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
        EXPECT_NE(Slurp(multi / "print").find("4 receiver channels combined (weights from " +
                                              std::string(test.water ? "the water reference" : "the data") + ")"),
                  std::string::npos);
        const auto one = CsvRow(single / "spreadsheet.csv");
        const auto all = CsvRow(multi / "spreadsheet.csv");
        // Aligned and amplitude-weighted, the four channels give the S/N of
        // sqrt(1 + 0.5^2 + 0.25^2 + 0.8^2) = 1.4 channels of gain 1.
        EXPECT_GT(all.at("SNR"), 1.25 * one.at("SNR"));
        for (const char* name : {"tNAA", "tCr", "tCho", "Ins", "Glu"}) {
            SCOPED_TRACE(name);
            const double norm1 = test.water ? 1.0 : one.at("tCr");
            const double normAll = test.water ? 1.0 : all.at("tCr");
            const double a = one.at(name) / norm1, b = all.at(name) / normAll;
            // Within three sd of the difference of two independent fits.
            const double sd = std::hypot(one.at(std::string(name) + " %SD"), all.at(std::string(name) + " %SD")) / 100.0;
            EXPECT_NEAR(b, a, 3.0 * std::max(sd, 0.01) * a);
            if (test.water) {
                EXPECT_GT(a, 1.0);
            }
        }
    }
}

}  // namespace
