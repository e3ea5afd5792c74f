// convert.cpp --
//
//     The program flow and the helpers the converters share: see convert.h
//     (the writer itself is converter_outputs.cpp).

#include "convert.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "filekind.h"
#include "linetext.h"
#include "raw.h"

namespace quen::convert {

namespace {

// WriteErrorFile --
//     Replaces the error file's contents (beside its name, then renamed:
//     file_io.h).  Results: false when it fails.
bool WriteErrorFile(const std::string& path, const std::string& text) {
    // The reason from WriteWholeFile is dropped, so callers learn only success or failure;
    // RunConverter then falls back to standard error.
    std::string why;
    return WriteWholeFile(path, text, why);
}

}  // namespace

std::string CleanText(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Only the ends are trimmed of blanks, tabs, double quotes and NULs; quotes inside the text
    // stay.
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\0'; };
    while (begin < end && trimmed(text[begin])) {
        ++begin;
    }
    while (end > begin && trimmed(text[end - 1])) {
        --end;
    }
    std::string clean(text.substr(begin, end - begin));
    for (char& c : clean) {
        // Inner blanks and carets become underscores, so "a b^c" becomes "a_b_c".
        if (c == ' ' || c == '^') {
            c = '_';
        }
    }
    MakeLineText(clean);
    return clean;
}

std::string SequenceWord(std::string_view names, std::string_view own) {
    std::string word = SequenceOf(names);
    if (word.empty()) {
        // Used only when SequenceOf finds no PRESS or STEAM. Every leading "*" is removed, and a
        // word of asterisks alone becomes empty because erase(0, npos) clears it.
        word = CleanText(own);
        word.erase(0, word.find_first_not_of('*'));
    }
    return word;
}

std::string Sibling(const std::string& path, std::string_view name) {
    const std::size_t slash = path.rfind('/');
    // Without a slash the name stands alone, relative to the working directory. With one,
    // "a/b/fid" and "acqp" give "a/b/acqp", and "../subject" gives "a/b/../subject".
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + std::string(name);
}

bool AllFinite(const std::vector<std::complex<double>>& points) {
    for (const std::complex<double>& point : points) {
        if (!std::isfinite(point.real()) || !std::isfinite(point.imag())) {
            return false;
        }
    }
    return true;
}

bool ReadBinaryFile(const std::string& path, std::string_view what, std::string& bytes,
                    std::string& error, std::uint64_t limit, bool whole) {
    std::string why;
    bool opened = false;
    // `opened` tells whether the failure came after the file was opened, which picks "Cannot read"
    // over "Cannot open".
    if (!ReadFileBytes(path, limit, whole, bytes, why, &opened)) {
        error = (opened ? "Cannot read " : "Cannot open ") + std::string(what) + ": " + path + ": " +
                why;
        return false;
    }
    return true;
}

bool WriteOutputs(const Spectrum& spectrum, const Run& run, std::string& error) {
    const Outputs out = Format(spectrum, run);
    std::string why;
    // The && chain stops at the first failed write, so later files stay unwritten and `why` holds
    // only that failure. h2o/RAW is written only when Format produced water data.
    const bool written =
        WriteTextFile(run.setDir + "RAW", out.raw, why) &&
        (out.water.empty() || WriteTextFile(run.workDir + "h2o/RAW", out.water, why)) &&
        WriteTextFile(run.setDir + "cpStart", out.cpStart, why) &&
        WriteTextFile(run.setDir + "extraInfo", out.extraInfo, why);
    if (!written) {
        // "cannot write PATH: why" from the library.
        error = "C" + why.substr(1);
        return false;
    }
    return true;
}

std::string PrintableText(std::string_view text) {
    std::string out;
    bool replaced = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Newlines and printable ASCII pass unchanged; a tab becomes a blank and ends a run of
        // replacements.
        if (byte == '\n' || (byte >= 0x20 && byte < 0x7f)) {
            length = 1;
        } else if (byte == '\t') {
            out += ' ';
            replaced = false;
            ++i;
            continue;
        } else if (byte >= 0xc2 && byte <= 0xf4) {
            // Lead bytes 0xC2 to 0xF4 announce a 2-, 3- or 4-byte sequence, kept only when all its
            // bytes exist and each continuation byte is 10xxxxxx. For example "\xC3\xA9" stays,
            // while "\xC3A" becomes "?A".
            length = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
            if (i + length > text.size()) {
                length = 0;
            }
            for (std::size_t k = 1; k < length; ++k) {
                if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
                    length = 0;
                    break;
                }
            }
        }
        if (length == 0) {
            // Only the first rejected byte of a run writes "?", so three control bytes in a row
            // give one "?".
            if (!replaced) {
                out += '?';
            }
            replaced = true;
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        replaced = false;
        i += length;
    }
    return out;
}

int RunConverter(int argc, const char* const* argv, const Reader& reader, std::string_view type) {
    // argv must hold the program, FILE, WORKDIR and met|h2o; other counts fail before the error
    // file exists.
    if (argc != 4) {
        std::fputs("\n*** Internal error in filename.\n\n", stderr);
        return 1;
    }
    Run run;
    const std::string set = argv[3];
    // Only the prefix is tested, so "metab" counts as met, while the whole word still names the
    // set directory.
    if (set.starts_with("met")) {
        run.forH2o = false;
    } else if (set.starts_with("h2o")) {
        run.forH2o = true;
    } else {
        std::fputs("\n*** 3rd argument must be 'met' or 'h2o'.\n\n", stderr);
        return 1;
    }
    run.dataPath = argv[1];
    run.workDir = argv[2];
    // WORKDIR is joined as given, so it must end in "/".
    run.setDir = run.workDir + set + "/";
    const std::string errorPath = run.setDir + "error";
    // Emptying the error file first means a successful run leaves no stale message behind.
    if (!WriteErrorFile(errorPath, "")) {
        std::fprintf(stderr, "\n*** Cannot open file: %s; %s\n\n", errorPath.c_str(),
                     std::strerror(errno));
        return 1;
    }

    Spectrum spectrum;
    std::string error;
    bool ok = reader(run, spectrum, error);
    if (!ok) {
        // The file's head is examined only after a reader failure, to add what kind of file it
        // really is.
        const std::string kind = DescribeFile(run.dataPath, ReadHead(run.dataPath), type);
        if (!kind.empty()) {
            error += "\n    " + kind;
        }
    }
    if (ok && spectrum.points.empty()) {
        error = "No data points in " + run.dataPath;
        ok = false;
    }
    // Points that are NaN or infinite stop the run here, before any output file is written.
    if (ok && (!AllFinite(spectrum.points) || !AllFinite(spectrum.water))) {
        error = "The data of " + run.dataPath + " hold values that are not numbers;\n"
                "    the file is damaged or not of this type.";
        ok = false;
    }
    if (ok) {
        ok = WriteOutputs(spectrum, run, error);
    }
    if (ok) {
        return 0;
    }
    error = PrintableText(error);
    // If the error file cannot be written, the message goes to standard error instead.
    if (!WriteErrorFile(errorPath, "\n*** " + error + "\n\n")) {
        std::fprintf(stderr, "\n*** %s\n\n", error.c_str());
    }
    return 1;
}

}  // namespace quen::convert
