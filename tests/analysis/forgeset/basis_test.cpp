// basis_test.cpp --
//
//     The .basis format and the basis-set maker.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "basis.h"
#include "fft.h"
#include "forgeset.h"
#include "raw.h"

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/forgeset_test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

quen::BasisSet Sample() {
    quen::BasisSet basis;
    basis.hzpppm = 63.866;
    basis.sequence = "PRESS";
    basis.echoTimeMs = 30;
    basis.te1Ms = 15;
    basis.origin = "test";
    quen::BasisComponent naa;
    naa.name = "NAA";
    naa.protons = 6;
    naa.lines = {{2.008, {3.0, 0.0}}, {2.6, {0.25, -0.125}}};
    quen::BasisComponent mm;
    mm.name = "MM";
    mm.gaussians = {{0.9, 10.6, 2.16}};
    // The last point below the smallest normal double, as the far tail of a
    // Gaussian-decayed measured signal is written.
    mm.fid = {{1.0, 0.0}, {0.5, 0.25}, {0.125, -1e-9}, {9.85148909e-310, -1.76558629e-307}};
    mm.fidDeltat = 1e-3;
    mm.fidPpmZero = 4.7;
    basis.components = {naa, mm};
    return basis;
}

TEST(BasisFormat, RoundTrip) {
    const quen::BasisSet basis = Sample();
    quen::BasisSet again;
    std::string error;
    ASSERT_TRUE(quen::ParseBasis(quen::FormatBasis(basis), again, error)) << error;
    EXPECT_EQ(quen::FormatBasis(again), quen::FormatBasis(basis));
    EXPECT_EQ(again.components.size(), 2u);
    EXPECT_EQ(again.components[1].fid.size(), 4u);
    EXPECT_EQ(again.origin, "test");
}

TEST(BasisFormat, MalformedFilesNameTheirLine) {
    const std::string good = quen::FormatBasis(Sample());
    struct Row {
        const char* name;
        std::string text;
        const char* expected;
    };
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const Row rows[] = {
        {"magic", "hello\n", "not a basis file"},
        {"no field", replace("hzpppm 63.866\n", ""), "no hzpppm"},
        {"count beyond file", replace("components 2", "components 99999"), "more components"},
        {"lines beyond file", replace("lines 2", "lines 5000"), "more lines"},
        {"bad number", replace("2.008 3 0", "2.008 x 0"), "line 14"},
        {"overflowing number", replace("2.008 3 0", "2.008 1e999 0"), "line 14"},
        {"missing end", replace("end\ncomponent MM", "component MM"), "expected \"end\""},
        {"zero width", replace("0.9 10.6", "0.9 0"), "positive width"},
        {"duplicate", replace("component MM", "component NAA"), "appears twice"},
        {"trailing", good + "extra\n", "after the last component"},
    };
    for (const Row& row : rows) {
        quen::BasisSet basis;
        std::string error;
        EXPECT_FALSE(quen::ParseBasis(row.text, basis, error)) << row.name;
        EXPECT_NE(error.find(row.expected), std::string::npos) << row.name << ": " << error;
    }
}

// A synthesised singlet has its area at t = 0 and its frequency from the
// ppm distance to the receiver.
TEST(BasisFormat, SynthesisOfLineAndSampledSignal) {
    const quen::BasisSet basis = Sample();
    std::vector<std::complex<double>> fid;
    std::string error;
    quen::BasisComponent singlet;
    singlet.name = "S";
    singlet.lines = {{3.65, {2.0, 0.0}}};
    ASSERT_TRUE(quen::SynthesizeFid(singlet, 100.0, 4.65, 1e-3, 8, fid, error));
    EXPECT_NEAR(std::abs(fid[0] - 2.0), 0.0, 1e-12);
    // -100 Hz: a quarter turn backwards every 2.5 ms.
    EXPECT_NEAR(std::arg(fid[1]), -2 * std::numbers::pi * 100 * 1e-3, 1e-9);
    // Four points that have not decayed cannot stand for eight.
    EXPECT_FALSE(quen::SynthesizeFid(basis.components[1], 63.866, 4.65, 1e-3, 8, fid, error));
    EXPECT_NE(error.find("has not decayed"), std::string::npos) << error;
}

// A measured signal of another dwell time than the data's is resampled,
// what lies beyond the data's band left out rather than folded into it;
// one shorter than the data's goes on as zeros once it has decayed.
TEST(BasisFormat, SampledSignalsAreResampledAndExtended) {
    const double pi = std::numbers::pi, hzpppm = 100.0, centre = 4.65;
    // Damped lines at these offsets (Hz), sampled at `dwell` over `count`
    // points.
    auto sampled = [&](const std::vector<double>& offsets, double dwell, int count) {
        std::vector<std::complex<double>> fid(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            for (double hz : offsets) {
                fid[k] += std::polar(std::exp(-pi * 8.0 * k * dwell), 2 * pi * hz * k * dwell);
            }
        }
        return fid;
    };
    struct Row {
        const char* name;
        std::vector<double> offsets;  // in the measured signal
        double dwell;
        int count;
        std::vector<double> expected;  // what the data's sampling keeps
    };
    const Row rows[] = {
        {"coarser", {-310.0, 120.0}, 5e-4, 1024, {-310.0, 120.0}},
        {"finer, a line beyond the band", {-310.0, 3000.0}, 1.25e-4, 4096, {-310.0}},
        {"same dwell, shorter, decayed", {120.0}, 2.5e-4, 1024, {120.0}},
    };
    for (const Row& row : rows) {
        quen::BasisComponent measured;
        measured.name = "M";
        measured.fid = sampled(row.offsets, row.dwell, row.count);
        measured.fidDeltat = row.dwell;
        measured.fidPpmZero = centre;
        std::vector<std::complex<double>> fid;
        std::string error;
        ASSERT_TRUE(quen::SynthesizeFid(measured, hzpppm, centre, 2.5e-4, 2048, fid, error)) << row.name << error;
        const std::vector<std::complex<double>> expected = sampled(row.expected, 2.5e-4, 2048);
        // Compared as spectra, within the band the two samplings share
        // (less its edges), against the tallest peak: near t = 0 the
        // resampled signal rings in time, as any band-limited one does,
        // and that ringing is the lines' tails beyond the band.
        quen::Fft transform(2048);
        auto spectrum = [&](const std::vector<std::complex<double>>& signal) {
            std::vector<std::complex<double>> out;
            transform.Transform(signal, out);
            return out;
        };
        const std::vector<std::complex<double>> got = spectrum(fid), want = spectrum(expected);
        const double band = 0.8 * 0.5 / std::max(row.dwell, 2.5e-4);
        double worst = 0.0, peak = 0.0;
        for (int k = 0; k < 2048; ++k) {
            const double hz = quen::SignedBin(k, 2048) / (2048 * 2.5e-4);
            peak = std::max(peak, std::abs(want[k]));
            if (std::abs(hz) < band) {
                worst = std::max(worst, std::abs(got[k] - want[k]));
            }
        }
        EXPECT_LT(worst, 0.01 * peak) << row.name;
    }
}

TEST(Forgeset, SimulatesTheAskedMetabolites) {
    TempDir dir;
    const std::string input = " $FORGESET\n filbas= '" + (dir / "press_te30_3t.basis") +
                              "'\n field= 3\n seq= 'PRESS'\n echot= 30.\n metab(1)= 'NAA'\n"
                              " metab(2)= 'Cr'\n mm= T\n lipids= .false.\n $END\n";
    std::string error;
    ASSERT_EQ(quen::RunForgeset(input, SPIN_TABLE, error), 0) << error;
    quen::BasisSet basis;
    ASSERT_TRUE(quen::ReadBasisFile(dir / "press_te30_3t.basis", basis, error)) << error;
    EXPECT_NEAR(basis.hzpppm, 3 * quen::kProtonMHzPerTesla, 1e-6);
    EXPECT_EQ(basis.sequence, "PRESS");
    EXPECT_DOUBLE_EQ(basis.te1Ms, 15.0);
    // The macromolecules as components that scale independently, tied to
    // the table's proportions by a soft constraint, each free to move and
    // to change its width within the table model's limits.
    const char* const groups[] = {"MM09", "MM12", "MM14", "MM16", "MM20", "MM23", "MM30", "MM31", "MM37", "MM40"};
    ASSERT_EQ(basis.components.size(), 2u + std::size(groups));
    EXPECT_EQ(basis.components[0].name, "NAA");
    EXPECT_EQ(basis.components[1].name, "Cr");
    std::size_t lines = 0;
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        const quen::BasisComponent& mm = basis.components[2 + i];
        EXPECT_EQ(mm.name, groups[i]);
        lines += mm.gaussians.size();
        EXPECT_DOUBLE_EQ(mm.freedom.share, 1.0) << mm.name;
        EXPECT_DOUBLE_EQ(mm.freedom.shareSd, 0.5) << mm.name;
        EXPECT_DOUBLE_EQ(mm.freedom.shiftSdPpm, 0.03) << mm.name;
        // Widths scaled from 128 MHz to the field, from 0.85 times the
        // table's to twice it (narrowing little: a narrowed group takes a
        // singlet's foot).
        const double width = mm.gaussians.front().fwhmHz;
        EXPECT_NEAR(mm.freedom.widthMinHz, 0.85 * width, 1e-8 * width) << mm.name;
        EXPECT_NEAR(mm.freedom.widthMaxHz, 2.0 * width, 1e-8 * width) << mm.name;
    }
    EXPECT_EQ(lines, 13u);
    EXPECT_NEAR(basis.components[2].gaussians.front().fwhmHz, 21.2 * basis.hzpppm / 128.0, 1e-6);
    // The freedom survives the file.
    quen::BasisSet again;
    ASSERT_TRUE(quen::ParseBasis(quen::FormatBasis(basis), again, error)) << error;
    EXPECT_EQ(quen::FormatBasis(again), quen::FormatBasis(basis));
}

TEST(Forgeset, BadInputsGiveOneMessage) {
    struct Row {
        const char* name;
        const char* body;
        const char* expected;
    };
    const Row rows[] = {
        {"no block", "", "no $FORGESET"},
        {"no output", " field= 3\n echot= 30.\n", "filbas"},
        {"unknown name", " filbas= 'x'\n field= 3\n echot= 30.\n colour= 2\n", "unknown name colour"},
        {"no field", " filbas= 'x'\n echot= 30.\n", "field"},
        {"bad sequence", " filbas= 'x'\n field= 3\n echot= 30.\n seq= 'LASER'\n", "seq="},
        {"no echo time", " filbas= 'x'\n field= 3\n", "echot"},
        {"te1 too long", " filbas= 'x'\n field= 3\n echot= 30.\n te1= 40.\n", "te1"},
        {"negative pulse", " filbas= 'x'\n field= 3\n echot= 30.\n dur180= -1\n", "dur180"},
        {"pulse longer than te2", " filbas= 'x'\n field= 3\n echot= 30.\n te1= 20.\n dur180= 12\n", "dur180"},
        {"pulse in STEAM", " filbas= 'x'\n field= 3\n echot= 20.\n seq= 'STEAM'\n dur180= 5\n", "PRESS"},
        {"bad time-bandwidth", " filbas= 'x'\n field= 3\n echot= 30.\n dur180= 5\n tbw180= 0.2\n", "tbw180"},
        {"unknown metabolite", " filbas= 'x'\n field= 3\n echot= 30.\n metab(1)= 'Unobtainium'\n", "Unobtainium"},
        {"raw without name", " filbas= 'x'\n field= 3\n echot= 30.\n deltat= 1e-3\n filraw(1)= 'r'\n", "name(1)"},
    };
    for (const Row& row : rows) {
        std::string input = row.body[0] ? std::string(" $FORGESET\n") + row.body + " $END\n" : "";
        quen::BasisSet basis;
        std::string path, error;
        EXPECT_FALSE(quen::MakeBasis(input, SPIN_TABLE, basis, path, error)) << row.name;
        EXPECT_NE(error.find(row.expected), std::string::npos) << row.name << ": " << error;
    }
}

// Refocusing pulses of finite length: a singlet stays on the scale of a
// water reference taken with the same pulses, while a coupled multiplet
// changes (its couplings evolve during the pulses and its lines see
// slices displaced by their shifts), which is why such a basis set fits
// data of real pulses better.
TEST(Forgeset, FinitePulsesKeepSingletsAndChangeMultiplets) {
    TempDir dir;
    auto make = [&](const std::string& name, const std::string& pulses, quen::BasisSet& basis) {
        const std::string input = " $FORGESET\n filbas= '" + (dir / name) +
                                  "'\n field= 3\n echot= 30.\n metab(1)= 'NAA'\n metab(2)= 'Glu'\n"
                                  " mm= F\n lipids= F\n" + pulses + " $END\n";
        std::string error;
        ASSERT_EQ(quen::RunForgeset(input, SPIN_TABLE, error), 0) << error;
        ASSERT_TRUE(quen::ReadBasisFile(dir / name, basis, error)) << error;
    };
    quen::BasisSet ideal, shaped;
    make("ideal.basis", "", ideal);
    make("shaped.basis", " dur180= 6\n tbw180= 5\n ppmcar= 3.0\n", shaped);
    EXPECT_NE(shaped.origin.find("6 ms Hann-windowed sinc refocusing (TBW 5, carrier 3 ppm)"), std::string::npos)
        << shaped.origin;
    EXPECT_EQ(ideal.origin.find("refocusing"), std::string::npos) << ideal.origin;
    // Sums of the complex amplitudes of a component's lines within a window.
    auto within = [](const quen::BasisComponent& component, double low, double high) {
        std::complex<double> sum;
        for (const quen::SpectralLine& line : component.lines) {
            if (line.ppm >= low && line.ppm <= high) {
                sum += line.amplitude;
            }
        }
        return sum;
    };
    ASSERT_EQ(shaped.components.size(), 2u);
    const std::complex<double> naaIdeal = within(ideal.components[0], 1.95, 2.05);
    const std::complex<double> naaShaped = within(shaped.components[0], 1.95, 2.05);
    EXPECT_NEAR(std::abs(naaShaped), std::abs(naaIdeal), 0.01 * std::abs(naaIdeal));
    EXPECT_NEAR(std::arg(naaShaped), 0.0, 0.01);
    // Glu's H4 multiplet near 2.35 ppm.
    const std::complex<double> gluIdeal = within(ideal.components[1], 2.2, 2.5);
    const std::complex<double> gluShaped = within(shaped.components[1], 2.2, 2.5);
    EXPECT_GT(std::abs(gluShaped - gluIdeal), 0.05 * std::abs(gluIdeal));
}

// A measured single-metabolite signal is aligned so that its reference
// peak stands at the given ppm with zero phase.
TEST(Forgeset, MeasuredComponentIsAlignedOnItsReferencePeak) {
    TempDir dir;
    const double pi = std::numbers::pi, hz = 63.866, dt = 1e-3;
    quen::RawFile raw;
    // A singlet 12 Hz off where 2.008 ppm would be, with a phase of 40 deg.
    const double nu = (2.008 - 4.65) * hz + 12.0;
    for (int k = 0; k < 1024; ++k) {
        raw.points.push_back(std::polar(5.0 * std::exp(-pi * 3.0 * k * dt), 2 * pi * nu * k * dt + 40 * pi / 180));
    }
    std::string error;
    ASSERT_TRUE(quen::WriteRawFile(dir / "RAW", raw, error)) << error;
    const std::string input = " $FORGESET\n filbas= '" + (dir / "vitro.basis") +
                              "'\n hzpppm= 63.866\n echot= 30.\n metab= ''\n mm= F\n lipids= F\n"
                              " deltat= 1e-3\n filraw(1)= '" + (dir / "RAW") +
                              "'\n name(1)= 'NAA'\n conc(1)= 10.\n ppmref(1)= 2.008\n $END\n";
    quen::BasisSet basis;
    std::string path;
    ASSERT_TRUE(quen::MakeBasis(input, SPIN_TABLE, basis, path, error)) << error;
    ASSERT_EQ(basis.components.size(), 1u);
    const quen::BasisComponent& c = basis.components[0];
    EXPECT_EQ(c.name, "NAA");
    EXPECT_DOUBLE_EQ(c.concentration, 10.0);
    // The peak's frequency relative to the zero frequency puts it at 2.008.
    EXPECT_NEAR(c.fidPpmZero + nu / hz, 2.008, 0.05 / hz);
    EXPECT_NEAR(std::arg(c.fid[0]), 0.0, 0.02);
}

// Measured spectra with a set phase and shift, of Lorentzian and of Voigt
// lines.  The reference line is found among the signal's lines, each
// modelled with its neighbours, which are subtracted: a small
// singlet beside larger multiplets within 0.3 ppm is put at its ppmref with
// zero phase within 0.002 ppm and 0.5 degree (reading the spectrum at its
// largest peak would take a multiplet line, and the tails of the others
// would turn the phase).  A broad spectrum, which has no sharp line (nor
// does a noisy one of Voigt lines, which the decomposition takes by
// several Lorentzian lines, some of them narrow), and a spectrum without
// ppmref are taken as measured; a measured macromolecule
// spectrum replaces the simulated macromolecule components.
TEST(Forgeset, MeasuredSpectraAreAlignedOnTheirReferenceLine) {
    const double pi = std::numbers::pi, hz = 127.732, dt = 2.5e-4, centre = 4.65;
    struct Line {
        double ppm, fwhmHz, area;
        bool gaussian;
    };
    struct Row {
        const char* name;
        std::vector<Line> lines;  // where they belong
        double phaseDeg, shiftPpm;
        const char* ppmref;       // "" for none
        bool aligned;
        bool macromolecules;      // named MM
        double gaussHz = 0.0;     // a Gaussian broadening of every line: Voigt lines
        double noise = 1e-3;      // sd of the noise of each part
    };
    // A singlet of area 1 at 0 ppm, a 1:2:1 triplet (J 7 Hz) of area 8 at
    // 0.15 ppm and a doublet (J 6 Hz) of area 6 at 0.26 ppm, lines 2 Hz wide.
    const std::vector<Line> multiplets = {
        {0.0, 2.0, 1.0, false},
        {0.15 - 7.0 / hz, 2.0, 2.0, false}, {0.15, 2.0, 4.0, false}, {0.15 + 7.0 / hz, 2.0, 2.0, false},
        {0.26 - 3.0 / hz, 2.0, 3.0, false}, {0.26 + 3.0 / hz, 2.0, 3.0, false}};
    std::vector<Line> around = multiplets;
    around[4].ppm -= 0.45;  // the doublet to the other side, at -0.19 ppm
    around[5].ppm -= 0.45;
    // Voigt lines 12 Hz Lorentzian (and 18 Hz Gaussian, below) wide, as a
    // measured macromolecule spectrum's: the decomposition takes each by
    // several Lorentzian lines, some of them narrow.
    const std::vector<Line> macromolecules = {
        {0.93, 12.0, 1.0, false}, {2.04, 12.0, 1.0, false}, {2.99, 12.0, 0.5, false},
        {3.21, 12.0, 0.25, false}, {3.79, 12.0, 1.0, false}, {3.96, 12.0, 0.8, false}};
    const std::vector<Line> broad = {
        {0.9, 25.0, 3.0, true}, {1.21, 22.0, 1.2, true}, {2.02, 30.0, 2.5, true}, {3.0, 20.0, 1.0, true}};
    const Row rows[] = {
        {"multiplets beside", multiplets, 37.0, 0.023, "0.0", true, false},
        {"multiplets around", around, -120.0, -0.041, "0.0", true, false},
        {"broad spectrum", broad, 25.0, 0.03, "0.9", false, true},
        {"without ppmref", multiplets, 37.0, 0.023, "", false, false},
        // Voigt lines, as a real phantom's (their decomposition into
        // Lorentzian lines gives several lines of other phases per line).
        {"voigt lines beside", multiplets, -76.0, 0.0063, "0.0", true, false, 1.5},
        {"voigt lines around", around, -150.0, -0.0125, "0.0", true, false, 3.0},
        {"voigt singlet alone", {multiplets[0]}, -150.0, -0.0125, "0.0", true, false, 3.0},
        {"noisy macromolecules", macromolecules, 25.0, 0.0, "3.0", false, true, 18.0, 0.05},
    };
    for (const Row& row : rows) {
        TempDir dir;
        quen::RawFile raw;
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0.0, row.noise);
        for (int k = 0; k < 2048; ++k) {
            const double t = k * dt;
            std::complex<double> value = 0.0;
            for (const Line& line : row.lines) {
                const double decay = (line.gaussian ? std::pow(pi * line.fwhmHz * t, 2) / (4 * std::log(2.0))
                                                    : pi * line.fwhmHz * t) +
                                     std::pow(pi * row.gaussHz * t, 2) / (4 * std::log(2.0));
                value += std::polar(line.area * std::exp(-decay),
                                    2 * pi * (line.ppm + row.shiftPpm - centre) * hz * t);
            }
            raw.points.push_back(value * std::polar(1.0, row.phaseDeg * pi / 180) +
                                 std::complex<double>(noise(random), noise(random)));
        }
        std::string error;
        ASSERT_TRUE(quen::WriteRawFile(dir / "RAW", raw, error)) << error;
        const std::string input = " $FORGESET\n filbas= '" + (dir / "vitro.basis") +
                                  "'\n hzpppm= 127.732\n echot= 30.\n metab= ''\n lipids= F\n deltat= 2.5e-4\n"
                                  " filraw(1)= '" + (dir / "RAW") + "'\n name(1)= '" +
                                  (row.macromolecules ? "MM" : "Ref") + "'\n conc(1)= 1.\n" +
                                  (*row.ppmref ? std::string(" ppmref(1)= ") + row.ppmref + "\n" : "") + " $END\n";
        quen::BasisSet basis;
        std::string path;
        ASSERT_TRUE(quen::MakeBasis(input, SPIN_TABLE, basis, path, error)) << row.name << ": " << error;
        // Only the measured component: with mm= T by default, the measured
        // macromolecule spectrum has replaced the simulated groups.
        ASSERT_EQ(basis.components.size(), row.macromolecules ? 1u : 11u) << row.name;
        const quen::BasisComponent& c = basis.components.back();
        const double turned = std::arg(c.fid[5] / raw.points[5]) * 180.0 / pi;
        if (row.aligned) {
            EXPECT_NEAR(c.fidPpmZero, centre - row.shiftPpm, 0.002) << row.name;
            EXPECT_NEAR(std::remainder(turned + row.phaseDeg, 360.0), 0.0, 0.5) << row.name;
        } else {
            EXPECT_DOUBLE_EQ(c.fidPpmZero, centre) << row.name;
            EXPECT_NEAR(turned, 0.0, 1e-3) << row.name;  // the RAW file keeps 7 digits
            EXPECT_NE(basis.origin.find("as measured"), std::string::npos) << basis.origin;
        }
    }
}

// Simulated metabolite signals as a user's files hold them (4096 points,
// undamped or damped, with a small reference singlet at 0 ppm, turned and
// shifted alike): the reference is found beside lines 30 to 450 times its
// area elsewhere in the spectrum, and the signal put back in place.  Far
// lines left undamped ring through the whole spectrum; read in the whole
// signal they turn a small reference by degrees, or hide it.
TEST(Forgeset, SimulatedSignalsAreAlignedOnASmallReferenceLine) {
    const double pi = std::numbers::pi, hz = 123.2, dt = 2.5e-4, centre = 4.65, phase = 33.0, shift = 0.011;
    TempDir dir;
    const std::string simulate = " $FORGESET\n filbas= '" + (dir / "sim.basis") +
                                 "'\n hzpppm= 123.2\n echot= 30.\n metab(1)= 'NAA'\n metab(2)= 'Glu'\n"
                                 " metab(3)= 'GPC'\n mm= F\n lipids= F\n $END\n";
    std::string error;
    ASSERT_EQ(quen::RunForgeset(simulate, SPIN_TABLE, error), 0) << error;
    quen::BasisSet simulated;
    ASSERT_TRUE(quen::ReadBasisFile(dir / "sim.basis", simulated, error)) << error;
    struct Row {
        double dampingHz, referenceArea, phaseToleranceDeg;
    };
    const Row rows[] = {{0.0, 0.1, 0.5}, {2.0, 0.1, 0.5}, {0.0, 0.02, 2.0}, {2.0, 0.02, 2.0}};
    for (const Row& row : rows) {
        for (const quen::BasisComponent& metabolite : simulated.components) {
            const std::string label = metabolite.name + " damping " + std::to_string(row.dampingHz) +
                                      " reference " + std::to_string(row.referenceArea);
            std::vector<std::complex<double>> fid;
            ASSERT_TRUE(quen::SynthesizeFid(metabolite, hz, centre, dt, 4096, fid, error)) << error;
            quen::RawFile raw;
            std::mt19937 random(5);
            std::normal_distribution<double> noise(0.0, 1e-5);
            for (int k = 0; k < 4096; ++k) {
                const double t = k * dt;
                const std::complex<double> value =
                    (fid[k] * std::polar(1.0, 2 * pi * shift * hz * t) +
                     std::polar(row.referenceArea, 2 * pi * (shift - centre) * hz * t)) *
                    std::exp(-pi * row.dampingHz * t) * std::polar(1.0, phase * pi / 180);
                raw.points.push_back(value + std::complex<double>(noise(random), noise(random)));
            }
            ASSERT_TRUE(quen::WriteRawFile(dir / "RAW", raw, error)) << error;
            const std::string input = " $FORGESET\n filbas= '" + (dir / "vitro.basis") +
                                      "'\n hzpppm= 123.2\n echot= 30.\n metab= ''\n mm= F\n lipids= F\n"
                                      " deltat= 2.5e-4\n filraw(1)= '" + (dir / "RAW") +
                                      "'\n name(1)= 'X'\n conc(1)= 1.\n ppmref(1)= 0.0\n $END\n";
            quen::BasisSet basis;
            std::string path;
            ASSERT_TRUE(quen::MakeBasis(input, SPIN_TABLE, basis, path, error)) << error;
            const quen::BasisComponent& c = basis.components.back();
            EXPECT_NE(basis.origin.find("X aligned on its line at 0.000 ppm"), std::string::npos)
                << label << ": " << basis.origin;
            EXPECT_NEAR(c.fidPpmZero, centre - shift, 0.002) << label;
            const double turned = std::arg(c.fid[5] / raw.points[5]) * 180.0 / pi;
            EXPECT_NEAR(std::remainder(turned + phase, 360.0), 0.0, row.phaseToleranceDeg) << label;
        }
    }
}


// Many lines over a long signal (lines synthesised several at a time, the
// phase steps renewed along the way) agree with the direct sum of
// exponentials.
TEST(BasisFormat, SynthesisOfManyLinesOverALongSignal) {
    quen::BasisComponent component;
    component.name = "M";
    for (int i = 0; i < 7; ++i) {
        component.lines.push_back({0.3 + 0.61 * i, {1.0 + 0.1 * i, -0.2 * i}});
    }
    std::vector<std::complex<double>> fid;
    std::string error;
    const int points = 2048;
    const double hzpppm = 123.2, deltat = 2.5e-4;
    ASSERT_TRUE(quen::SynthesizeFid(component, hzpppm, 4.65, deltat, points, fid, error));
    double worst = 0.0;
    for (int k = 0; k < points; ++k) {
        std::complex<double> expected = 0.0;
        for (const quen::SpectralLine& line : component.lines) {
            expected += line.amplitude *
                        std::polar(1.0, 2 * std::numbers::pi * (line.ppm - 4.65) * hzpppm * deltat * k);
        }
        worst = std::max(worst, std::abs(fid[k] - expected));
    }
    EXPECT_LT(worst, 1e-10);
}

// The program's message is one whole line on standard error: a DICOM file
// given as a measured component (its first line 128 zero bytes, then
// "DICM") is quoted with its bytes shown as '?', not cut off at the first
// zero byte.
TEST(Program, MessageIsOneWholeLine) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(quen::WriteTextFile(dir / "scan.dcm", std::string(128, '\0') + "DICM\x02\0\0\0UL\n", error));
    ASSERT_TRUE(quen::WriteTextFile(dir / "input",
                                    " $FORGESET\n filbas= '" + (dir / "out.basis") +
                                        "'\n spins= '" SPIN_TABLE "'\n hzpppm= 63.9\n echot= 30.\n metab= ''\n mm= F\n lipids= F\n"
                                        " deltat= 0.001\n filraw(1)= '" + (dir / "scan.dcm") +
                                        "'\n name(1)= 'NAA'\n conc(1)= 1.\n $END\n",
                                    error));
    const std::string command = std::string(FORGESET_PROGRAM) + " '" + (dir / "input") + "' 2>'" +
                                (dir / "stderr") + "'";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    std::ifstream stream(dir / "stderr", std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(message.rfind("forgeset: ", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(message.find('\0'), std::string::npos);
    const std::string ends = std::string(60, '?') + "\"\n";
    EXPECT_TRUE(message.size() > ends.size() && message.substr(message.size() - ends.size()) == ends) << message;
}

}  // namespace
