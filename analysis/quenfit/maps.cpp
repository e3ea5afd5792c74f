// maps.cpp --
//
//     The map pages of a grid analysis: see maps.h.  A4 pages of 3 x 3
//     cells: page 1 the metabolites and the map of the quality flags with
//     their counts, page 2 the ratios to tCr, S/N and FWHM.  Row 1 is the
//     top row and column 1 the left column, as in the preview of the data.

#include "maps.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>

#include "text.h"

namespace quen {

namespace {

// The page geometry in PostScript points; the nine map cells fill the width between the margins,
// three to a row, and start kCellTop below the page's top edge.
constexpr double kPageWidth = 595.0;   // A4 in points
constexpr double kPageHeight = 842.0;
constexpr double kMargin = 36.0;
// Each cell is (595 - 2 * 36) / 3, about 174.3 points wide; the grid, the colour bar and the text
// of a map are placed against this width.
constexpr double kCellWidth = (kPageWidth - 2.0 * kMargin) / 3.0;
constexpr double kCellTop = 100.0;
constexpr double kCellHeight = 228.0;

// Compares two names without regard to case; the length check comes first, so std::equal never
// reads past the end of `wanted`.
bool NameIs(const std::string& name, const std::string& wanted) {
    return name.size() == wanted.size() &&
           std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Returns the first quantity of the voxel whose name matches, or null when the voxel has none of
// that name.
const Quantity* FindQuantity(const VoxelReport& voxel, const std::string& name) {
    for (const Quantity& q : voxel.quantities) {
        if (NameIs(q.name, name)) {
            return &q;
        }
    }
    return nullptr;
}

// The name a map takes for a main quantity: the sum, or its first part
// when the basis set lacks the other.
std::string Reported(const Analysis& analysis, std::initializer_list<const char*> names) {
    // Tries the names in the order given and checks each against the first voxel whose fit is ok;
    // the first name found there is the one the map uses.
    for (const char* name : names) {
        for (const VoxelReport& voxel : analysis.voxels) {
            if (voxel.ok) {
                if (FindQuantity(voxel, name) != nullptr) {
                    return name;
                }
                // Only the first fitted voxel decides; once it has been looked at, the loop moves
                // on to the next candidate name.
                break;
            }
        }
    }
    return "";
}

enum class Align { kLeft, kCentre, kRight };

// The text is passed through ShowableText before it is measured or drawn, and the font is selected
// on every call, so no font setting carries over from an earlier call.
void Text(cairo_t* cr, double x, double y, double size, const std::string& raw,
          Align align = Align::kLeft, bool bold = false) {
    const std::string text = ShowableText(raw);
    cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    // For centred or right-aligned text, the starting point is moved left by half or all of the
    // text's advance width, so that `x` marks its centre or its right end.
    double offset = 0.0;
    if (align != Align::kLeft) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        offset = align == Align::kCentre ? extents.x_advance / 2.0 : extents.x_advance;
    }
    cairo_move_to(cr, x - offset, y);
    cairo_show_text(cr, text.c_str());
}

// The viridis colour map (van der Walt S, Smith N, the default colour map
// of matplotlib 2.0, 2015): even in lightness and readable by colour-blind
// readers, at nine points from 0 to 1.
struct Rgb {
    double r, g, b;
};
// Linear interpolation between nine anchor colours, given as 0-255 channels and scaled to cairo's
// 0-1 range.
Rgb Viridis(double t) {
    static const Rgb anchors[] = {{0x44, 0x01, 0x54}, {0x47, 0x2d, 0x7b}, {0x3b, 0x52, 0x8b},
                                  {0x2c, 0x72, 0x8e}, {0x21, 0x91, 0x8c}, {0x28, 0xae, 0x80},
                                  {0x5d, 0xc8, 0x63}, {0xaa, 0xdc, 0x32}, {0xfd, 0xe7, 0x25}};
    // A non-finite t is treated as 0, and t is clamped to [0, 1] and then scaled to the eight
    // intervals between the anchors.
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * 8.0;
    // Capping i at 7 keeps anchors[i + 1] in range at t = 1, where i would otherwise be 8; that
    // case gives f = 1 and the last anchor.
    const int i = std::min(7, static_cast<int>(t));
    const double f = t - i;
    const Rgb& a = anchors[i];
    const Rgb& b = anchors[i + 1];
    return {(a.r + f * (b.r - a.r)) / 255.0, (a.g + f * (b.g - a.g)) / 255.0,
            (a.b + f * (b.b - a.b)) / 255.0};
}

// The colours of the quality flags, by word; words not listed take the
// spare colours in turn.
Rgb FlagColour(const std::string& word, std::map<std::string, Rgb>& spare) {
    // The five known words have fixed colours, so a flag looks the same on every grid and in every
    // legend.
    static const std::pair<const char*, Rgb> known[] = {
        {"fit-failed", {0.15, 0.15, 0.15}}, {"weak-water", {0.55, 0.62, 0.85}},
        {"low-snr", {0.95, 0.60, 0.20}},    {"poor-sd", {0.98, 0.86, 0.35}},
        {"lipids", {0.85, 0.25, 0.25}}};
    for (const auto& [name, colour] : known) {
        if (word == name) {
            return colour;
        }
    }
    static const Rgb others[] = {{0.60, 0.35, 0.75}, {0.35, 0.70, 0.70}, {0.70, 0.55, 0.35},
                                 {0.45, 0.45, 0.45}};
    const auto found = spare.find(word);
    if (found != spare.end()) {
        return found->second;
    }
    // An unknown word gets the next spare colour by how many words already have one, and keeps it
    // in `spare`; the fifth unknown word reuses the first colour.
    const Rgb colour = others[spare.size() % std::size(others)];
    spare[word] = colour;
    return colour;
}

constexpr Rgb kMaskedGrey = {0.84, 0.84, 0.84};
constexpr Rgb kNoFlag = {0.93, 0.97, 0.93};

// A round upper end of a colour scale, at most a fifth above the value:
// 1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 times a power of ten.
double NiceCeiling(double value) {
    // Zero, negative, NaN and infinite values all give a scale up to 1, so later divisions by the
    // ceiling never divide by zero.
    if (!(value > 0.0) || !std::isfinite(value)) {
        return 1.0;
    }
    // `power` is the power of ten at or below the value: for 0.37 it is 0.1, and the steps give
    // 0.4; for 47 it is 10, and the result is 50.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        // The small tolerance lets a value that is already round, such as 1.2 computed as
        // 1.2000000000000002, keep its own ceiling rather than move up to 1.5.
        if (value <= step * power * (1.0 + 1e-9)) {
            return step * power;
        }
    }
    return 10.0 * power;
}

// TickCount --
//     Into how many steps a colour scale from 0 to `high` is divided: four
//     or five, whichever gives steps of at most two significant digits
//     (0, 3, 6, 9, 12 or 0, 3, 6, 9, 12, 15).
int TickCount(double high) {
    // Four steps are tried first, then five, three and two; with none of them exact, the scale
    // still gets four steps.
    for (const int steps : {4, 5, 3, 2}) {
        const double step = high / steps;
        const double unit = std::pow(10.0, std::floor(std::log10(step)) - 1.0);
        // A step is accepted when it is a whole number of units one decade below its leading
        // digit, that is when it has at most two significant digits; for high = 15, four steps
        // give 3.75 (rejected) and five give 3 (accepted).
        if (std::abs(step / unit - std::round(step / unit)) < 1e-6) {
            return steps;
        }
    }
    return 4;
}

// Every how many rows or columns a number fits beside the last one.
int LabelEvery(double cell, double labelSize) {
    // Gives the smallest spacing from the list at which the labels are at least `labelSize` apart;
    // with 5-point cells and 13.2-point labels, 4 is returned, since 2 gives only 10 points.
    for (const int every : {1, 2, 4, 5, 8, 10, 16, 20, 25, 50, 100}) {
        if (every * cell >= labelSize) {
            return every;
        }
    }
    return 100;
}

// The frame of a map in its cell: where the voxels are drawn.
struct MapFrame {
    double left, top, cell;
    int rows, columns;
};

// DrawGrid --
//     Draws the voxels of a region in a cell with their row and column
//     numbers; `paint` fills voxel (index) in the square at (x, y) of side
//     `size`.
template <typename Paint>
MapFrame DrawGrid(cairo_t* cr, const MapRegion& region, double x, double y, Paint paint) {
    // Reserves 14 points on the left for the row numbers and 8 more as a gap, and allows the grid
    // at most 150 points of height.
    const double labelWidth = 14.0;
    const double available = kCellWidth - labelWidth - 8.0;
    const double height = 150.0;
    // Voxels are square, sized to fit both limits: for 10 rows of 20 columns, min(152.3 / 20, 150
    // / 10) gives cells of about 7.6 points.
    const double cell = std::min(available / region.columns, height / region.rows);
    // The grid is centred across the available width and starts 10 points below `y`, which leaves
    // room for the column numbers above it.
    MapFrame frame{x + labelWidth + (available - cell * region.columns) / 2.0, y + 10.0, cell,
                   region.rows, region.columns};
    for (int r = 0; r < region.rows; ++r) {
        for (int c = 0; c < region.columns; ++c) {
            // The index is row after row, matching MapRegion::Index, so a map's values line up
            // with their squares.
            paint(r * region.columns + c, frame.left + c * cell, frame.top + r * cell, cell);
        }
    }
    // The outline is stroked after every voxel is painted, so it lies on top of the fills.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.5);
    cairo_rectangle(cr, frame.left, frame.top, cell * region.columns, cell * region.rows);
    cairo_stroke(cr);
    const double size = 6.0;
    // Column numbers need more room than row numbers, since they sit side by side; for 7.6-point
    // cells, columns and rows are both labelled every second one.
    const int every = LabelEvery(cell, 2.2 * size);
    for (int c = 0; c < region.columns; c += every) {
        Text(cr, frame.left + (c + 0.5) * cell, frame.top - 2.5, size,
             std::to_string(region.firstColumn + c), Align::kCentre);
    }
    const int rowEvery = LabelEvery(cell, 1.3 * size);
    for (int r = 0; r < region.rows; r += rowEvery) {
        Text(cr, frame.left - 2.5, frame.top + (r + 0.5) * cell + size / 3.0, size,
             std::to_string(region.firstRow + r), Align::kRight);
    }
    return frame;
}

void FillSquare(cairo_t* cr, const Rgb& colour, double x, double y, double size) {
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_rectangle(cr, x, y, size, size);
    cairo_fill(cr);
}

// A masked voxel: grey, crossed when it is large enough to see the cross.
void MaskedSquare(cairo_t* cr, double x, double y, double size) {
    FillSquare(cr, kMaskedGrey, x, y, size);
    // Below 4 points a voxel is plain grey, and the line width shrinks with the square's size so
    // the cross does not fill small squares.
    if (size >= 4.0) {
        const double inset = 0.2 * size;
        cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
        cairo_set_line_width(cr, std::min(0.6, 0.08 * size));
        cairo_move_to(cr, x + inset, y + inset);
        cairo_line_to(cr, x + size - inset, y + size - inset);
        cairo_move_to(cr, x + size - inset, y + inset);
        cairo_line_to(cr, x + inset, y + size - inset);
        cairo_stroke(cr);
    }
}

// DrawMap --
//     One map in the cell at (x, y): its name, the voxels, a colour scale
//     from 0 to the largest value shown, and how many voxels are masked.
void DrawMap(cairo_t* cr, const MetaboliteMap& map, const MapRegion& region, double x, double y) {
    // Counts only voxels that are present; the empty places of the region are white and are
    // counted neither as shown nor as masked.
    double high = 0.0;
    int shown = 0, masked = 0;
    for (std::size_t i = 0; i < map.values.size(); ++i) {
        if (!map.present[i]) {
            continue;
        }
        if (map.masked[i] || !std::isfinite(map.values[i])) {
            ++masked;
        } else {
            high = std::max(high, map.values[i]);
            ++shown;
        }
    }
    // With nothing shown, `high` stays 0 and NiceCeiling turns it into 1, so the division in the
    // painter below is always by a positive number.
    high = NiceCeiling(high);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x + kCellWidth / 2.0, y + 9.0, 9.0,
         map.name + (map.unit.empty() ? std::string() : " (" + map.unit + ")"), Align::kCentre, true);
    const MapFrame frame = DrawGrid(cr, region, x, y + 14.0, [&](int i, double vx, double vy, double size) {
        if (!map.present[i]) {
            FillSquare(cr, {1.0, 1.0, 1.0}, vx, vy, size);
        } else if (map.masked[i] || !std::isfinite(map.values[i])) {
            MaskedSquare(cr, vx, vy, size);
        } else {
            // Values are coloured by their fraction of the rounded maximum; a negative value is
            // clamped by Viridis to the lowest colour.
            FillSquare(cr, Viridis(map.values[i] / high), vx, vy, size);
        }
    });
    // The colour scale under the map.
    const double barTop = frame.top + frame.cell * frame.rows + 6.0;
    const double barLeft = x + 22.0, barWidth = kCellWidth - 44.0, barHeight = 6.0;
    // The colour bar is drawn as 64 slices, each coloured at its own midpoint.
    const int steps = 64;
    for (int s = 0; s < steps; ++s) {
        // Each slice is widened by 0.3 points so that it overlaps its neighbour and no gap shows
        // between adjacent fills.
        FillSquare(cr, Viridis((s + 0.5) / steps), barLeft + s * barWidth / steps, barTop,
                   barWidth / steps + 0.3);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.4);
    cairo_rectangle(cr, barLeft, barTop, barWidth, barHeight);
    cairo_stroke(cr);
    // The tick labels divide 0 to `high` evenly; for high = 12, four steps give 0, 3, 6, 9 and 12.
    const int ticks = TickCount(high);
    for (int tick = 0; tick <= ticks; ++tick) {
        const double tx = barLeft + tick * barWidth / ticks;
        cairo_move_to(cr, tx, barTop + barHeight);
        cairo_line_to(cr, tx, barTop + barHeight + 2.0);
        cairo_stroke(cr);
        Text(cr, tx, barTop + barHeight + 8.5, 6.0, Printf("%g", high * tick / ticks), Align::kCentre);
    }
    // The count line under the map reads "all N voxels shown" only when nothing present was
    // masked.
    Text(cr, x + kCellWidth / 2.0, barTop + barHeight + 18.0, 6.5,
         masked == 0 ? Printf("all %d voxels shown", shown)
                     : Printf("%d shown, %d masked", shown, masked),
         Align::kCentre);
}

// The heading of a map page.
void MapHeading(cairo_t* cr, const Analysis& analysis, const MapRegion& region, const std::string& what) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The title on one line: its type made smaller (down to 7 points) until
    // it fits the page's width, and cut short when even that is too wide.
    std::string title = ShowableText(analysis.control.title.empty() ? "(no title)" : analysis.control.title);
    const double width = kPageWidth - 2.0 * kMargin;
    cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    auto advance = [cr](const std::string& text, double size) {
        cairo_set_font_size(cr, size);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        return extents.x_advance;
    };
    // The bold title starts at 11 points and shrinks in half-point steps, down to 7 points at
    // most, until it fits the width between the margins.
    double size = 11.0;
    while (size > 7.0 && advance(title, size) > width) {
        size -= 0.5;
    }
    // Characters are removed from the end until the title with "..." appended fits; if it never
    // fits, the title ends as "..." alone.
    if (advance(title, size) > width) {
        while (!title.empty() && advance(title + "...", size) > width) {
            // A whole character: its continuation bytes, then its first.
            while (!title.empty() && (static_cast<unsigned char>(title.back()) & 0xC0) == 0x80) {
                title.pop_back();
            }
            if (!title.empty()) {
                title.pop_back();
            }
        }
        title += "...";
    }
    Text(cr, kMargin, 40.0, size, title, Align::kLeft, true);
    const std::time_t now = std::time(nullptr);
    char date[32];
    // The date and time are those of drawing the page, in local time.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    // Gives "row 3" for a single row and "rows 3-12" for ten rows starting at 3.
    auto range = [](const char* one, const char* several, int first, int count) {
        return count == 1 ? Printf("%s %d", one, first) : Printf("%s %d-%d", several, first, first + count - 1);
    };
    Text(cr, kMargin, 56.0, 8.0,
         Printf("quenfit   %s   slice %d, %s, %s (%zu voxels)   Concentrations in %s", date, region.slice,
                range("row", "rows", region.firstRow, region.rows).c_str(),
                range("column", "columns", region.firstColumn, region.columns).c_str(),
                analysis.voxels.size(), analysis.units.c_str()));
    Text(cr, kMargin, 80.0, 12.0, what, Align::kLeft, true);
}

void MapFooter(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The doubled %% is needed because the text goes through Printf as its format; it prints as a
    // single percent sign.
    Text(cr, kMargin, kPageHeight - 40.0, 7.5,
         Printf("Grey, crossed: masked, for a %%SD above %.0f %% (for a ratio, of either part) or a "
                "quality flag (page 1); S/N and FWHM are shown",
                kMapPercentSdLimit));
    Text(cr, kMargin, kPageHeight - 30.0, 7.5,
         "for every fitted voxel.  Each colour scale runs from 0 to the largest value shown.  Row 1 "
         "is the top row, column 1 the left column.");
}

// The denominator of the ratio maps.
std::string RatioBase(const std::vector<MetaboliteMap>& maps) {
    // The denominator is taken from the first ratio map's name after its slash; when there are no
    // ratio maps, the heading falls back to "tCr".
    for (const MetaboliteMap& map : maps) {
        const std::size_t slash = map.name.find('/');
        if (slash != std::string::npos) {
            return map.name.substr(slash + 1);
        }
    }
    return "tCr";
}

// The cell of index i (0 to 8) of a page.
void CellOrigin(int i, double& x, double& y) {
    // Cells are numbered row after row, three to a row: cell 7 is the middle of the third row, at
    // x = 36 + 174.3 and y = 100 + 2 * 228 = 556.
    x = kMargin + (i % 3) * kCellWidth;
    y = kCellTop + (i / 3) * kCellHeight;
}

// QualityCell --
//     The map of the quality flags (each voxel in the colour of its first
//     flag) in the cell at (x, y), and the count of every flag with its
//     meaning in the two cells to its right.
void QualityCell(cairo_t* cr, const Analysis& analysis, const MapRegion& region, double x, double y) {
    // Looks up the report of each square of the region; voxels outside the region are skipped, and
    // a later report at the same place replaces an earlier one.
    std::vector<const VoxelReport*> at(static_cast<std::size_t>(region.rows * region.columns), nullptr);
    for (const VoxelReport& voxel : analysis.voxels) {
        const int i = region.Index(voxel.row, voxel.column);
        if (i >= 0) {
            at[static_cast<std::size_t>(i)] = &voxel;
        }
    }
    // `spare` is shared by the grid and the legend below, so an unknown word gets the same spare
    // colour in both.
    std::map<std::string, Rgb> spare;
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x + kCellWidth / 2.0, y + 9.0, 9.0, "Quality flags", Align::kCentre, true);
    DrawGrid(cr, region, x, y + 14.0, [&](int i, double vx, double vy, double size) {
        const VoxelReport* voxel = at[static_cast<std::size_t>(i)];
        if (voxel == nullptr) {
            FillSquare(cr, {1.0, 1.0, 1.0}, vx, vy, size);
        } else if (voxel->flags.empty()) {
            FillSquare(cr, kNoFlag, vx, vy, size);
        } else {
            // A voxel is coloured by its first flag only; any other flags it has appear only in
            // the counts.
            FillSquare(cr, FlagColour(voxel->flags.front().word, spare), vx, vy, size);
        }
    });
    // The counts: every word, in the order of first appearance.
    std::vector<std::string> words;
    std::map<std::string, int> count;
    std::map<std::string, std::string> example;
    int flagged = 0;
    for (const VoxelReport& voxel : analysis.voxels) {
        flagged += voxel.flags.empty() ? 0 : 1;
        for (const QualityFlag& flag : voxel.flags) {
            // `count` counts flags rather than voxels, and the first flag of each word supplies
            // the example text used when the word has no set meaning.
            if (count[flag.word]++ == 0) {
                words.push_back(flag.word);
                example[flag.word] = flag.text;
            }
        }
    }
    // The legend sits to the right of the quality map, in the two cells beside it; page 1 keeps
    // those cells free by holding at most six maps.
    const double tx = x + kCellWidth + 6.0;
    double ty = y + 9.0;
    Text(cr, tx, ty, 9.0, "Quality of the voxels", Align::kLeft, true);
    ty += 16.0;
    const int total = static_cast<int>(analysis.voxels.size());
    Text(cr, tx, ty, 8.0,
         Printf("%d voxels analysed: %d without flags, %d flagged (masked on page 1).", total,
                total - flagged, flagged));
    ty += 12.0;
    if (!words.empty()) {
        Text(cr, tx, ty, 8.0, "A voxel may have several flags; the map shows its first.");
        ty += 16.0;
        Text(cr, tx + 12.0, ty, 7.5, "flag", Align::kLeft, true);
        Text(cr, tx + 92.0, ty, 7.5, "voxels", Align::kRight, true);
        Text(cr, tx + 100.0, ty, 7.5, "meaning", Align::kLeft, true);
        ty += 11.0;
    }
    // The "(none)" row is always written, even when no voxel has a flag; its colour is the one
    // used for unflagged voxels on the map.
    FillSquare(cr, kNoFlag, tx, ty - 6.5, 7.5);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, tx + 12.0, ty, 7.5, "(none)");
    Text(cr, tx + 92.0, ty, 7.5, std::to_string(total - flagged), Align::kRight);
    ty += 11.0;
    for (const std::string& word : words) {
        // Rows stop at the bottom of the cell, so with many distinct words the later ones are not
        // listed.
        if (ty > y + kCellHeight - 6.0) {
            break;
        }
        FillSquare(cr, FlagColour(word, spare), tx, ty - 6.5, 7.5);
        cairo_set_source_rgb(cr, 0, 0, 0);
        Text(cr, tx + 12.0, ty, 7.5, word);
        Text(cr, tx + 92.0, ty, 7.5, std::to_string(count[word]), Align::kRight);
        // A word's set meaning is used first; without one, the text of its first occurrence stands
        // in, cut to 68 bytes.
        std::string meaning = FlagMeaning(word);
        if (meaning.empty()) {
            meaning = example[word];
        }
        Text(cr, tx + 100.0, ty, 7.0, meaning.substr(0, 68));
        ty += 11.0;
    }
}

}  // namespace

// The region is the bounding box of the voxels: voxels in rows 3 to 5 and columns 2 to 9 give 3
// rows of 8 columns; the slice is that of the first voxel.
MapRegion MapRegionOf(const Analysis& analysis) {
    MapRegion region;
    // Without voxels, the region keeps its zero rows and columns, which MapPages treats as nothing
    // to draw.
    if (analysis.voxels.empty()) {
        return region;
    }
    int lastRow = analysis.voxels.front().row, lastColumn = analysis.voxels.front().column;
    region.firstRow = lastRow;
    region.firstColumn = lastColumn;
    region.slice = analysis.voxels.front().slice;
    for (const VoxelReport& voxel : analysis.voxels) {
        region.firstRow = std::min(region.firstRow, voxel.row);
        region.firstColumn = std::min(region.firstColumn, voxel.column);
        lastRow = std::max(lastRow, voxel.row);
        lastColumn = std::max(lastColumn, voxel.column);
    }
    region.rows = lastRow - region.firstRow + 1;
    region.columns = lastColumn - region.firstColumn + 1;
    return region;
}

std::vector<MetaboliteMap> MakeMaps(const Analysis& analysis, const MapRegion& region) {
    // `cells` is the length of every vector of every map, one entry per place of the region, in
    // the row-after-row order of MapRegion::Index.
    const std::size_t cells = static_cast<std::size_t>(region.rows * region.columns);
    // Any unit other than "mM" is shown as "a.u.".
    const std::string units = analysis.units == "mM" ? "mM" : "a.u.";
    // The same name is used for the tCr map and as the denominator of every ratio, so the two
    // always agree.
    const std::string tcr = Reported(analysis, {"tCr", "Cr", "PCr"});
    const std::string metabolites[] = {Reported(analysis, {"tNAA", "NAA"}), tcr,
                                       Reported(analysis, {"tCho", "GPC", "PCh"}),
                                       Reported(analysis, {"Ins"}), Reported(analysis, {"Glx", "Glu"}),
                                       Reported(analysis, {"Lac"})};
    std::vector<MetaboliteMap> maps;
    // byFlags: a flagged voxel is masked too.
    auto fill = [&](MetaboliteMap map, bool byFlags, auto value) {
        // Every place starts absent, masked and NaN; places without an analysed voxel stay that
        // way and are painted white.
        map.values.assign(cells, std::numeric_limits<double>::quiet_NaN());
        map.masked.assign(cells, true);
        map.present.assign(cells, false);
        for (const VoxelReport& voxel : analysis.voxels) {
            const int i = region.Index(voxel.row, voxel.column);
            if (i < 0) {
                continue;
            }
            const auto at = static_cast<std::size_t>(i);
            map.present[at] = true;
            // A voxel whose fit is not ok is marked present but keeps its NaN value and its mask,
            // so it is drawn grey and crossed on every map.
            if (!voxel.ok) {
                continue;
            }
            bool sdTooLarge = false;
            map.values[at] = value(voxel, sdTooLarge);
            // The value callback sets `sdTooLarge`, which the callback also uses for a missing
            // quantity; a non-finite value is masked as well, and on maps with `byFlags` so is any
            // flagged voxel.
            map.masked[at] = sdTooLarge || !std::isfinite(map.values[at]) ||
                             (byFlags && !voxel.flags.empty());
            // maskedBySd counts only voxels that the %SD alone masks: on the maps masked by flags,
            // a flagged voxel is not counted here even when its %SD is too large too.
            if (sdTooLarge && (!byFlags || voxel.flags.empty())) {
                ++map.maskedBySd;
            }
        }
        maps.push_back(std::move(map));
    };
    // 1. The metabolites.
    for (const std::string& name : metabolites) {
        // An empty name means that the first fitted voxel has none of the candidate names, so no
        // map is made for that metabolite.
        if (name.empty()) {
            continue;
        }
        MetaboliteMap map;
        map.name = name;
        map.unit = units;
        map.page = 1;
        fill(map, true, [&](const VoxelReport& voxel, bool& sdTooLarge) {
            const Quantity* q = FindQuantity(voxel, name);
            sdTooLarge = q == nullptr || q->percentSd > kMapPercentSdLimit;
            return q == nullptr ? std::numeric_limits<double>::quiet_NaN() : q->concentration;
        });
    }
    // 2. Their ratios to tCr.
    for (const std::string& name : metabolites) {
        // There is no ratio of tCr to itself, and there are no ratios at all when no tCr name was
        // found.
        if (name.empty() || name == tcr || tcr.empty()) {
            continue;
        }
        MetaboliteMap map;
        map.name = name + "/" + tcr;
        map.page = 2;
        fill(map, true, [&](const VoxelReport& voxel, bool& sdTooLarge) {
            const Quantity* q = FindQuantity(voxel, name);
            const Quantity* creatine = FindQuantity(voxel, tcr);
            // A ratio is masked when either part is missing or exceeds the %SD limit, or when
            // ratioTCr is negative, which the code treats as no ratio and shows as NaN.
            sdTooLarge = q == nullptr || creatine == nullptr || q->percentSd > kMapPercentSdLimit ||
                         creatine->percentSd > kMapPercentSdLimit || q->ratioTCr < 0.0;
            return q == nullptr || q->ratioTCr < 0.0 ? std::numeric_limits<double>::quiet_NaN()
                                                      : q->ratioTCr;
        });
    }
    // 3. The data's quality: every fitted voxel.
    MetaboliteMap snr;
    snr.name = "S/N";
    snr.page = 2;
    // S/N and FWHM never set `sdTooLarge` and ignore the flags, so they are masked only for a
    // failed fit or a value that is not finite.
    fill(snr, false, [](const VoxelReport& voxel, bool& sdTooLarge) {
        sdTooLarge = false;
        return voxel.fit.snr;
    });
    MetaboliteMap fwhm;
    fwhm.name = "FWHM";
    fwhm.unit = "ppm";
    fwhm.page = 2;
    fill(fwhm, false, [](const VoxelReport& voxel, bool& sdTooLarge) {
        sdTooLarge = false;
        return voxel.fit.fwhmPpm;
    });
    return maps;
}

void MapPages(cairo_t* cr, const Analysis& analysis) {
    const MapRegion region = MapRegionOf(analysis);
    // A region of fewer than two places, that is a single voxel or none, gets no map pages.
    if (region.rows * region.columns < 2) {
        return;
    }
    const std::vector<MetaboliteMap> maps = MakeMaps(analysis, region);
    for (int page = 1; page <= 2; ++page) {
        MapHeading(cr, analysis, region,
                   page == 1 ? std::string("Metabolite maps")
                             : "Ratios to " + RatioBase(maps) + ", S/N and linewidth");
        int cell = 0;
        for (const MetaboliteMap& map : maps) {
            // Maps go into the cells in the order MakeMaps made them; page 1 stops after six,
            // keeping cell 6 for the quality flags and 7 and 8 for their legend, and page 2 after
            // nine.
            if (map.page != page || cell >= (page == 1 ? 6 : 9)) {
                continue;
            }
            double x = 0.0, y = 0.0;
            CellOrigin(cell++, x, y);
            DrawMap(cr, map, region, x, y);
        }
        if (page == 1) {
            double x = 0.0, y = 0.0;
            CellOrigin(6, x, y);
            QualityCell(cr, analysis, region, x, y);
        }
        MapFooter(cr);
        // Each page is finished here, after its heading, maps and footer, so the pages of the
        // voxels that follow start on a fresh page.
        cairo_show_page(cr);
    }
}

}  // namespace quen
