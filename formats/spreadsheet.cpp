// spreadsheet.cpp --
//
//     CSV fields: see spreadsheet.h.

#include "spreadsheet.h"

namespace quen {

// A field with none of comma, double quote, carriage return or line feed is returned unchanged;
// otherwise it is wrapped in double quotes with each inner quote doubled, so a"b becomes "a""b"
// and a,b becomes "a,b".
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string field = "\"";
    for (char c : text) {
        if (c == '"') {
            field += '"';
        }
        field += c;
    }
    field += '"';
    return field;
}

// Splits at commas from left to right, with fields cleared first. An empty line gives one empty
// field, and "a," gives "a" and a final empty field. A quote that does not open a field is kept as
// text.
bool SplitCsvLine(std::string_view line, std::vector<std::string>& fields, std::string& error) {
    fields.clear();
    std::size_t at = 0;
    while (true) {
        std::string field;
        if (at < line.size() && line[at] == '"') {
            // A quoted field: to the quote that is not doubled.
            ++at;
            bool closed = false;
            while (at < line.size()) {
                if (line[at] != '"') {
                    field += line[at++];
                } else if (at + 1 < line.size() && line[at + 1] == '"') {
                    field += '"';
                    at += 2;
                } else {
                    ++at;
                    closed = true;
                    break;
                }
            }
            if (!closed) {
                error = "a quoted field is not closed";
                return false;
            }
            // After the closing quote only a comma or the end of the line may follow.
            if (at < line.size() && line[at] != ',') {
                error = "text after a quoted field";
                return false;
            }
        } else {
            // A missing comma (npos) is clamped to the line's end, so the last unquoted field runs
            // to the end.
            const std::size_t comma = std::min(line.find(',', at), line.size());
            field = std::string(line.substr(at, comma - at));
            at = comma;
        }
        fields.push_back(std::move(field));
        if (at >= line.size()) {
            return true;
        }
        // Skipping the comma and looping again means a trailing comma still yields one empty last
        // field.
        ++at;  // the comma
    }
}

}  // namespace quen
