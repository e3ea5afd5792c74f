// grid_test.cpp --
//
//     The demo's spectroscopic-imaging slice (grid.h) through the real
//     programs: converted by scanconv (Philips DICOM), by the Siemens
//     converter (RDA) and by the NIfTI-MRS converter, analysed by quenfit
//     with water scaling.  The fitted
//     values of chosen voxels agree with the recipe's truth within their
//     Cramer-Rao bounds, the maps show its patterns (the NAA gradient, the
//     lesion's choline and lactate), and the voxels outside the head and
//     in the scalp are flagged.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grid.h"
#include "raw.h"
#include "run.h"

namespace quen {
namespace {

namespace fs = std::filesystem;

class WorkDir {
public:
    WorkDir() {
        std::string pattern = (fs::temp_directory_path() / "grid-test-XXXXXX").string();
        path_ = std::string(::mkdtemp(pattern.data())) + "/";
        fs::create_directories(path_ + "met");
        fs::create_directories(path_ + "h2o");
    }
    ~WorkDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string Read(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The demo grid's recipe: the same size and sampling as make_demo's.
const GridRecipe& DemoGrid() {
    static const GridRecipe grid = [] {
        Acquisition acq = MakeAcquisition();
        acq.points = 1024;
        acq.deltat = 0.0005;
        return MakeGridRecipe(16, 16, acq);
    }();
    return grid;
}

// One row of quenfit's spreadsheet, by column name.
using CsvRow = std::map<std::string, std::string>;

std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The spreadsheet's rows by (row, column).
std::map<std::pair<int, int>, CsvRow> ReadCsv(const std::string& path) {
    std::istringstream lines(Read(path));
    std::string line;
    std::getline(lines, line);
    const std::vector<std::string> header = SplitCsv(line);
    std::map<std::pair<int, int>, CsvRow> rows;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = SplitCsv(line);
        CsvRow row;
        for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) {
            row[header[i]] = fields[i];
        }
        rows[{std::atoi(row["Row"].c_str()), std::atoi(row["Col"].c_str())}] = row;
    }
    return rows;
}

double Number(const CsvRow& row, const std::string& name) {
    const auto found = row.find(name);
    return found == row.end() || found->second.empty() ? NAN : std::atof(found->second.c_str());
}

// Runs quenfit on a converted grid: water scaling and eddy-current
// correction, the region given, CSV and PostScript.
ChildRun Analyse(const WorkDir& work, const std::string& region) {
    std::ofstream(work.path() + "control")
        << " $QUENFT\n title= 'demo grid'\n filraw= '" << work.path() << "met/RAW'\n filh2o= '"
        << work.path() << "h2o/RAW'\n filbas= '" BASIS_DIR "/press_te30_3t.basis'\n lcsv= 11\n filcsv= '"
        << work.path() << "grid.csv'\n lps= 8\n filps= '" << work.path()
        << "ps'\n deltat= 0.0005\n nunfil= 1024\n echot= 30.\n dows= T\n doecc= T\n ndrows= 16\n"
           " ndcols= 16\n ndslic= 1\n islice= 1\n"
        << region << " $END\n";
    return RunChild({QUENFIT_PROGRAM, work.path() + "control"}, work.path(), false, 600, {});
}

// The words of the first pages of a PostScript file.
std::string FirstPagesText(const std::string& path, int pages) {
    const std::string text = path + ".txt";
    const std::string command = "gs -q -dNOPAUSE -dBATCH -dFirstPage=1 -dLastPage=" + std::to_string(pages) +
                                " -sDEVICE=txtwrite -sOutputFile='" + text + "' '" + path + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? Read(text) : "";
}

// The demo files are the same from build to build (an installation that
// changes no file asks for no new self-check).
TEST(DemoGrid, TheRecipeMakesTheSameFilesEveryTime) {
    WorkDir work;
    const ChildRun run = RunChild({MAKE_DEMO_PROGRAM, SPIN_TABLE, work.path() + "demo"}, work.path(), false, 120, {});
    ASSERT_TRUE(run.succeeded()) << run.Outcome() << run.output;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(work.path() + "demo")) {
        ++files;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(Read(entry.path().string()) == Read(std::string(DEMO_DIR) + "/" + name)) << name;
    }
    EXPECT_EQ(files, 7);
}

TEST(DemoGrid, PhilipsFileConvertsToTheWholeSlice) {
    WorkDir work;
    const ChildRun convert = RunChild(
        {SCANCONV_PROGRAM, std::string(DEMO_DIR) + "/demo_csi_press_te30_3t.dcm", work.path(), "met"},
        work.path(), false, 60, {});
    ASSERT_TRUE(convert.succeeded()) << convert.Outcome() << Read(work.path() + "met/error");
    const std::string cpStart = Read(work.path() + "met/cpStart");
    for (const char* line : {"nunfil= 1024\n", "ndrows= 16\n", "ndcols= 16\n", "ndslic= 1\n", "deltat= 0.0005\n"}) {
        EXPECT_NE(cpStart.find(line), std::string::npos) << line << cpStart;
    }
    for (const char* set : {"met", "h2o"}) {
        RawFile raw;
        std::string error;
        ASSERT_TRUE(ReadRawFile(work.path() + set + "/RAW", raw, error)) << error;
        EXPECT_EQ(raw.points.size(), 16u * 16u * 1024u) << set;
    }
    const std::string readme = Read(std::string(DEMO_DIR) + "/README");
    EXPECT_NE(readme.find("16 rows x 16 columns"), std::string::npos) << readme;
}

// The whole slice: the values of chosen voxels against the truth, the
// patterns across the slice, the flags of the voxels outside the brain and
// the map pages in front.
TEST(DemoGrid, WholeSliceShowsTheKnownPatterns) {
    WorkDir work;
    const ChildRun convert = RunChild(
        {SCANCONV_PROGRAM, std::string(DEMO_DIR) + "/demo_csi_press_te30_3t.dcm", work.path(), "met"},
        work.path(), false, 60, {});
    ASSERT_TRUE(convert.succeeded()) << convert.Outcome();
    const ChildRun analysis = Analyse(work, " irowst= 1\n irowen= 16\n icolst= 1\n icolen= 16\n");
    ASSERT_TRUE(analysis.succeeded()) << analysis.Outcome() << analysis.output;
    const auto rows = ReadCsv(work.path() + "grid.csv");
    ASSERT_EQ(rows.size(), 256u);
    const GridRecipe& grid = DemoGrid();

    // 1. Chosen voxels of the brain and the lesion, within three of their
    //    Cramer-Rao bounds and a small allowance for the model: the data's
    //    background is a smooth hump and broad lipids, not the basis set's
    //    macromolecules and lipids.
    struct Chosen {
        int row, column;
        std::vector<const char*> names;
    };
    const Chosen chosen[] = {
        {8, 4, {"tNAA", "tCr", "tCho", "Ins", "Glx"}},  {8, 8, {"tNAA", "tCr", "tCho", "Ins", "Glx"}},
        {8, 13, {"tNAA", "tCr", "tCho", "Ins", "Glx"}}, {5, 9, {"tNAA", "tCr", "tCho"}},
        {10, 6, {"tNAA", "tCr", "tCho", "Lac"}},        {11, 6, {"tNAA", "tCho", "Lac"}},
    };
    for (const Chosen& voxel : chosen) {
        const CsvRow& row = rows.at({voxel.row, voxel.column});
        const GridVoxel& truth = grid.At(voxel.row, voxel.column);
        for (const char* name : voxel.names) {
            const double fitted = Number(row, name);
            const double sd = Number(row, std::string(name) + " %SD") / 100.0 * fitted;
            const double known = GridTruth(truth, name);
            EXPECT_LE(std::abs(fitted - known), 3.0 * sd + 0.05 * known)
                << name << " in row " << voxel.row << ", column " << voxel.column << " ("
                << GridTissueName(truth.tissue) << "): fitted " << fitted << " +- " << sd << ", known " << known;
        }
    }

    // 2. The patterns: NAA rises from left to right (the fitted slope over
    //    the unflagged brain voxels outside the lesion within a fifth of
    //    the truth's), the lesion's tCho/tCr is more than twice the rest's
    //    and its lactate is measured where the normal brain's is not.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0, choLesion = 0, choBrain = 0, nLesion = 0, nBrain = 0;
    int lactateShown = 0, lactateHidden = 0;
    for (const GridVoxel& truth : grid.voxels) {
        const CsvRow& row = rows.at({truth.row, truth.column});
        if (!row.at("Flags").empty()) {
            continue;
        }
        const bool lacUsable = Number(row, "Lac %SD") <= 20.0;
        if (truth.tissue == GridTissue::Lesion) {
            choLesion += Number(row, "tCho") / Number(row, "tCr");
            ++nLesion;
            lactateShown += lacUsable ? 1 : 0;
        } else if (truth.tissue == GridTissue::Brain) {
            const double x = truth.column, y = Number(row, "tNAA");
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            ++n;
            choBrain += Number(row, "tCho") / Number(row, "tCr");
            ++nBrain;
            lactateHidden += lacUsable ? 0 : 1;
        }
    }
    ASSERT_GT(n, 40);
    ASSERT_GT(nLesion, 8);
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double trueSlope = GridTruth(grid.At(8, 9), "tNAA") - GridTruth(grid.At(8, 8), "tNAA");
    EXPECT_NEAR(slope, trueSlope, 0.2 * trueSlope);
    EXPECT_GT(choLesion / nLesion, 2.0 * choBrain / nBrain);
    // Lactate's doublet at 1.31 ppm lies on the macromolecule groups at
    // 1.21 and 1.38 ppm, which scale on their own: its %SD near the limit
    // of 20 in a few lesion voxels is the honest bound, not a failure.
    EXPECT_GE(lactateShown, nLesion - 3);
    EXPECT_GE(lactateHidden, nBrain - 5);

    // 3. The flags: every voxel outside the head has a weak water
    //    reference, most of the scalp's show lipids, and the brain's
    //    voxels are sound.
    int outside = 0, outsideFlagged = 0, scalp = 0, scalpLipids = 0, brain = 0, brainFlagged = 0;
    for (const GridVoxel& truth : grid.voxels) {
        const std::string flags = rows.at({truth.row, truth.column}).at("Flags");
        switch (truth.tissue) {
            case GridTissue::Outside:
                ++outside;
                outsideFlagged += flags.find("weak-water") != std::string::npos ? 1 : 0;
                break;
            case GridTissue::Scalp:
                ++scalp;
                scalpLipids += flags.find("lipids") != std::string::npos ? 1 : 0;
                break;
            default:
                ++brain;
                brainFlagged += flags.empty() ? 0 : 1;
        }
    }
    EXPECT_EQ(outsideFlagged, outside);
    EXPECT_GE(scalpLipids, scalp * 3 / 4) << scalp;
    EXPECT_LE(brainFlagged, 2) << brain;

    // 4. The map pages in front of the voxels'.
    const std::string pages = FirstPagesText(work.path() + "ps", 2);
    for (const char* expected : {"Metabolite maps", "slice 1, rows 1-16, columns 1-16 (256 voxels)",
                                 "weak-water", "lipids", "tCho/tCr", "Lac/tCr"}) {
        EXPECT_NE(pages.find(expected), std::string::npos) << expected;
    }
}

// A region wholly outside the head: no voxel has water enough to be
// fitted, and quenfit says so.
TEST(DemoGrid, RegionOutsideTheHeadIsNotFitted) {
    WorkDir work;
    ASSERT_TRUE(RunChild({SCANCONV_PROGRAM, std::string(DEMO_DIR) + "/demo_csi_press_te30_3t.dcm", work.path(), "met"},
                         work.path(), false, 60, {})
                    .succeeded());
    const ChildRun analysis = Analyse(work, " irowst= 1\n irowen= 2\n icolst= 1\n icolen= 3\n");
    EXPECT_EQ(analysis.status, 1) << analysis.Outcome();
    EXPECT_NE(analysis.output.find("no voxel could be fitted: the water reference is"), std::string::npos)
        << analysis.output;
    EXPECT_NE(analysis.output.find("so it was not fitted"), std::string::npos) << analysis.output;
}

// The same slice as Siemens RDA files and as NIfTI-MRS files (the data and
// the water reference apart, their FIDs turning the other way round) gives
// the same results as the Philips file for a row through the lesion.
TEST(DemoGrid, OtherMakersFilesGiveThePhilipsResults) {
    const std::string demo = std::string(DEMO_DIR) + "/demo_csi_press_te30_3t";
    WorkDir philips;
    ASSERT_TRUE(RunChild({SCANCONV_PROGRAM, demo + ".dcm", philips.path(), "met"}, philips.path(), false, 60, {})
                    .succeeded());
    const std::string region = " irowst= 10\n irowen= 10\n icolst= 4\n icolen= 8\n";
    ASSERT_TRUE(Analyse(philips, region).succeeded());
    const auto expected = ReadCsv(philips.path() + "grid.csv");
    ASSERT_EQ(expected.size(), 5u);
    struct Maker {
        const char* name;
        const char* converter;
        const char* extension;
    };
    for (const Maker& maker : {Maker{"Siemens", CONVERT_SIEMENS_PROGRAM, ".rda"},
                               Maker{"NIfTI-MRS", CONVERT_NIFTI_PROGRAM, ".nii"}}) {
        SCOPED_TRACE(maker.name);
        WorkDir work;
        for (const auto& [file, set] : {std::pair{demo + maker.extension, "met"},
                                        std::pair{demo + "_water" + maker.extension, "h2o"}}) {
            const ChildRun run = RunChild({maker.converter, file, work.path(), set}, work.path(), false, 60, {});
            ASSERT_TRUE(run.succeeded()) << run.Outcome() << Read(work.path() + set + "/error");
        }
        const std::string cpStart = Read(work.path() + "met/cpStart");
        for (const char* line : {"nunfil= 1024\n", "ndrows= 16\n", "ndcols= 16\n", "ndslic= 1\n"}) {
            EXPECT_NE(cpStart.find(line), std::string::npos) << line << cpStart;
        }
        ASSERT_TRUE(Analyse(work, region).succeeded());
        const auto found = ReadCsv(work.path() + "grid.csv");
        ASSERT_EQ(found.size(), 5u);
        for (const auto& [voxel, row] : expected) {
            for (const char* name : {"tNAA", "tCho", "Lac"}) {
                EXPECT_NEAR(Number(found.at(voxel), name), Number(row, name), 0.01 * Number(row, name) + 1e-3)
                    << name << " at column " << voxel.second;
            }
        }
    }
}

}  // namespace
}  // namespace quen
