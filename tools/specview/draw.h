// draw.h --
//
//     Draws the plotter's page (spectrum.h) as PostScript with cairo, on A4:
//     the panels of one voxel one above the other on an upright page, or a
//     single panel on a page turned sideways; a grid of voxels on a page
//     turned sideways, row numbers at the left and column numbers at the
//     top, as the voxels lie in the slice.

#ifndef QUEN_SPECVIEW_DRAW_H
#define QUEN_SPECVIEW_DRAW_H

#include <string>

#include "spectrum.h"

namespace specview {

// DrawPostScript --
//     The page as a PostScript document.
// Results:
//     true with the document in `postscript`; false with cairo's message
//     in `error`.
bool DrawPostScript(const Page& page, std::string& postscript, std::string& error);

}  // namespace specview

#endif  // QUEN_SPECVIEW_DRAW_H
