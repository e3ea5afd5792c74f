// output.h --
//
//     The result files of quenfit: PostScript (cairo), table, CSV,
//     coordinates, the detailed print and the corrected data as RAW.

#ifndef QUEN_OUTPUT_H
#define QUEN_OUTPUT_H

#include <string>

#include "preview.h"
#include "quenfit.h"
#include "raw.h"

namespace quen {

// The per-voxel path: `path` with the voxel's suffix put before its last
// component (dir/sl1_r2_c3_table).
std::string VoxelPath(const std::string& path, const VoxelReport& voxel);

bool WritePostScript(const std::string& path, const Analysis& analysis, std::string& error);
// WriteFailurePostScript --
//     A page that says why the analysis failed; with a preview, the
//     absolute value of the data's spectrum under the message.
bool WriteFailurePostScript(const std::string& path, const std::string& title,
                            const std::string& message, const DataPreview* preview,
                            std::string& error);
// WriteConversionTestPostScript --
//     The page of a test of the conversion (a control file without a basis
//     set): it says so, and shows the absolute value of the data's
//     spectrum as quenfit read it.
bool WriteConversionTestPostScript(const std::string& path, const std::string& title,
                                   const DataPreview& preview, std::string& error);
std::string FormatTable(const Analysis& analysis, const VoxelReport& voxel);
std::string FormatCsv(const Analysis& analysis);
std::string FormatCoord(const Analysis& analysis, const VoxelReport& voxel);
std::string FormatPrint(const Analysis& analysis, const VoxelReport& voxel);
RawFile CorrectedRaw(const RawFile& original, const VoxelReport& voxel);

}  // namespace quen

#endif  // QUEN_OUTPUT_H
