// report.cpp --
//
//     The self-check's own report pages: see report.h.  A4 pages in
//     PostScript points.

#include "report.h"

#include <cairo-ps.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>

#include "fft.h"
#include "raw.h"
#include "text.h"

namespace quen {

namespace {

// A4 in PostScript points (1/72 inch). Two 50-point margins leave 495 points of width for content.
constexpr double kPageWidth = 595.0;
constexpr double kPageHeight = 842.0;
constexpr double kMargin = 50.0;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// A page being written: its drawing context and helpers for text.
class Page {
public:
    // The Page borrows cr and does not own it. The Context unique_ptr in each writer destroys it.
    explicit Page(cairo_t* cr) : cr_(cr) {}

    // The face and size stay in force until the next call. Callers therefore reset the font after
    // any bold or coloured run, as the row loop does at its top.
    void Font(double size, bool bold = false, bool mono = false) {
        cairo_select_font_face(cr_, mono ? "monospace" : "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
    }
    // Measures the advance (how far the pen moves), not the ink box, using the current font. Font
    // must be set before the text is measured.
    double Width(const std::string& text) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr_, quen::ShowableText(text).c_str(), &extents);
        return extents.x_advance;
    }
    void Text(double x, double y, const std::string& text) {
        cairo_move_to(cr_, x, y);
        cairo_show_text(cr_, quen::ShowableText(text).c_str());
    }
    // Right-aligns the text so that its advance ends at x.
    void RightText(double x, double y, const std::string& text) { Text(x - Width(text), y, text); }
    // Writes text in lines no wider than `width`, breaking at blanks and at
    // the line ends of the text; returns the y below the last line.
    double Wrapped(double x, double y, double width, double leading, const std::string& text) {
        // Greedy wrapping, paragraph by paragraph. Because the loop runs while at <= size, a
        // trailing '\n' or an empty text still yields one empty line that advances y. A single
        // word wider than `width` is put on a line by itself, because only a non-empty line is
        // flushed. Runs of blanks give empty words, which keep the extra spaces.
        std::size_t at = 0;
        while (at <= text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string paragraph = text.substr(at, end - at);
            std::string line;
            std::size_t word = 0;
            while (word < paragraph.size()) {
                std::size_t blank = paragraph.find(' ', word);
                if (blank == std::string::npos) {
                    blank = paragraph.size();
                }
                const std::string next = paragraph.substr(word, blank - word);
                const std::string candidate = line.empty() ? next : line + " " + next;
                if (!line.empty() && Width(candidate) > width) {
                    Text(x, y, line);
                    y += leading;
                    line = next;
                } else {
                    line = candidate;
                }
                word = blank + 1;
            }
            // The last line of each paragraph is drawn even when it is empty, so blank lines in
            // the text keep their vertical space.
            Text(x, y, line);
            y += leading;
            at = end + 1;
        }
        return y;
    }
    void Colour(double r, double g, double b) { cairo_set_source_rgb(cr_, r, g, b); }
    cairo_t* cr() { return cr_; }

private:
    cairo_t* cr_;
};

// The pages are drawn into memory and written whole beside their final
// name, then renamed (WriteTextFile): an interrupted or failed write never
// leaves a truncated page in place.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
    // The Cairo stream callback. The closure is the std::string given to PageSurface, and each
    // chunk is appended, so the whole PostScript collects in memory.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// `postscript` must outlive the surface. The writers declare it before Surface, so it is destroyed
// last.
cairo_surface_t* PageSurface(std::string& postscript) {
    return cairo_ps_surface_create_for_stream(AppendToString, &postscript, kPageWidth, kPageHeight);
}

bool Finish(cairo_t* cr, cairo_surface_t* surface, const std::string& postscript,
            const std::string& path, std::string& error) {
    // show_page emits the page and surface_finish flushes the rest of the stream. Only after both
    // calls is `postscript` complete and the status final.
    cairo_show_page(cr);
    cairo_surface_finish(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // A surface error is reported when there is one; otherwise the context's error is.
        error = "cannot write " + path + ": " +
                cairo_status_to_string(cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS
                                           ? cairo_surface_status(surface)
                                           : cairo_status(cr));
        return false;
    }
    return quen::WriteTextFile(path, postscript, error);
}

// found = false gives "missing" whatever `passed` says.
std::string RowResult(const ComparisonRow& row) {
    if (!row.found) {
        return "missing";
    }
    return row.passed ? "ok" : "FAILED";
}

}  // namespace

// The plain-text twin of the summary page, with the same columns laid out by printf widths.
// Not-found rows show "-", and Difference is fitted minus known with its sign: known 10.00 and
// fitted 9.73 give -0.27. snprintf truncates a row longer than 159 characters.
std::string SummaryText(const Summary& summary) {
    std::string text = summary.passed ? "PASSED\n" : "FAILED\n";
    text += summary.verdict + "\n";
    if (!summary.rows.empty()) {
        text += "\n  Quantity       Known    Fitted  Cramer-Rao  Difference  Allowed  Result\n";
        for (const ComparisonRow& row : summary.rows) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-10s %9.2f %9s %11s %11s %8.2f  %s\n",
                          row.name.c_str(), row.known,
                          row.found ? quen::FormatNumber("%.2f", row.fitted).c_str() : "-",
                          row.found ? quen::FormatNumber("%.2f", row.sd).c_str() : "-",
                          row.found ? quen::FormatNumber("%+.2f", row.fitted - row.known).c_str() : "-",
                          row.limit, RowResult(row).c_str());
            text += line;
        }
    }
    text += "\n";
    for (const StepLine& step : summary.steps) {
        text += "  " + step.name + ": " + step.state;
        if (!step.detail.empty()) {
            text += " - " + step.detail;
        }
        text += "\n";
    }
    return text;
}

// Draws one page top-down in five sections; y grows downward and each section advances it.
bool WriteSummaryPage(const std::string& path, const Summary& summary, std::string& error) {
    std::string postscript;
    Surface surface(PageSurface(postscript),
                    cairo_surface_destroy);
    Context context(cairo_create(surface.get()), cairo_destroy);
    Page page(context.get());
    cairo_t* cr = context.get();
    const double width = kPageWidth - 2 * kMargin;

    // 1. The heading.
    page.Colour(0, 0, 0);
    page.Font(18, true);
    page.Text(kMargin, 60, "Quenfit installation self-check");
    page.Font(9);
    page.Text(kMargin, 78, "Started " + summary.started + "    Per-user directory " +
                               summary.directory);

    // 2. The verdict.
    double y = 100;
    // The verdict box is tinted green or red to match summary.passed.
    const double boxHeight = 62;
    if (summary.passed) {
        cairo_set_source_rgb(cr, 0.86, 0.96, 0.86);
    } else {
        cairo_set_source_rgb(cr, 0.99, 0.86, 0.86);
    }
    cairo_rectangle(cr, kMargin, y, width, boxHeight);
    cairo_fill(cr);
    if (summary.passed) {
        page.Colour(0.0, 0.45, 0.0);
    } else {
        page.Colour(0.75, 0.0, 0.0);
    }
    page.Font(26, true);
    page.Text(kMargin + 12, y + 38, summary.passed ? "PASSED" : "FAILED");
    page.Colour(0, 0, 0);
    page.Font(10);
    // The verdict sits to the right of the large word. Its width of 333 points stops it 12 points
    // short of the box's right edge (150 + 333 = 495 − 12).
    page.Wrapped(kMargin + 150, y + 20, width - 162, 13, summary.verdict);
    y += boxHeight + 30;

    // 3. The comparison.
    if (!summary.rows.empty()) {
        page.Font(12, true);
        page.Text(kMargin, y, "Fitted and known concentrations (mM)");
        y += 20;
        // Entries 1–5 are right edges for RightText; entries 0 and 6 are left edges.
        const double columns[] = {kMargin, kMargin + 150, kMargin + 210, kMargin + 295,
                                  kMargin + 365, kMargin + 425, kMargin + 450};
        page.Font(9, true);
        page.Text(columns[0], y, "Quantity");
        page.RightText(columns[1], y, "Known");
        page.RightText(columns[2], y, "Fitted");
        page.RightText(columns[3], y, "Cramer-Rao sd");
        page.RightText(columns[4], y, "Difference");
        page.RightText(columns[5], y, "Allowed");
        page.Text(columns[6], y, "Result");
        y += 4;
        cairo_set_line_width(cr, 0.6);
        cairo_move_to(cr, kMargin, y);
        cairo_line_to(cr, kMargin + width, y);
        cairo_stroke(cr);
        y += 12;
        for (const ComparisonRow& row : summary.rows) {
            page.Font(9);
            page.Colour(0, 0, 0);
            page.Text(columns[0], y, row.name);
            page.RightText(columns[1], y, quen::FormatNumber("%.2f", row.known));
            page.RightText(columns[2], y, row.found ? quen::FormatNumber("%.2f", row.fitted) : "-");
            page.RightText(columns[3], y, row.found ? quen::FormatNumber("%.2f", row.sd) : "-");
            page.RightText(columns[4], y, row.found ? quen::FormatNumber("%+.2f", row.fitted - row.known) : "-");
            page.RightText(columns[5], y, quen::FormatNumber("%.2f", row.limit));
            // Only rows not passed, missing ones included, are drawn in bold red. The next row
            // resets colour and font at the top of the loop.
            if (!row.passed) {
                page.Colour(0.75, 0.0, 0.0);
                page.Font(9, true);
            }
            page.Text(columns[6], y, RowResult(row));
            y += 12.5;
        }
        page.Colour(0, 0, 0);
        page.Font(8.5);
        y += 4;
        // A relativeTolerance of 0.15 prints as "15 %" and an sdTolerance of 3 as "3".
        y = page.Wrapped(kMargin, y, width, 11,
                         "A quantity passes when it differs from the known concentration by at most " +
                             quen::FormatNumber("%.0f", 100 * summary.relativeTolerance) +
                             " % of it plus " + quen::FormatNumber("%g", summary.sdTolerance) +
                             " Cramer-Rao standard deviations of the fit.  The sums tNAA (NAA + "
                             "NAAG), tCho (GPC + PCh) and Glx (Glu + Gln) are compared too.");
        y += 14;
    }

    // 4. The steps.
    page.Font(12, true);
    page.Text(kMargin, y, "Steps of the check");
    y += 18;
    for (const StepLine& step : summary.steps) {
        page.Font(9, true);
        page.Text(kMargin, y, step.name);
        // Any state other than exactly "ok" is drawn in red.
        if (step.state != "ok") {
            page.Colour(0.75, 0.0, 0.0);
        }
        page.Text(kMargin + 100, y, step.state);
        page.Colour(0, 0, 0);
        page.Font(9);
        // An empty detail is replaced by a blank so that Wrapped still draws one line, and each
        // step still advances y by 11.5 + 3.
        y = page.Wrapped(kMargin + 150, y, width - 150, 11.5,
                         step.detail.empty() ? std::string(" ") : step.detail);
        y += 3;
    }

    // 5. What the other pages hold.
    page.Font(8.5);
    // The note sits 60 points above the page bottom, or 10 points below the steps when they reach
    // further down. Everything is drawn on this one page.
    page.Wrapped(kMargin, std::max(y + 10, kPageHeight - 60), width, 11, summary.pages);
    return Finish(cr, surface.get(), postscript, path, error);
}

// One panel per basis component, in a three-column grid, each showing its real spectrum between
// ppmHigh (left) and ppmLow (right).
bool WriteBasisPage(const std::string& path, const std::string& title, const BasisSet& basis,
                    double ppmCentre, double deltat, int points, double ppmHigh, double ppmLow,
                    std::string& error) {
    std::string postscript;
    Surface surface(PageSurface(postscript),
                    cairo_surface_destroy);
    Context context(cairo_create(surface.get()), cairo_destroy);
    Page page(context.get());
    cairo_t* cr = context.get();

    page.Colour(0, 0, 0);
    page.Font(14, true);
    page.Text(kMargin, 50, title);
    page.Font(8.5);
    page.Wrapped(kMargin, 66, kPageWidth - 2 * kMargin, 11, basis.origin);

    // The spectra: zero-filled to twice the points, Fourier transformed.
    const int n = 2 * points;
    // n is twice the points, which zero-fills the FID: 2048 points give 4096 bins.
    std::vector<std::complex<double>> in(static_cast<std::size_t>(n)), out(in.size());
    quen::Fft fft(n);
    const int count = static_cast<int>(basis.components.size());
    const int columns = 3;
    // rows is ceil(count / 3), but at least 1, so an empty basis set does not divide by zero. With
    // 15 components there are 5 rows, and panelHeight = min(140, 692 / 5) = 138.4.
    const int rows = std::max(1, (count + columns - 1) / columns);
    const double top = 100, bottom = kPageHeight - 50;
    const double panelWidth = (kPageWidth - 2 * kMargin) / columns;
    const double panelHeight = std::min(140.0, (bottom - top) / rows);
    for (int c = 0; c < count; ++c) {
        const BasisComponent& component = basis.components[static_cast<std::size_t>(c)];
        // Component c goes in column c % 3 and row c / 3.
        const double x0 = kMargin + (c % columns) * panelWidth + 4;
        const double y0 = top + (c / columns) * panelHeight;
        const double w = panelWidth - 8, h = panelHeight - 24;
        page.Colour(0, 0, 0);
        page.Font(9, true);
        page.Text(x0, y0 + 10, component.name);
        page.Font(7.5);
        page.RightText(x0 + w, y0 + 10, quen::FormatNumber("%g mM", component.concentration));
        std::vector<std::complex<double>> fid;
        std::string message;
        // A synthesis failure prints its message in the panel and moves on; the rest of the page
        // is still drawn.
        if (!SynthesizeFid(component, basis.hzpppm, ppmCentre, deltat, points, fid, message)) {
            page.Wrapped(x0, y0 + 30, w, 9, message);
            continue;
        }
        std::fill(in.begin(), in.end(), std::complex<double>(0.0, 0.0));
        std::copy(fid.begin(), fid.end(), in.begin());
        // Halving the first point, as SpectrumMagnitude also does, keeps the DFT of the decaying
        // signal from gaining a constant offset.
        in[0] *= 0.5;
        fft.Transform(in, out);
        // Bin j holds the frequency j / (n deltat), the upper half the
        // negative ones.
        std::vector<std::pair<double, double>> curve;
        double largest = 0.0;
        // Only bins inside [ppmLow, ppmHigh] are kept. `largest` is the biggest absolute real
        // value among them, used to scale the curve.
        for (int j = 0; j < n; ++j) {
            const double ppm =
                quen::BinPpm(static_cast<double>(quen::SignedBin(j, n)), n, deltat, basis.hzpppm, ppmCentre);
            if (ppm <= ppmHigh && ppm >= ppmLow) {
                curve.emplace_back(ppm, out[static_cast<std::size_t>(j)].real());
                largest = std::max(largest, std::abs(out[static_cast<std::size_t>(j)].real()));
            }
        }
        // The bins arrive in FFT order, with positive frequencies first and then negative ones.
        // Sorting by ppm makes one continuous curve without a jump back.
        std::sort(curve.begin(), curve.end());
        // The baseline lies three quarters of the way down the panel, and the largest value rises
        // 0.72 h above it.
        const double yAxis = y0 + 16 + h * 0.75;
        cairo_set_line_width(cr, 0.3);
        page.Colour(0.6, 0.6, 0.6);
        cairo_rectangle(cr, x0, y0 + 14, w, h);
        cairo_stroke(cr);
        page.Colour(0, 0, 0);
        cairo_set_line_width(cr, 0.5);
        bool first = true;
        for (const auto& [ppm, value] : curve) {
            // The ppm axis runs right to left: ppmHigh maps to x0 and ppmLow to x0 + w.
            const double x = x0 + (ppmHigh - ppm) / (ppmHigh - ppmLow) * w;
            const double y = yAxis - (largest > 0 ? value / largest : 0.0) * h * 0.72;
            if (first) {
                cairo_move_to(cr, x, y);
                first = false;
            } else {
                cairo_line_to(cr, x, y);
            }
        }
        cairo_stroke(cr);
        page.Font(6.5);
        // Integer ticks run from ceil(ppmLow) up to ppmHigh. A range from 4.0 to 0.2 gives 1, 2, 3
        // and 4.
        for (int tick = static_cast<int>(std::ceil(ppmLow)); tick <= ppmHigh; ++tick) {
            const double x = x0 + (ppmHigh - tick) / (ppmHigh - ppmLow) * w;
            page.Text(x - 2, y0 + 14 + h + 8, std::to_string(tick));
        }
    }
    page.Font(8.5);
    page.Text(kMargin, kPageHeight - 30,
              "Real spectra of the basis set as forgeset aligned it, in ppm; each scaled to its "
              "own largest value.");
    return Finish(cr, surface.get(), postscript, path, error);
}

}  // namespace quen
