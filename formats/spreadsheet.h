// spreadsheet.h --
//
//     The spreadsheet of quenfit's results (CSV, one row per voxel), as
//     quenfit writes it and the self-check and the other readers read it:
//
//         Data,Row,Col,Slice,NAA,NAA %SD,...,FWHM,SNR,Flags,Error
//
//     `Data` names the data file, so that the rows of many analyses can be
//     gathered in one sheet; then the voxel; a value and a "%SD" column per
//     reported quantity; the linewidth (ppm) and S/N; `Flags`, the quality
//     flag words of the voxel separated by blanks (empty when nothing is
//     wrong; their meanings are listed in analysis/quenfit/README.md);
//     `Error`, why a voxel could not be fitted (empty when it was).
//     Fields that hold a comma, a double quote or a line break are written
//     in double quotes, with a double quote inside doubled (RFC 4180).

#ifndef QUEN_SPREADSHEET_H
#define QUEN_SPREADSHEET_H

#include <string>
#include <string_view>
#include <vector>

namespace quen {

// The columns before and after the quantities.
inline constexpr const char* kSpreadsheetLeading[] = {"Data", "Row", "Col", "Slice"};
inline constexpr const char* kSpreadsheetTrailing[] = {"FWHM", "SNR", "Flags", "Error"};
inline constexpr std::size_t kSpreadsheetLeadingCount = 4;
inline constexpr std::size_t kSpreadsheetTrailingCount = 4;

// CsvField --
//     A field as written: in double quotes, inner ones doubled, when it
//     holds a comma, a double quote, a carriage return or a line feed;
//     else as it is.
std::string CsvField(std::string_view text);

// SplitCsvLine --
//     The fields of one line (without its line end).
// Results:
//     true; false with a message for a quoted field that is not closed or
//     is followed by anything but a comma.
bool SplitCsvLine(std::string_view line, std::vector<std::string>& fields, std::string& error);

}  // namespace quen

#endif  // QUEN_SPREADSHEET_H
