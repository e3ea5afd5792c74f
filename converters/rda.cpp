// rda.cpp --
//
//     Siemens RDA files, as the syngo spectroscopy task exports them: a
//     text header of "Key: value" lines between ">>> Begin of header <<<"
//     and ">>> End of header <<<", then the data as complex numbers of two
//     little-endian IEEE doubles each (real, imaginary), VectorSize points
//     per voxel, voxel after voxel over CSIMatrixSize[0] columns,
//     CSIMatrixSize[1] rows and CSIMatrixSize[2] slices.
//
//     The syngo spectroscopy task stores the FID with the opposite sense of
//     rotation to the RAW files' (whose spectrum puts a component
//     exp(+2 pi i f t) at f Hz above the carrier, that is at higher ppm):
//     its spectrum comes out mirrored about the carrier, NAA at 7.3 ppm
//     rather than 2.01.  The points are therefore written as their complex
//     conjugates (measured on files of syngo MR 2004A and D13).

#include <cmath>
#include <map>
#include <string>

#include "bytes.h"
#include "filekind.h"
#include "raw.h"
#include "readers.h"
#include "siemens.h"

namespace quen::convert {

namespace {

constexpr std::string_view kBegin = ">>> Begin of header <<<";
constexpr std::string_view kEnd = ">>> End of header <<<";

using Header = std::map<std::string, std::string, std::less<>>;

// ReadHeader --
//     The "Key: value" lines of the header text; the key is what stands
//     before the first ": ", the value the trimmed rest.
Header ReadHeader(std::string_view text) {
    Header header;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        header.emplace(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    }
    return header;
}

const std::string* Find(const Header& header, std::string_view key) {
    const auto found = header.find(key);
    return found == header.end() || found->second.empty() ? nullptr : &found->second;
}

std::optional<double> Number(const Header& header, std::string_view key) {
    const std::string* value = Find(header, key);
    return value ? ToNumber(*value) : std::nullopt;
}

}  // namespace

bool IsRda(std::string_view bytes) {
    return bytes.starts_with(kBegin);
}

bool ParseRda(std::string_view bytes, Spectrum& spectrum, std::string& error) {
    if (!IsRda(bytes)) {
        error = "not an RDA file: it does not begin with \"" + std::string(kBegin) + "\"";
        return false;
    }
    const std::size_t end = bytes.find(kEnd);
    if (end == std::string_view::npos) {
        error = "The RDA header has no end (\"" + std::string(kEnd) + "\"):\n"
                "    the file is truncated or damaged.";
        return false;
    }
    const Header header = ReadHeader(bytes.substr(kBegin.size(), end - kBegin.size()));
    std::size_t dataStart = end + kEnd.size();
    if (bytes.substr(dataStart, 2) == "\r\n") {
        dataStart += 2;
    } else if (bytes.substr(dataStart, 1) == "\n") {
        dataStart += 1;
    }

    // The sizes.
    const std::optional<double> vectorSize = Number(header, "VectorSize");
    if (!vectorSize || *vectorSize < 1 || *vectorSize != std::floor(*vectorSize) || *vectorSize > 1e7) {
        error = "The RDA header gives no number of points (VectorSize).";
        return false;
    }
    double matrix[3] = {1, 1, 1};
    for (int i = 0; i < 3; ++i) {
        const std::string key = "CSIMatrixSize[" + std::to_string(i) + "]";
        if (const std::string* text = Find(header, key)) {
            const std::optional<double> size = ToNumber(*text);
            if (!size || *size < 1 || *size != std::floor(*size) || *size > 4096) {
                error = "The RDA header gives a wrong " + key + ": " + *text;
                return false;
            }
            matrix[i] = *size;
        }
    }
    const double voxels = matrix[0] * matrix[1] * matrix[2];
    const double expected = *vectorSize * voxels * 16;
    const double found = static_cast<double>(bytes.size() - dataStart);
    if (expected != found) {
        error = "The RDA file holds " + FormatNumber("%.0f", found) + " bytes of data, but its header\n"
                "    announces " + FormatNumber("%.0f", expected) + " (VectorSize " +
                FormatNumber("%.0f", *vectorSize) + " x " + FormatNumber("%.0f", voxels) +
                " voxels x 16): the file is truncated or damaged.";
        return false;
    }
    spectrum.nunfil = static_cast<long long>(*vectorSize);
    spectrum.ndcols = static_cast<long long>(matrix[0]);
    spectrum.ndrows = static_cast<long long>(matrix[1]);
    spectrum.ndslic = static_cast<long long>(matrix[2]);
    spectrum.singleVoxel = voxels == 1;

    // The header items.
    if (const std::string* id = Find(header, "PatientID")) {
        spectrum.patientId = CleanText(*id);
    }
    if (const std::string* date = Find(header, "StudyDate")) {
        spectrum.studyDate = CleanText(*date);
    }
    if (const std::string* time = Find(header, "SeriesTime")) {
        spectrum.seriesTime = CleanText(*time);
    }
    if (const std::string* protocol = Find(header, "ProtocolName")) {
        spectrum.protocol = CleanText(*protocol);
    }
    std::string names;
    for (const char* key : {"SequenceName", "SequenceDescription", "ProtocolName"}) {
        if (const std::string* text = Find(header, key)) {
            names += *text + " ";
        }
    }
    const std::string* sequenceName = Find(header, "SequenceName");
    spectrum.seq = SiemensSequence(names, sequenceName ? *sequenceName : "");
    if (const std::optional<double> te = Number(header, "TE"); te && *te > 0) {
        spectrum.echoTime = *te;
    }
    if (const std::optional<double> tr = Number(header, "TR"); tr && *tr > 0) {
        spectrum.repetitionTime = FormatNumber("%g", *tr);
    }
    if (const std::optional<double> frequency = Number(header, "MRFrequency"); frequency && *frequency > 0) {
        spectrum.frequency = *frequency;
    }
    if (const std::optional<double> dwell = Number(header, "DwellTime"); dwell && *dwell > 0) {
        spectrum.dwellTime = *dwell * 1e-6;  // microseconds
    }
    const char* const sizes[2][3] = {{"VOIThickness", "VOIPhaseFOV", "VOIReadoutFOV"},
                                     {"PixelSpacingRow", "PixelSpacingCol", "PixelSpacing3D"}};
    double volume = 1;
    for (const char* key : sizes[voxels == 1 ? 0 : 1]) {
        const std::optional<double> size = Number(header, key);
        volume = size && *size > 0 ? volume * *size : 0;
    }
    spectrum.volume = volume / 1000;  // mm^3 to mL
    const std::optional<double> sag = Number(header, "VOIPositionSag");
    const std::optional<double> cor = Number(header, "VOIPositionCor");
    const std::optional<double> tra = Number(header, "VOIPositionTra");
    if (sag && cor && tra) {
        spectrum.voiPosition = std::array<double, 3>{*sag, *cor, *tra};
    }
    if (const std::string* nucleus = Find(header, "Nucleus")) {
        if (!IsProton(*nucleus)) {
            error = OtherNucleusMessage(*nucleus);
            return false;
        }
        spectrum.extraItems.emplace_back("nucleus", CleanText(*nucleus));
    }

    // The data.
    const Bytes data(bytes);
    const auto points = static_cast<std::size_t>(expected / 16);
    spectrum.points.reserve(points);
    for (std::size_t k = 0; k < points; ++k) {
        const std::uint64_t at = dataStart + 16 * static_cast<std::uint64_t>(k);
        spectrum.points.push_back(Conjugate({data.Get<double>(at), data.Get<double>(at + 8)}));
    }
    return true;
}

}  // namespace quen::convert
