// eddyfix_test.cpp --
//
//     The eddy-current corrector on data that the tests make: a known
//     time-varying phase is removed, the header blocks pass through, and
//     every kind of bad input gives one line on standard error, status 1
//     and no output file.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "eddyfix.h"

namespace {

namespace fs = std::filesystem;
using Complex = std::complex<double>;

// A scratch directory with a blank in its name, as a home directory may
// have; removed afterwards.
class Scratch : public testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("eddyfix test " + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream stream(path, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    // The input file as the front end writes it.
    std::string Input(long long nunfil) const {
        return " $NMEDDYFIX\n nunfil = " + std::to_string(nunfil) + "\n filraw = '" + Path("met RAW") +
               " '\n filh2o = '" + Path("h2o RAW") + " '\n filout = '" + Path("eddyfix.out") +
               " '\n $END\n";
    }

    // Runs the program on an input text; returns its exit status and
    // leaves its standard error in `stderrText`.
    int RunProgram(const std::string& input) {
        Write(Path("eddyfix.in"), input);
        const std::string command = std::string("'") + EDDYFIX_PROGRAM + "' < '" + Path("eddyfix.in") +
                                    "' > '" + Path("stdout") + "' 2> '" + Path("stderr") + "'";
        const int status = std::system(command.c_str());
        stderrText = Read(Path("stderr"));
        EXPECT_EQ(Read(Path("stdout")), "");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
    std::string stderrText;
};

constexpr double kDeltat = 5e-4;
constexpr int kPoints = 512;

// The eddy-current phase of the tests: large at first, decaying, as the
// field of a decaying eddy current turns the phase (radians).
double EddyPhase(int n) {
    const double t = n * kDeltat;
    return 2.5 * std::exp(-t / 0.03) + 0.4 * std::sin(2 * std::numbers::pi * 7.0 * t);
}

// A decaying line at `hz` of amplitude `amplitude`, with the eddy phase
// when `distorted`.
Complex Line(int n, double hz, double amplitude, bool distorted) {
    const double t = n * kDeltat;
    const double phase = 2 * std::numbers::pi * hz * t + 0.3 + (distorted ? EddyPhase(n) : 0.0);
    return amplitude * std::exp(-t / 0.08) * std::polar(1.0, phase);
}

const char kHeader[] =
    " $SEQPAR\n seq= 'PRESS'\n echot = 30.\n hzpppm = 127.8\n $END\n"
    " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n id = 'scan file.dcm'\n volume = 8\n $END\n";

std::string RawText(const char* header, int voxels, double hz, double amplitude, bool distorted) {
    std::string text = header;
    for (int voxel = 0; voxel < voxels; ++voxel) {
        for (int n = 0; n < kPoints; ++n) {
            text += quen::FormatDataLine(Line(n, hz + 10 * voxel, amplitude * (voxel + 1), distorted));
        }
    }
    return text;
}

TEST_F(Scratch, RemovesAKnownTimeVaryingPhaseVoxelByVoxel) {
    // Two voxels; the water reference carries the same eddy phase as the
    // data at every point, on lines of their own frequencies.
    Write(Path("met RAW"), RawText(kHeader, 2, -150.0, 30.0, true));
    std::string water = " $NMID\n id = 'scan file.dcm'\n $END\n";
    for (int voxel = 0; voxel < 2; ++voxel) {
        for (int n = 0; n < kPoints; ++n) {
            const double t = n * kDeltat;
            water += quen::FormatDataLine(4000.0 * std::exp(-t / 0.1) * std::polar(1.0, EddyPhase(n)));
        }
    }
    Write(Path("h2o RAW"), water);
    ASSERT_EQ(RunProgram(Input(2 * kPoints)), 0) << stderrText;
    EXPECT_EQ(stderrText, "");

    quen::RawFile out;
    std::string error;
    ASSERT_TRUE(quen::ReadRawFile(Path("eddyfix.out"), out, error)) << error;
    ASSERT_EQ(out.points.size(), 2u * kPoints);
    double worst = 0;
    for (int voxel = 0; voxel < 2; ++voxel) {
        for (int n = 0; n < kPoints; ++n) {
            const Complex expected = Line(n, -150.0 + 10 * voxel, 30.0 * (voxel + 1), false);
            worst = std::max(worst, std::abs(out.points[voxel * kPoints + n] - expected));
        }
    }
    // Two roundings to 6 digits after the point (input and output) of
    // numbers of at most 60.
    EXPECT_LT(worst, 60 * 2e-6);
    // The header blocks of the data come through, with their values.
    ASSERT_EQ(out.blocks.size(), 2u);
    EXPECT_EQ(*out.Value("seq"), "'PRESS'");
    EXPECT_EQ(*out.Value("hzpppm"), "127.8");
    EXPECT_EQ(*out.Value("id"), "'scan file.dcm'");
    EXPECT_EQ(eddyfix::HeaderText(Read(Path("eddyfix.out"))), kHeader);
}

TEST(Correct, AWaterPointWithoutPhaseLeavesItsDataPoint) {
    quen::RawFile met;
    met.points = {{1, 2}, {3, 4}};
    quen::RawFile h2o;
    h2o.points = {{0, 0}, {0, -5}};
    std::string error;
    ASSERT_TRUE(eddyfix::Correct(2, met, h2o, error)) << error;
    EXPECT_EQ(met.points[0], Complex(1, 2));
    EXPECT_NEAR(std::abs(met.points[1] - Complex(-4, 3)), 0.0, 1e-12);
}

TEST_F(Scratch, BadInputGivesOneLineAndNoOutput) {
    const std::string good = RawText(kHeader, 1, 100.0, 1.0, true);
    struct Case {
        const char* name;
        std::string input;
        std::string met;
        std::string h2o;
        std::string message;
    };
    const Case cases[] = {
        {"no block", "", good, good, "eddyfix: input: no $NMEDDYFIX block\n"},
        {"missing key",
         " $NMEDDYFIX\n nunfil = 512\n filraw = '" + Path("met RAW") + " '\n filout = 'x '\n $END\n", good,
         good, "eddyfix: input: missing filh2o= in $NMEDDYFIX\n"},
        {"not a number", " $NMEDDYFIX\n nunfil = 1*\n $END\n", good, good,
         "eddyfix: input: nunfil= must be a whole number, not \"1*\" (line 2)\n"},
        {"no points asked", Input(0), good, good, "eddyfix: input: nunfil= must be at least 1, not 0\n"},
        {"unreadable data", Input(kPoints), "", good,
         "eddyfix: cannot read " + Path("met RAW") + ": No such file or directory\n"},
        {"broken water reference", Input(kPoints), good, " $NMID\n $END\n 1.0 2.0 3.0\n",
         "eddyfix: " + Path("h2o RAW") + ": line 3: a data line must hold two numbers (real and imaginary "
                                         "part), not \"1.0 2.0 3.0\"\n"},
        {"too few points", Input(kPoints + 1), good, good,
         "eddyfix: nunfil= is 513, but the data hold 512 points and the water reference 512\n"},
        {"mismatched sizes", Input(kPoints), good, RawText("", 2, 100.0, 1.0, false),
         "eddyfix: nunfil= is 512, but the data hold 512 points and the water reference 1024\n"},
    };
    for (const Case& c : cases) {
        fs::remove(Path("met RAW"));
        if (!c.met.empty()) {
            Write(Path("met RAW"), c.met);
        }
        Write(Path("h2o RAW"), c.h2o);
        EXPECT_EQ(RunProgram(c.input), 1) << c.name;
        EXPECT_EQ(stderrText, c.message) << c.name;
        EXPECT_FALSE(fs::exists(Path("eddyfix.out"))) << c.name;
    }
}

TEST_F(Scratch, AnUnwritableOutputIsReported) {
    const std::string good = RawText(kHeader, 1, 100.0, 1.0, true);
    Write(Path("met RAW"), good);
    Write(Path("h2o RAW"), good);
    const std::string input = " $NMEDDYFIX\n nunfil = 512\n filraw = '" + Path("met RAW") + " '\n filh2o = '" +
                              Path("h2o RAW") + " '\n filout = '" + Path("no/eddyfix.out") + " '\n $END\n";
    EXPECT_EQ(RunProgram(input), 1);
    EXPECT_EQ(stderrText, "eddyfix: cannot write " + Path("no/eddyfix.out") + ": No such file or directory\n");
}

}  // namespace
