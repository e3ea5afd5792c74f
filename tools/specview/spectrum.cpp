// spectrum.cpp --
//
//     The plotter's model: see spectrum.h.

#include "spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <numbers>

#include "fft.h"

namespace specview {

namespace {

// Reads the $SPVIEW namelist into Settings and checks it group by group, so that each later check
// and every later stage may rely on the values before it. It then checks that the RAW file holds
// one voxel's points for every cell of the grid, and builds a Page from the selected voxels'
// time-domain points: headings, ppm or time axes, curves and peaks. ParseSettings must succeed
// before CheckData, and both before BuildPage, which reads points at offsets that are in range
// only after those checks. One Transform is made per page and reused for every voxel. Ticks and
// TickLabel pick axis marks and their text, and FormatTable writes every panel's numbers as plain
// text.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// CheckRange --
//     That first..last lies within 1..total, for the rows, columns or
//     slice of the selection.
void CheckRange(quen::InputReader& in, const char* first, long long firstValue, const char* last,
                long long lastValue, const char* total, long long totalValue) {
    // For the slice no last name is given and lastValue equals firstValue, so the test reduces to
    // 1 <= first <= total; with islice= 3 and ndslic= 2 the message reads "islice= 3 must lie
    // within 1 to ndslic= 2".
    if (firstValue < 1 || firstValue > lastValue || lastValue > totalValue) {
        // The parentheses make the right side a std::string before `first` is added to it, since
        // adding two character pointers would not compile.
        std::string message = first + ("= " + std::to_string(firstValue));
        if (last) {
            message += std::string(" to ") + last + "= " + std::to_string(lastValue);
        }
        in.Fail(message + " must lie within 1 to " + total + "= " + std::to_string(totalValue));
    }
}

}  // namespace

bool ParseSettings(std::string_view text, Settings& s, std::string& error) {
    quen::NamelistBlock block;
    if (!quen::ParseNamelist(text, "SPVIEW", block, error)) {
        error = "input: " + error;
        return false;
    }
    // Every field is read before any check; each later group of checks runs only while in.Ok()
    // holds, so a group never works on values that an earlier group rejected.
    quen::InputReader in(block);
    s.filraw = in.Path("filraw");
    s.filps = in.Path("filps");
    s.title = std::string(quen::Trim(in.Text("title", "")));
    s.nunfil = in.Integer("nunfil").value_or(0);
    s.deltat = in.Number("deltat").value_or(0);
    s.hzpppm = in.Number("hzpppm").value_or(0);
    s.ndrows = in.Integer("ndrows", 1).value_or(1);
    s.ndcols = in.Integer("ndcols", 1).value_or(1);
    s.ndslic = in.Integer("ndslic", 1).value_or(1);
    s.irowst = in.Integer("irowst", 1).value_or(1);
    s.irowen = in.Integer("irowen", 1).value_or(1);
    s.icolst = in.Integer("icolst", 1).value_or(1);
    s.icolen = in.Integer("icolen", 1).value_or(1);
    s.islice = in.Integer("islice", 1).value_or(1);
    s.degzer = in.Number("degzer", 0.0).value_or(0);
    s.degppm = in.Number("degppm", 0.0).value_or(0);
    // Infinity stands for "not given" here; it is replaced by the spectrum's own edge once the
    // scale is known.
    const std::optional<double> ppmst = in.Number("ppmst", std::numeric_limits<double>::infinity());
    const std::optional<double> ppmend = in.Number("ppmend", -std::numeric_limits<double>::infinity());
    s.plabsv = in.Logical("plabsv", true).value_or(true);
    s.pltime = in.Logical("pltime", false).value_or(false);
    s.plfreq = in.Logical("plfreq", false).value_or(false);
    s.glosca = in.Logical("glosca", false).value_or(false);
    if (in.Ok()) {
        // The order matters: deltat and hzpppm must be known to be above 0 before the grid, the
        // ranges and the ppm scale below divide by them.
        if (s.nunfil < 2) {
            in.Fail("nunfil= must be at least 2 points, not " + std::to_string(s.nunfil));
        } else if (!(s.deltat > 0)) {
            in.Fail("deltat= must be above 0, not " + Number(s.deltat));
        } else if (!(s.hzpppm > 0)) {
            in.Fail("hzpppm= must be above 0, not " + Number(s.hzpppm));
        } else if (!quen::GridPoints(s.nunfil, s.ndrows, s.ndcols, s.ndslic)) {
            in.Fail("ndrows= " + std::to_string(s.ndrows) + ", ndcols= " + std::to_string(s.ndcols) +
                    ", ndslic= " + std::to_string(s.ndslic) + " and nunfil= " + std::to_string(s.nunfil) +
                    " do not make a grid of voxels");
        }
    }
    if (in.Ok()) {
        CheckRange(in, "irowst", s.irowst, "irowen", s.irowen, "ndrows", s.ndrows);
        CheckRange(in, "icolst", s.icolst, "icolen", s.icolen, "ndcols", s.ndcols);
        CheckRange(in, "islice", s.islice, nullptr, s.islice, "ndslic", s.ndslic);
    }
    if (in.Ok()) {
        // Without a range the whole spectrum is plotted.
        const double halfWidth = 0.5 / (s.deltat * s.hzpppm);
        const double duration = static_cast<double>(s.nunfil) * s.deltat * 1000.0;
        // Extreme but positive inputs can still overflow, for instance deltat= 1e-300 with hzpppm=
        // 1e-10, and a non-finite scale would reach the axes and the ranges below.
        if (!std::isfinite(halfWidth) || !std::isfinite(duration)) {
            in.Fail("deltat= " + Number(s.deltat) + " and hzpppm= " + Number(s.hzpppm) +
                    " give no usable time or ppm scale");
        }
    }
    if (in.Ok()) {
        const double halfWidth = 0.5 / (s.deltat * s.hzpppm);
        // A bound that was not given becomes the spectrum's own edge, kCentrePpm plus or minus
        // halfWidth.
        s.ppmst = std::isfinite(*ppmst) ? *ppmst : kCentrePpm + halfWidth;
        s.ppmend = std::isfinite(*ppmend) ? *ppmend : kCentrePpm - halfWidth;
        // The ppm axis runs from high to low, so ppmst must be the larger bound; equal bounds are
        // refused too.
        if (!(s.ppmst > s.ppmend)) {
            in.Fail("ppmst= " + Number(s.ppmst) + " must be above ppmend= " + Number(s.ppmend));
        } else if (s.ppmend >= kCentrePpm + halfWidth || s.ppmst <= kCentrePpm - halfWidth) {
            // Nothing of the spectrum would be drawn: an empty plot is no
            // preview.
            in.Fail("ppmst= " + Number(s.ppmst) + " to ppmend= " + Number(s.ppmend) +
                    " lies outside the spectrum, which runs from " + Number(kCentrePpm + halfWidth) +
                    " to " + Number(kCentrePpm - halfWidth) + " ppm");
        } else {
            // A range beyond the spectrum is cut to it: the spectrum would
            // otherwise shrink to a sliver (or to nothing, with 1e308).
            s.ppmst = std::min(s.ppmst, kCentrePpm + halfWidth);
            // With halfWidth 15.625, ppmst= 100 becomes kCentrePpm + 15.625 while a ppmend inside
            // the spectrum is kept.
            s.ppmend = std::max(s.ppmend, kCentrePpm - halfWidth);
        }
    }
    if (!in.Ok()) {
        error = "input: " + in.Error();
        return false;
    }
    return true;
}

bool CheckData(const Settings& s, const quen::RawFile& raw, std::string& error) {
    // Dereferences GridPoints' result unchecked, so this may only follow a successful
    // ParseSettings; 2 x 2 x 1 voxels of 1024 points want exactly 4096 points, and any other count
    // fails.
    const long long wanted = *quen::GridPoints(s.nunfil, s.ndrows, s.ndcols, s.ndslic);
    if (raw.points.size() != static_cast<std::size_t>(wanted)) {
        error = s.filraw + " holds " + std::to_string(raw.points.size()) +
                " points, but ndrows x ndcols x ndslic x nunfil = " + std::to_string(s.ndrows) + " x " +
                std::to_string(s.ndcols) + " x " + std::to_string(s.ndslic) + " x " +
                std::to_string(s.nunfil) + " = " + std::to_string(wanted);
        return false;
    }
    return true;
}

// The shared transform of the fit library, zero-filled to twice the points.
struct Transform::Plan {
    // Keeps quen::Fft out of the header behind Transform's pointer; the plan is sized for the
    // zero-filled length n.
    explicit Plan(int n) : fft(n) {}
    quen::Fft fft;
};

Transform::Transform(std::size_t points) : points_(points), size_(2 * points) {
    // size_ must fit in an int for the Fft; a larger request throws std::bad_alloc, which main
    // reports as "out of memory".
    if (points > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        throw std::bad_alloc();
    }
    plan_ = std::make_unique<Plan>(static_cast<int>(size_));
}

Transform::~Transform() = default;

std::vector<Complex> Transform::Spectrum(const Complex* points) {
    Complex* in = plan_->fft.In();
    // The second half is zero-filled on every call, since the plan's input buffer is reused across
    // voxels.
    for (std::size_t n = 0; n < size_; ++n) {
        in[n] = n < points_ ? points[n] : Complex();
    }
    plan_->fft.Run();
    const Complex* out = plan_->fft.Out();
    // Centre it: index j holds frequency index j - points_.
    std::vector<Complex> spectrum(size_);
    // With points_ = 4 and size_ = 8, j = 0 takes out[4] (frequency index -4), j = 4 takes out[0]
    // (frequency 0) and j = 7 takes out[3]; frequency 0 thus lands at size_/2, which is where
    // PpmAt puts the centre.
    for (std::size_t j = 0; j < size_; ++j) {
        spectrum[j] = out[(j + points_) % size_];
    }
    return spectrum;
}

// Bin j of a centred spectrum lies j - size/2 bins from its centre, the layout Spectrum produces;
// quen::BinPpm turns that offset into ppm about kCentrePpm.
double PpmAt(std::size_t j, std::size_t size, double deltat, double hzpppm) {
    return quen::BinPpm(static_cast<double>(j) - static_cast<double>(size / 2), static_cast<double>(size),
                        deltat, hzpppm, kCentrePpm);
}

// Only points with low <= x <= high count; because the comparison is strict, the first of equal
// maxima wins, a NaN y never wins, and an empty range gives no peak.
std::optional<double> PeakPosition(const Curve& curve, double low, double high) {
    std::optional<double> peak;
    double highest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < curve.x.size(); ++i) {
        if (curve.x[i] >= low && curve.x[i] <= high && curve.y[i] > highest) {
            highest = curve.y[i];
            peak = curve.x[i];
        }
    }
    return peak;
}

namespace {

// SpectrumCurve --
//     The part of a spectrum between ppmst and ppmend (with one point
//     beyond each end, so that the line reaches the frame), as the
//     absolute value, or as the real part after the phase correction.
Curve SpectrumCurve(const std::vector<Complex>& spectrum, const Settings& s, bool phased) {
    Curve curve;
    const std::size_t size = spectrum.size();
    // A point is dropped only when its next neighbour lies below ppmend or its previous one above
    // ppmst; at either end of the spectrum a missing neighbour is replaced by the point itself.
    for (std::size_t j = 0; j < size; ++j) {
        const double ppm = PpmAt(j, size, s.deltat, s.hzpppm);
        const double previous = j > 0 ? PpmAt(j - 1, size, s.deltat, s.hzpppm) : ppm;
        const double next = j + 1 < size ? PpmAt(j + 1, size, s.deltat, s.hzpppm) : ppm;
        if (next < s.ppmend || previous > s.ppmst) {
            continue;
        }
        double value = std::abs(spectrum[j]);
        if (phased) {
            // A linear phase about the centre: with degzer= 30 and degppm= 2, a point 5 ppm above
            // kCentrePpm is rotated by 40 degrees before its real part is taken.
            const double degrees = s.degzer + s.degppm * (ppm - kCentrePpm);
            value = (spectrum[j] * std::polar(1.0, degrees * std::numbers::pi / 180.0)).real();
        }
        curve.x.push_back(ppm);
        curve.y.push_back(value);
    }
    return curve;
}

// VisibleExtent --
//     The lowest and highest finite y of the curves' points that lie within
//     the x range; {0, 0} when none does.
std::pair<double, double> VisibleExtent(const std::vector<Curve>& curves, double low, double high) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (const Curve& curve : curves) {
        for (std::size_t i = 0; i < curve.x.size(); ++i) {
            // Infinite or NaN values are left out so that a single bad point cannot stretch or
            // spoil the axis.
            if (curve.x[i] >= low && curve.x[i] <= high && std::isfinite(curve.y[i])) {
                lowest = std::min(lowest, curve.y[i]);
                highest = std::max(highest, curve.y[i]);
            }
        }
    }
    // Only possible when no point was seen, since every seen point sets both bounds.
    if (lowest > highest) {
        return {0.0, 0.0};
    }
    return {lowest, highest};
}

// FitY --
//     A vertical axis that holds `low` to `high` with a margin; from 0 when
//     `fromZero`; a unit range when there is nothing to hold.
Axis FitY(double low, double high, bool fromZero) {
    if (fromZero) {
        low = 0.0;
    }
    // Written as !(high > low) so that equal bounds and NaN both fall back to a range of width 2
    // about low.
    if (!(high > low)) {
        return Axis{low - 1.0, low + 1.0, ""};
    }
    // Scaling each bound before subtracting keeps the margin finite even where high - low itself
    // would overflow; low 2 and high 12 give 1.5 to 12.5, or 0 to 12.6 when fromZero.
    const double margin = 0.05 * high - 0.05 * low;
    return Axis{fromZero ? 0.0 : low - margin, high + margin, ""};
}

std::string VoxelText(long long row, long long column, long long slice) {
    return "row " + std::to_string(row) + ", column " + std::to_string(column) + ", slice " +
           std::to_string(slice);
}

std::string Degrees(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

Page BuildPage(const Settings& s, const quen::RawFile& raw) {
    Page page;
    page.grid = !s.OneVoxel();
    page.firstRow = s.irowst;
    // Both ends of the selection are inclusive, so irowst= 2 and irowen= 4 give 3 rows.
    page.rows = s.irowen - s.irowst + 1;
    page.firstColumn = s.icolst;
    page.columns = s.icolen - s.icolst + 1;

    // Heading and facts.
    page.title = s.title;
    if (page.title.empty()) {
        const std::string* id = raw.Value("id");
        page.title = "Preview of " + (id ? quen::Undouble(quen::ToText(*id)) : s.filraw);
    }
    const std::string grid = std::to_string(s.ndrows) + " \u00d7 " + std::to_string(s.ndcols) + " \u00d7 " +
                             std::to_string(s.ndslic);
    if (page.grid) {
        page.lines.push_back("Absolute-value spectra of rows " + std::to_string(s.irowst) + "\u2013" +
                             std::to_string(s.irowen) + ", columns " + std::to_string(s.icolst) + "\u2013" +
                             std::to_string(s.icolen) + " of slice " + std::to_string(s.islice) +
                             " (rows x columns x slices: " + grid + "); " +
                             (s.glosca ? "all on one vertical scale" : "each scaled to its own maximum"));
    } else if (s.ndrows * s.ndcols * s.ndslic > 1) {
        page.lines.push_back("Voxel at " + VoxelText(s.irowst, s.icolst, s.islice) +
                             " (rows x columns x slices: " + grid + ")");
    } else {
        page.lines.push_back("Single voxel");
    }
    page.lines.push_back(Number(s.hzpppm) + " MHz,  " + std::to_string(s.nunfil) + " points,  " +
                         Number(s.deltat * 1000.0) + " ms per point (" + Number(1.0 / s.deltat) +
                         " Hz spectral width)");
    page.lines.push_back("Data: " + s.filraw);
    page.footnote = "The data are not referenced: the centre of the spectrum is put at " +
                    Number(kCentrePpm) + " ppm.";

    // One plan serves every voxel of the page, so the FFT is set up once.
    Transform transform(static_cast<std::size_t>(s.nunfil));
    const Axis ppmAxis{s.ppmst, s.ppmend, "ppm"};

    if (!page.grid) {
        const Complex* points =
            raw.points.data() + quen::VoxelOffset(s.nunfil, s.ndrows, s.ndcols, s.irowst, s.icolst, s.islice);
        const std::vector<Complex> spectrum = transform.Spectrum(points);
        // Without any panel chosen the absolute-value spectrum is shown, so
        // that a preview never comes out empty.
        const bool absolute = s.plabsv || (!s.pltime && !s.plfreq);
        if (absolute) {
            Panel panel;
            panel.kind = PanelKind::kAbsolute;
            panel.heading = "Absolute-value spectrum";
            panel.x = ppmAxis;
            panel.curves.push_back(SpectrumCurve(spectrum, s, false));
            // ppmend is the lower bound and ppmst the upper one, matching the low and high order
            // of VisibleExtent and PeakPosition.
            const auto [low, high] = VisibleExtent(panel.curves, s.ppmend, s.ppmst);
            panel.y = FitY(low, high, true);
            panel.peak = PeakPosition(panel.curves[0], s.ppmend, s.ppmst);
            page.panels.push_back(std::move(panel));
        }
        if (s.pltime) {
            Panel panel;
            panel.kind = PanelKind::kTime;
            panel.heading = "Time-domain data";
            // The time axis spans the whole acquisition in milliseconds, the same duration that
            // ParseSettings checked for finiteness.
            panel.x = Axis{0.0, static_cast<double>(s.nunfil) * s.deltat * 1000.0, "time (ms)"};
            Curve real{"real", false, {}, {}};
            Curve imaginary{"imaginary", true, {}, {}};
            for (long long n = 0; n < s.nunfil; ++n) {
                const double ms = static_cast<double>(n) * s.deltat * 1000.0;
                real.x.push_back(ms);
                real.y.push_back(points[n].real());
                imaginary.x.push_back(ms);
                imaginary.y.push_back(points[n].imag());
            }
            panel.curves = {std::move(real), std::move(imaginary)};
            const auto [low, high] = VisibleExtent(panel.curves, panel.x.from, panel.x.to);
            // The axis is made symmetric about zero: low -3 and high 5 give reach 5 and an axis of
            // -5.5 to 5.5.
            const double reach = std::max(std::fabs(low), std::fabs(high));
            panel.y = FitY(-reach, reach, false);
            panel.zeroLine = true;
            page.panels.push_back(std::move(panel));
        }
        if (s.plfreq) {
            Panel panel;
            panel.kind = PanelKind::kPhased;
            panel.heading = "Spectrum, phase corrected by " + Degrees(s.degzer) + " degrees and " +
                            Degrees(s.degppm) + " degrees/ppm";
            panel.x = ppmAxis;
            panel.curves.push_back(SpectrumCurve(spectrum, s, true));
            const auto [low, high] = VisibleExtent(panel.curves, s.ppmend, s.ppmst);
            panel.y = FitY(low, high, false);
            panel.zeroLine = true;
            panel.peak = PeakPosition(panel.curves[0], s.ppmend, s.ppmst);
            page.panels.push_back(std::move(panel));
        }
        // Every panel of a single voxel carries the same row, column and slice for the table.
        for (Panel& panel : page.panels) {
            panel.row = s.irowst;
            panel.column = s.icolst;
            panel.slice = s.islice;
        }
        return page;
    }

    // A grid: absolute-value spectra row by row.
    double largest = 0.0;
    for (long long row = s.irowst; row <= s.irowen; ++row) {
        for (long long column = s.icolst; column <= s.icolen; ++column) {
            Panel panel;
            panel.kind = PanelKind::kGridCell;
            panel.row = row;
            panel.column = column;
            panel.slice = s.islice;
            panel.x = ppmAxis;
            const Complex* points =
                raw.points.data() + quen::VoxelOffset(s.nunfil, s.ndrows, s.ndcols, row, column, s.islice);
            panel.curves.push_back(SpectrumCurve(transform.Spectrum(points), s, false));
            panel.peak = PeakPosition(panel.curves[0], s.ppmend, s.ppmst);
            // Only the top is needed: the axis of an absolute spectrum starts at 0.
            const double high = VisibleExtent(panel.curves, s.ppmend, s.ppmst).second;
            panel.y = FitY(0.0, high, true);
            largest = std::max(largest, high);
            page.panels.push_back(std::move(panel));
        }
    }
    // A second pass, because the common scale and the magnifications need the largest value of all
    // cells.
    for (Panel& panel : page.panels) {
        if (s.glosca) {
            panel.y = FitY(0.0, largest, true);
        } else if (largest > 0.0 && panel.y.to > 0.0) {
            // How much weaker spectra are magnified against the strongest.
            const double magnification = FitY(0.0, largest, true).to / panel.y.to;
            // With largest 10, the common axis reaches 10.5; a cell whose own axis reaches 2.1 is
            // magnified 5 times and gets the note "×5", while cells within 5 percent of the
            // strongest get no note.
            if (magnification >= 1.05) {
                char text[40];
                std::snprintf(text, sizeof text, "\u00d7%.2g", magnification);
                panel.note = text;
            }
        }
    }
    return page;
}

// The step is 1, 2, 5 or 10 times a power of ten: a = 0, b = 7.3 and wanted = 5 give rough 1.46,
// step 1 and ticks 0 to 7; when the range is empty, not finite or wanted < 1, step is 0 and no
// ticks are returned.
std::vector<double> Ticks(double a, double b, int wanted, double& step) {
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    std::vector<double> ticks;
    step = 0.0;
    if (!(high > low) || !std::isfinite(high - low) || wanted < 1) {
        return ticks;
    }
    const double rough = (high - low) / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double fraction = rough / power;
    step = (fraction < 1.5 ? 1.0 : fraction < 3.5 ? 2.0 : fraction < 7.5 ? 5.0 : 10.0) * power;
    // The 1e-9 tolerances let an end that falls on a tick through rounding, such as 0.3 with step
    // 0.1, keep that tick; the cap of 1000 bounds the loop.
    const double first = std::ceil(low / step - 1e-9);
    for (double k = first; k * step <= high + step * 1e-9 && ticks.size() < 1000; k += 1.0) {
        const double value = k * step;
        // A value within rounding of zero is written as exact 0, so no tick reads as a tiny
        // residue or -0.
        ticks.push_back(std::fabs(value) < step * 1e-9 ? 0.0 : value);
    }
    return ticks;
}

// Uses just enough decimals to tell ticks apart after dividing by 10^exponent: step 0.05 gives 2
// decimals, and step 0.1 gives 1, because the 1e-9 keeps an exact power of ten from gaining an
// extra digit.
std::string TickLabel(double value, double step, int exponent) {
    const double scale = std::pow(10.0, exponent);
    const double scaledStep = step / scale;
    int decimals = 0;
    if (scaledStep > 0 && scaledStep < 1) {
        decimals = static_cast<int>(std::ceil(-std::log10(scaledStep) - 1e-9));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::min(decimals, 12), value / scale);
    std::string label = text;
    // Any label without a nonzero digit, such as "-0.00" from a tiny negative value, loses its
    // minus sign.
    if (label.find_first_of("123456789") == std::string::npos && label[0] == '-') {
        label.erase(0, 1);  // no "-0.0"
    }
    return label;
}

std::string FormatTable(const Page& page) {
    // Indexed by the integer value of panel.kind, so its order has to match the order of
    // PanelKind's enumerators.
    static const char* const kKinds[] = {"absolute", "time", "phased", "grid"};
    std::string text;
    char line[160];
    int number = 0;
    // Each panel gives a header line, its x and y axis bounds, a peak line only when it has a
    // peak, then every curve as x y pairs.
    for (const Panel& panel : page.panels) {
        std::snprintf(line, sizeof line, "panel %d %s row %lld column %lld slice %lld\n", ++number,
                      kKinds[static_cast<int>(panel.kind)], panel.row, panel.column, panel.slice);
        text += line;
        std::snprintf(line, sizeof line, "x %.10g %.10g\ny %.10g %.10g\n", panel.x.from, panel.x.to,
                      panel.y.from, panel.y.to);
        text += line;
        if (panel.peak) {
            std::snprintf(line, sizeof line, "peak %.10g\n", *panel.peak);
            text += line;
        }
        for (const Curve& curve : panel.curves) {
            // A curve without a label, as every spectrum curve here, is named "spectrum".
            text += "curve " + (curve.label.empty() ? std::string("spectrum") : curve.label) + "\n";
            for (std::size_t i = 0; i < curve.x.size(); ++i) {
                std::snprintf(line, sizeof line, "%.10g %.10g\n", curve.x[i], curve.y[i]);
                text += line;
            }
        }
    }
    return text;
}

}  // namespace specview
