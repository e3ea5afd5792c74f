// grid.h --
//
//     The recipe of the synthetic spectroscopic-imaging grid: one slice of
//     rows x columns voxels through a head, each voxel a simulated
//     in-vivo-like spectrum (recipe.h) whose composition follows known
//     patterns, with its unsuppressed water reference:
//
//       - outside the head: noise only, in the data and in the water
//         reference;
//       - the scalp, a ring inside the head around the brain: half of the
//         voxel is brain, the rest lipid, whose signals at 0.9, 1.3 and
//         2.1 ppm stand far above the metabolites (lipid contamination);
//       - the brain: the round concentrations of a healthy adult brain,
//         but NAA rising evenly from the left edge of the grid to the
//         right (10 + 4 x mM, x from -1 at the left edge to +1 at the
//         right), and
//       - a lesion, a disc in the left half of the brain: choline (GPC
//         and PCh) raised fourfold, lactate at 8 mM, NAA down to 40 %.
//
//     Creatine is the same everywhere in the brain, so that the maps of
//     ratios to tCr show the patterns of the metabolites themselves.  The
//     lines broaden towards the edge of the head (a worse shim there), the
//     frequency drifts across the slice (a field gradient), and the noise
//     is the same in every voxel, as a scanner's is.  Everything is
//     deterministic: a grid of the same size is the same every time.

#ifndef QUEN_SELFCHECK_GRID_H
#define QUEN_SELFCHECK_GRID_H

#include <string>
#include <vector>

#include "recipe.h"
#include "spinsys.h"

namespace quen {

enum class GridTissue { Outside, Scalp, Brain, Lesion };

// GridTissueName --
//     "outside", "scalp", "brain" or "lesion".
const char* GridTissueName(GridTissue tissue);

struct GridVoxel {
    int row = 1, column = 1;     // 1-based
    GridTissue tissue = GridTissue::Outside;
    std::vector<double> mm;      // per TestMetabolites(), mM in the brain tissue
    double brainFraction = 0.0;  // of the voxel: metabolites and water scale with it
    double lipid = 0.0;          // area of the 1.3 ppm lipid line (protons x mM)
    double residualWater = 0.0;  // protons of the water left after suppression
    Appearance look;             // lines, phase and shift (no noise: see noiseSd)
};

struct GridRecipe {
    int rows = 0, columns = 0;
    Acquisition acq;
    double noiseSd = 0.0;          // of each part of the complex noise, every voxel
    double waterAmplitude = 0.0;   // of a voxel of brain alone
    std::vector<GridVoxel> voxels; // columns vary fastest, then rows

    const GridVoxel& At(int row, int column) const {
        return voxels[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
    }
};

// MakeGridRecipe --
//     What every voxel of a grid holds (nothing is simulated yet).
// Arguments:
//     rows, columns  the size of the grid, at least 4 x 4
//     acq            the acquisition
GridRecipe MakeGridRecipe(int rows, int columns, const Acquisition& acq);

// SimulateGrid --
//     The signals of a grid: the water-suppressed data and the water
//     reference of every voxel, in the order of recipe.voxels.
// Arguments:
//     table  the spin-system table
//     recipe what the voxels hold
//     met, water  receive the signals
//     error  receives a message when a metabolite is not in the table
bool SimulateGrid(const SpinTable& table, const GridRecipe& recipe, std::vector<Signal>& met,
                  std::vector<Signal>& water, std::string& error);

// GridTruth --
//     The true concentration (mM) of a reported quantity in a voxel's brain
//     tissue: a test metabolite by its name, or one of the sums tNAA, tCr
//     (Cr, which stands for total creatine), tCho, Glx.  0 outside the
//     head and for names it does not know.
double GridTruth(const GridVoxel& voxel, const std::string& name);

// GridDescription --
//     A few lines for a README: the grid, its patterns and where they lie.
std::string GridDescription(const GridRecipe& recipe);

}  // namespace quen

#endif  // QUEN_SELFCHECK_GRID_H
