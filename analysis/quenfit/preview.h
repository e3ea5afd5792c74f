// preview.h --
//
//     The absolute value of the data's spectrum, for the page that reports
//     a failure: a user who tries out the conversion of a data file (with no
//     basis set at hand, or the wrong one) still sees whether the data came
//     through sound.

#ifndef QUEN_PREVIEW_H
#define QUEN_PREVIEW_H

#include <string>
#include <vector>

#include "control.h"
#include "raw.h"

namespace quen {

struct DataPreview {
    std::vector<double> ppm;        // decreasing, inside the fit window
    std::vector<double> magnitude;  // absolute value of the spectrum
    std::string label;              // which voxel, and what is shown
};

// MakeDataPreview --
//     The absolute-value spectrum of the first selected voxel over the fit
//     window (ppmst down to ppmend), on the data's own ppm axis (receiver at
//     ppmcen, no referencing shift).
// Results:
//     false when the control file and the data do not say enough for it
//     (no dwell time, no field, too few points); `preview` is then empty.
bool MakeDataPreview(const Control& control, const RawFile& data, DataPreview& preview);

}  // namespace quen

#endif  // QUEN_PREVIEW_H
