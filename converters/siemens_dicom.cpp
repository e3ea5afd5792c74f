// siemens_dicom.cpp --
//
//     Siemens spectroscopy DICOM files, in both forms the scanners export:
//       * the classic form (syngo MR B/D/E, .IMA or .dcm): a "CSA Non-Image"
//         object with the time-domain data as little-endian complex 32-bit
//         floats in (7FE1,1010) and the parameters in the private CSA
//         headers of group 0029;
//       * the standard MR Spectroscopy Storage object (syngo MR XA): the
//         data in Spectroscopy Data (5600,0020), the parameters in standard
//         attributes, most of them inside the functional groups.
//     No scaling.  The classic form holds the FID with the opposite sense
//     of rotation to the RAW files' (the same as the RDA files of the same
//     acquisition: its spectrum is mirrored about the carrier), so its
//     points are written as their complex conjugates; MR Spectroscopy
//     Storage objects (from syngo MR B20P, E11 and XA on) hold them in the
//     RAW files' sense and are written as they stand.

#include <cmath>
#include <string>

#include "bytes.h"
#include "dicom.h"
#include "filekind.h"
#include "raw.h"
#include "readers.h"
#include "siemens.h"

namespace quen::convert {

namespace {

constexpr std::uint32_t kManufacturer = 0x00080070;
constexpr std::uint32_t kStudyDate = 0x00080020;
constexpr std::uint32_t kSeriesTime = 0x00080031;
constexpr std::uint32_t kPatientId = 0x00100020;
constexpr std::uint32_t kSequenceName = 0x00180024;
constexpr std::uint32_t kSliceThickness = 0x00180050;
constexpr std::uint32_t kRepetitionTime = 0x00180080;
constexpr std::uint32_t kEchoTime = 0x00180081;
constexpr std::uint32_t kImagingFrequency = 0x00180084;
constexpr std::uint32_t kImagedNucleus = 0x00180085;
constexpr std::uint32_t kResonantNucleus = 0x00189100;
constexpr std::uint32_t kProtocolName = 0x00181030;
constexpr std::uint32_t kPulseSequenceName = 0x00189005;
constexpr std::uint32_t kSpectralWidth = 0x00189052;
constexpr std::uint32_t kEffectiveEchoTime = 0x00189082;
constexpr std::uint32_t kTransmitterFrequency = 0x00189098;
constexpr std::uint32_t kSlabThickness = 0x00189104;
constexpr std::uint32_t kSlabOrientation = 0x00189105;
constexpr std::uint32_t kMidSlabPosition = 0x00189106;
constexpr std::uint32_t kStudyId = 0x00200010;
constexpr std::uint32_t kNumberOfFrames = 0x00280008;
constexpr std::uint32_t kRows = 0x00280010;
constexpr std::uint32_t kColumns = 0x00280011;
constexpr std::uint32_t kPixelSpacing = 0x00280030;
constexpr std::uint32_t kDataPointRows = 0x00289001;
constexpr std::uint32_t kDataPointColumns = 0x00289002;
constexpr std::uint32_t kSignalDomainColumns = 0x00289003;
constexpr std::uint32_t kDataRepresentation = 0x00289108;
constexpr std::uint32_t kSpectroscopyData = 0x56000020;
constexpr std::uint32_t kCsaData = 0x7FE11010;

// The parameters of one file: a standard attribute where the file has it,
// else the CSA tag.
class Parameters {
public:
    Parameters(const DicomFile& dicom, const CsaHeader& csa) : dicom_(dicom), csa_(csa) {}

    std::optional<double> Number(std::uint32_t tag, std::string_view csaName, std::size_t index = 0) const {
        if (tag != 0) {
            if (const std::optional<double> number = dicom_.Number(tag, index)) {
                return number;
            }
        }
        return CsaNumber(csaName, index);
    }

    std::optional<double> CsaNumber(std::string_view name, std::size_t index = 0) const {
        const std::string* text = CsaText(name, index);
        return text ? ToNumber(*text) : std::nullopt;
    }

    const std::string* CsaText(std::string_view name, std::size_t index = 0) const {
        if (name.empty()) {
            return nullptr;
        }
        const auto found = csa_.find(name);
        if (found == csa_.end() || index >= found->second.size() || found->second[index].empty()) {
            return nullptr;
        }
        return &found->second[index];
    }

    std::optional<std::string> Text(std::uint32_t tag, std::string_view csaName) const {
        if (std::optional<std::string> text = dicom_.Text(tag)) {
            return text;
        }
        if (const std::string* text = CsaText(csaName)) {
            return *text;
        }
        return std::nullopt;
    }

private:
    const DicomFile& dicom_;
    const CsaHeader& csa_;
};

// Count --
//     A size: a whole number from 1 to `most`; `fallback` when absent.
bool Count(std::optional<double> number, long long most, long long fallback, long long& count) {
    if (!number) {
        count = fallback;
        return true;
    }
    if (*number < 1 || *number > static_cast<double>(most) || *number != std::floor(*number)) {
        return false;
    }
    count = static_cast<long long>(*number);
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// SlabCentre --
//     The centre of a voxel given by three slabs (normal n_i, mid-plane
//     point p_i): the point x with n_i . x = n_i . p_i for each slab, by
//     Cramer's rule.  Results: false when the slabs do not meet in a point.
bool SlabCentre(const double normal[3][3], const double point[3][3], std::array<double, 3>& centre) {
    double d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = normal[i][0] * point[i][0] + normal[i][1] * point[i][1] + normal[i][2] * point[i][2];
    }
    auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double whole = det(normal);
    if (std::fabs(whole) < 1e-6) {
        return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
        double m[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] = j == axis ? d[i] : normal[i][j];
            }
        }
        centre[axis] = det(m) / whole;
    }
    return true;
}

// StandardGeometry --
//     Voxel centre and volume of an MR Spectroscopy Storage object from its
//     Volume Localization Sequence (three slabs).
void StandardGeometry(const DicomFile& dicom, Spectrum& spectrum) {
    const auto thicknesses = dicom.FindAll(kSlabThickness);
    const auto orientations = dicom.FindAll(kSlabOrientation);
    const auto positions = dicom.FindAll(kMidSlabPosition);
    if (thicknesses.size() == 3) {
        double volume = 1;
        for (const DicomElement* each : thicknesses) {
            const std::optional<double> t = dicom.Number(*each);
            volume = t && *t > 0 ? volume * *t : 0;
        }
        spectrum.volume = volume / 1000;
    }
    if (orientations.size() == 3 && positions.size() == 3) {
        double normal[3][3];
        double point[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const std::optional<double> n = dicom.Number(*orientations[i], j);
                const std::optional<double> p = dicom.Number(*positions[i], j);
                if (!n || !p) {
                    return;
                }
                normal[i][j] = *n;
                point[i][j] = *p;
            }
        }
        std::array<double, 3> centre{};
        if (SlabCentre(normal, point, centre)) {
            spectrum.voiPosition = centre;
        }
    } else if (!positions.empty()) {
        std::array<double, 3> centre{};
        for (int j = 0; j < 3; ++j) {
            const std::optional<double> p = dicom.Number(*positions[0], j);
            if (!p) {
                return;
            }
            centre[j] = *p;
        }
        spectrum.voiPosition = centre;
    }
}

}  // namespace

bool ParseSiemensDicom(std::string_view bytes, Spectrum& spectrum, std::string& error) {
    DicomFile dicom;
    if (!dicom.Parse(bytes, error)) {
        return false;
    }
    if (const std::optional<std::string> maker = dicom.Text(kManufacturer)) {
        if (Upper(*maker).find("SIEMENS") == std::string::npos) {
            error = "Manufacturer must be SIEMENS, not " + CleanText(*maker);
            return false;
        }
    }
    CsaHeader csa;
    for (const DicomElement& element : dicom.elements()) {
        if ((element.tag >> 16) == 0x0029 && (element.tag & 0xFF00) != 0 && element.length >= 16) {
            ParseCsa(dicom.Value(element), csa);
        }
    }
    const Parameters parameters(dicom, csa);

    // 1. The data element.
    const DicomElement* data = dicom.Find(kSpectroscopyData);
    const bool standard = data != nullptr;
    if (!data) {
        data = dicom.Find(kCsaData);
    }
    if (!data) {
        for (const DicomElement& element : dicom.elements()) {
            if ((element.tag >> 16) == 0x7FE1 && (element.tag & 0xFF) == 0x10 && element.length > 0) {
                data = &element;
                break;
            }
        }
    }
    if (!data) {
        error = "This DICOM file holds no spectroscopy data (neither Spectroscopy\n"
                "    Data (5600,0020) nor Siemens' spectroscopy data (7FE1,1010)).";
        return false;
    }
    if (const std::optional<std::string> kind = parameters.Text(kDataRepresentation, "DataRepresentation");
        kind && kind->find("COMPLEX") == std::string::npos) {
        error = "Data must be complex, not " + CleanText(*kind);
        return false;
    }
    if (const std::optional<std::string> domain = parameters.Text(kSignalDomainColumns, "SignalDomainColumns");
        domain && domain->find("TIME") == std::string::npos) {
        error = "Data must be in time domain, not " + CleanText(*domain);
        return false;
    }

    std::optional<std::string> nucleus = dicom.Text(kResonantNucleus);
    if (!nucleus) {
        nucleus = parameters.Text(kImagedNucleus, "ImagedNucleus");
    }
    if (nucleus && !IsProton(*nucleus)) {
        error = OtherNucleusMessage(*nucleus);
        return false;
    }

    // 2. The sizes, checked against the data.
    long long points = 0;
    long long pointRows = 1;
    long long rows = 1;
    long long columns = 1;
    long long frames = 1;
    if (!Count(parameters.Number(kDataPointRows, "DataPointRows"), 65536, 1, pointRows) ||
        !Count(parameters.Number(kRows, "Rows"), 65536, 1, rows) ||
        !Count(parameters.Number(kColumns, "Columns"), 65536, 1, columns) ||
        !Count(parameters.Number(kNumberOfFrames, "NumberOfFrames"), 65536, 1, frames)) {
        error = "The numbers of rows, columns or frames are wrong.";
        return false;
    }
    const std::optional<double> declared = parameters.Number(kDataPointColumns, "DataPointColumns");
    if (!declared && !standard && pointRows * rows * columns * frames == 1 && data->length >= 8 &&
        data->length % 8 == 0 && data->length / 8 <= 10000000) {
        // Older classic files (syngo MR 2002B) give no Data Point Columns:
        // the data element of one spectrum gives the count (8 bytes a
        // point).
        points = static_cast<long long>(data->length / 8);
    } else if (!Count(declared, 10000000, 0, points) || points == 0) {
        error = "The number of points (Data Point Columns) is missing or wrong.";
        return false;
    }
    const double expected = 8.0 * static_cast<double>(points) * static_cast<double>(pointRows) *
                            static_cast<double>(rows) * static_cast<double>(columns) *
                            static_cast<double>(frames);
    if (static_cast<double>(data->length) != expected) {
        error = "Inconsistency in data array sizes: " + std::to_string(data->length) +
                " != " + FormatNumber("%.0f", expected);
        return false;
    }
    spectrum.nunfil = points;
    spectrum.ndrows = rows;
    spectrum.ndcols = columns;
    spectrum.ndslic = frames * pointRows;
    spectrum.singleVoxel = rows * columns * frames == 1;

    // 3. The header items.
    if (const std::optional<std::string> id = dicom.Text(kPatientId)) {
        spectrum.patientId = CleanText(*id);
    }
    if (const std::optional<std::string> study = dicom.Text(kStudyId)) {
        spectrum.studyId = CleanText(*study);
    }
    if (const std::optional<std::string> date = dicom.Text(kStudyDate)) {
        spectrum.studyDate = CleanText(*date);
    }
    if (const std::optional<std::string> time = dicom.Text(kSeriesTime)) {
        spectrum.seriesTime = CleanText(*time);
    }
    const std::optional<std::string> protocol = dicom.Text(kProtocolName);
    if (protocol) {
        spectrum.protocol = CleanText(*protocol);
    }
    std::string names;
    std::string own;
    for (const std::optional<std::string>& name :
         {dicom.Text(kPulseSequenceName), dicom.Text(kSequenceName),
          parameters.CsaText("SequenceName") ? std::optional<std::string>(*parameters.CsaText("SequenceName"))
                                             : std::nullopt,
          protocol}) {
        if (name) {
            names += *name + " ";
            if (own.empty() && name != protocol) {
                own = *name;
            }
        }
    }
    spectrum.seq = SiemensSequence(names, own);
    std::optional<double> te = dicom.Number(kEffectiveEchoTime);
    if (!te) {
        te = parameters.Number(kEchoTime, "EchoTime");
    }
    if (te && *te > 0) {
        spectrum.echoTime = *te;
    }
    if (const std::optional<double> tr = parameters.Number(kRepetitionTime, "RepetitionTime"); tr && *tr > 0) {
        spectrum.repetitionTime = FormatNumber("%g", *tr);
    }
    std::optional<double> frequency = dicom.Number(kTransmitterFrequency);
    if (!frequency) {
        frequency = parameters.Number(kImagingFrequency, "ImagingFrequency");
    }
    if (frequency && *frequency > 0) {
        spectrum.frequency = *frequency;
    }
    if (const std::optional<double> width = dicom.Number(kSpectralWidth); width && *width > 0) {
        spectrum.dwellTime = 1 / *width;
    } else if (const std::optional<double> dwell = parameters.CsaNumber("RealDwellTime"); dwell && *dwell > 0) {
        spectrum.dwellTime = *dwell * 1e-9;  // nanoseconds
    }

    // 4. Voxel position and size: the CSA VOI where the file has it.
    const std::optional<double> sag = parameters.CsaNumber("VoiPosition", 0);
    const std::optional<double> cor = parameters.CsaNumber("VoiPosition", 1);
    const std::optional<double> tra = parameters.CsaNumber("VoiPosition", 2);
    if (sag && cor && tra) {
        spectrum.voiPosition = std::array<double, 3>{*sag, *cor, *tra};
    }
    double volume = 1;
    for (const char* name : {"VoiThickness", "VoiPhaseFoV", "VoiReadoutFoV"}) {
        const std::optional<double> size = parameters.CsaNumber(name);
        volume = size && *size > 0 ? volume * *size : 0;
    }
    spectrum.volume = *spectrum.singleVoxel ? volume / 1000 : 0;
    if (standard && (spectrum.volume == 0 || !spectrum.voiPosition)) {
        Spectrum geometry;
        StandardGeometry(dicom, geometry);
        if (spectrum.volume == 0 && *spectrum.singleVoxel) {
            spectrum.volume = geometry.volume;
        }
        if (!spectrum.voiPosition) {
            spectrum.voiPosition = geometry.voiPosition;
        }
    }
    if (spectrum.volume == 0) {
        const std::optional<double> row = parameters.Number(kPixelSpacing, "PixelSpacing", 0);
        const std::optional<double> column = parameters.Number(kPixelSpacing, "PixelSpacing", 1);
        const std::optional<double> thickness = parameters.Number(kSliceThickness, "SliceThickness");
        if (row && column && thickness && *row > 0 && *column > 0 && *thickness > 0) {
            spectrum.volume = *row * *column * *thickness / 1000;
        }
    }

    // 5. The data: little-endian float pairs; conjugated in the classic
    // form.
    const Bytes values(dicom.Value(*data));
    const std::size_t count = data->length / 8;
    spectrum.points.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::complex<double> point(values.Get<float>(8 * k), values.Get<float>(8 * k + 4));
        spectrum.points.push_back(standard ? point : Conjugate(point));
    }
    return true;
}

}  // namespace quen::convert
