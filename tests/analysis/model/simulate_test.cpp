// simulate_test.cpp --
//
//     The density-matrix simulator against cases that can be computed by
//     hand, and the spin-system table it reads.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "simulate.h"
#include "spinsys.h"

namespace {

using quen::SequenceKind;
using quen::SequenceTiming;
using quen::SpectralLine;
using quen::SpinGroup;

std::complex<double> Sum(const std::vector<SpectralLine>& lines, double low, double high) {
    std::complex<double> sum;
    for (const SpectralLine& line : lines) {
        if (line.ppm >= low && line.ppm <= high) {
            sum += line.amplitude;
        }
    }
    return sum;
}

struct SingletCase {
    const char* name;
    SequenceKind kind;
    double te;
    double expectedArea;  // per proton
};

class Singlet : public testing::TestWithParam<SingletCase> {};

// An uncoupled methyl singlet, and two protons with a coupling of 0 Hz that
// go through the full density-matrix path: each stands at its shift, real,
// with the area of its protons (half of it after STEAM).
TEST_P(Singlet, AreaAndPosition) {
    const SingletCase& c = GetParam();
    const SequenceTiming timing{c.kind, c.te, -1.0, 10.0, {}};
    SpinGroup methyl;
    methyl.ppm = {2.008};
    methyl.multiplicity = {3};
    const auto lines = quen::SimulateGroup(methyl, 127.7, timing);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0].ppm, 2.008);
    EXPECT_NEAR(lines[0].amplitude.real(), 3.0 * c.expectedArea, 1e-9);
    EXPECT_NEAR(lines[0].amplitude.imag(), 0.0, 1e-9);

    SpinGroup pair;
    pair.ppm = {1.0, 3.0};
    pair.multiplicity = {1, 1};
    pair.couplings = {{0, 1, 0.0}};
    const auto both = quen::SimulateGroup(pair, 127.7, timing);
    for (double ppm : {1.0, 3.0}) {
        const std::complex<double> area = Sum(both, ppm - 1e-6, ppm + 1e-6);
        EXPECT_NEAR(area.real(), c.expectedArea, 1e-9) << ppm;
        EXPECT_NEAR(area.imag(), 0.0, 1e-9) << ppm;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Singlet,
                         testing::Values(SingletCase{"pulse", SequenceKind::PulseAcquire, 0.0, 1.0},
                                         SingletCase{"press30", SequenceKind::Press, 30.0, 1.0},
                                         SingletCase{"press144", SequenceKind::Press, 144.0, 1.0},
                                         SingletCase{"steam20", SequenceKind::Steam, 20.0, 0.5}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An AX system far from strong coupling: each doublet is split by J, with
// half of the proton's area in each line.
TEST(Simulate, AxDoubletSplitting) {
    SpinGroup ax;
    ax.ppm = {0.0, 8.0};
    ax.multiplicity = {1, 1};
    ax.couplings = {{0, 1, 7.0}};
    const double hz = 400.0;
    const auto lines = quen::SimulateGroup(ax, hz, SequenceTiming{SequenceKind::PulseAcquire, 0.0, -1, 0, {}});
    std::vector<SpectralLine> a;
    for (const SpectralLine& line : lines) {
        if (line.ppm < 1.0) {
            a.push_back(line);
        }
    }
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NEAR((a[1].ppm - a[0].ppm) * hz, 7.0, 0.02);
    EXPECT_NEAR((a[0].ppm + a[1].ppm) / 2.0, 0.0, 1e-4);
    EXPECT_NEAR(a[0].amplitude.real(), 0.5, 0.01);
    EXPECT_NEAR(a[1].amplitude.real(), 0.5, 0.01);
}

// The A part of a weakly coupled AX2 system is a 1:2:1 triplet.  In a spin
// echo the coupling is not refocused: at TE = 1/(2J) the outer lines have
// turned by 180 degrees (-1/4 each) while the centre line stays at +1/2;
// at TE = 1/J all three are upright again.
TEST(Simulate, WeaklyCoupledTripletPhaseAtEcho) {
    SpinGroup ax2;
    ax2.ppm = {0.0, 8.0};
    ax2.multiplicity = {1, 2};
    const double j = 7.0, hz = 400.0;
    ax2.couplings = {{0, 1, j}};
    struct Row {
        double te;
        double outer;
    };
    for (const Row& row : {Row{1000.0 / (2 * j), -0.25}, Row{1000.0 / j, 0.25}}) {
        const auto lines = quen::SimulateGroup(ax2, hz, SequenceTiming{SequenceKind::Press, row.te, -1, 0, {}});
        const double d = j / hz;
        const std::complex<double> low = Sum(lines, -d - 0.001, -d + 0.001);
        const std::complex<double> centre = Sum(lines, -0.001, 0.001);
        const std::complex<double> high = Sum(lines, d - 0.001, d + 0.001);
        EXPECT_NEAR(centre.real(), 0.5, 0.01) << row.te;
        EXPECT_NEAR(low.real(), row.outer, 0.01) << row.te;
        EXPECT_NEAR(high.real(), row.outer, 0.01) << row.te;
        EXPECT_NEAR(low.imag(), 0.0, 0.01) << row.te;
        EXPECT_NEAR(high.imag(), 0.0, 0.01) << row.te;
        EXPECT_NEAR(std::abs(Sum(lines, -0.1, 0.1) - (centre + low + high)), 0.0, 1e-6);
    }
}

// PRESS with refocusing pulses of finite length.  A pulse so short that
// nothing evolves during it gives the lines of ideal pulses (with the
// crushers' coherence selection, which keeps the whole echo); a singlet on
// resonance inside the slice is refocused whole, one whose position puts
// it far off the pulse's band gives no signal (its coherence is crushed).
TEST(Simulate, FinitePulsesRefocusLikeIdealOnesInsideTheSlice) {
    SpinGroup abx;  // NAA's aspartyl group
    abx.ppm = {4.3817, 2.6727, 2.4863};
    abx.multiplicity = {1, 1, 1};
    abx.couplings = {{0, 1, 3.861}, {0, 2, 9.821}, {1, 2, -15.592}};
    const SequenceTiming ideal{SequenceKind::Press, 30.0, 11.0, 0.0, {}};
    SequenceTiming brief = ideal;
    brief.refocusing.durationMs = 1e-4;
    brief.refocusing.segmentAngles.assign(8, std::numbers::pi / 8.0);
    brief.refocusing.offsetsHz = {0.0};
    const auto expected = quen::SimulateGroup(abx, 127.7, ideal);
    const auto lines = quen::SimulateGroup(abx, 127.7, brief);
    for (double from = 2.3; from < 4.6; from += 0.02) {
        const std::complex<double> a = Sum(expected, from, from + 0.02);
        const std::complex<double> b = Sum(lines, from, from + 0.02);
        EXPECT_NEAR(std::abs(a - b), 0.0, 2e-3) << from;
    }

    // A 1 ms rectangular pulse (B1 500 Hz).
    SpinGroup singlet;
    singlet.ppm = {3.0};
    singlet.multiplicity = {3};
    struct Row {
        double offsetHz;
        double magnitude;
    };
    for (const Row& row : {Row{0.0, 3.0}, Row{5000.0, 0.0}}) {
        SequenceTiming timing = ideal;
        timing.refocusing.durationMs = 1.0;
        timing.refocusing.segmentAngles.assign(24, std::numbers::pi / 24.0);
        timing.refocusing.carrierPpm = 3.0;
        timing.refocusing.offsetsHz = {row.offsetHz};
        const auto refocused = quen::SimulateGroup(singlet, 127.7, timing);
        EXPECT_NEAR(std::abs(Sum(refocused, 2.9, 3.1)), row.magnitude, 0.03) << row.offsetHz;
    }
}

// The project's table: every metabolite the basis sets need, each with as
// many protons as its groups carry, and the NAA methyl where it belongs.
TEST(SpinTable, ProjectTableReadsAndSimulates) {
    quen::SpinTable table;
    std::string error;
    ASSERT_TRUE(quen::ReadSpinTable(SPIN_TABLE, table, error)) << error;
    for (const char* key : {"NAA", "NAAG", "Cr", "PCr", "GPC", "PCh", "Ins", "Scyllo", "Glu", "Gln", "GABA",
                            "GSH", "Lac", "Ala", "Asp", "Tau", "Glc", "Asc", "Acetate"}) {
        const quen::MetaboliteSpins* m = table.Find(key);
        ASSERT_NE(m, nullptr) << key;
        double protons = 0.0;
        for (const SpinGroup& group : m->groups) {
            for (int count : group.multiplicity) {
                protons += group.weight * count;
            }
        }
        EXPECT_NEAR(protons, m->protons, 1e-9) << key;
        // Pulse-acquire gives every proton's magnetisation.
        const auto lines = quen::SimulateMetabolite(*m, 127.7, SequenceTiming{SequenceKind::PulseAcquire, 0, -1, 0, {}});
        EXPECT_NEAR(Sum(lines, -10, 20).real(), m->protons, 1e-3 * m->protons) << key;
    }
    const auto naa = quen::SimulateMetabolite(*table.Find("naa"), 127.7,
                                              SequenceTiming{SequenceKind::Press, 30, -1, 0, {}});
    EXPECT_NEAR(Sum(naa, 2.007, 2.009).real(), 3.0, 1e-9);
    EXPECT_GE(table.broad.size(), 13u);
}

TEST(SpinTable, BadTablesAreRefused) {
    const char* cases[] = {
        "not json",
        "{}",
        R"({"metabolites": {"X": {"groups": [{"shifts_ppm": [1.0], "multiplicity": [1, 2], "j_hz": []}]}}})",
        R"({"metabolites": {"X": {"groups": [{"shifts_ppm": [1.0, 2.0], "multiplicity": [1, 1], "j_hz": [[0, 5, 7.0]]}]}}})",
        R"({"metabolites": {"X": {"groups": [{"shifts_ppm": [1.0, 2.0], "multiplicity": [9, 9], "j_hz": [[0, 1, 7.0]]}]}}})",
    };
    for (const char* text : cases) {
        quen::SpinTable table;
        std::string error;
        EXPECT_FALSE(quen::ParseSpinTable(text, table, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
