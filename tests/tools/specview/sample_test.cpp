// sample_test.cpp --
//
//     The real Philips sample file (single voxel, water reference in the
//     same file) taken through the preview's road: scanconv converts it,
//     eddyfix corrects it with its water reference, specview plots it, all
//     with inputs written as the front end writes them, in a work
//     directory whose path holds a blank.

#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "raw.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string Quote(const std::string& word) { return "'" + word + "'"; }

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SampleFile, ConvertedCorrectedAndPlotted) {
    const fs::path dir = fs::temp_directory_path() / ("specview sample-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "met");
    fs::create_directories(dir / "h2o");
    const std::string work = dir.string() + "/";

    ASSERT_EQ(Shell(Quote(SCANCONV_PROGRAM) + " " + Quote(SAMPLE_FILE) + " " + Quote(work) + " met"), 0);
    ASSERT_EQ(Read(work + "met/error"), "");
    // cpStart: "name= value" per line.
    std::map<std::string, std::string> cp;
    std::istringstream lines(Read(work + "met/cpStart"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            cp[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    ASSERT_EQ(cp["nunfil="], "1024");
    ASSERT_EQ(cp["ndrows="], "1");

    // eddyfix.in as the front end writes it: nunfil is the product of the
    // four sizes.
    std::ofstream(work + "eddyfix.in") << " $NMEDDYFIX\n nunfil = 1024\n filraw = '" << work << "met/RAW '\n"
                                       << " filh2o = '" << work << "h2o/RAW '\n filout = '" << work
                                       << "eddyfix.out '\n $END\n";
    ASSERT_EQ(Shell(Quote(EDDYFIX_PROGRAM) + " < " + Quote(work + "eddyfix.in")), 0);
    ASSERT_GT(fs::file_size(work + "eddyfix.out"), 8000u);  // the front end uses it
    quen::RawFile met;
    quen::RawFile corrected;
    std::string error;
    ASSERT_TRUE(quen::ReadRawFile(work + "met/RAW", met, error)) << error;
    ASSERT_TRUE(quen::ReadRawFile(work + "eddyfix.out", corrected, error)) << error;
    ASSERT_EQ(corrected.points.size(), met.points.size());
    // Only the phase changes.
    for (std::size_t i = 0; i < met.points.size(); ++i) {
        ASSERT_NEAR(std::abs(corrected.points[i]), std::abs(met.points[i]), 2e-6) << i;
    }

    // specview.in for a one-voxel plot as the front end writes it.
    const std::string input = " $SPVIEW\n filraw = '" + work + "eddyfix.out '\n title = ' '\n ndrows = 1\n"
                              " ndcols = 1\n ndslic = 1\n irowst = 1\n irowen = 1\n icolst = 1\n icolen = 1\n"
                              " islice = 1\n hzpppm = " + cp["hzpppm="] + "\n nunfil = " + cp["nunfil="] +
                              "\n deltat = " + cp["deltat="] + "\n filps  = '" + work +
                              "specview.PS '\n degzer = 0.0\n degppm = 0.0\n ppmst =  4.0\n ppmend = 0.2\n"
                              " plabsv = .true.\n pltime = .true.\n plfreq = .true.\n glosca = .false.\n $END\n";
    std::ofstream(work + "specview.in") << input;
    ASSERT_EQ(Shell(Quote(SPECVIEW_PROGRAM) + " --table " + Quote(work + "table") + " < " +
                    Quote(work + "specview.in")),
              0);
    // The tallest line between 4.0 and 0.2 ppm is the N-acetyl line of
    // this phantom, 2.85 ppm below the unsuppressed water at the centre.
    const std::string table = Read(work + "table");
    const std::size_t peak = table.find("peak ");
    ASSERT_NE(peak, std::string::npos);
    EXPECT_NEAR(std::stod(table.substr(peak + 5)), 1.81, 0.02);
    EXPECT_NE(table.find("panel 3 phased"), std::string::npos);

    ASSERT_EQ(Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -r50 -sDEVICE=png16m -sOutputFile=" +
                    Quote(work + "specview.png") + " " + Quote(work + "specview.PS")),
              0);
    // The marks on the page reach from margin to margin (a blank page has
    // an empty box).
    ASSERT_EQ(Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + Quote(work + "specview.PS") + " 2> " +
                    Quote(work + "bbox")),
              0);
    int box[4] = {0, 0, 0, 0};
    ASSERT_EQ(std::sscanf(Read(work + "bbox").c_str(), "%%%%BoundingBox: %d %d %d %d", &box[0], &box[1], &box[2],
                          &box[3]),
              4)
        << Read(work + "bbox");
    EXPECT_GT(box[2] - box[0], 450);
    EXPECT_GT(box[3] - box[1], 650);  // three panels on an upright page
    fs::remove_all(dir);
}

}  // namespace
