// converter_outputs.cpp --
//
//     The one writer of the converters' outputs: see converter_outputs.h.

#include "converter_outputs.h"

#include <cmath>
#include <cstdio>

#include "dataline.h"
#include "linetext.h"

namespace quen::convert {

namespace {

// The lines of the $NMID block, up to the data file's name.
constexpr const char* kNmidHead = " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n";

// Characters from position pos on, at most n of them, as far as they exist.
std::string Slice(const std::string& text, std::size_t pos, std::size_t n) {
    return pos < text.size() ? text.substr(pos, n) : std::string();
}

// Echo times outside these bounds (ms) count as unknown: the bounds of the
// Effective Echo Time in the Philips converter.  Within them the echo time
// in whole milliseconds fits any integer.
constexpr double kLowestEchoTime = 1;
constexpr double kHighestEchoTime = 1000;

// EchoTime --
//     The spectrum's echo time when it is known and within the bounds.
std::optional<double> EchoTime(const Spectrum& spectrum) {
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
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// The voxel volume when it is known (finite and above 0), else 0.
double KnownVolume(const Spectrum& spectrum) {
    return std::isfinite(spectrum.volume) && spectrum.volume > 0 ? spectrum.volume : 0;
}

// The echo time in whole milliseconds, rounded half up.
std::string WholeMilliseconds(double echoTime) {
    return std::to_string(static_cast<int>(echoTime + 0.5));
}

// NmidBlock --
//     The $NMID block; a volume that is not known is written as 1.
std::string NmidBlock(const Spectrum& spectrum, const Run& run) {
    const double volume = KnownVolume(spectrum) > 0 ? spectrum.volume : 1;
    return std::string(kNmidHead) + " tramp = 1.\n id = '" + NamelistText(run.dataPath) + "'\n" +
           FormatNumber(" volume = %.3g\n", volume) + " $END\n";
}

bool WithWater(const Spectrum& spectrum, const Run& run) {
    return !run.forH2o && !spectrum.water.empty();
}

}  // namespace

std::string FormatNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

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

void AppendDataLines(std::string& text, const std::vector<std::complex<double>>& points) {
    text.reserve(text.size() + points.size() * 31);
    for (const std::complex<double>& point : points) {
        text += FormatDataLine(point);
    }
}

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

std::string ExtraInfoText(const Spectrum& spectrum) {
    // The header items, then what the front end and the preprocessors use.
    // Whatever a reader found, no text ends its line.
    std::string info;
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
        info += "headerInfo4 " + LineText(Slice(*spectrum.seriesTime, 0, 6)) + "\n";
    }
    if (!spectrum.seq.empty()) {
        info += "seq " + LineText(spectrum.seq) + "\n";
    }
    if (const std::optional<double> echoTime = EchoTime(spectrum)) {
        info += FormatNumber("echot %.2f\n", *echoTime);
    }
    if (const std::optional<double> frequency = Finite(spectrum.frequency)) {
        info += FormatNumber("hzpppm  %.6g\n", *frequency);
    }
    if (spectrum.singleVoxel) {
        info += std::string("singleVoxel ") + (*spectrum.singleVoxel ? "1" : "0") + "\n";
    }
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
    return info;
}

std::string RawHeader(const Spectrum& spectrum, const Run& run) {
    std::string raw = " $SEQPAR\n";
    if (spectrum.seq == "PRESS" || spectrum.seq == "STEAM") {
        raw += " seq= '" + spectrum.seq + "'\n";
    }
    if (const std::optional<double> echoTime = EchoTime(spectrum)) {
        raw += " echot = " + WholeMilliseconds(*echoTime) + ".\n";
    }
    if (const std::optional<double> frequency = Finite(spectrum.frequency)) {
        raw += FormatNumber(" hzpppm = %.6g\n", *frequency);
    }
    raw += " $END\n";
    raw += NmidBlock(spectrum, run);
    return raw;
}

std::string WaterRawHeader(const Spectrum& spectrum, const Run& run) {
    return NmidBlock(spectrum, run);
}

std::string CpStartHead(const Spectrum& spectrum, const Run& run) {
    std::string cp;
    cp += "filraw= '" + LineText(run.setDir + "RAW") + " '\n";
    cp += "filps= '" + LineText(run.workDir + "ps") + " '\n";
    if (!spectrum.rawText) {
        cp += "title= '" + Title(spectrum) + "'\n";
    }
    if (const std::optional<double> frequency = Finite(spectrum.frequency)) {
        cp += FormatNumber("hzpppm= %.6g\n", *frequency);
    }
    if (const std::optional<double> dwellTime = Finite(spectrum.dwellTime)) {
        cp += FormatNumber("deltat= %.6g\n", *dwellTime);
    }
    return cp;
}

std::string CpStartCount(std::string_view key, long long count) {
    return std::string(key) + "= " + std::to_string(count) + "\n";
}

std::string CpStartWater(const Run& run) {
    return "filh2o= '" + LineText(run.workDir + "h2o/RAW") + " '\n";
}

Outputs Format(const Spectrum& spectrum, const Run& run) {
    Outputs out;
    out.extraInfo = ExtraInfoText(spectrum);

    out.cpStart = CpStartHead(spectrum, run);
    out.cpStart += CpStartCount("nunfil", spectrum.nunfil);
    if (!spectrum.rawText) {
        out.cpStart += CpStartCount("ndrows", spectrum.ndrows);
        out.cpStart += CpStartCount("ndcols", spectrum.ndcols);
        out.cpStart += CpStartCount("ndslic", spectrum.ndslic);
    }
    const bool withWater = WithWater(spectrum, run);
    if (withWater) {
        out.cpStart += CpStartWater(run);
    }

    if (spectrum.rawText) {
        out.raw = *spectrum.rawText;
    } else {
        out.raw = RawHeader(spectrum, run);
        AppendDataLines(out.raw, spectrum.points);
    }
    if (withWater) {
        out.water = WaterRawHeader(spectrum, run);
        AppendDataLines(out.water, spectrum.water);
    }
    return out;
}

}  // namespace quen::convert
