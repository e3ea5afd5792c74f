// convert.cpp --
//
//     The shared writer and program flow of the converters: see convert.h.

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

// The lines of the $NMID block, as scanconv writes them.
constexpr const char* kNmidHead = " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n";

// Characters from position pos on, at most n of them, as far as they exist.
std::string Slice(const std::string& text, std::size_t pos, std::size_t n) {
    // Returns an empty string when pos is at or past the end, where substr would throw; a short
    // header field therefore gives empty pieces instead of failing.
    return pos < text.size() ? text.substr(pos, n) : std::string();
}

// The same $NMID block heads both the data RAW and the water RAW, with the data path as id and the
// volume that Format chose, which is 1 when none is known.
std::string NmidBlock(const Run& run, double volume) {
    return std::string(kNmidHead) + " tramp = 1.\n id = '" + NamelistText(run.dataPath) + "'\n" +
           FormatNumber(" volume = %.3g\n", volume) + " $END\n";
}

void AppendPoints(std::string& text, const std::vector<std::complex<double>>& points) {
    // Reserves 31 characters per point, the two 15-character fields of the fmtdat format plus a
    // newline.
    text.reserve(text.size() + points.size() * 31);
    for (const std::complex<double>& point : points) {
        text += FormatDataLine(point);
    }
}

// WriteErrorFile --
//     Replaces the error file's contents (beside its name, then renamed:
//     file_io.h).  Results: false when it fails.
bool WriteErrorFile(const std::string& path, const std::string& text) {
    // The reason for a failure is dropped here; RunConverter reports the failure itself.
    std::string why;
    return WriteWholeFile(path, text, why);
}

// Echo times outside these bounds (ms) count as unknown: the bounds of the
// Effective Echo Time in the Philips converter.  Within them the echo time
// in whole milliseconds fits any integer.
constexpr double kLowestEchoTime = 1;
constexpr double kHighestEchoTime = 1000;

// EchoTime --
//     The spectrum's echo time when it is known and within the bounds.
std::optional<double> EchoTime(const Spectrum& spectrum) {
    // An echo time below 1 ms or above 1000 ms, such as 0 or 1500, becomes unknown, so the title,
    // extraInfo and RAW all leave it out.
    if (spectrum.echoTime && *spectrum.echoTime >= kLowestEchoTime &&
        *spectrum.echoTime <= kHighestEchoTime) {
        return spectrum.echoTime;
    }
    return std::nullopt;
}

// Finite --
//     A number of the header when it is known and finite: a header whose
//     numbers multiply beyond the largest double writes nothing for them
//     rather than "inf".
std::optional<double> Finite(const std::optional<double>& value) {
    // NaN and infinities give nullopt in the same way as a missing value.
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// The voxel volume when it is known (finite and above 0), else 0.
double KnownVolume(const Spectrum& spectrum) {
    // NaN, zero and negative volumes all count as unknown.
    return std::isfinite(spectrum.volume) && spectrum.volume > 0 ? spectrum.volume : 0;
}

// The echo time in whole milliseconds, rounded as scanconv rounds it.
std::string WholeMilliseconds(double echoTime) {
    // Adding 0.5 and then truncating rounds half up, so 30.4 gives "30" and 30.5 gives "31"; the
    // bounds keep the value positive and within int.
    return std::to_string(static_cast<int>(echoTime + 0.5));
}

}  // namespace

std::string FormatNumber(const char* format, double value) {
    char text[64];
    // Output longer than 63 characters is cut off by snprintf rather than overflowing the buffer.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string CleanText(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Spaces, tabs, double quotes and NULs are trimmed from both ends only; inside the text,
    // spaces and '^' become underscores, so ` "Doe^Jo" ` turns into "Doe_Jo".
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\0'; };
    while (begin < end && trimmed(text[begin])) {
        ++begin;
    }
    while (end > begin && trimmed(text[end - 1])) {
        --end;
    }
    std::string clean(text.substr(begin, end - begin));
    for (char& c : clean) {
        if (c == ' ' || c == '^') {
            c = '_';
        }
    }
    MakeLineText(clean);
    return clean;
}

// The search ignores case, and PRESS is tested first, so a name that holds both words yields
// "PRESS"; "svs_se_press" gives "PRESS".
std::string SequenceOf(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (upper.find("PRESS") != std::string::npos) {
        return "PRESS";
    }
    if (upper.find("STEAM") != std::string::npos) {
        return "STEAM";
    }
    return "";
}

// Without either word, the cleaned own text is used with its leading asterisks removed; text made
// only of asterisks gives npos, and erase(0, npos) then empties the word.
std::string SequenceWord(std::string_view names, std::string_view own) {
    std::string word = SequenceOf(names);
    if (word.empty()) {
        word = CleanText(own);
        word.erase(0, word.find_first_not_of('*'));
    }
    return word;
}

// "a/b/c.dat" with "x" gives "a/b/x"; a path without a slash gives the bare name.
std::string Sibling(const std::string& path, std::string_view name) {
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + std::string(name);
}

// An empty vector counts as finite; a single non-finite real or imaginary part fails the whole
// vector.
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
    // Whether the file opened decides between "Cannot open" and "Cannot read" in the message.
    if (!ReadFileBytes(path, limit, whole, bytes, why, &opened)) {
        error = (opened ? "Cannot read " : "Cannot open ") + std::string(what) + ": " + path + ": " +
                why;
        return false;
    }
    return true;
}

// The study date is split as 4-2-2 characters and the series time as 2:2:2; fields that are too
// short yield empty pieces, and the patient ID and protocol are cut to 32 and 16 characters.
std::string Title(const Spectrum& spectrum) {
    std::string title;
    if (spectrum.patientId) {
        title += "ID: " + Slice(*spectrum.patientId, 0, 32) + "  ";
    }
    if (spectrum.studyId) {
        title += "(Study " + *spectrum.studyId + ") ";
    }
    if (spectrum.studyDate) {
        const std::string& date = *spectrum.studyDate;
        title += " on " + Slice(date, 0, 4) + "-" + Slice(date, 4, 2) + "-" + Slice(date, 6, 2) + "  ";
    }
    if (spectrum.seriesTime) {
        const std::string& time = *spectrum.seriesTime;
        title += "at " + Slice(time, 0, 2) + ":" + Slice(time, 2, 2) + ":" + Slice(time, 4, 2) + "  ";
    }
    if (spectrum.protocol) {
        title += "(" + Slice(*spectrum.protocol, 0, 16) + ")  ";
    }
    if (const std::optional<double> echoTime = EchoTime(spectrum)) {
        title += "TE=" + WholeMilliseconds(*echoTime) + "  ";
    }
    if (spectrum.repetitionTime) {
        title += "TR=" + *spectrum.repetitionTime + "  ";
    }
    if (KnownVolume(spectrum) > 0) {
        title += "(" + FormatNumber("%.3g", spectrum.volume) + " mL)  ";
    }
    return TitleText(title);
}

Outputs Format(const Spectrum& spectrum, const Run& run) {
    Outputs out;
    const std::string rawPath = run.setDir + "RAW";
    const std::string waterPath = run.workDir + "h2o/RAW";
    // A water file is written only for a metabolite run whose reader found water points; an h2o
    // run never refers to one.
    const bool withWater = !run.forH2o && !spectrum.water.empty();

    // extraInfo: the header items, then what the front end and the
    // preprocessors use.  Whatever a reader found, no text ends its line.
    std::string& info = out.extraInfo;
    // All four headerInfoName lines are written, even when their labels are empty, while the
    // headerInfo values appear only when known.
    for (std::size_t i = 0; i < 4; ++i) {
        info += "headerInfoName" + std::to_string(i + 1) + " " + LineText(spectrum.itemLabels[i]) + "\n";
    }
    if (spectrum.patientId) {
        info += "headerInfo1 " + LineText(*spectrum.patientId) + "\n";
    }
    if (spectrum.studyId) {
        info += "headerInfo2 " + LineText(*spectrum.studyId) + "\n";
    }
    if (spectrum.studyDate) {
        info += "headerInfo3 " + LineText(*spectrum.studyDate) + "\n";
    }
    if (spectrum.seriesTime) {
        // Only the first six characters of the series time are kept.
        info += "headerInfo4 " + LineText(Slice(*spectrum.seriesTime, 0, 6)) + "\n";
    }
    if (!spectrum.seq.empty()) {
        info += "seq " + LineText(spectrum.seq) + "\n";
    }
    if (const std::optional<double> echoTime = EchoTime(spectrum)) {
        info += FormatNumber("echot %.2f\n", *echoTime);
    }
    const std::optional<double> frequency = Finite(spectrum.frequency);
    if (frequency) {
        info += FormatNumber("hzpppm  %.6g\n", *frequency);
    }
    if (spectrum.singleVoxel) {
        info += std::string("singleVoxel ") + (*spectrum.singleVoxel ? "1" : "0") + "\n";
    }
    // Any non-finite coordinate suppresses all three position lines.
    if (spectrum.voiPosition && std::isfinite((*spectrum.voiPosition)[0]) &&
        std::isfinite((*spectrum.voiPosition)[1]) && std::isfinite((*spectrum.voiPosition)[2])) {
        static const char* const kAxes[] = {"Sag", "Cor", "Tra"};
        for (std::size_t i = 0; i < 3; ++i) {
            info += "voiPosition" + std::string(kAxes[i]) +
                    FormatNumber(" %.6g\n", (*spectrum.voiPosition)[i]);
        }
    }
    for (const auto& [key, value] : spectrum.extraItems) {
        info += LineText(key) + " " + LineText(value) + "\n";
    }

    // cpStart.
    std::string& cp = out.cpStart;
    cp += "filraw= '" + LineText(rawPath) + " '\n";
    cp += "filps= '" + LineText(run.workDir + "ps") + " '\n";
    // When the reader supplied RAW text, that text is copied verbatim, and the title and the three
    // dimension lines are left out of cpStart.
    if (!spectrum.rawText) {
        cp += "title= '" + Title(spectrum) + "'\n";
    }
    if (frequency) {
        cp += FormatNumber("hzpppm= %.6g\n", *frequency);
    }
    if (const std::optional<double> dwellTime = Finite(spectrum.dwellTime)) {
        cp += FormatNumber("deltat= %.6g\n", *dwellTime);
    }
    cp += "nunfil= " + std::to_string(spectrum.nunfil) + "\n";
    if (!spectrum.rawText) {
        cp += "ndrows= " + std::to_string(spectrum.ndrows) + "\n";
        cp += "ndcols= " + std::to_string(spectrum.ndcols) + "\n";
        cp += "ndslic= " + std::to_string(spectrum.ndslic) + "\n";
    }
    if (withWater) {
        cp += "filh2o= '" + LineText(waterPath) + " '\n";
    }

    // RAW.
    const double volume = KnownVolume(spectrum) > 0 ? spectrum.volume : 1;
    if (spectrum.rawText) {
        out.raw = *spectrum.rawText;
    } else {
        std::string& raw = out.raw;
        raw += " $SEQPAR\n";
        // Any other sequence word is left out of $SEQPAR, although extraInfo still carries it.
        if (spectrum.seq == "PRESS" || spectrum.seq == "STEAM") {
            raw += " seq= '" + spectrum.seq + "'\n";
        }
        if (const std::optional<double> echoTime = EchoTime(spectrum)) {
            raw += " echot = " + WholeMilliseconds(*echoTime) + ".\n";
        }
        if (frequency) {
            raw += FormatNumber(" hzpppm = %.6g\n", *frequency);
        }
        raw += " $END\n";
        raw += NmidBlock(run, volume);
        AppendPoints(raw, spectrum.points);
    }
    if (withWater) {
        out.water = NmidBlock(run, volume);
        AppendPoints(out.water, spectrum.water);
    }
    return out;
}

bool WriteOutputs(const Spectrum& spectrum, const Run& run, std::string& error) {
    const Outputs out = Format(spectrum, run);
    std::string why;
    // The && chain writes RAW, then the water RAW, then cpStart, then extraInfo; the first failure
    // stops the rest, and files already written stay.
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

// Keeps newlines, printable ASCII and byte runs that form a UTF-8 lead byte (0xC2–0xF4) with the
// right number of continuation bytes, and turns tabs into spaces; each run of any other bytes
// becomes a single '?', so "\x01\x02A" gives "?A".
std::string PrintableText(std::string_view text) {
    std::string out;
    bool replaced = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (byte == '\n' || (byte >= 0x20 && byte < 0x7f)) {
            length = 1;
        } else if (byte == '\t') {
            out += ' ';
            // A tab ends a run of replaced bytes, so bad bytes after the tab get a '?' of their
            // own.
            replaced = false;
            ++i;
            continue;
        } else if (byte >= 0xc2 && byte <= 0xf4) {
            // Lead bytes below 0xE0 start two-byte sequences, those below 0xF0 start three-byte
            // ones, and the rest start four-byte ones.
            length = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
            // A sequence cut off at the end of the text counts as invalid.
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
    // Exactly three arguments are expected: the data path, the work directory and the set name.
    if (argc != 4) {
        std::fputs("\n*** Internal error in filename.\n\n", stderr);
        return 1;
    }
    Run run;
    const std::string set = argv[3];
    // Only the prefix is tested, so "met2" is accepted, and the set directory then uses the whole
    // argument.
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
    run.setDir = run.workDir + set + "/";
    const std::string errorPath = run.setDir + "error";
    // Emptying the error file first means a message from an earlier run does not survive a
    // success; if it cannot be written, the program stops before reading any data.
    if (!WriteErrorFile(errorPath, "")) {
        std::fprintf(stderr, "\n*** Cannot open file: %s; %s\n\n", errorPath.c_str(),
                     std::strerror(errno));
        return 1;
    }

    Spectrum spectrum;
    std::string error;
    bool ok = reader(run, spectrum, error);
    if (!ok) {
        // When the reader fails, a description of what the file seems to be is added on a second
        // line.
        const std::string kind = DescribeFile(run.dataPath, ReadHead(run.dataPath), type);
        if (!kind.empty()) {
            error += "\n    " + kind;
        }
    }
    // A successful read can still be rejected for having no points or for values that are not
    // finite; these checks run in that order, before anything is written.
    if (ok && spectrum.points.empty()) {
        error = "No data points in " + run.dataPath;
        ok = false;
    }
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
    // The message can carry header text and paths, so it is made printable before it goes to the
    // file or stderr.
    error = PrintableText(error);
    // stderr is used only when the error file itself cannot be written.
    if (!WriteErrorFile(errorPath, "\n*** " + error + "\n\n")) {
        std::fprintf(stderr, "\n*** %s\n\n", error.c_str());
    }
    return 1;
}

}  // namespace quen::convert
