// maps.h --
//
//     The maps of a grid analysis: for the analysed region of the slice, a
//     map per main metabolite (tNAA, tCr, tCho, Ins, Glx, Lac) and per
//     ratio to tCr, and maps of S/N and linewidth, each with its colour
//     scale; voxels whose %SD exceeds kMapPercentSdLimit or whose fit is
//     flagged are masked (grey, crossed).  A map of the quality flags and
//     their counts says how many voxels failed and why.  Two A4 pages of
//     quenfit's PostScript output, in front of the pages of the voxels.

#ifndef QUEN_MAPS_H
#define QUEN_MAPS_H

#include <cairo.h>

#include <string>
#include <vector>

#include "quenfit.h"

namespace quen {

// The analysed region: rows and columns of the slice.
struct MapRegion {
    int slice = 1;
    int firstRow = 1, rows = 0;
    int firstColumn = 1, columns = 0;
    // Index of voxel (row, column) in a map's values; -1 outside.
    int Index(int row, int column) const {
        const int r = row - firstRow, c = column - firstColumn;
        return r < 0 || r >= rows || c < 0 || c >= columns ? -1 : r * columns + c;
    }
};

// One map: a value per voxel of the region (row after row), and whether
// it is masked.
struct MetaboliteMap {
    std::string name;          // "tNAA", "tCho/tCr", "S/N", "FWHM"
    std::string unit;          // "mM", "ppm", ... or empty
    int page = 1;              // 1: metabolites, 2: ratios and data quality
    std::vector<double> values;
    std::vector<bool> masked;
    std::vector<bool> present; // an analysed voxel stands there
    int maskedBySd = 0;        // masked for their %SD alone
};

// MapRegionOf --
//     The smallest region that holds every analysed voxel.
MapRegion MapRegionOf(const Analysis& analysis);

// MakeMaps --
//     The maps of the quantities that the analysis reports: tNAA (or
//     NAA), tCr (or Cr), tCho (or GPC), Ins, Glx (or Glu), Lac, their
//     ratios to tCr, S/N and FWHM.  A concentration is masked when the
//     voxel's fit failed or is flagged, or its %SD exceeds the limit; a
//     ratio when either part's does; S/N and FWHM only when the fit
//     failed.
std::vector<MetaboliteMap> MakeMaps(const Analysis& analysis, const MapRegion& region);

// MapPages --
//     Draws the map pages (each ended with cairo_show_page).
void MapPages(cairo_t* cr, const Analysis& analysis);

}  // namespace quen

#endif  // QUEN_MAPS_H
