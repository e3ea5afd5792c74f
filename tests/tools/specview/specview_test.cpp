// specview_test.cpp --
//
//     The plotter on data that the tests make: single lines at known
//     frequencies appear at the expected ppm, on the expected side of the
//     page; the phase correction turns a line of known phase into an
//     absorption line; a grid shows each voxel where the converter's order
//     puts it, on one scale or each on its own; the PostScript renders with
//     Ghostscript to a page that is not blank; bad input gives one line on
//     standard error, status 1 and no plot.

#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "draw.h"
#include "spectrum.h"

namespace {

namespace fs = std::filesystem;
using specview::Complex;

constexpr int kPoints = 1024;
constexpr double kDeltat = 5e-4;   // 2000 Hz
constexpr double kHzpppm = 127.8;
// A frequency on the grid of the zero-filled spectrum.
constexpr double kBinHz = 1.0 / (2 * kPoints * kDeltat);

// One decaying line: amplitude, frequency (Hz), phase (degrees).
struct Line {
    double amplitude;
    double hz;
    double degrees = 0;
};

Complex Point(const std::vector<Line>& lines, int n) {
    const double t = n * kDeltat;
    Complex sum;
    for (const Line& line : lines) {
        sum += line.amplitude * std::exp(-t / 0.15) *
               std::polar(1.0, 2 * std::numbers::pi * line.hz * t + line.degrees * std::numbers::pi / 180);
    }
    return sum;
}

const char kHeader[] =
    " $SEQPAR\n echot = 30.\n hzpppm = 127.8\n $END\n"
    " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n id = 'phantom.dcm'\n volume = 8\n $END\n";

// A RAW file of `voxels` voxels; voxel v holds the lines lines(v).
template <typename Lines>
std::string RawText(int voxels, Lines lines) {
    std::string text = kHeader;
    for (int v = 0; v < voxels; ++v) {
        const std::vector<Line> voxel = lines(v);
        for (int n = 0; n < kPoints; ++n) {
            text += quen::FormatDataLine(Point(voxel, n));
        }
    }
    return text;
}

// The input as the front end writes it for a one-voxel plot; `extra`
// replaces lines by name.
struct Input {
    std::string filraw = "/data/met/RAW";
    std::string title = "' '";
    std::string ndrows = "1", ndcols = "1", ndslic = "1";
    std::string irowst = "1", irowen = "1", icolst = "1", icolen = "1", islice = "1";
    std::string hzpppm = "127.8", nunfil = "1024", deltat = "0.0005";
    std::string filps = "/data/specview.PS";
    std::string degzer = "0.0", degppm = "0.0", ppmst = "4.0", ppmend = "0.2";
    std::string plabsv = ".true.", pltime = ".false.", plfreq = ".false.", glosca = ".false.";

    std::string Text() const {
        return " $SPVIEW\n filraw = '" + filraw + " '\n title = " + title + "\n ndrows = " + ndrows +
               "\n ndcols = " + ndcols + "\n ndslic = " + ndslic + "\n irowst = " + irowst +
               "\n irowen = " + irowen + "\n icolst = " + icolst + "\n icolen = " + icolen +
               "\n islice = " + islice + "\n hzpppm = " + hzpppm + "\n nunfil = " + nunfil +
               "\n deltat = " + deltat + "\n filps  = '" + filps + " '\n degzer = " + degzer +
               "\n degppm = " + degppm + "\n ppmst =  " + ppmst + "\n ppmend = " + ppmend +
               "\n plabsv = " + plabsv + "\n pltime = " + pltime + "\n plfreq = " + plfreq +
               "\n glosca = " + glosca + "\n $END\n";
    }
};

specview::Page Build(const Input& input, const std::string& rawText) {
    specview::Settings settings;
    std::string error;
    EXPECT_TRUE(specview::ParseSettings(input.Text(), settings, error)) << error;
    quen::RawFile raw;
    EXPECT_TRUE(quen::ParseRaw(rawText, raw, error)) << error;
    EXPECT_TRUE(specview::CheckData(settings, raw, error)) << error;
    return specview::BuildPage(settings, raw);
}

double PpmOf(double hz) { return 4.65 + hz / kHzpppm; }

TEST(Settings, ReadsTheFrontEndsInput) {
    Input input;
    input.title = "'Bob''s scan, TE=30'";
    input.filraw = "/home/a b/o'k/met/RAW";
    input.nunfil = "1024.";
    input.deltat = "5d-4";
    input.pltime = ".TRUE.";
    specview::Settings s;
    std::string error;
    ASSERT_TRUE(specview::ParseSettings(input.Text(), s, error)) << error;
    EXPECT_EQ(s.filraw, "/home/a b/o'k/met/RAW");
    EXPECT_EQ(s.filps, "/data/specview.PS");
    EXPECT_EQ(s.title, "Bob's scan, TE=30");
    EXPECT_EQ(s.nunfil, 1024);
    EXPECT_DOUBLE_EQ(s.deltat, 5e-4);
    EXPECT_DOUBLE_EQ(s.ppmst, 4.0);
    EXPECT_DOUBLE_EQ(s.ppmend, 0.2);
    EXPECT_TRUE(s.plabsv);
    EXPECT_TRUE(s.pltime);
    EXPECT_FALSE(s.plfreq);
    EXPECT_TRUE(s.OneVoxel());

    // Only the five that have no sensible default are required.
    ASSERT_TRUE(specview::ParseSettings(" $SPVIEW filraw='r', filps='p', nunfil=8, deltat=1e-3, hzpppm=64 /",
                                        s, error))
        << error;
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.ndrows * s.ndcols * s.ndslic, 1);
    EXPECT_TRUE(s.plabsv && !s.pltime && !s.plfreq && !s.glosca);
    // The whole spectrum: 500 Hz either side of the centre.
    EXPECT_NEAR(s.ppmst, 4.65 + 500 / 64.0, 1e-9);
    EXPECT_NEAR(s.ppmend, 4.65 - 500 / 64.0, 1e-9);
}

struct LineCase {
    const char* name;
    double hz;
    double ppmst;
    double ppmend;
};

class SingleLine : public testing::TestWithParam<LineCase> {};

TEST_P(SingleLine, AppearsAtItsPpm) {
    const LineCase& c = GetParam();
    Input input;
    input.ppmst = std::to_string(c.ppmst);
    input.ppmend = std::to_string(c.ppmend);
    const specview::Page page = Build(input, RawText(1, [&](int) { return std::vector<Line>{{40.0, c.hz}}; }));
    ASSERT_EQ(page.panels.size(), 1u);
    const specview::Panel& panel = page.panels[0];
    EXPECT_EQ(panel.kind, specview::PanelKind::kAbsolute);
    // Decreasing to the right: ppmst at the left end of the axis.
    EXPECT_DOUBLE_EQ(panel.x.from, c.ppmst);
    EXPECT_DOUBLE_EQ(panel.x.to, c.ppmend);
    ASSERT_TRUE(panel.peak);
    EXPECT_NEAR(*panel.peak, PpmOf(c.hz), 1e-9);
    // The curve covers the range and no more than a point beyond it.
    const specview::Curve& curve = panel.curves[0];
    const double step = kBinHz / kHzpppm;
    EXPECT_LE(curve.x.front(), c.ppmend);
    EXPECT_GT(curve.x.front(), c.ppmend - 1.5 * step);
    EXPECT_GE(curve.x.back(), c.ppmst);
    EXPECT_LT(curve.x.back(), c.ppmst + 1.5 * step);
    EXPECT_DOUBLE_EQ(panel.y.from, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SingleLine,
    testing::Values(LineCase{"BelowTheCentre", -280 * kBinHz, 4.0, 0.2},  // 2.51 ppm
                    LineCase{"AboveTheCentre", 60 * kBinHz, 6.0, 0.0},    // 5.11 ppm
                    LineCase{"AtTheCentre", 0.0, 5.0, 4.0},
                    LineCase{"NearTheEdgeOfTheRange", -500 * kBinHz, 4.0, 0.8}),  // 0.83 ppm
    [](const testing::TestParamInfo<LineCase>& param_info) { return std::string(param_info.param.name); });

TEST(Settings, RangeBeyondTheSpectrumIsCutToIt) {
    // 127.8 MHz, 0.5 ms: the spectrum runs from 4.65 + 1000 / 127.8 ppm
    // down to 4.65 - 1000 / 127.8 ppm.
    const double top = 4.65 + 1000 / 127.8;
    const double bottom = 4.65 - 1000 / 127.8;
    struct Case {
        const char* ppmst;
        const char* ppmend;
        double from;
        double to;
    };
    const Case cases[] = {
        {"1e308", "-1e308", top, bottom},
        {"100", "0.2", top, 0.2},
        {"4.0", "-100", 4.0, bottom},
        {"4.0", "0.2", 4.0, 0.2},
    };
    for (const Case& c : cases) {
        Input input;
        input.ppmst = c.ppmst;
        input.ppmend = c.ppmend;
        specview::Settings s;
        std::string error;
        ASSERT_TRUE(specview::ParseSettings(input.Text(), s, error)) << c.ppmst << ": " << error;
        EXPECT_NEAR(s.ppmst, c.from, 1e-9) << c.ppmst;
        EXPECT_NEAR(s.ppmend, c.to, 1e-9) << c.ppmend;
    }
}

TEST(Panels, PhaseCorrectionTurnsAKnownPhaseIntoAbsorption) {
    // A line at 2.0 ppm with a phase of 70 degrees; corrected by
    // degzer + degppm * (2.0 - 4.65) = -70.
    const double hz = std::round((2.0 - 4.65) * kHzpppm / kBinHz) * kBinHz;
    const double ppm = PpmOf(hz);
    Input input;
    input.plabsv = ".true.";
    input.pltime = ".true.";
    input.plfreq = ".true.";
    input.degppm = "10";
    input.degzer = std::to_string(-70.0 - 10.0 * (ppm - 4.65));
    const specview::Page page =
        Build(input, RawText(1, [&](int) { return std::vector<Line>{{40.0, hz, 70.0}}; }));
    ASSERT_EQ(page.panels.size(), 3u);
    const specview::Panel& absolute = page.panels[0];
    const specview::Panel& time = page.panels[1];
    const specview::Panel& phased = page.panels[2];
    EXPECT_EQ(time.kind, specview::PanelKind::kTime);
    EXPECT_EQ(phased.kind, specview::PanelKind::kPhased);

    // At the peak the real part of the phased spectrum is the whole
    // magnitude: an absorption line.
    ASSERT_TRUE(phased.peak);
    EXPECT_NEAR(*phased.peak, ppm, 1e-9);
    const specview::Curve& magnitude = absolute.curves[0];
    const specview::Curve& real = phased.curves[0];
    ASSERT_EQ(real.x, magnitude.x);
    std::size_t at = 0;
    while (real.x[at] != *phased.peak) {
        ++at;
    }
    EXPECT_NEAR(real.y[at] / magnitude.y[at], 1.0, 1e-9);
    EXPECT_LT(phased.y.from, 0.0);  // the wings of the line dip below zero
    EXPECT_TRUE(phased.zeroLine);

    // The time panel: both parts, every point, in milliseconds.
    ASSERT_EQ(time.curves.size(), 2u);
    EXPECT_EQ(time.curves[0].label, "real");
    EXPECT_EQ(time.curves[1].label, "imaginary");
    ASSERT_EQ(time.curves[0].x.size(), static_cast<std::size_t>(kPoints));
    EXPECT_DOUBLE_EQ(time.x.to, kPoints * kDeltat * 1000);
    EXPECT_NEAR(time.curves[1].y[0], 40.0 * std::sin(70.0 * std::numbers::pi / 180), 1e-5);
    EXPECT_LE(time.y.from, -40.0 * std::sin(70.0 * std::numbers::pi / 180));
}

TEST(Panels, OnlyTheChosenPanelsAndNeverNone) {
    const std::string raw = RawText(1, [](int) { return std::vector<Line>{{1.0, 0.0}}; });
    Input input;
    input.plabsv = ".false.";
    input.pltime = ".true.";
    EXPECT_EQ(Build(input, raw).panels.size(), 1u);
    EXPECT_EQ(Build(input, raw).panels[0].kind, specview::PanelKind::kTime);
    input.pltime = ".false.";
    const specview::Page page = Build(input, raw);
    ASSERT_EQ(page.panels.size(), 1u);
    EXPECT_EQ(page.panels[0].kind, specview::PanelKind::kAbsolute);
    EXPECT_EQ(page.title, "Preview of phantom.dcm");
}

// A long title is cut to the width of the page by bisection: a title of
// 300,000 characters took quadratic time (one measurement per character
// cut; 30,000 took 14 s) and now takes a few measurements.  The page still
// shows its beginning.
TEST(Panels, LongTitleIsCutQuickly) {
    const std::string raw = RawText(1, [](int) { return std::vector<Line>{{1.0, 0.0}}; });
    specview::Page page = Build(Input{}, raw);
    page.title = "Start of a long title " + std::string(300000, 'W') + " end";
    const auto started = std::chrono::steady_clock::now();
    std::string postscript;
    std::string error;
    ASSERT_TRUE(specview::DrawPostScript(page, postscript, error)) << error;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 30.0);
    EXPECT_NE(postscript.find("%!PS"), std::string::npos);
}

// A grid of 3 rows x 4 columns x 2 slices; the voxel at (row, column,
// slice) holds one line whose frequency tells its place, and whose
// amplitude grows with its column.
std::vector<Line> GridVoxel(int index) {
    const int column = index % 4 + 1;
    const int row = index / 4 % 3 + 1;
    const int slice = index / 12 + 1;
    const double hz = -(100 + 20 * row + 5 * column + 60 * slice) * kBinHz;
    return {{10.0 * column, hz}};
}

double GridPpm(int row, int column, int slice) {
    return PpmOf(-(100 + 20 * row + 5 * column + 60 * slice) * kBinHz);
}

TEST(Grid, EachVoxelInItsPlaceOnOneScaleOrItsOwn) {
    Input input;
    input.title = "'Slice ''two'''";
    input.ndrows = "3";
    input.ndcols = "4";
    input.ndslic = "2";
    input.irowst = "2";
    input.irowen = "3";
    input.icolst = "2";
    input.icolen = "4";
    input.islice = "2";
    input.ppmst = "4.65";
    input.ppmend = "0";
    const std::string raw = RawText(24, GridVoxel);
    for (const bool global : {true, false}) {
        input.glosca = global ? ".true." : ".false.";
        const specview::Page page = Build(input, raw);
        EXPECT_TRUE(page.grid);
        EXPECT_EQ(page.title, "Slice 'two'");
        EXPECT_EQ(page.rows, 2);
        EXPECT_EQ(page.columns, 3);
        ASSERT_EQ(page.panels.size(), 6u);
        int i = 0;
        for (int row = 2; row <= 3; ++row) {
            for (int column = 2; column <= 4; ++column, ++i) {
                const specview::Panel& cell = page.panels[i];
                EXPECT_EQ(cell.kind, specview::PanelKind::kGridCell);
                EXPECT_EQ(cell.row, row);
                EXPECT_EQ(cell.column, column);
                EXPECT_EQ(cell.slice, 2);
                ASSERT_TRUE(cell.peak);
                EXPECT_NEAR(*cell.peak, GridPpm(row, column, 2), 1e-9) << row << "," << column;
                EXPECT_DOUBLE_EQ(cell.x.from, 4.65);
                const double own = *std::max_element(cell.curves[0].y.begin(), cell.curves[0].y.end());
                if (global) {
                    EXPECT_DOUBLE_EQ(cell.y.to, page.panels[2].y.to);
                    EXPECT_EQ(cell.note, "");
                } else {
                    EXPECT_NEAR(cell.y.to, own * 1.05, own * 1e-9);
                    // Magnified against the strongest, column 4.
                    EXPECT_EQ(cell.note, column == 4 ? "" : column == 3 ? "\u00d71.3" : "\u00d72");
                }
            }
        }
    }
}

TEST(Axes, RoundTicksAndTheirLabels) {
    double step = 0;
    EXPECT_EQ(specview::Ticks(4.0, 0.2, 8, step), (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}));
    EXPECT_DOUBLE_EQ(step, 0.5);
    EXPECT_EQ(specview::TickLabel(1.5, step, 0), "1.5");
    EXPECT_EQ(specview::TickLabel(2.0, step, 0), "2.0");
    EXPECT_EQ(specview::Ticks(-0.0072, 0.0072, 4, step), (std::vector<double>{-0.005, 0, 0.005}));
    EXPECT_EQ(specview::TickLabel(-0.005, step, -3), "-5");
    EXPECT_EQ(specview::TickLabel(0.0, 0.2, 0), "0.0");
    EXPECT_EQ(specview::TickLabel(-1e-17, 0.2, 0), "0.0");
    EXPECT_EQ(specview::Ticks(0, 1024, 8, step).size(), 11u);
    EXPECT_DOUBLE_EQ(step, 100);
    EXPECT_TRUE(specview::Ticks(1, 1, 5, step).empty());
    EXPECT_TRUE(specview::Ticks(0, INFINITY, 5, step).empty());
}

// The program itself, in a scratch directory with a blank in its name.
class Program : public testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("specview test " + name + "-" + std::to_string(::getpid()));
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
    static std::string Quote(const std::string& word) { return "'" + word + "'"; }

    // Runs a command line; returns its exit status.
    static int Shell(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs specview on an input text; its standard error goes to
    // `stderrText`.
    int RunProgram(const std::string& input, const std::string& arguments = "") {
        Write(Path("specview.in"), input);
        const int status = Shell(Quote(SPECVIEW_PROGRAM) + " " + arguments + " < " + Quote(Path("specview.in")) +
                                 " > " + Quote(Path("stdout")) + " 2> " + Quote(Path("stderr")));
        stderrText = Read(Path("stderr"));
        EXPECT_EQ(Read(Path("stdout")), "");
        return status;
    }

    Input FrontEndInput() const {
        Input input;
        input.filraw = Path("met/RAW");
        input.filps = Path("specview.PS");
        return input;
    }

    // Renders the PostScript with Ghostscript, to PNG as the front end's
    // viewer would and to a plain pixel map for the checks.  Returns the
    // pixels (RGB, row by row) and the size in pixels at 72 dpi.
    std::vector<unsigned char> Render(int& width, int& height) {
        const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 ";
        EXPECT_EQ(Shell(gs + "-sDEVICE=png16m -sOutputFile=" + Quote(Path("page.png")) + " " +
                        Quote(Path("specview.PS")) + " 2> " + Quote(Path("gs.err"))),
                  0)
            << Read(Path("gs.err"));
        EXPECT_EQ(Read(Path("page.png")).substr(1, 3), "PNG");
        EXPECT_EQ(Shell(gs + "-sDEVICE=ppmraw -sOutputFile=" + Quote(Path("page.ppm")) + " " +
                        Quote(Path("specview.PS")) + " 2> " + Quote(Path("gs.err"))),
                  0)
            << Read(Path("gs.err"));
        std::istringstream ppm(Read(Path("page.ppm")));
        // "P6", then width, height and maximum, each after blanks or
        // "#" comment lines.
        std::string magic;
        ppm >> magic;
        int fields[3] = {0, 0, 0};
        for (int& field : fields) {
            while ((ppm >> std::ws).peek() == '#') {
                ppm.ignore(1 << 20, '\n');
            }
            ppm >> field;
        }
        width = fields[0];
        height = fields[1];
        ppm.get();
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
        ppm.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(ppm.gcount(), static_cast<std::streamsize>(pixels.size()));
        return pixels;
    }

    static bool Dark(const std::vector<unsigned char>& pixels, int width, int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return pixels[at] + pixels[at + 1] + pixels[at + 2] < 3 * 160;
    }

    fs::path dir_;
    std::string stderrText;
};

TEST_F(Program, OneVoxelPageRendersWithTheLineWhereItsPpmIs) {
    fs::create_directories(Path("met"));
    // One narrow line at 3.5 ppm, plotted from 4.0 down to 0.2.
    const double hz = std::round((3.5 - 4.65) * kHzpppm / kBinHz) * kBinHz;
    Write(Path("met/RAW"), RawText(1, [&](int) { return std::vector<Line>{{40.0, hz}}; }));
    ASSERT_EQ(RunProgram(FrontEndInput().Text(), "--table " + Quote(Path("table"))), 0) << stderrText;
    EXPECT_EQ(stderrText, "");
    const std::string table = Read(Path("table"));
    EXPECT_EQ(table.substr(0, table.find("curve")),
              "panel 1 absolute row 1 column 1 slice 1\nx 4 0.2\ny 0 " +
                  table.substr(table.find("y 0 ") + 4, table.find('\n', table.find("y 0 ")) - table.find("y 0 ") - 4) +
                  "\npeak " + [&] {
                      char text[40];
                      std::snprintf(text, sizeof text, "%.10g", PpmOf(hz));
                      return std::string(text);
                  }() + "\n");

    int width = 0;
    int height = 0;
    const std::vector<unsigned char> pixels = Render(width, height);
    EXPECT_EQ(width, 842);  // A4 sideways, for one spectrum
    EXPECT_EQ(height, 595);
    // Columns with many dark pixels: the two sides of the frame, as tall
    // as the frame, and the line between them, which may lean over two
    // columns.  (Text and the baseline add only a few to any column.)
    std::vector<int> darkIn(width, 0);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            darkIn[x] += Dark(pixels, width, x, y);
        }
    }
    const int frameHeight = *std::max_element(darkIn.begin(), darkIn.end());
    EXPECT_GT(frameHeight, 200);
    std::vector<int> tall;
    for (int x = 0; x < width; ++x) {
        if (darkIn[x] > frameHeight / 5) {
            tall.push_back(x);
        }
    }
    ASSERT_GE(tall.size(), 3u);
    const double left = tall.front();
    const double right = tall.back();
    double line = 0;
    int count = 0;
    for (int x : tall) {
        if (x > left + 2 && x < right - 2) {
            line += x;
            ++count;
        }
    }
    ASSERT_GT(count, 0);
    line /= count;
    EXPECT_NEAR((line - left) / (right - left), (4.0 - PpmOf(hz)) / 3.8, 0.01);
    EXPECT_LT(line - left, (right - left) / 2);
    std::size_t dark = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            dark += Dark(pixels, width, x, y);
        }
    }
    EXPECT_GT(dark, 3000u);  // frame, ticks, text and curve
}

TEST_F(Program, GridPageRendersSideways) {
    fs::create_directories(Path("met"));
    Write(Path("met/RAW"), RawText(24, GridVoxel));
    Input input = FrontEndInput();
    input.ndrows = "3";
    input.ndcols = "4";
    input.ndslic = "2";
    input.irowen = "3";
    input.icolen = "4";
    // A name in Latin-1, as an older scanner may write it, is shown, not
    // refused.
    input.title = "'Grid of ''slice'' 1 (M\xfcller)'";
    ASSERT_EQ(RunProgram(input.Text()), 0) << stderrText;
    int width = 0;
    int height = 0;
    const std::vector<unsigned char> pixels = Render(width, height);
    EXPECT_EQ(width, 842);
    EXPECT_EQ(height, 595);
    std::size_t dark = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            dark += Dark(pixels, width, x, y);
        }
    }
    EXPECT_GT(dark, 3000u);
}

TEST_F(Program, BadInputGivesOneLineAndNoPlot) {
    fs::create_directories(Path("met"));
    const std::string good = RawText(1, [](int) { return std::vector<Line>{{1.0, 0.0}}; });
    struct Case {
        const char* name;
        std::string input;
        std::string raw;
        std::string message;
        std::string arguments = "";
    };
    const Input base = FrontEndInput();
    auto with = [&](auto change) {
        Input input = base;
        change(input);
        return input.Text();
    };
    std::string missing = base.Text();
    missing.erase(missing.find(" hzpppm"), missing.find(" nunfil") - missing.find(" hzpppm"));
    const Case cases[] = {
        {"no block", "", good, "specview: input: no $SPVIEW block\n"},
        {"missing key", missing, good, "specview: input: missing hzpppm= in $SPVIEW\n"},
        {"bad logical", with([](Input& i) { i.glosca = "yes"; }), good,
         "specview: input: glosca= must be .true. or .false., not \"yes\" (line 23)\n"},
        {"one point", with([](Input& i) { i.nunfil = "1"; }), good,
         "specview: input: nunfil= must be at least 2 points, not 1\n"},
        {"no time step", with([](Input& i) { i.deltat = "0.0"; }), good,
         "specview: input: deltat= must be above 0, not 0\n"},
        {"outside the grid", with([](Input& i) { i.irowen = "2"; }), good,
         "specview: input: irowst= 1 to irowen= 2 must lie within 1 to ndrows= 1\n"},
        {"no such slice", with([](Input& i) { i.islice = "0"; }), good,
         "specview: input: islice= 0 must lie within 1 to ndslic= 1\n"},
        {"empty range", with([](Input& i) { i.ppmst = "0.2"; }), good,
         "specview: input: ppmst= 0.2 must be above ppmend= 0.2\n"},
        {"range outside the spectrum", with([](Input& i) { i.ppmst = "50"; i.ppmend = "40"; }), good,
         "specview: input: ppmst= 50 to ppmend= 40 lies outside the spectrum, which runs from 12.4747 "
         "to -3.17473 ppm\n"},
        {"unreadable data", base.Text(), "",
         "specview: cannot read " + Path("met/RAW") + ": No such file or directory\n"},
        {"broken data", base.Text(), std::string(kHeader) + " 1.0\n",
         "specview: " + Path("met/RAW") + ": line 12: a data line must hold two numbers (real and imaginary "
                                          "part), not \"1.0\"\n"},
        {"too few points", base.Text(), good.substr(0, good.size() - 31),
         "specview: " + Path("met/RAW") +
             " holds 1023 points, but ndrows x ndcols x ndslic x nunfil = 1 x 1 x 1 x 1024 = 1024\n"},
        {"mismatched sizes", with([](Input& i) { i.ndcols = "2"; }), good,
         "specview: " + Path("met/RAW") +
             " holds 1024 points, but ndrows x ndcols x ndslic x nunfil = 1 x 2 x 1 x 1024 = 2048\n"},
        {"unwritable plot", with([&](Input& i) { i.filps = Path("no/specview.PS"); }), good,
         "specview: cannot write " + Path("no/specview.PS") + ": No such file or directory\n"},
        {"stray argument", base.Text(), good, "specview: usage: specview [--table FILE] < specview.in\n",
         "--tables x"},
    };
    for (const Case& c : cases) {
        fs::remove(Path("met/RAW"));
        if (!c.raw.empty()) {
            Write(Path("met/RAW"), c.raw);
        }
        EXPECT_EQ(RunProgram(c.input, c.arguments), 1) << c.name;
        EXPECT_EQ(stderrText, c.message) << c.name;
        EXPECT_FALSE(fs::exists(Path("specview.PS"))) << c.name;
    }
}

}  // namespace
