// spectrum.h --
//
//     The plotter's model: its input, the spectra it computes and the page
//     it lays out, apart from the drawing (draw.h), so that the numbers
//     behind every plot can be read and checked.
//
//     Input (standard input of the program), as the front end writes it:
//
//          $SPVIEW
//          filraw = '/work/met/RAW '    the data (RAW file, see raw.h)
//          title = 'Patient 7, PRESS'   heading; ' ' for none
//          ndrows = 1                   rows, columns and slices of the file
//          ndcols = 1
//          ndslic = 1
//          irowst = 1                   the rows, columns and slice plotted
//          irowen = 1
//          icolst = 1
//          icolen = 1
//          islice = 1
//          hzpppm = 127.8               spectrometer frequency (MHz)
//          nunfil = 2048                complex points per voxel
//          deltat = 5e-4                time between points (s)
//          filps  = '/work/specview.PS '  the PostScript page, written
//          degzer = 0.0                 zero-order phase (degrees)
//          degppm = 0.0                 first-order phase (degrees/ppm)
//          ppmst =  4.0                 plotted from this ppm ...
//          ppmend = 0.2                 ... down to this one
//          plabsv = .true.              one voxel: absolute-value spectrum
//          pltime = .false.             one voxel: time-domain data
//          plfreq = .false.             one voxel: phased spectrum
//          glosca = .false.             several voxels: one vertical scale
//          $END
//
//     `filraw`, `filps`, `nunfil`, `deltat` and `hzpppm` are required; the
//     others default to a blank title, one voxel at row, column and slice 1,
//     no phase correction, the whole spectrum, .true. for `plabsv` and
//     .false. for the other three.
//
//     The spectrum.  The `nunfil` points of a voxel, zero-filled to twice
//     their number, are transformed with FFTW; a component exp(+2 pi i f t)
//     of the data lies at f Hz from the centre.  The data are not
//     referenced: the centre of the spectrum (0 Hz) is put at 4.65 ppm, so
//     that f Hz lies at 4.65 + f / hzpppm ppm.  Plots run from `ppmst` on
//     the left down to `ppmend` on the right; a range that reaches beyond
//     the spectrum is cut to it, one that misses it is refused.  The phased spectrum is the
//     real part of the spectrum multiplied by exp(i phi), where
//     phi = degzer + degppm * (ppm - 4.65) degrees: the first-order
//     correction pivots on the centre.

#ifndef QUEN_SPECVIEW_SPECTRUM_H
#define QUEN_SPECVIEW_SPECTRUM_H

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raw.h"

namespace specview {

// Where the centre of an unreferenced spectrum is put (ppm).  A convention
// of the preview, not a measured constant: the carrier of in-vivo proton
// spectra usually sits on the water line, and the preview shows the data
// as if it did.
constexpr double kCentrePpm = 4.65;

using Complex = std::complex<double>;

// The assignments of the $SPVIEW block.
struct Settings {
    std::string filraw;
    std::string filps;
    std::string title;
    long long ndrows = 1, ndcols = 1, ndslic = 1;
    long long irowst = 1, irowen = 1, icolst = 1, icolen = 1, islice = 1;
    double hzpppm = 0;
    long long nunfil = 0;
    double deltat = 0;
    double degzer = 0, degppm = 0;
    double ppmst = 0, ppmend = 0;  // set to the whole spectrum when absent
    bool plabsv = true, pltime = false, plfreq = false, glosca = false;

    // Whether one voxel is plotted (the panels of one voxel) rather than a
    // grid of several.
    bool OneVoxel() const { return irowst == irowen && icolst == icolen; }
};

// ParseSettings --
//     Reads the $SPVIEW block out of the input text and checks its values
//     against each other.
// Results:
//     true on success; false with one message on a missing block or key, a
//     malformed value, or values that do not fit (fewer than 2 points, a
//     selection outside the grid, ppmst not above ppmend...).
bool ParseSettings(std::string_view text, Settings& settings, std::string& error);

// CheckData --
//     Whether the RAW file holds exactly the points of the grid.
bool CheckData(const Settings& settings, const quen::RawFile& raw, std::string& error);

// Transform --
//     The zero-filled, centred spectrum of one voxel's points, by the fit
//     library's transform (its plan made once for all voxels of the same
//     length).
class Transform {
public:
    explicit Transform(std::size_t points);
    ~Transform();
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    // The spectrum of `points` (as many as given to the constructor):
    // 2 * points values, index j at (j - points) / (2 * points * deltat) Hz.
    std::vector<Complex> Spectrum(const Complex* points);
    std::size_t Size() const { return size_; }

private:
    struct Plan;
    std::size_t points_;
    std::size_t size_;
    std::unique_ptr<Plan> plan_;
};

// PpmAt --
//     The ppm of index j of a centred spectrum of `size` values.
double PpmAt(std::size_t j, std::size_t size, double deltat, double hzpppm);

// One line of a panel: its points (x in ppm or ms), how it is drawn.
struct Curve {
    std::string label;        // shown in a legend when the panel has two
    bool secondary = false;   // drawn lighter (the imaginary part)
    std::vector<double> x;
    std::vector<double> y;
};

// An axis: the value at the left (or bottom) and at the right (or top).
struct Axis {
    double from = 0;
    double to = 1;
    std::string label;
};

enum class PanelKind { kAbsolute, kTime, kPhased, kGridCell };

// One framed plot of the page.
struct Panel {
    PanelKind kind = PanelKind::kAbsolute;
    std::string heading;  // above the frame (one-voxel panels)
    Axis x;
    Axis y;
    std::vector<Curve> curves;
    bool zeroLine = false;           // a dotted line at y = 0
    std::optional<double> peak;      // ppm of the highest point in range
    std::string note;                // corner note of a grid cell: "×2.5",
                                     // how much it is magnified
    long long row = 1, column = 1, slice = 1;
};

// The page: a heading, lines of facts, the panels, a footnote.
struct Page {
    bool grid = false;         // several voxels: panels in rows and columns
    long long firstRow = 1, rows = 1, firstColumn = 1, columns = 1;
    std::string title;
    std::vector<std::string> lines;
    std::vector<Panel> panels;  // one-voxel panels top to bottom; grid cells row by row
    std::string footnote;
};

// BuildPage --
//     Computes every curve of the plot and lays out the page.  The settings
//     and the data have passed ParseSettings and CheckData.
Page BuildPage(const Settings& settings, const quen::RawFile& raw);

// PeakPosition --
//     The x of the highest y of a curve with x between `low` and `high`, or
//     nullopt when no point lies there.
std::optional<double> PeakPosition(const Curve& curve, double low, double high);

// Ticks --
//     Round tick values (1, 2 or 5 times a power of ten apart) between two
//     values in either order, about `wanted` of them, in increasing order;
//     `step` receives their distance.
std::vector<double> Ticks(double a, double b, int wanted, double& step);

// TickLabel --
//     The text of a tick value: as many decimals as the step needs, the
//     value divided by 10^exponent first.
std::string TickLabel(double value, double step, int exponent);

// FormatTable --
//     The numbers behind the page as text: for each panel a line
//     "panel N KIND row R column C slice S", "x FROM TO", "y FROM TO",
//     "peak PPM" (when it has one), then per curve "curve LABEL" and one
//     line "x y" per point.
std::string FormatTable(const Page& page);

}  // namespace specview

#endif  // QUEN_SPECVIEW_SPECTRUM_H
