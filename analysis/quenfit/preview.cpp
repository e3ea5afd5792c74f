// preview.cpp --
//
//     The absolute-value spectrum of the data: see preview.h.

#include "preview.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace quen {

// Builds a magnitude spectrum of one voxel, for showing the data when nothing is fitted. It takes
// the field from the control file or from the data's hzpppm entry, and the points per voxel from
// the grid. It copies that voxel's points into an Fft and keeps the magnitude of each bin whose
// ppm lies inside the window, highest ppm first. The label names the voxel only when the grid
// matched the file.
bool MakeDataPreview(const Control& control, const RawFile& data, DataPreview& preview) {
    // Reset first, so every false return below leaves the preview empty.
    preview = DataPreview{};
    double hzpppm = control.hzpppm;
    if (!(hzpppm > 0.0)) {
        if (const std::string* value = data.Value("hzpppm")) {
            hzpppm = ToNumber(*value).value_or(0.0);
        }
    }
    const double deltat = control.deltat;
    if (!(hzpppm > 0.0) || !(deltat > 0.0) || !std::isfinite(hzpppm) || !std::isfinite(deltat)) {
        return false;
    }
    // Grid sizes of zero or less count as 1, so voxels is at least 1 and the division below is
    // never by zero.
    const long long columns = std::max(control.ndcols, 1);
    const long long rows = std::max(control.ndrows, 1);
    const long long slices = std::max(control.ndslic, 1);
    const long long total = static_cast<long long>(data.points.size());
    long long voxels = columns * rows * slices;
    // Without nunfil the file is shared evenly: 8192 points over 4 voxels gives 2048 each.
    long long points = control.nunfil > 0 ? control.nunfil : total / voxels;
    if (points * voxels > total) {
        // The grid does not match the file: show its first points.
        voxels = 1;
        points = std::min(points, total);
    }
    if (points < 16) {
        return false;
    }
    // After the fallback to one voxel the offset must be the first voxel's, so the selected
    // indices are ignored.
    const int column = voxels == 1 ? 1 : std::clamp(control.icolst, 1, static_cast<int>(columns));
    const int row = voxels == 1 ? 1 : std::clamp(control.irowst, 1, static_cast<int>(rows));
    const int slice = voxels == 1 ? 1 : std::clamp(control.islice, 1, static_cast<int>(slices));

    const int n = static_cast<int>(points);
    Fft fft(n);
    const auto first = data.points.begin() + static_cast<long>(VoxelOffset(n, rows, columns, row, column, slice));
    std::copy(first, first + n, fft.In());
    fft.Run();
    // Bins from the highest frequency (highest ppm) down, inside the window.
    const double high = std::max(control.ppmst, control.ppmend);
    const double low = std::min(control.ppmst, control.ppmend);
    for (int j = n - 1; j >= 0; --j) {
        // Bin j maps to the signed frequency j - n/2, and k wraps that back into the FFT's storage
        // order: with n = 8, j = 0 gives signedK -4 and k 4.
        const int signedK = j - n / 2;
        const double ppm = BinPpm(signedK, n, deltat, hzpppm, control.ppmcen);
        if (ppm > high || ppm < low) {
            continue;
        }
        const int k = (signedK + n) % n;
        preview.ppm.push_back(ppm);
        preview.magnitude.push_back(std::hypot(fft.Out()[k].real(), fft.Out()[k].imag()));
    }
    // Fewer than two bins inside the window give no curve to draw, so the preview is cleared.
    if (preview.ppm.size() < 2) {
        preview = DataPreview{};
        return false;
    }
    char label[160];
    std::snprintf(label, sizeof label,
                  "Absolute value of the spectrum (not referenced) of slice %d, row %d, column %d",
                  slice, row, column);
    preview.label = voxels == 1 ? "Absolute value of the spectrum (not referenced)" : label;
    return true;
}

}  // namespace quen
