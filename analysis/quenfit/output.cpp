// output.cpp --
//
//     The result files.  The PostScript output is drawn with cairo on A4
//     pages: per voxel the title, the data (black), the fit (red) and the
//     baseline (blue) on a decreasing ppm axis with the residual above, and
//     the table of concentrations, %SD and /tCr beside it; then pages of
//     diagnostics.

#include "output.h"

#include <cairo-ps.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "maps.h"
#include "spreadsheet.h"
#include "text.h"

namespace quen {

namespace {

// Names the voxel on every page, in the diagnostics and in the table and coordinate files. The
// order here is slice, row, column, while the CSV rows give row, column, slice.
std::string VoxelLabel(const VoxelReport& voxel) {
    return Printf("slice %d, row %d, column %d", voxel.slice, voxel.row, voxel.column);
}

// DataName --
//     The data as the results name them: the scanner file when the control
//     file gives it (srcraw=), else the RAW file read.
const std::string& DataName(const Control& control) {
    return control.srcraw.empty() ? control.filraw : control.srcraw;
}

// Local time at the moment of writing, shown on each voxel page.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", std::localtime(&now));
    return buffer;
}

// One line, used under the plot and at the end of the table file. The water area is added only
// when water scaling (dows) is on.
std::string Diagnostics(const Analysis& analysis, const VoxelReport& voxel) {
    const FitResult& f = voxel.fit;
    return Printf("FWHM = %.3f ppm   S/N = %.0f   Data shift = %.3f ppm   Ph: %.0f deg  %.1f deg/ppm",
                  f.fwhmPpm, f.snr, f.shiftPpm, f.phase0Deg, f.phase1DegPerPpm) +
           (analysis.control.dows ? Printf("   Water area = %.4g", voxel.waterArea) : std::string());
}

// Text lines of the diagnostics pages and of the print file.
std::vector<std::string> DetailLines(const Analysis& analysis, const VoxelReport& voxel) {
    const Control& c = analysis.control;
    const FitResult& f = voxel.fit;
    std::vector<std::string> lines;
    lines.push_back("Voxel: " + VoxelLabel(voxel));
    lines.push_back("Data: " + DataName(c));
    // The RAW file read gets its own line only when srcraw= was given, because only then does it
    // differ from the data name.
    if (!c.srcraw.empty()) {
        lines.push_back("  converted into " + c.filraw);
    }
    lines.push_back("Basis set: " + analysis.basisPath);
    lines.push_back("  " + analysis.basisOrigin);
    if (c.doecc || c.dows) {
        lines.push_back("Water reference: " + c.filh2o);
    }
    // The c_str() of the nested Printf stays valid because the temporary string lives until the
    // end of the whole expression. An echot of 0 or less prints "not given".
    lines.push_back(Printf("Field %.6g MHz (basis %.6g MHz), dwell %.6g s, echo time %s", c.hzpppm,
                           analysis.basisHzpppm, c.deltat,
                           c.echot > 0 ? Printf("%.4g ms", c.echot).c_str() : "not given"));
    // With nobase the baseline is reported as off and its knot spacing and stiffness are not
    // printed.
    lines.push_back(Printf("Window %.3f to %.3f ppm, receiver at %.3f ppm, baseline %s", c.ppmst,
                           c.ppmend, c.ppmcen,
                           c.nobase ? "off"
                                    : Printf("knot spacing %.3g ppm, stiffness %.3g", c.dkntmn,
                                             f.baselineStiffness)
                                          .c_str()));
    if (analysis.channels > 0) {
        lines.push_back(Printf("%d receiver channels combined (weights from %s)", analysis.channels,
                               analysis.channelWeightsFrom.c_str()));
    }
    lines.push_back(Printf("Eddy-current correction %s, water scaling %s", c.doecc ? "on" : "off",
                           c.dows ? "on" : "off"));
    if (c.dows) {
        lines.push_back(Printf("  wconc = %.6g mM, atth2o = %.4g, attmet = %.4g, water area = %.6g",
                               c.wconc, c.atth2o, c.attmet, voxel.waterArea));
    }
    if (!analysis.omitted.empty()) {
        std::string text = "Left out (chomit):";
        for (const std::string& name : analysis.omitted) {
            text += " " + name;
        }
        lines.push_back(text);
    }
    std::string outside;
    // The loop is bounded by both vectors, so a flag list shorter than the names is not overrun.
    // Each name whose fitted flag is false is listed as left out for lack of signal.
    for (std::size_t i = 0; i < f.fitted.size() && i < f.names.size(); ++i) {
        if (!f.fitted[i]) {
            outside += " " + f.names[i];
        }
    }
    if (!outside.empty()) {
        lines.push_back("Left out (no signal in the window):" + outside);
    }
    lines.push_back(Printf("Start: shift %.3f ppm, phase %.1f deg%s", f.startShiftPpm, f.startPhaseDeg,
                           c.degzerGiven ? " (degzer)" : ""));
    lines.push_back(Printf("Result: zero-order phase %.2f deg, first-order phase %.3f deg/ppm",
                           f.phase0Deg, f.phase1DegPerPpm));
    lines.push_back(Printf("  model shift %.4f ppm, Gaussian FWHM %.2f Hz, Lorentzian FWHM %.2f Hz,"
                           " FWHM %.4f ppm, S/N %.1f",
                           f.shiftPpm, f.gaussFwhmHz, f.lorentzHz, f.fwhmPpm, f.snr));
    // When the noise estimate from the signal-free region is not positive, the ratio prints as 0
    // instead of dividing by zero.
    lines.push_back(Printf("  noise sd (real spectrum) %.4g from the residual, %.4g where there is no signal;"
                           " residual rms %.4g (%.2f times that noise); %d iterations",
                           f.noiseSd, f.spectrumNoiseSd, f.residualSd,
                           f.spectrumNoiseSd > 0.0 ? f.residualSd / f.spectrumNoiseSd : 0.0, f.iterations));
    if (f.shareScale > 0.0) {
        lines.push_back(Printf("Macromolecule scale of the proportions' soft constraint: %.6g", f.shareScale));
    }
    lines.push_back("Component      coefficient     Cramer-Rao sd   shift(ppm)  Lorentz(Hz)  Gauss(Hz)");
    // coefficients, sd, metShiftPpm and metLorentzHz are indexed by name and must hold at least
    // names.size() entries. The Gauss column is added only where a per-metabolite width exists and
    // is positive.
    for (std::size_t i = 0; i < f.names.size(); ++i) {
        const double gauss = i < f.metGaussFwhmHz.size() ? f.metGaussFwhmHz[i] : 0.0;
        lines.push_back(Printf("  %-10s %14.6g %14.6g %12.4f %11.2f", f.names[i].c_str(), f.coefficients[i],
                               f.sd[i], f.metShiftPpm[i], f.metLorentzHz[i]) +
                        (gauss > 0.0 ? Printf(" %10.2f", gauss) : std::string()));
    }
    // The warnings belong to the whole analysis, so each voxel's detail block repeats them.
    for (const std::string& warning : analysis.warnings) {
        lines.push_back("Warning: " + warning);
    }
    // Unlike FlagBox, this lists every flag, "failed" included.
    for (const QualityFlag& flag : voxel.flags) {
        lines.push_back("Not to be trusted (" + flag.word + "): " + flag.text);
    }
    return lines;
}

// Drawing.
constexpr double kPageWidth = 595.0;   // A4 in points
constexpr double kPageHeight = 842.0;

// Draws on the baseline at (x, y) in Helvetica after ShowableText. With `right`, x is where the
// text ends: the advance width that cairo reports is subtracted first. The font and size stay set
// on the context afterwards.
void Text(cairo_t* cr, double x, double y, double size, const std::string& raw, bool bold = false,
          bool right = false) {
    const std::string text = quen::ShowableText(raw);
    cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    double offset = 0.0;
    if (right) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        offset = extents.x_advance;
    }
    cairo_move_to(cr, x - offset, y);
    cairo_show_text(cr, text.c_str());
}

// Splits a long text into lines of at most `width` bytes at blanks, or
// between two characters where a line has no blank; the text is made
// showable first (ShowableText).
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
    // Widths are in bytes, not characters.
    std::vector<std::string> lines;
    std::string rest = ShowableText(text);
    while (rest.size() > width) {
        // Searching back from index `width` finds the last blank at or before it. Cutting there
        // gives a line of at most `width` bytes, and the blank moves to the rest, where it is
        // stripped.
        std::size_t cut = rest.rfind(' ', width);
        // A blank at index 0 would give an empty line and never shorten the text, so it counts as
        // no blank.
        if (cut == std::string::npos || cut == 0) {
            cut = width;
            // A forced cut steps back over UTF-8 continuation bytes (10xxxxxx), so a multi-byte
            // character is never split. If byte 90 continues a two-byte character, width 90 cuts
            // at 89. Cut stays at least 1, so each pass consumes text.
            while (cut > 1 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) {
                --cut;
            }
        }
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(cut);
        // Blanks at the start of the next line are dropped.
        while (!rest.empty() && rest.front() == ' ') {
            rest.erase(rest.begin());
        }
    }
    // The remainder is always pushed, so the result is never empty: an empty text gives one empty
    // line.
    lines.push_back(rest);
    return lines;
}

void Heading(cairo_t* cr, const std::string& title) {
    // Resets the colour to black so a colour left by earlier drawing does not carry into the
    // title.
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = 40.0;
    // Bold 11 pt lines, 14 points apart, starting at y 40. A title that wraps to three or more
    // lines reaches the area of the info line below.
    for (const std::string& line : Wrap(title.empty() ? std::string("(no title)") : title, 90)) {
        Text(cr, 36, y, 11, line, true);
        y += 14;
    }
}

// Maps ppm `left` to x0 and `right` to x0 + width, so left > right gives a decreasing axis. A
// value of `low` lands at the bottom (y0 + height) and `high` at y0. With left 4.0 and right 0.2,
// ppm 2.1 lands at x0 + 0.5 width. `values` needs at least ppm.size() entries, and left must
// differ from right and high from low. An empty ppm strokes nothing.
void Curve(cairo_t* cr, const std::vector<double>& ppm, const std::vector<double>& values,
           double x0, double width, double y0, double height, double left, double right,
           double low, double high) {
    bool first = true;
    for (std::size_t i = 0; i < ppm.size(); ++i) {
        const double x = x0 + (left - ppm[i]) / (left - right) * width;
        const double y = y0 + height - (values[i] - low) / (high - low) * height;
        if (first) {
            cairo_move_to(cr, x, y);
            first = false;
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    // Strokes with whatever source colour and line width the caller set.
    cairo_stroke(cr);
}

// PpmAxis --
//     A decreasing ppm axis under a plot: ticks every 0.2 ppm, labels every
//     0.4 (or wider spans), and its name.
void PpmAxis(cairo_t* cr, double x0, double width, double axisY, double left, double right) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.5);
    const double spanPpm = left - right;
    // Over 6 ppm there is a tick and a label every 1 ppm. Over 3 ppm, ticks are 0.2 apart and
    // every second is labelled. Otherwise ticks are 0.1 apart and every fifth is labelled. A
    // window from 4.0 to 0.2 (span 3.8) gets labels at 0.4, 0.8, and so on up to 4.0.
    const double tick = spanPpm > 6 ? 1.0 : spanPpm > 3 ? 0.2 : 0.1;
    const int labelEvery = spanPpm > 6 ? 1 : spanPpm > 3 ? 2 : 5;
    // Starts at the first multiple of `tick` at or above `right`. The 1e-9 tolerances keep end
    // ticks that fall exactly on `right` or `left` despite rounding.
    for (double p = std::ceil(right / tick - 1e-9) * tick; p <= left + 1e-9; p += tick) {
        const double x = x0 + (left - p) / spanPpm * width;
        // The label test uses the rounded index rather than p, whose repeated sums drift. Negative
        // multiples still give a remainder of 0.
        const long index = std::lround(p / tick);
        const bool labelled = index % labelEvery == 0;
        cairo_move_to(cr, x, axisY);
        cairo_line_to(cr, x, axisY + (labelled ? 5 : 3));
        cairo_stroke(cr);
        if (labelled) {
            // Placing the label's left edge 7 points left of the tick roughly centres a short
            // number under it.
            Text(cr, x - 7, axisY + 14, 8, Printf("%.1f", p));
        }
    }
    Text(cr, x0 + width / 2 - 30, axisY + 28, 9, "Chemical shift (ppm)");
}

// FlagBox --
//     The quality flags of a voxel in a red frame from `top` down, under the
//     heading "This result cannot be trusted:"; the flag "failed" is left
//     out (the page says so itself).
// Results:
//     The height taken, 0 without flags.
double FlagBox(cairo_t* cr, const VoxelReport& voxel, double top) {
    std::vector<std::string> lines;
    for (const QualityFlag& flag : voxel.flags) {
        // The voxel page states the failure itself, so this flag gets no box line.
        if (flag.word == kFlagFailed) {
            continue;
        }
        bool first = true;
        // Each flag is wrapped at 112 bytes. Its first line starts with a dash and the
        // continuations are indented to line up.
        for (const std::string& line : Wrap(flag.text, 112)) {
            lines.push_back((first ? "- " : "  ") + line);
            first = false;
        }
    }
    if (lines.empty()) {
        return 0.0;
    }
    // 22 points go to the heading and 10 to each line. Two lines give 42, and the extra 8 returned
    // leave a gap, so the caller moves down by 50.
    const double height = 22.0 + 10.0 * static_cast<double>(lines.size());
    // save and restore keep the red colour and 1.5 line width from reaching later drawing.
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0.8, 0, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, 30, top, kPageWidth - 50, height);
    cairo_stroke(cr);
    Text(cr, 38, top + 13, 10, "This result cannot be trusted:", true);
    double y = top + 24;
    for (const std::string& line : lines) {
        Text(cr, 38, y, 8, line);
        y += 10;
    }
    cairo_restore(cr);
    return height + 8.0;
}

// One row of the component plot: a label, a colour and the curve.
struct ComponentRow {
    std::string label;
    double red = 0.0, green = 0.0, blue = 0.0;
    std::vector<double> values;
};

// ComponentRows --
//     The fitted components grouped for the plot under the data: NAA and
//     NAAG, creatine and phosphocreatine, the cholines, Ins, Glu and Gln
//     each, the other metabolites together, the macromolecules, the lipids
//     and the baseline; rows without signal are left out.
std::vector<ComponentRow> ComponentRows(const FitResult& f) {
    struct Group {
        const char* label;
        std::vector<const char*> names;  // lower case; empty: see below
        double red, green, blue;
    };
    // All metabolite groups share the same dark green.
    const Group groups[] = {
        {"NAA+NAAG", {"naa", "naag"}, 0.0, 0.4, 0.0},    {"Cr+PCr", {"cr", "pcr"}, 0.0, 0.4, 0.0},
        {"GPC+PCh", {"gpc", "pch", "cho"}, 0.0, 0.4, 0.0}, {"Ins", {"ins"}, 0.0, 0.4, 0.0},
        {"Glu", {"glu"}, 0.0, 0.4, 0.0},                  {"Gln", {"gln"}, 0.0, 0.4, 0.0},
    };
    const std::size_t points = f.ppm.size();
    std::vector<ComponentRow> rows;
    std::vector<bool> used(f.names.size(), false);
    // Sums the members' curves point by point into one row and marks them used so the catch-all
    // groups skip them. A member curve shorter than the ppm axis leaves zeros. A row with no
    // nonzero sample is dropped, so a group without members, or with only silent ones, gives no
    // row.
    auto add = [&](ComponentRow row, const std::vector<std::size_t>& members) {
        row.values.assign(points, 0.0);
        bool any = false;
        for (std::size_t m : members) {
            used[m] = true;
            for (std::size_t i = 0; i < points && i < f.components[m].size(); ++i) {
                row.values[i] += f.components[m][i];
                any = any || f.components[m][i] != 0.0;
            }
        }
        if (any) {
            rows.push_back(std::move(row));
        }
    };
    // Matching is exact on the lower-cased name. Groups keep the table order in the plot.
    for (const Group& group : groups) {
        std::vector<std::size_t> members;
        for (std::size_t m = 0; m < f.names.size(); ++m) {
            const std::string name = Lower(f.names[m]);
            if (std::find_if(group.names.begin(), group.names.end(), [&](const char* n) { return name == n; }) !=
                group.names.end()) {
                members.push_back(m);
            }
        }
        add({group.label, group.red, group.green, group.blue, {}}, members);
    }
    std::vector<std::size_t> others, macromolecules, lipids;
    for (std::size_t m = 0; m < f.names.size(); ++m) {
        const std::string name = Lower(f.names[m]);
        if (used[m]) {
            continue;
        }
        // rfind(prefix, 0) == 0 tests for a prefix: "Lip13a" goes to the lipids and "MM09" to the
        // macromolecules. Every other unused name goes to the other metabolites.
        if (name.rfind("lip", 0) == 0) {
            lipids.push_back(m);
        } else if (name.rfind("mm", 0) == 0) {
            macromolecules.push_back(m);
        } else {
            others.push_back(m);
        }
    }
    add({"other metabolites", 0.0, 0.4, 0.0, {}}, others);
    add({"macromolecules", 0.55, 0.0, 0.65, {}}, macromolecules);
    add({"lipids", 0.85, 0.45, 0.0, {}}, lipids);
    // Rows end in the order: groups, other metabolites, macromolecules, lipids, baseline. The
    // baseline, too, appears only when it is not all zero.
    ComponentRow baseline{"baseline", 0.0, 0.0, 0.85, f.baseline};
    if (std::any_of(baseline.values.begin(), baseline.values.end(), [](double v) { return v != 0.0; })) {
        rows.push_back(std::move(baseline));
    }
    return rows;
}

// ComponentPlot --
//     The component rows stacked from `top` down within `height`, each on
//     its own zero line, on the scale of the data above them (`perUnit`
//     points per unit) or, when they would not fit, on a smaller one that
//     the label of the area gives.
void ComponentPlot(cairo_t* cr, const FitResult& f, double x0, double width, double top, double height,
                   double left, double right, double perUnit) {
    const std::vector<ComponentRow> rows = ComponentRows(f);
    if (rows.empty()) {
        return;
    }
    std::vector<double> lows, highs;
    double total = 0.0;
    for (const ComponentRow& row : rows) {
        // Each row's range includes zero, so its zero line lies within its strip. `total` is the
        // height in data units that all rows need on one scale.
        const double low = std::min(0.0, *std::min_element(row.values.begin(), row.values.end()));
        const double high = std::max(0.0, *std::max_element(row.values.begin(), row.values.end()));
        lows.push_back(low);
        highs.push_back(high);
        total += high - low;
    }
    const double gap = 4.0;  // points between rows
    // 12 points go to the label strip and `gap` to each row. For example, a height of 189 with 4
    // rows leaves 189 - 12 - 16 = 161 points. Rows spanning 3.0 units at perUnit 100 would need
    // 300, so scale becomes 161/3.0 ≈ 53.7 and the label reads "scaled by 0.54".
    const double room = height - 12.0 - gap * static_cast<double>(rows.size());
    double scale = perUnit;
    if (total * scale > room && total > 0.0) {
        scale = room / total;
    }
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 0.4);
    cairo_move_to(cr, x0, top);
    cairo_line_to(cr, x0 + width, top);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    Text(cr, x0 + 3, top + 9, 6.5,
         scale < perUnit * 0.999 ? Printf("Components (scaled by %.2g against the data)", scale / perUnit)
                                 : std::string("Components (on the scale of the data)"));
    double y = top + 12.0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double rowHeight = (highs[r] - lows[r]) * scale;
        cairo_set_source_rgb(cr, rows[r].red, rows[r].green, rows[r].blue);
        cairo_set_line_width(cr, 0.6);
        // All rows share one scale, so their heights differ. The fallback range for a flat row
        // keeps Curve from dividing by zero.
        Curve(cr, f.ppm, rows[r].values, x0, width, y, rowHeight, left, right, lows[r],
              highs[r] > lows[r] ? highs[r] : lows[r] + 1.0);
        // The label is right-aligned at the row's lower edge, but never less than 6 points below
        // its top.
        Text(cr, x0 + width - 3, y + std::max(rowHeight, 6.0) - 1.0, 6.5, rows[r].label, false, true);
        y += rowHeight + gap;
    }
    cairo_restore(cr);
}

// From the top: the heading, the info line at y 72, the flag box from y 80, the residual strip,
// then the plot frame. Each is pushed down by the box height, and the quantity table sits right of
// the plot at x 395.
void VoxelPage(cairo_t* cr, const Analysis& analysis, const VoxelReport& voxel) {
    const Control& c = analysis.control;
    Heading(cr, c.title);
    Text(cr, 36, 72, 8, "quenfit   " + Today() + "   " + VoxelLabel(voxel) + "   Data: " + DataName(c));
    const double flagged = FlagBox(cr, voxel, 80);
    // A failed voxel gets only its wrapped error text: no plot and no table.
    if (!voxel.ok) {
        Text(cr, 36, 110 + flagged, 11, "This voxel could not be analysed:", true);
        double y = 128 + flagged;
        for (const std::string& line : Wrap(voxel.error, 90)) {
            Text(cr, 36, y, 10, line);
            y += 13;
        }
        return;
    }
    const FitResult& f = voxel.fit;
    const double left = c.ppmst, right = c.ppmend;
    const double x0 = 50, width = 330;
    const double residualTop = 95 + flagged, residualHeight = 70;
    // The plot gives up as much height as the flags take, but at most 200 points, so the frame
    // keeps at least 220.
    const double plotTop = 175 + flagged, plotHeight = 420 - std::min(flagged, 200.0);
    // With the components the spectrum takes the upper part of the frame.
    const double spectrumHeight = c.plotComponents ? 0.55 * plotHeight : plotHeight;
    // The range starts at 0 and covers the data, fit and baseline, so all three share one scale
    // with zero inside. Each of the three needs at least ppm.size() entries.
    double low = 0.0, high = 0.0;
    for (std::size_t i = 0; i < f.ppm.size(); ++i) {
        low = std::min({low, f.data[i], f.fit[i], f.baseline[i]});
        high = std::max({high, f.data[i], f.fit[i], f.baseline[i]});
    }
    // An all-zero spectrum leaves high equal to low. The extra unit keeps Curve from dividing by
    // zero.
    if (!(high > low)) {
        high = low + 1.0;
    }
    // Pads the range by 5% at each end so the extremes do not touch the frame.
    const double margin = 0.05 * (high - low);
    low -= margin;
    high += margin;
    std::vector<double> residual(f.ppm.size());
    double rlow = 0.0, rhigh = 0.0;
    for (std::size_t i = 0; i < f.ppm.size(); ++i) {
        residual[i] = f.data[i] - f.fit[i];
        rlow = std::min(rlow, residual[i]);
        rhigh = std::max(rhigh, residual[i]);
    }
    // Residual on the scale of the spectrum when it fits in its strip.
    const double span = std::max(rhigh - rlow, (high - low) * residualHeight / spectrumHeight);
    // If the spectrum spans 10 units over 420 points, the residual span is at least 10·70/420 ≈
    // 1.67 units. A residual from -0.3 to 0.5 is then drawn over 1.67 units centred on 0.1, at the
    // spectrum's scale. A residual wider than 1.67 gets its own, tighter scale.
    const double rmid = 0.5 * (rhigh + rlow);
    cairo_set_line_width(cr, 0.5);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_rectangle(cr, x0, plotTop, width, plotHeight);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 0.6);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_save(cr);
    cairo_rectangle(cr, x0, residualTop, width, residualHeight);
    // Clipping keeps the residual inside its strip.
    cairo_clip(cr);
    Curve(cr, f.ppm, residual, x0, width, residualTop, residualHeight, left, right, rmid - span / 2,
          rmid + span / 2);
    cairo_restore(cr);
    Text(cr, x0, residualTop - 4, 7, "Residual (data - fit)");
    cairo_save(cr);
    cairo_rectangle(cr, x0, plotTop, width, plotHeight);
    // Clipping to the frame keeps the curves and the component rows inside it.
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Curve(cr, f.ppm, f.data, x0, width, plotTop, spectrumHeight, left, right, low, high);
    // The fit and the baseline are drawn thicker than the data, and over it.
    cairo_set_line_width(cr, 0.9);
    cairo_set_source_rgb(cr, 0.85, 0, 0);
    Curve(cr, f.ppm, f.fit, x0, width, plotTop, spectrumHeight, left, right, low, high);
    cairo_set_source_rgb(cr, 0, 0, 0.85);
    Curve(cr, f.ppm, f.baseline, x0, width, plotTop, spectrumHeight, left, right, low, high);
    if (c.plotComponents) {
        // perUnit is the spectrum's points per data unit, so the components are drawn as large as
        // in the spectrum unless they would not fit.
        ComponentPlot(cr, f, x0, width, plotTop + spectrumHeight, plotHeight - spectrumHeight, left, right,
                      spectrumHeight / (high - low));
    }
    cairo_restore(cr);
    // The axis lies under the whole frame, components included.
    const double axisY = plotTop + plotHeight;
    PpmAxis(cr, x0, width, axisY, left, right);
    Text(cr, x0, axisY + 44, 7.5, Diagnostics(analysis, voxel));
    cairo_set_source_rgb(cr, 0.85, 0, 0);
    Text(cr, x0, axisY + 56, 7.5, "red: fit");
    cairo_set_source_rgb(cr, 0, 0, 0.85);
    Text(cr, x0 + 40, axisY + 56, 7.5, "blue: baseline");
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x0 + 105, axisY + 56, 7.5, "black: data");
    // The table.
    const double tx = 395;
    // Numbers are right-aligned, ending at tx + 45, 75 and 108. Names are left-aligned from tx +
    // 114. Each quantity takes 11 points, with no limit on their number.
    double y = plotTop + 8;
    Text(cr, tx + 45, y, 8, "Conc.", true, true);
    Text(cr, tx + 75, y, 8, "%SD", true, true);
    Text(cr, tx + 108, y, 8, "/tCr", true, true);
    Text(cr, tx + 114, y, 8, "Metabolite", true);
    y += 4;
    cairo_move_to(cr, tx, y);
    cairo_line_to(cr, kPageWidth - 20, y);
    cairo_stroke(cr);
    y += 10;
    for (const Quantity& q : voxel.quantities) {
        Text(cr, tx + 45, y, 8, Printf("%.3g", q.concentration), false, true);
        Text(cr, tx + 75, y, 8, Printf("%.0f%%", q.percentSd), false, true);
        // A negative ratioTCr prints as "-".
        Text(cr, tx + 108, y, 8, q.ratioTCr >= 0 ? Printf("%.3f", q.ratioTCr) : std::string("-"), false,
             true);
        // Combinations are printed in bold.
        Text(cr, tx + 114, y, 8, q.name, q.combination);
        y += 11;
    }
    y += 6;
    Text(cr, tx, y, 7, "Concentrations in " + analysis.units);
}

// The pages are drawn into memory and the file is written whole beside its
// final name and renamed (WriteTextFile), so that an interrupt or a full
// disk never leaves an empty or truncated page where a good one stood.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
    // The write function of the stream surface: it appends every chunk to the string and always
    // reports success.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* PageSurface(std::string& postscript) {
    // The surface's pages are A4 in points.
    return cairo_ps_surface_create_for_stream(AppendToString, &postscript, kPageWidth, kPageHeight);
}

bool FinishSurface(cairo_surface_t* surface, cairo_t* cr, const std::string& postscript,
                   const std::string& path, std::string& error) {
    // A drawing that failed (the context stops at its first error) is no
    // page to keep.
    cairo_status_t status = cairo_status(cr);
    // The context is destroyed before the surface is finished. Finishing flushes the rest of the
    // PostScript through AppendToString, so the string is complete only after that.
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) {
        // The surface status is read only if the drawing succeeded, so the first error is the one
        // reported.
        status = cairo_surface_status(surface);
    }
    // Both objects are freed on every path, and the caller must not use either afterwards.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    // The file is written only when cairo reported no error.
    return WriteTextFile(path, postscript, error);
}

// Prints the entries in Courier 8 pt, 10 points apart from y 100, each wrapped at 100 bytes, with
// the title and heading on every page. An empty list draws no page.
void TextPages(cairo_t* cr, const std::string& title, const std::string& heading,
               const std::vector<std::string>& lines) {
    double y = 0;
    bool newPage = true;
    for (const std::string& text : lines) {
        if (newPage) {
            Heading(cr, title);
            Text(cr, 36, 80, 11, heading, true);
            y = 100;
            newPage = false;
        }
        // Courier is selected for each entry because Heading switches the font to Helvetica.
        cairo_select_font_face(cr, "Courier", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        for (const std::string& line : Wrap(text, 100)) {
            cairo_set_font_size(cr, 8);
            cairo_move_to(cr, 36, y);
            cairo_show_text(cr, line.c_str());
            y += 10;
        }
        // The page break is checked only after a whole entry, so the wrapped pieces of one entry
        // stay on one page. The limit is 802 points.
        if (y > kPageHeight - 40) {
            cairo_show_page(cr);
            newPage = true;
        }
    }
    // Closes the last page only if something was drawn since the last break, so no blank page is
    // added.
    if (!newPage) {
        cairo_show_page(cr);
    }
}

}  // namespace

// With suffix "sl1_r2_c3_", "out/table" becomes "out/sl1_r2_c3_table". An empty suffix returns the
// path unchanged.
std::string VoxelPath(const std::string& path, const VoxelReport& voxel) {
    if (voxel.fileSuffix.empty()) {
        return path;
    }
    // Only '/' counts as a separator. A path without one gets the suffix at its front.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return voxel.fileSuffix + path;
    }
    return path.substr(0, slash + 1) + voxel.fileSuffix + path.substr(slash + 1);
}

bool WritePostScript(const std::string& path, const Analysis& analysis, std::string& error) {
    std::string postscript;
    // Every page goes onto this one surface and into one file.
    cairo_surface_t* surface = PageSurface(postscript);
    cairo_t* cr = cairo_create(surface);
    // A grid: its maps first, then a page per voxel but those outside the
    // head, which were not fitted (the maps and the diagnostics name them).
    if (analysis.voxels.size() > 1) {
        MapPages(cr, analysis);
    }
    for (const VoxelReport& voxel : analysis.voxels) {
        // Only failed voxels for which WeakWater holds are skipped. Other failed voxels still get
        // a page with their error.
        if (!voxel.ok && WeakWater(voxel.waterArea, analysis.waterReference)) {
            continue;
        }
        VoxelPage(cr, analysis, voxel);
        cairo_show_page(cr);
    }
    std::vector<std::string> lines;
    // The diagnostics cover every voxel, skipped ones too. A failed voxel gets one line with its
    // error, and an empty line follows each voxel.
    for (const VoxelReport& voxel : analysis.voxels) {
        if (voxel.ok) {
            const std::vector<std::string> detail = DetailLines(analysis, voxel);
            lines.insert(lines.end(), detail.begin(), detail.end());
        } else {
            lines.push_back("Voxel: " + VoxelLabel(voxel) + ": " + voxel.error);
        }
        lines.push_back("");
    }
    lines.push_back(Printf("Time for the analysis: %.2f s", analysis.seconds));
    TextPages(cr, analysis.control.title, "Diagnostics", lines);
    // FinishSurface frees the surface and the context and writes the file.
    return FinishSurface(surface, cr, postscript, path, error);
}

namespace {

// DataPage --
//     A page with a heading line, a message below it and, with a preview,
//     the absolute value of the data's spectrum under the message.
bool DataPage(const std::string& path, const std::string& title, const std::string& heading,
              const std::string& message, const DataPreview* preview, std::string& error) {
    // Builds a one-file document of a single page in memory, like WritePostScript.
    std::string postscript;
    cairo_surface_t* surface = PageSurface(postscript);
    cairo_t* cr = cairo_create(surface);
    Heading(cr, title);
    Text(cr, 36, 90, 12, heading, true);
    double y = 112;
    for (const std::string& line : Wrap(message, 85)) {
        Text(cr, 36, y, 10.5, line);
        y += 14;
    }
    // Two points are needed for distinct ends of the axis. magnitude must be non-empty, since its
    // maximum is dereferenced, and at least as long as ppm.
    if (preview != nullptr && preview->ppm.size() >= 2) {
        const double x0 = 50, width = kPageWidth - 100;
        // The plot starts 40 points below the message, but never above y 190.
        const double top = std::max(y + 40, 190.0), height = 440;
        // The axis runs from the first to the last sample, so the order of the preview's ppm
        // values sets its direction.
        const double left = preview->ppm.front(), right = preview->ppm.back();
        const double high = *std::max_element(preview->magnitude.begin(), preview->magnitude.end());
        Text(cr, x0, top - 8, 9, preview->label, true);
        cairo_set_line_width(cr, 0.5);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_rectangle(cr, x0, top, width, height);
        cairo_stroke(cr);
        cairo_save(cr);
        cairo_rectangle(cr, x0, top, width, height);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 0.6);
        // The range runs from 3% below zero to 5% above the maximum. A maximum of 0 or less uses 1
        // as the top.
        Curve(cr, preview->ppm, preview->magnitude, x0, width, top, height, left, right,
              -0.03 * high, high > 0.0 ? 1.05 * high : 1.0);
        cairo_restore(cr);
        PpmAxis(cr, x0, width, top + height, left, right);
    }
    cairo_show_page(cr);
    return FinishSurface(surface, cr, postscript, path, error);
}

}  // namespace

bool WriteFailurePostScript(const std::string& path, const std::string& title,
                            const std::string& message, const DataPreview* preview,
                            std::string& error) {
    // A null preview gives the message alone.
    return DataPage(path, title, "quenfit could not analyse these data:", message, preview, error);
}

bool WriteConversionTestPostScript(const std::string& path, const std::string& title,
                                   const DataPreview& preview, std::string& error) {
    return DataPage(path, title, "Test of the conversion: the data as quenfit read them",
                    "No basis set was given (filbas=), so the data were not analysed.  Below "
                    "is the absolute value of the spectrum of the first selected voxel, "
                    "without referencing shifts: its peaks show whether the data were "
                    "converted correctly.",
                    &preview, error);
}

// Plain text: title, voxel, each flag marked *** (including "failed", unlike FlagBox), the header,
// one line per quantity, the units and the diagnostics line.
std::string FormatTable(const Analysis& analysis, const VoxelReport& voxel) {
    std::string text = " " + analysis.control.title + "\n";
    text += " " + VoxelLabel(voxel) + "\n";
    for (const QualityFlag& flag : voxel.flags) {
        text += " *** Not to be trusted (" + flag.word + "): " + flag.text + "\n";
    }
    text += Printf(" %10s %5s %8s  %s\n", "Conc.", "%SD", "/tCr", "Metabolite");
    for (const Quantity& q : voxel.quantities) {
        // The widths 10, 4 plus the percent sign, and 8 line up with the header. A negative ratio
        // prints "-".
        text += Printf(" %10.4g %4.0f%% %8s  %s\n", q.concentration, q.percentSd,
                       q.ratioTCr >= 0 ? Printf("%.3f", q.ratioTCr).c_str() : "-", q.name.c_str());
    }
    text += " Concentrations in " + analysis.units + "\n";
    text += " " + Diagnostics(analysis, voxel) + "\n";
    return text;
}

std::string FormatCsv(const Analysis& analysis) {
    // The header takes its quantity columns from the first successful voxel. Every successful
    // voxel is expected to report the same quantities in the same order. Without any, the header
    // has only the leading and trailing columns.
    const VoxelReport* first = nullptr;
    for (const VoxelReport& voxel : analysis.voxels) {
        if (voxel.ok) {
            first = &voxel;
            break;
        }
    }
    std::string text;
    for (const char* column : kSpreadsheetLeading) {
        text += std::string(text.empty() ? "" : ",") + column;
    }
    if (first != nullptr) {
        for (const Quantity& q : first->quantities) {
            text += "," + CsvField(q.name) + "," + CsvField(q.name + " %SD");
        }
    }
    for (const char* column : kSpreadsheetTrailing) {
        text += std::string(",") + column;
    }
    text += "\n";
    // The same data name starts every row.
    const std::string data = CsvField(DataName(analysis.control));
    for (const VoxelReport& voxel : analysis.voxels) {
        text += data + Printf(",%d,%d,%d", voxel.row, voxel.column, voxel.slice);
        if (voxel.ok) {
            for (const Quantity& q : voxel.quantities) {
                text += Printf(",%.6g,%.0f", q.concentration, q.percentSd);
            }
            // FWHM, S/N and an empty field before the flags. A failed voxel writes ",,," in their
            // place and ",," per quantity of the first successful voxel, so its columns line up.
            text += Printf(",%.4f,%.1f,", voxel.fit.fwhmPpm, voxel.fit.snr);
        } else {
            for (std::size_t i = 0; first != nullptr && i < first->quantities.size(); ++i) {
                text += ",,";
            }
            text += ",,,";
        }
        // The error field is empty for voxels that succeeded.
        text += CsvField(FlagWords(voxel.flags)) + "," + CsvField(voxel.ok ? "" : voxel.error) + "\n";
    }
    return text;
}

std::string FormatCoord(const Analysis& analysis, const VoxelReport& voxel) {
    const FitResult& f = voxel.fit;
    // Writes five values per line in %14.6e, ending the last line early. An empty vector prints
    // only its heading.
    auto block = [](std::string& text, const std::string& heading, const std::vector<double>& values) {
        text += heading + "\n";
        for (std::size_t i = 0; i < values.size(); ++i) {
            text += Printf(" %14.6e", values[i]);
            if (i % 5 == 4 || i + 1 == values.size()) {
                text += "\n";
            }
        }
    };
    std::string text = " " + analysis.control.title + "\n " + VoxelLabel(voxel) + "\n";
    text += Printf(" %zu points on ppm axis = NY\n", f.ppm.size());
    block(text, " ppm axis", f.ppm);
    block(text, " phased data", f.data);
    block(text, " fit", f.fit);
    block(text, " baseline", f.baseline);
    // components must have one curve per name.
    for (std::size_t m = 0; m < f.names.size(); ++m) {
        block(text, " component " + f.names[m], f.components[m]);
    }
    return text;
}

std::string FormatPrint(const Analysis& analysis, const VoxelReport& voxel) {
    std::string text = " " + analysis.control.title + "\n\n";
    for (const std::string& line : DetailLines(analysis, voxel)) {
        text += " " + line + "\n";
    }
    text += "\n" + FormatTable(analysis, voxel);
    // Correlations of the concentrations.
    const FitResult& f = voxel.fit;
    text += "\n Correlation coefficients of the concentrations above 0.5 in magnitude:\n";
    for (std::size_t a = 0; a < f.names.size(); ++a) {
        for (std::size_t b = a + 1; b < f.names.size(); ++b) {
            // r is cov(a,b) / sqrt(cov(a,a) cov(b,b)). With a covariance of 0.3 and variances 0.4
            // and 0.9, sqrt(0.36) = 0.6 gives r = 0.5, which is not printed because the test is
            // strict. Pairs whose variance product is not positive are skipped.
            const double denominator = std::sqrt(f.covariance(a, a) * f.covariance(b, b));
            if (denominator > 0.0) {
                const double r = f.covariance(a, b) / denominator;
                if (std::abs(r) > 0.5) {
                    text += Printf("  %-10s %-10s %6.2f\n", f.names[a].c_str(), f.names[b].c_str(), r);
                }
            }
        }
    }
    text += Printf("\n Time for the analysis: %.2f s\n", analysis.seconds);
    return text;
}

RawFile CorrectedRaw(const RawFile& original, const VoxelReport& voxel) {
    // Keeps the original's blocks and replaces the points with the fit's corrected data.
    RawFile raw;
    raw.blocks = original.blocks;
    raw.points = voxel.fit.corrected;
    return raw;
}

}  // namespace quen
