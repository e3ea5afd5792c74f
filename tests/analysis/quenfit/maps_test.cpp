// maps_test.cpp --
//
//     The quality flags of the voxels and the maps of a grid: which voxels
//     each map masks and shows, the flags that AssessQuality gives, and
//     the map pages as a reader of the PostScript output sees them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "maps.h"
#include "output.h"
#include "quality.h"
#include "quenfit.h"

namespace {

using quen::Analysis;
using quen::Quantity;
using quen::VoxelReport;

Quantity Q(const char* name, double concentration, double percentSd, double ratio) {
    Quantity q;
    q.name = name;
    q.concentration = concentration;
    q.percentSd = percentSd;
    q.ratioTCr = ratio;
    return q;
}

// A fitted voxel with tNAA, tCr and tCho of the given %SD, S/N 20.
VoxelReport Voxel(int row, int column, double naaSd = 5, double crSd = 6, double choSd = 9) {
    VoxelReport voxel;
    voxel.row = row;
    voxel.column = column;
    voxel.ok = true;
    voxel.fit.snr = 20.0;
    voxel.fit.fwhmPpm = 0.05;
    voxel.quantities = {Q("tNAA", 10.0 + column, naaSd, (10.0 + column) / 8.0), Q("tCr", 8.0, crSd, 1.0),
                        Q("tCho", 2.0, choSd, 0.25)};
    return voxel;
}

const quen::MetaboliteMap& Map(const std::vector<quen::MetaboliteMap>& maps, const std::string& name) {
    for (const quen::MetaboliteMap& map : maps) {
        if (map.name == name) {
            return map;
        }
    }
    static const quen::MetaboliteMap none;
    ADD_FAILURE() << "no map " << name;
    return none;
}

TEST(Maps, RegionCoversTheAnalysedVoxels) {
    Analysis analysis;
    for (int row = 3; row <= 5; ++row) {
        for (int column = 2; column <= 4; ++column) {
            analysis.voxels.push_back(Voxel(row, column));
        }
    }
    const quen::MapRegion region = quen::MapRegionOf(analysis);
    EXPECT_EQ(region.firstRow, 3);
    EXPECT_EQ(region.rows, 3);
    EXPECT_EQ(region.firstColumn, 2);
    EXPECT_EQ(region.columns, 3);
    EXPECT_EQ(region.Index(3, 2), 0);
    EXPECT_EQ(region.Index(5, 4), 8);
    EXPECT_EQ(region.Index(4, 1), -1);
    EXPECT_EQ(region.Index(6, 2), -1);
}

// Which voxel each map masks: a %SD above the limit masks that quantity
// and its ratio (a poor tCr every ratio), a flag masks the metabolites
// and ratios but not S/N and FWHM, a failed fit masks everything.
TEST(Maps, MasksFollowTheSdLimitAndTheFlags) {
    Analysis analysis;
    analysis.units = "mM";
    analysis.voxels = {Voxel(1, 1), Voxel(1, 2, 5, 6, 35), Voxel(1, 3, 5, 25, 9), Voxel(2, 1), Voxel(2, 2),
                       Voxel(2, 3)};
    analysis.voxels[3].flags.push_back({"low-snr", "S/N 3.1"});
    analysis.voxels[4].ok = false;
    analysis.voxels[4].error = "too few points";
    analysis.voxels[5].quantities[0].percentSd = quen::kMapPercentSdLimit;  // on the limit: shown
    const quen::MapRegion region = quen::MapRegionOf(analysis);
    const std::vector<quen::MetaboliteMap> maps = quen::MakeMaps(analysis, region);
    struct Row {
        const char* map;
        std::vector<int> masked;  // by voxel: (1,1) (1,2) (1,3) (2,1) (2,2) (2,3)
    };
    const Row rows[] = {
        {"tNAA", {0, 0, 0, 1, 1, 0}},      {"tCr", {0, 0, 1, 1, 1, 0}},
        {"tCho", {0, 1, 0, 1, 1, 0}},      {"tNAA/tCr", {0, 0, 1, 1, 1, 0}},
        {"tCho/tCr", {0, 1, 1, 1, 1, 0}},  {"S/N", {0, 0, 0, 0, 1, 0}},
        {"FWHM", {0, 0, 0, 0, 1, 0}},
    };
    for (const Row& row : rows) {
        const quen::MetaboliteMap& map = Map(maps, row.map);
        ASSERT_EQ(map.masked.size(), 6u) << row.map;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(map.masked[i], row.masked[i] != 0) << row.map << " voxel " << i;
            EXPECT_TRUE(map.present[i]);
        }
    }
    // The values: concentrations, ratios; no map of what the fit lacks.
    EXPECT_DOUBLE_EQ(Map(maps, "tNAA").values[2], 13.0);
    EXPECT_DOUBLE_EQ(Map(maps, "tNAA/tCr").values[1], 12.0 / 8.0);
    EXPECT_DOUBLE_EQ(Map(maps, "S/N").values[3], 20.0);
    EXPECT_EQ(Map(maps, "tCho").unit, "mM");
    EXPECT_EQ(Map(maps, "tCho").maskedBySd, 1);
    EXPECT_EQ(Map(maps, "tCho/tCr").maskedBySd, 2);
    for (const quen::MetaboliteMap& map : maps) {
        EXPECT_NE(map.name, "Lac");
        EXPECT_NE(map.name, "Ins/tCr");
    }
}

// The flags of single voxels: each condition alone, and none for a sound
// fit.
TEST(Quality, FlagsOfAVoxel) {
    struct Row {
        const char* name;
        std::function<void(VoxelReport&)> change;
        double waterReference;
        std::string words;
    };
    auto lipids = [](VoxelReport& voxel, double lipid, double naa) {
        quen::FitResult& fit = voxel.fit;
        fit.names = {"NAA", "Lip13"};
        fit.ppm = {2.0, 1.3};
        fit.components = {{naa, 0.0}, {0.0, lipid}};
    };
    const Row rows[] = {
        {"sound", [](VoxelReport&) {}, 0.0, ""},
        {"failed", [](VoxelReport& v) { v.ok = false; v.error = "x"; }, 0.0, "fit-failed"},
        {"low S/N", [](VoxelReport& v) { v.fit.snr = quen::kLowSnr - 0.1; }, 0.0, "low-snr"},
        {"S/N on the limit", [](VoxelReport& v) { v.fit.snr = quen::kLowSnr; }, 0.0, ""},
        {"no main quantity to 20 %",
         [](VoxelReport& v) {
             for (Quantity& q : v.quantities) q.percentSd = 21.0;
         },
         0.0, "poor-sd"},
        {"one main quantity to 20 %",
         [](VoxelReport& v) {
             v.quantities[0].percentSd = 50.0;
             v.quantities[1].percentSd = 50.0;
         },
         0.0, ""},
        {"weak water", [](VoxelReport& v) { v.waterArea = 90.0; }, 1000.0, "weak-water"},
        {"weak water, not fitted",
         [](VoxelReport& v) {
             v.waterArea = 10.0;
             v.ok = false;
         },
         1000.0, "weak-water"},
        {"water of a tenth", [](VoxelReport& v) { v.waterArea = 100.0; }, 1000.0, ""},
        {"no water reference", [](VoxelReport& v) { v.waterArea = 0.0; }, 0.0, ""},
        {"lipids above NAA", [&](VoxelReport& v) { lipids(v, 3.0, 1.0); }, 0.0, "lipids"},
        {"lipids below NAA", [&](VoxelReport& v) { lipids(v, 0.5, 1.0); }, 0.0, ""},
        {"several", [](VoxelReport& v) {
             v.fit.snr = 1.0;
             v.waterArea = 1.0;
         }, 1000.0, "weak-water low-snr"},
    };
    for (const Row& row : rows) {
        Analysis analysis;
        analysis.voxels = {Voxel(1, 1)};
        analysis.voxels[0].waterArea = 1000.0;
        analysis.waterReference = row.waterReference;
        row.change(analysis.voxels[0]);
        quen::AssessQuality(analysis);
        EXPECT_EQ(quen::FlagWords(analysis.voxels[0].flags), row.words) << row.name;
        for (const quen::QualityFlag& flag : analysis.voxels[0].flags) {
            EXPECT_EQ(flag.word.find(' '), std::string::npos);
            EXPECT_FALSE(flag.text.empty()) << flag.word;
        }
    }
}

std::string Slurp(const std::string& path) {
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The text of a PostScript file as ghostscript's text device reads it ("" when
// ghostscript fails).
std::string PageText(const std::string& ps) {
    const std::string txt = ps + ".txt";
    if (std::system(("gs -q -dNOPAUSE -dBATCH -sDEVICE=txtwrite -sOutputFile='" + txt + "' '" + ps + "' >/dev/null 2>&1")
                        .c_str()) != 0) {
        return "";
    }
    return Slurp(txt);
}

// The map pages in front of the voxels' pages, as ghostscript reads their
// text: the headings, every map, the counts of shown and masked voxels and
// of the flags.  One voxel alone has no map page.
TEST(Maps, PagesOfAGridComeFirst) {
    char pattern[] = "/tmp/quenfit_maps.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    Analysis analysis;
    analysis.units = "mM";
    analysis.control.title = "Grid of four";
    analysis.voxels = {Voxel(4, 6), Voxel(4, 7), Voxel(5, 6), Voxel(5, 7)};
    analysis.voxels[3].flags.push_back({"low-snr", "S/N 3"});
    analysis.voxels[3].fit.snr = 3.0;
    for (VoxelReport& voxel : analysis.voxels) {
        voxel.fileSuffix = "x";
    }
    struct Case {
        std::size_t voxels;
        const char* region;  // "" without map pages
    };
    for (const Case& test : {Case{4, "slice 1, rows 4-5, columns 6-7 (4 voxels)"},
                             Case{2, "slice 1, row 4, columns 6-7 (2 voxels)"}, Case{1, ""}}) {
        Analysis part = analysis;
        part.voxels.resize(test.voxels);
        const std::string ps = dir + "/ps";
        std::string error;
        ASSERT_TRUE(quen::WritePostScript(ps, part, error)) << error;
        const std::string text = PageText(ps);
    ASSERT_FALSE(text.empty());
        ASSERT_FALSE(text.empty()) << test.voxels;
        const std::size_t maps = text.find("Metabolite maps");
        EXPECT_EQ(maps != std::string::npos, *test.region != 0) << test.voxels;
        if (*test.region == 0) {
            continue;
        }
        EXPECT_LT(maps, text.find("Residual (data - fit)"));  // before the first voxel page
        EXPECT_NE(text.find(test.region), std::string::npos) << test.region;
        if (test.voxels < 4) {
            continue;
        }
        for (const char* expected : {"tNAA (mM)", "tCho (mM)", "Quality flags",
                                     "4 voxels analysed: 3 without flags, 1 flagged", "low-snr",
                                     "3 shown, 1 masked", "Ratios to tCr, S/N and linewidth", "tCho/tCr",
                                     "FWHM (ppm)", "all 4 voxels shown"}) {
            EXPECT_NE(text.find(expected), std::string::npos) << expected;
        }
    }
    std::filesystem::remove_all(dir);
}

// A title in Latin-1, as an older scanner writes a patient's name, is shown
// on every page (cairo would stop drawing at a text that is not UTF-8 and
// leave blank pages); a title too long for the map page's line is cut short
// there, and wrapped on the voxels' pages.
TEST(Maps, TitlesOfAnyBytesAndLengthAreShown) {
    char pattern[] = "/tmp/quenfit_maps.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    Analysis analysis;
    analysis.units = "mM";
    analysis.voxels = {Voxel(1, 1), Voxel(1, 2)};
    for (VoxelReport& voxel : analysis.voxels) {
        voxel.fileSuffix = "x";
    }
    const std::string tail(40, 'x');
    // The voxel pages wrap the title at 90 bytes: the run of w's has no
    // blank, and its cut falls inside the two bytes of the e-acute.
    analysis.control.title = "ID: M\xfcller\x01 " + std::string(89, 'w') + "\xc3\xa9" + std::string(30, 'w') + " " +
                             tail + "END";
    const std::string ps = dir + "/ps";
    std::string error;
    ASSERT_TRUE(quen::WritePostScript(ps, analysis, error)) << error;
    const std::string text = PageText(ps);
    const std::size_t maps = text.find("Metabolite maps");
    const std::size_t voxelPage = text.find("Residual (data - fit)");
    ASSERT_NE(maps, std::string::npos) << text.substr(0, 400);
    ASSERT_NE(voxelPage, std::string::npos) << text.substr(0, 400);
    EXPECT_LT(text.find("ID: M\xc3\xbcller"), maps);
    EXPECT_LT(text.find("..."), maps);
    const std::size_t end = text.find("END");
    EXPECT_GT(end, maps);  // not on the map page
    EXPECT_LT(end, voxelPage);  // on the voxel's page, wrapped
    const std::size_t acute = text.find("\xc3\xa9", maps);
    EXPECT_LT(acute, voxelPage);  // whole on the voxel's page
    std::filesystem::remove_all(dir);
}

// A grid's voxels that were not fitted for their weak water reference get
// no page of their own (the maps and the diagnostics name them); a voxel
// whose fit failed for another reason keeps its page.
TEST(Maps, VoxelsOutsideTheHeadHaveNoPage) {
    char pattern[] = "/tmp/quenfit_maps.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    Analysis analysis;
    analysis.units = "mM";
    analysis.waterReference = 1000.0;
    analysis.voxels = {Voxel(1, 1), Voxel(1, 2), Voxel(1, 3)};
    for (VoxelReport& voxel : analysis.voxels) {
        voxel.waterArea = 1000.0;
    }
    analysis.voxels[1].ok = false;
    analysis.voxels[1].waterArea = 2.0;
    analysis.voxels[1].error = "outside";
    analysis.voxels[2].ok = false;
    analysis.voxels[2].error = "too few points";
    quen::AssessQuality(analysis);
    std::string error;
    ASSERT_TRUE(quen::WritePostScript(dir + "/ps", analysis, error)) << error;
    const std::string text = PageText(dir + "/ps");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("could not be analysed:\n"), text.rfind("could not be analysed:\n")) << text;
    EXPECT_NE(text.find("too few points"), std::string::npos);
    EXPECT_NE(text.find("row 1, column 2: outside"), std::string::npos);  // the diagnostics
    std::size_t pages = 0;
    const std::string ps = Slurp(dir + "/ps");
    for (std::size_t at = ps.find("%%Page: "); at != std::string::npos; at = ps.find("%%Page: ", at + 1)) {
        ++pages;
    }
    EXPECT_EQ(pages, 2u + 2u + 1u);  // maps, voxels 1 and 3, diagnostics
    std::filesystem::remove_all(dir);
}

}  // namespace
