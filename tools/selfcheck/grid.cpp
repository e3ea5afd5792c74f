// grid.cpp --
//
//     The recipe of the synthetic spectroscopic-imaging grid: see grid.h.

#include "grid.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace quen {

namespace {

// The shapes of the slice, in coordinates that run from -1 at the left
// (top) edge of the grid to +1 at the right (bottom) edge: the head and
// the brain are ellipses about the centre, the lesion a disc.
constexpr double kHeadHalfWidth = 0.86, kHeadHalfHeight = 0.94;
constexpr double kBrainHalfWidth = 0.70, kBrainHalfHeight = 0.78;
constexpr double kLesionX = -0.32, kLesionY = 0.18, kLesionRadius = 0.27;

// The lesion: choline up fourfold, lactate at 8 mM, NAA down to 40 %.
constexpr double kLesionCholine = 4.0;
constexpr double kLesionLactateMm = 8.0;
constexpr double kLesionNaa = 0.4;

// NAA in the brain: 10 + 4 x mM.
constexpr double kNaaMm = 10.0, kNaaSlope = 4.0;

// The scalp: half brain, half lipid; the 1.3 ppm lipid line's area
// (protons x mM) between 200 and 400 around the ring.
constexpr double kScalpBrainFraction = 0.5;
constexpr double kLipidArea = 300.0, kLipidSpread = 100.0;

// S/N of NAA (peak height of the real spectrum over the noise sd) in the
// voxel at the centre of the slice; the noise sd is the same everywhere.
constexpr double kCentreSnr = 20.0;

double Square(double value) { return value * value; }

// The index of a test metabolite by its key.
int MetaboliteIndex(const std::string& key) {
    const std::vector<TestMetabolite>& metabolites = TestMetabolites();
    for (std::size_t i = 0; i < metabolites.size(); ++i) {
        if (key == metabolites[i].key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

double& Mm(GridVoxel& voxel, const char* key) {
    return voxel.mm[static_cast<std::size_t>(MetaboliteIndex(key))];
}

// The appearance of a voxel: a Voigt line whose Gaussian part broadens
// from 4 Hz at the centre to 9 Hz at the edge of the head, a phase that
// turns by 10 degrees from top to bottom, a shift that drifts by +-3 Hz
// from left to right and +-2 Hz from bottom to top.
Appearance VoxelLook(double x, double y) {
    const double radius2 = Square(x / kHeadHalfWidth) + Square(y / kHeadHalfHeight);
    Appearance look;
    look.lorentzHz = 3.0;
    look.gaussHz = 4.0 + 5.0 * std::min(radius2, 1.0);
    look.phaseDeg = -40.0 + 10.0 * y;
    look.shiftHz = 3.0 * x - 2.0 * y;
    look.snr = 0.0;
    return look;
}

Signal Scaled(const Signal& signal, double factor) {
    Signal out(signal.size());
    for (std::size_t k = 0; k < signal.size(); ++k) {
        out[k] = factor * signal[k];
    }
    return out;
}

void Add(Signal& sum, const Signal& signal, double factor) {
    for (std::size_t k = 0; k < sum.size() && k < signal.size(); ++k) {
        sum[k] += factor * signal[k];
    }
}

void AddNoise(Signal& signal, double sd, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sd);
    for (std::complex<double>& value : signal) {
        const double re = noise(random);
        const double im = noise(random);
        value += std::complex<double>(re, im);
    }
}

}  // namespace

const char* GridTissueName(GridTissue tissue) {
    switch (tissue) {
        case GridTissue::Outside: return "outside";
        case GridTissue::Scalp: return "scalp";
        case GridTissue::Brain: return "brain";
        case GridTissue::Lesion: return "lesion";
    }
    return "?";
}

GridRecipe MakeGridRecipe(int rows, int columns, const Acquisition& acq) {
    GridRecipe recipe;
    recipe.rows = rows;
    recipe.columns = columns;
    recipe.acq = acq;
    recipe.waterAmplitude = kWaterReferenceAmplitude;
    // The noise: S/N kCentreSnr on the NAA singlet (3 protons) of the
    // voxel at the centre; the real spectrum of N points of complex noise
    // of sd sigma per part has the sd sigma sqrt(N).
    const Appearance centre = VoxelLook(0.0, 0.0);
    const Signal naa = Measure(SingletSignal(2.008, 3.0 * kNaaMm, acq), centre, acq);
    const double hz = (2.008 - acq.ppmCentre) * acq.hzpppm + centre.shiftHz;
    recipe.noiseSd = SpectrumMagnitude(naa, hz, acq.deltat) /
                     (kCentreSnr * std::sqrt(static_cast<double>(acq.points)));
    const std::vector<TestMetabolite>& metabolites = TestMetabolites();
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const double x = (2.0 * column - columns - 1.0) / columns;
            const double y = (2.0 * row - rows - 1.0) / rows;
            GridVoxel voxel;
            voxel.row = row;
            voxel.column = column;
            voxel.look = VoxelLook(x, y);
            voxel.mm.assign(metabolites.size(), 0.0);
            const bool head = Square(x / kHeadHalfWidth) + Square(y / kHeadHalfHeight) <= 1.0;
            const bool brain = Square(x / kBrainHalfWidth) + Square(y / kBrainHalfHeight) <= 1.0;
            if (head) {
                for (std::size_t i = 0; i < metabolites.size(); ++i) {
                    voxel.mm[i] = metabolites[i].inVivoMm;
                }
                Mm(voxel, "NAA") = kNaaMm + kNaaSlope * x;
                const double radius2 = Square(x / kHeadHalfWidth) + Square(y / kHeadHalfHeight);
                voxel.residualWater = 40.0 + 80.0 * radius2;
                voxel.brainFraction = 1.0;
                voxel.tissue = GridTissue::Brain;
            }
            if (head && !brain) {
                voxel.tissue = GridTissue::Scalp;
                voxel.brainFraction = kScalpBrainFraction;
                voxel.lipid = kLipidArea + kLipidSpread * std::cos(std::atan2(y, x));
            }
            if (brain && Square(x - kLesionX) + Square(y - kLesionY) <= Square(kLesionRadius)) {
                voxel.tissue = GridTissue::Lesion;
                Mm(voxel, "GPC") *= kLesionCholine;
                Mm(voxel, "PCh") *= kLesionCholine;
                Mm(voxel, "Lac") = kLesionLactateMm;
                Mm(voxel, "NAA") *= kLesionNaa;
            }
            recipe.voxels.push_back(voxel);
        }
    }
    return recipe;
}

bool SimulateGrid(const SpinTable& table, const GridRecipe& recipe, std::vector<Signal>& met,
                  std::vector<Signal>& water, std::string& error) {
    const Acquisition& acq = recipe.acq;
    const std::vector<TestMetabolite>& metabolites = TestMetabolites();
    // 1. The signals of 1 mM of every metabolite, and of the other parts.
    std::vector<Signal> molecules;
    for (const TestMetabolite& metabolite : metabolites) {
        const MetaboliteSpins* spins = table.Find(metabolite.key);
        if (spins == nullptr) {
            error = std::string("metabolite ") + metabolite.key + " is not in the spin table";
            return false;
        }
        molecules.push_back(MoleculeSignal(*spins, acq));
    }
    // The broad hump of InVivoSignal; the lipid lines of the scalp at the
    // positions and relative areas of triglycerides (Hamilton G et al.,
    // NMR Biomed 2011;24:784-790), broader than a basis set's lipids.
    const Signal hump = GaussianHumpSignal(1.6, 0.9 * acq.hzpppm, 40.0, acq);
    Signal lipid = GaussianHumpSignal(1.30, 0.18 * acq.hzpppm, 1.0, acq);
    Add(lipid, GaussianHumpSignal(0.90, 0.14 * acq.hzpppm, 0.125, acq), 1.0);
    Add(lipid, GaussianHumpSignal(2.10, 0.12 * acq.hzpppm, 0.172, acq), 1.0);
    const Signal waterLine = SingletSignal(4.68, 1.0, acq);

    met.clear();
    water.clear();
    for (std::size_t v = 0; v < recipe.voxels.size(); ++v) {
        const GridVoxel& voxel = recipe.voxels[v];
        Signal signal(static_cast<std::size_t>(acq.points), {0.0, 0.0});
        Signal reference(signal.size(), {0.0, 0.0});
        if (voxel.tissue != GridTissue::Outside) {
            for (std::size_t i = 0; i < molecules.size(); ++i) {
                Add(signal, molecules[i], voxel.brainFraction * voxel.mm[i]);
            }
            Add(signal, hump, voxel.brainFraction);
            Add(signal, lipid, voxel.lipid);
            Add(signal, waterLine, voxel.residualWater);
            signal = Measure(signal, voxel.look, acq);
            reference = Measure(Scaled(waterLine, recipe.waterAmplitude * voxel.brainFraction),
                                voxel.look, acq);
        }
        AddNoise(signal, recipe.noiseSd, 50000u + static_cast<std::uint32_t>(v));
        AddNoise(reference, recipe.noiseSd, 90000u + static_cast<std::uint32_t>(v));
        met.push_back(std::move(signal));
        water.push_back(std::move(reference));
    }
    return true;
}

double GridTruth(const GridVoxel& voxel, const std::string& name) {
    if (voxel.tissue == GridTissue::Outside) {
        return 0.0;
    }
    auto get = [&](const char* key) {
        const int index = MetaboliteIndex(key);
        return index < 0 ? 0.0 : voxel.mm[static_cast<std::size_t>(index)];
    };
    if (name == "tNAA") return get("NAA") + get("NAAG");
    if (name == "tCr") return get("Cr");
    if (name == "tCho") return get("GPC") + get("PCh");
    if (name == "Glx") return get("Glu") + get("Gln");
    return get(name.c_str());
}

std::string GridDescription(const GridRecipe& recipe) {
    int counts[4] = {0, 0, 0, 0};
    for (const GridVoxel& voxel : recipe.voxels) {
        ++counts[static_cast<int>(voxel.tissue)];
    }
    const double halfColumns = recipe.columns / 2.0, halfRows = recipe.rows / 2.0;
    char text[2048];
    std::snprintf(
        text, sizeof text,
        "The slice: %d rows x %d columns; row 1 is the top row, column 1 the left column.\n"
        "    %d voxels lie outside the head (noise only, in the data and in the water\n"
        "    reference), %d in the scalp, a ring around the brain (half brain, half lipid:\n"
        "    lipid lines at 0.9, 1.3 and 2.1 ppm far above the metabolites), %d in the\n"
        "    brain and %d in a lesion.\n"
        "NAA in the brain rises evenly from left to right: %.1f mM in column 1 to %.1f mM\n"
        "    in column %d (%.3f mM more per column).\n"
        "The lesion, a disc of radius %.1f voxels about row %.1f, column %.1f: choline\n"
        "    (GPC and PCh) raised %.0f-fold, lactate %.0f mM, NAA down to %.0f %%.\n"
        "Everywhere else in the brain: the round concentrations below; creatine is the\n"
        "    same in every voxel, so that ratios to tCr follow the metabolites.\n"
        "Lines broaden from about 7 Hz at the centre to about 11 Hz at the edge of the\n"
        "    head; the frequency drifts by up to 4 Hz across the slice; the noise is the\n"
        "    same in every voxel: S/N %.0f on NAA at the centre of the slice.\n",
        recipe.rows, recipe.columns, counts[0], counts[1], counts[2], counts[3],
        kNaaMm + kNaaSlope * (1.0 - recipe.columns) / recipe.columns,
        kNaaMm + kNaaSlope * (recipe.columns - 1.0) / recipe.columns, recipe.columns,
        2.0 * kNaaSlope / recipe.columns, kLesionRadius * halfColumns,
        halfRows * (1.0 + kLesionY) + 0.5, halfColumns * (1.0 + kLesionX) + 0.5, kLesionCholine,
        kLesionLactateMm, 100.0 * kLesionNaa, kCentreSnr);
    return text;
}

}  // namespace quen
