// results.cpp --
//
//     Reading quenfit's spreadsheet and the known concentrations, and the
//     comparison: see results.h.

#include "results.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "raw.h"
#include "spreadsheet.h"

namespace quen {

namespace {

// The lines of a text without their line ends; blank lines are dropped.
std::vector<std::string_view> Lines(std::string_view text) {
    // Splits at each '\n' and strips one trailing '\r', so CRLF files parse like LF ones; for
    // example "a\r\n \r\nb" yields "a" and "b". The views point into `text`, so the caller's
    // buffer must outlive them. Kept lines are not trimmed.
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!Trim(line).empty()) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

// Trims before converting and rejects NaN and infinities; on failure `value` is left as it was.
bool FiniteNumber(const std::string& text, double& value) {
    const std::optional<double> number = ToNumber(Trim(text));
    if (!number || !std::isfinite(*number)) {
        return false;
    }
    value = *number;
    return true;
}

}  // namespace

// `voxel` is reset first, but a failure after some quantities were read leaves those quantities in
// it.
bool ParseQuenfitCsv(std::string_view text, FittedVoxel& voxel, std::string& error) {
    voxel = FittedVoxel();
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.empty()) {
        error = "the spreadsheet is empty";
        return false;
    }
    std::vector<std::string> header, row;
    if (!SplitCsvLine(lines[0], header, error)) {
        error = "spreadsheet header: " + error;
        return false;
    }
    // The layout of spreadsheet.h; spreadsheets of earlier versions of
    // quenfit lack the Data column or the Flags column (or both).
    const std::size_t lead = !header.empty() && header[0] == kSpreadsheetLeading[0] ? 4 : 3;
    // Counts the fixed columns at each end. With four leading columns and a Flags column, a
    // 10-field header leaves 2 middle columns, which is one quantity and its %SD.
    const std::size_t tail = header.size() >= lead + 4 && header[header.size() - 2] == "Flags" ? 4 : 3;
    // The middle columns must come in name and %SD pairs, so their count must be even.
    bool known = header.size() >= lead + tail && (header.size() - lead - tail) % 2 == 0;
    // Index lead-3+i selects header[1..3] when the Data column is present and header[0..2] when it
    // is not, each matched against kSpreadsheetLeading[1..3].
    for (std::size_t i = 0; known && i < 3; ++i) {
        known = header[lead - 3 + i] == kSpreadsheetLeading[i + 1];
    }
    known = known && header[header.size() - tail] == "FWHM" && header[header.size() - tail + 1] == "SNR" &&
            header.back() == "Error";
    if (!known) {
        error = "the spreadsheet header is not [Data,]Row,Col,Slice,<name>,<name> %SD,...,"
                "FWHM,SNR,[Flags,]Error";
        return false;
    }
    // Only the first data row is read; any further voxels are ignored.
    if (lines.size() < 2) {
        error = "the spreadsheet has no voxel";
        return false;
    }
    if (!SplitCsvLine(lines[1], row, error)) {
        error = "spreadsheet row: " + error;
        return false;
    }
    if (row.size() != header.size()) {
        error = "the spreadsheet's first row has " + std::to_string(row.size()) +
                " fields, its header " + std::to_string(header.size());
        return false;
    }
    // A non-empty Error field means quenfit did not fit this voxel, and its text becomes the
    // message.
    if (!Trim(row.back()).empty()) {
        error = "quenfit could not fit the voxel: " + row.back();
        return false;
    }
    const std::size_t n = header.size();
    // Steps two columns at a time and stops before the FWHM column. For n = 10 and tail 4, i takes
    // only the value 4.
    for (std::size_t i = lead; i + tail < n; i += 2) {
        FittedValue value;
        value.name = header[i];
        if (value.name.empty() || header[i + 1] != value.name + " %SD") {
            // i+2 is the 1-based number of the %SD column, which is at zero-based index i+1.
            error = "spreadsheet column " + std::to_string(i + 2) + " should be \"" + value.name +
                    " %SD\"";
            return false;
        }
        if (!FiniteNumber(row[i], value.concentration) || !FiniteNumber(row[i + 1], value.percentSd)) {
            error = "spreadsheet: the value of " + value.name + " is not a number";
            return false;
        }
        voxel.values.push_back(value);
    }
    if (!FiniteNumber(row[n - tail], voxel.fwhmPpm) || !FiniteNumber(row[n - tail + 1], voxel.snr)) {
        error = "spreadsheet: FWHM or SNR is not a number";
        return false;
    }
    // Flags exist only when the header has that column; otherwise they stay empty.
    voxel.flags = tail == 4 ? std::string(Trim(row[n - 2])) : std::string();
    return true;
}

// Accepts title, reltol and nsd without an index, and name(i) or conc(i) with 1 ≤ i ≤ 1000; any
// other name is an error.
bool ParseKnown(std::string_view text, KnownSet& known, std::string& error) {
    known = KnownSet();
    NamelistBlock block;
    if (!ParseNamelist(text, "known", block, error)) {
        return false;
    }
    std::map<long long, std::string> names;
    std::map<long long, double> concentrations;
    for (const NamelistEntry& entry : block.entries) {
        const std::size_t open = entry.name.find('(');
        const std::string base = entry.name.substr(0, open);
        if (open == std::string::npos) {
            if (base == "title") {
                known.title = Undouble(ToText(entry.value));
            } else if (base == "reltol" || base == "nsd") {
                double value = 0.0;
                // Both tolerances share the range 0 to 100.
                if (!FiniteNumber(entry.value, value) || value < 0.0 || value > 100.0) {
                    error = "line " + std::to_string(entry.line) + ": " + base +
                            "= must be a number from 0 to 100";
                    return false;
                }
                (base == "reltol" ? known.relativeTolerance : known.sdTolerance) = value;
            } else {
                error = "line " + std::to_string(entry.line) + ": unknown name " + entry.name;
                return false;
            }
            continue;
        }
        // For "conc(3)", open is 4, and substr(5, 7-4-2) gives "3". A name that lacks its closing
        // parenthesis gets no index and is rejected.
        const std::optional<long long> index =
            entry.name.back() == ')'
                ? ToInteger(entry.name.substr(open + 1, entry.name.size() - open - 2))
                : std::nullopt;
        if (!index || *index < 1 || *index > 1000 || (base != "name" && base != "conc")) {
            error = "line " + std::to_string(entry.line) + ": unknown name " + entry.name;
            return false;
        }
        if (base == "name") {
            names[*index] = std::string(Trim(ToText(entry.value)));
        } else {
            double value = 0.0;
            // Zero and negative concentrations are rejected.
            if (!FiniteNumber(entry.value, value) || !(value > 0.0)) {
                error = "line " + std::to_string(entry.line) + ": " + entry.name +
                        " must be a positive number";
                return false;
            }
            concentrations[*index] = value;
        }
    }
    // The maps are keyed by index, so known values come out in ascending index order rather than
    // file order, and a repeated name(i) or conc(i) keeps its last value.
    for (const auto& [index, name] : names) {
        const auto found = concentrations.find(index);
        if (name.empty() || found == concentrations.end()) {
            error = "name(" + std::to_string(index) + ") needs a name and conc(" +
                    std::to_string(index) + ")";
            return false;
        }
        known.values.push_back({name, found->second});
    }
    // Every name has already found its conc above, so a size mismatch here can only mean a conc(i)
    // without a name(i).
    if (known.values.empty() || concentrations.size() != names.size()) {
        error = "every conc(i) needs its name(i), and at least one is needed";
        return false;
    }
    return true;
}

// The first fitted name that matches case-insensitively is used. For fitted 10 at 5 %SD, sd is
// 0.5. With known 9.8, reltol 0.15 and nsd 3, the limit is 1.47 + 1.5 = 2.97, so a difference of
// 0.2 passes.
std::vector<ComparisonRow> Compare(const KnownSet& known, const FittedVoxel& voxel) {
    std::vector<ComparisonRow> rows;
    for (const KnownValue& value : known.values) {
        ComparisonRow row;
        row.name = value.name;
        row.known = value.concentration;
        for (const FittedValue& fitted : voxel.values) {
            if (Lower(fitted.name) == Lower(value.name)) {
                row.found = true;
                row.fitted = fitted.concentration;
                row.sd = std::abs(fitted.concentration) * fitted.percentSd / 100.0;
                break;
            }
        }
        // A quantity that was not found keeps sd 0 and fitted 0; its limit is still computed, but
        // `found` makes it fail.
        row.limit = known.relativeTolerance * row.known + known.sdTolerance * row.sd;
        row.passed = row.found && std::abs(row.fitted - row.known) <= row.limit;
        rows.push_back(row);
    }
    return rows;
}

// An empty comparison counts as a failure, not as a pass.
bool AllPassed(const std::vector<ComparisonRow>& rows) {
    return !rows.empty() &&
           std::all_of(rows.begin(), rows.end(), [](const ComparisonRow& row) { return row.passed; });
}

}  // namespace quen
