// draw.cpp --
//
//     The plotter's PostScript page: see draw.h.

#include "draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <cairo-ps.h>
#include <cairo.h>

#include "text.h"

namespace specview {

namespace {

// A4 in PostScript points.
constexpr double kA4Short = 595.0;
constexpr double kA4Long = 842.0;
constexpr double kMargin = 42.0;
const char kFont[] = "Helvetica";

struct Box {
    double left = 0, top = 0, width = 0, height = 0;
    double Right() const { return left + width; }
    double Bottom() const { return top + height; }
};

enum class Align { kLeft, kCentre, kRight };

// Text and lines on a cairo context, in the page's few styles.
class Painter {
public:
    explicit Painter(cairo_t* cr) : cr_(cr) {}

    void Font(double size, bool bold = false, bool italic = false) {
        cairo_select_font_face(cr_, kFont, italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        size_ = size;
    }
    double Size() const { return size_; }

    double Width(const std::string& text) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr_, quen::ShowableText(text).c_str(), &extents);
        return extents.x_advance;
    }

    // Text with its baseline at y.
    void Text(double x, double y, const std::string& text, Align align = Align::kLeft) {
        const double width = Width(text);
        const double left = align == Align::kLeft ? x : align == Align::kCentre ? x - width / 2 : x - width;
        cairo_move_to(cr_, left, y);
        cairo_show_text(cr_, quen::ShowableText(text).c_str());
    }

    // Text made to fit a width: smaller down to `smallest`, then cut.
    void FittedText(double x, double y, std::string text, double width, double size, double smallest,
                    bool bold) {
        text = quen::ShowableText(text);
        Font(size, bold);
        while (Width(text) > width && size > smallest) {
            size -= 0.5;
            Font(size, bold);
        }
        if (Width(text) > width) {
            text = FittingPrefix(text, width) + "...";
        }
        Text(x, y, text);
    }

    // FittingPrefix --
    //     The longest beginning of a (valid UTF-8) text, ending between
    //     characters, that fits the width with "..." after it; at least its
    //     first character.  Found by bisection, so that a long text costs a
    //     few measurements rather than one per character.
    std::string FittingPrefix(const std::string& text, double width) {
        std::vector<std::size_t> ends;  // byte lengths that end between characters
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ends.push_back(i);
            }
        }
        // The prefix of ends[low] bytes is the longest known to fit (or the
        // first character); those of ends[high] bytes and longer do not.
        std::size_t low = 0;
        std::size_t high = ends.size();
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            if (Width(text.substr(0, ends[middle]) + "...") <= width) {
                low = middle;
            } else {
                high = middle;
            }
        }
        return ends.empty() ? text : text.substr(0, ends[low]);
    }

    // "x10" with a raised exponent, its left end at x.
    void PowerOfTen(double x, double y, int exponent) {
        const double size = size_;
        Text(x, y, "\u00d710");
        const double after = x + Width("\u00d710");
        Font(size * 0.75);
        Text(after + 0.5, y - size * 0.4, std::to_string(exponent));
        Font(size);
    }

    double PowerOfTenWidth(int exponent) {
        const double size = size_;
        double width = Width("\u00d710") + 0.5;
        Font(size * 0.75);
        width += Width(std::to_string(exponent));
        Font(size);
        return width;
    }

    void Colour(double grey) { cairo_set_source_rgb(cr_, grey, grey, grey); }
    void Colour(double r, double g, double b) { cairo_set_source_rgb(cr_, r, g, b); }

    void Line(double x0, double y0, double x1, double y1, double width) {
        cairo_set_line_width(cr_, width);
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        cairo_stroke(cr_);
    }

    void Frame(const Box& box, double width) {
        cairo_set_line_width(cr_, width);
        cairo_rectangle(cr_, box.left, box.top, box.width, box.height);
        cairo_stroke(cr_);
    }

    cairo_t* Context() { return cr_; }

private:
    cairo_t* cr_;
    double size_ = 10;
};

// Maps a panel's values into its frame.
struct Mapper {
    Box box;
    Axis x;
    Axis y;
    double X(double value) const {
        return Clamp(box.left + (value - x.from) / (x.to - x.from) * box.width, box.left, box.Right());
    }
    double Y(double value) const {
        return Clamp(box.Bottom() - (value - y.from) / (y.to - y.from) * box.height, box.top, box.Bottom());
    }
    // Far outside the frame the clip hides a point; keep it within what
    // cairo's fixed-point coordinates hold.
    static double Clamp(double value, double low, double high) {
        if (std::isnan(value)) {
            return low - 10000.0;
        }
        return std::clamp(value, low - 10000.0, high + 10000.0);
    }
};

// StrokeCurve --
//     Draws a curve, clipped to the frame.  Where several points fall on
//     the same half point across, only the first, the lowest, the highest
//     and the last are drawn: the picture is the same, the file far
//     smaller for long data.
void StrokeCurve(Painter& painter, const Mapper& map, const Curve& curve, double width) {
    cairo_t* cr = painter.Context();
    cairo_save(cr);
    cairo_rectangle(cr, map.box.left, map.box.top, map.box.width, map.box.height);
    cairo_clip(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    struct Bucket {
        long long key = 0;
        double px = 0, first = 0, last = 0, low = 0, high = 0;
        std::size_t lowAt = 0, highAt = 0, count = 0;
    } bucket;
    bool drawing = false;
    auto flush = [&]() {
        if (bucket.count == 0) {
            return;
        }
        double ys[4] = {bucket.first, 0, 0, bucket.last};
        const bool lowFirst = bucket.lowAt <= bucket.highAt;
        ys[1] = lowFirst ? bucket.low : bucket.high;
        ys[2] = lowFirst ? bucket.high : bucket.low;
        for (int k = 0; k < 4; ++k) {
            if (k > 0 && bucket.count == 1) {
                break;
            }
            if (drawing) {
                cairo_line_to(cr, bucket.px, ys[k]);
            } else {
                cairo_move_to(cr, bucket.px, ys[k]);
                drawing = true;
            }
        }
        bucket.count = 0;
    };
    for (std::size_t i = 0; i < curve.x.size(); ++i) {
        if (!std::isfinite(curve.x[i]) || !std::isfinite(curve.y[i])) {
            flush();
            drawing = false;
            continue;
        }
        const double px = map.X(curve.x[i]);
        const double py = map.Y(curve.y[i]);
        const long long key = std::llround(px * 2.0);
        if (bucket.count > 0 && key != bucket.key) {
            flush();
        }
        if (bucket.count == 0) {
            bucket.key = key;
            bucket.px = px;
            bucket.first = bucket.low = bucket.high = py;
            bucket.lowAt = bucket.highAt = i;
        }
        if (py < bucket.low) {
            bucket.low = py;
            bucket.lowAt = i;
        }
        if (py > bucket.high) {
            bucket.high = py;
            bucket.highAt = i;
        }
        bucket.last = py;
        ++bucket.count;
    }
    flush();
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The exponent shown beside an axis whose labels would be too long.
int AxisExponent(const std::vector<double>& ticks) {
    double reach = 0;
    for (double tick : ticks) {
        reach = std::max(reach, std::fabs(tick));
    }
    if (reach == 0) {
        return 0;
    }
    const int exponent = static_cast<int>(std::floor(std::log10(reach)));
    return exponent >= 4 || exponent <= -3 ? exponent : 0;
}

// DrawXAxis --
//     Ticks below the frame and, when `labels`, their values and (when
//     `name`) the axis name.
void DrawXAxis(Painter& painter, const Mapper& map, int wanted, bool labels, double fontSize,
               bool name = true) {
    double step = 0;
    const std::vector<double> ticks = Ticks(map.x.from, map.x.to, wanted, step);
    painter.Colour(0.0);
    painter.Font(fontSize);
    for (double tick : ticks) {
        const double px = map.X(tick);
        painter.Line(px, map.box.Bottom(), px, map.box.Bottom() + 4, 0.5);
        if (labels) {
            painter.Text(px, map.box.Bottom() + 5 + fontSize, TickLabel(tick, step, 0), Align::kCentre);
        }
    }
    // Half-way ticks, shorter.
    if (step > 0) {
        double minorStep = 0;
        for (double tick : Ticks(map.x.from, map.x.to, wanted * 5, minorStep)) {
            if (minorStep < step) {
                const double px = map.X(tick);
                painter.Line(px, map.box.Bottom(), px, map.box.Bottom() + 2, 0.4);
            }
        }
    }
    if (labels && name && !map.x.label.empty()) {
        painter.Font(fontSize + 1);
        painter.Text(map.box.left + map.box.width / 2, map.box.Bottom() + 10 + 2.2 * fontSize, map.x.label,
                     Align::kCentre);
    }
}

// DrawYAxis --
//     Ticks left of the frame with their values, and the axis name turned
//     upward with the power of ten that the values leave out.
void DrawYAxis(Painter& painter, const Mapper& map, const std::string& name, double fontSize) {
    double step = 0;
    const std::vector<double> ticks = Ticks(map.y.from, map.y.to, 4, step);
    const int exponent = AxisExponent(ticks);
    painter.Colour(0.0);
    painter.Font(fontSize);
    double widest = 0;
    for (double tick : ticks) {
        const double py = map.Y(tick);
        painter.Line(map.box.left - 4, py, map.box.left, py, 0.5);
        const std::string label = TickLabel(tick, step, exponent);
        widest = std::max(widest, painter.Width(label));
        painter.Text(map.box.left - 6, py + fontSize * 0.35, label, Align::kRight);
    }
    // The name turned upward, with the common power of ten after it.
    cairo_t* cr = painter.Context();
    painter.Font(fontSize);
    const std::string text = name + (exponent != 0 ? "  " : "");
    const double length = painter.Width(text) + (exponent != 0 ? painter.PowerOfTenWidth(exponent) : 0.0);
    cairo_save(cr);
    cairo_translate(cr, map.box.left - 12 - widest - fontSize * 0.5, map.box.top + map.box.height / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    painter.Text(-length / 2, 0, text);
    if (exponent != 0) {
        painter.PowerOfTen(-length / 2 + painter.Width(text), 0, exponent);
    }
    cairo_restore(cr);
}

// DrawTitle --
//     The heading, its lines of facts and the footnote; returns the top of
//     the space left for the plots.
double DrawTitle(Painter& painter, const Page& page, double pageWidth, double pageHeight) {
    const double width = pageWidth - 2 * kMargin;
    double y = kMargin + 12;
    painter.Colour(0.0);
    painter.FittedText(kMargin, y, page.title, width, 15, 8, true);
    y += 6;
    painter.Colour(0.25);
    for (const std::string& line : page.lines) {
        y += 12;
        painter.FittedText(kMargin, y, line, width, 9, 6, false);
    }
    painter.Colour(0.35);
    painter.Font(7.5, false, true);
    painter.Text(kMargin, pageHeight - kMargin + 14, page.footnote);
    painter.Colour(0.0);
    painter.Line(kMargin, y + 7, pageWidth - kMargin, y + 7, 0.4);
    return y + 7;
}

// DrawPanel --
//     One framed plot of a single voxel, with its heading, axes and legend.
void DrawPanel(Painter& painter, const Panel& panel, const Box& frame) {
    const Mapper map{frame, panel.x, panel.y};
    painter.Colour(0.0);
    painter.Font(10, true);
    painter.Text(frame.left, frame.top - 7, panel.heading);

    if (panel.zeroLine && panel.y.from < 0 && panel.y.to > 0) {
        cairo_t* cr = painter.Context();
        const double dashes[] = {1.0, 2.0};
        cairo_set_dash(cr, dashes, 2, 0);
        painter.Colour(0.55);
        painter.Line(frame.left, map.Y(0), frame.Right(), map.Y(0), 0.4);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    // The secondary curve first, so that the main one lies on top.
    for (const Curve& curve : panel.curves) {
        if (curve.secondary) {
            painter.Colour(0.80, 0.25, 0.15);
            StrokeCurve(painter, map, curve, 0.45);
        }
    }
    for (const Curve& curve : panel.curves) {
        if (!curve.secondary) {
            painter.Colour(0.0);
            StrokeCurve(painter, map, curve, 0.6);
        }
    }
    painter.Colour(0.0);
    painter.Frame(frame, 0.6);
    DrawXAxis(painter, map, static_cast<int>(frame.width / 55), true, 8.5);
    const char* name = panel.kind == PanelKind::kTime      ? "Signal (a.u.)"
                       : panel.kind == PanelKind::kPhased ? "Real part (a.u.)"
                                                          : "Magnitude (a.u.)";
    DrawYAxis(painter, map, name, 8);

    // A legend at the top right when the panel has two curves.
    if (panel.curves.size() > 1) {
        painter.Font(8);
        double x = frame.Right();
        for (auto curve = panel.curves.rbegin(); curve != panel.curves.rend(); ++curve) {
            x -= painter.Width(curve->label);
            painter.Colour(0.0);
            painter.Text(x, frame.top - 7, curve->label);
            x -= 18;
            if (curve->secondary) {
                painter.Colour(0.80, 0.25, 0.15);
            }
            painter.Line(x, frame.top - 10, x + 14, frame.top - 10, 1.0);
            x -= 10;
        }
    }
}

// Landscape --
//     Whether the page is turned sideways: for a grid, and for a single
//     spectrum, which reads best wide.
bool Landscape(const Page& page) { return page.grid || page.panels.size() == 1; }

// DrawOneVoxel --
//     The page of one voxel: heading, then its panels one above the other.
void DrawOneVoxel(Painter& painter, const Page& page) {
    const double width = Landscape(page) ? kA4Long : kA4Short;
    const double height = Landscape(page) ? kA4Short : kA4Long;
    const double top = DrawTitle(painter, page, width, height) + 30;
    const double bottom = height - kMargin - 10;
    const double slot = (bottom - top) / static_cast<double>(page.panels.size());
    for (std::size_t i = 0; i < page.panels.size(); ++i) {
        const Box frame{kMargin + 46, top + static_cast<double>(i) * slot, width - 2 * kMargin - 52, slot - 62};
        DrawPanel(painter, page.panels[i], frame);
    }
}

// LabelEvery --
//     Every how many rows or columns a number fits beside the last one.
long long LabelEvery(Painter& painter, long long last, double cell) {
    const double need = painter.Width(std::to_string(last)) + 3;
    return std::max(1LL, static_cast<long long>(std::ceil(need / cell)));
}

// DrawGrid --
//     The page of several voxels: heading, then one box per voxel as the
//     voxels lie in the slice, numbered by row and column, with the ppm
//     scale under the bottom row.
void DrawGrid(Painter& painter, const Page& page) {
    const double top = DrawTitle(painter, page, kA4Long, kA4Short) + 30;
    const Box area{kMargin + 30, top, kA4Long - 2 * kMargin - 30, kA4Short - kMargin - 28 - top};
    const double cellWidth = area.width / static_cast<double>(page.columns);
    const double cellHeight = area.height / static_cast<double>(page.rows);
    const double labelSize = std::clamp(std::min(cellWidth, cellHeight) * 0.45, 4.0, 9.0);

    // Row numbers down the left, column numbers along the top.
    painter.Colour(0.0);
    painter.Font(8.5, true);
    painter.Text(area.left + area.width / 2, area.top - 7 - labelSize - 4, "Column", Align::kCentre);
    cairo_t* cr = painter.Context();
    cairo_save(cr);
    cairo_translate(cr, area.left - 10 - 2 * labelSize, area.top + area.height / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    painter.Text(0, 0, "Row", Align::kCentre);
    cairo_restore(cr);
    painter.Font(labelSize);
    const long long rowEvery = std::max(1LL, static_cast<long long>(std::ceil(labelSize * 1.2 / cellHeight)));
    for (long long r = 0; r < page.rows; r += rowEvery) {
        const double y = area.top + (static_cast<double>(r) + 0.5) * cellHeight + labelSize * 0.35;
        painter.Text(area.left - 6, y, std::to_string(page.firstRow + r), Align::kRight);
    }
    const long long columnEvery = LabelEvery(painter, page.firstColumn + page.columns - 1, cellWidth);
    for (long long c = 0; c < page.columns; c += columnEvery) {
        const double x = area.left + (static_cast<double>(c) + 0.5) * cellWidth;
        painter.Text(x, area.top - 5, std::to_string(page.firstColumn + c), Align::kCentre);
    }

    const double inset = std::min(1.5, cellWidth * 0.05);
    for (const Panel& panel : page.panels) {
        const double r = static_cast<double>(panel.row - page.firstRow);
        const double c = static_cast<double>(panel.column - page.firstColumn);
        const Box cell{area.left + c * cellWidth, area.top + r * cellHeight, cellWidth, cellHeight};
        const Box inner{cell.left + inset, cell.top + inset, cell.width - 2 * inset, cell.height - 2 * inset};
        const Mapper map{inner, panel.x, panel.y};
        painter.Colour(0.0);
        StrokeCurve(painter, map, panel.curves.front(), std::clamp(cellWidth / 200, 0.25, 0.6));
        painter.Colour(0.45);
        painter.Frame(cell, 0.4);
        if (!panel.note.empty() && cellHeight >= 24 && cellWidth >= 40) {
            painter.Colour(0.2, 0.3, 0.7);
            painter.Font(std::min(7.0, labelSize));
            painter.Text(cell.Right() - 3, cell.top + 3 + painter.Size(), panel.note, Align::kRight);
        }
    }

    // The ppm scale under the bottom row: ticks on every cell, numbers
    // where they fit.
    const bool numbers = cellWidth >= 70;
    for (long long c = 0; c < page.columns; ++c) {
        const Box cell{area.left + static_cast<double>(c) * cellWidth, area.top, cellWidth, area.height};
        const Mapper map{cell, page.panels.front().x, page.panels.front().y};
        DrawXAxis(painter, map, std::max(1, static_cast<int>(cellWidth / 40)), numbers, 7, false);
    }
    const Axis& x = page.panels.front().x;
    painter.Colour(0.0);
    painter.Font(8.5);
    char range[120];
    std::snprintf(range, sizeof range, "Each box runs from %g ppm (left) down to %g ppm (right)", x.from, x.to);
    painter.Text(area.left + area.width / 2, area.Bottom() + (numbers ? 25 : 15), range, Align::kCentre);
}

// AppendToString --
//     cairo's writer: collects the PostScript in a string, which is written
//     to its file whole once the page is complete.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool DrawPostScript(const Page& page, std::string& postscript, std::string& error) {
    postscript.clear();
    const double width = Landscape(page) ? kA4Long : kA4Short;
    const double height = Landscape(page) ? kA4Short : kA4Long;
    cairo_surface_t* surface = cairo_ps_surface_create_for_stream(AppendToString, &postscript, width, height);
    cairo_ps_surface_dsc_comment(surface, "%%Title: Data preview");
    cairo_t* cr = cairo_create(surface);
    Painter painter(cr);
    if (page.grid) {
        DrawGrid(painter, page);
    } else {
        DrawOneVoxel(painter, page);
    }
    cairo_show_page(cr);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_status(surface);
    }
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot draw the plot: ") + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace specview
