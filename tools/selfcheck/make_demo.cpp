// make_demo.cpp --
//
//     Build-time maker of the demo data: synthetic Philips DICOM
//     spectroscopy files (Enhanced MR spectroscopy objects, explicit VR
//     little endian) with their unsuppressed water references, made from
//     simulated in-vivo-like spectra of known concentrations: one voxel
//     (recipe.h), and one spectroscopic-imaging slice of 16 x 16 voxels
//     (grid.h), which is also written as Siemens RDA and NIfTI-MRS files.  Their headers
//     say plainly that they are demos: the patients are "DEMO^SYNTHETIC
//     SPECTRUM" and "DEMO^SYNTHETIC CSI", the protocols and series name it.
//
//         make_demo SPIN_TABLE DIRECTORY
//         make_demo SPIN_TABLE DIRECTORY --file=NAME [--tesla=T] [--te=MS]
//                   [--protocol=TEXT]
//
//     writes into DIRECTORY demo_press_te30_3t.dcm, demo_csi_press_te30_3t.dcm,
//     demo_csi_press_te30_3t.rda, demo_csi_press_te30_3t_water.rda,
//     demo_csi_press_te30_3t.nii, demo_csi_press_te30_3t_water.nii and
//     README, which tells what they hold.  With --file it writes only
//     DIRECTORY/NAME, the same kind of file as the single-voxel demo for
//     another field strength (3 T by default), echo time (30 ms) and
//     protocol name (the protocol and the series description; "DEMO PRESS
//     TE30" by default), for tests of data of other kinds.  Exit status 0,
//     or 1 with one message.

#include <nifti/nifti2_io.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "basis.h"
#include "dicom_builder.h"
#include "grid.h"
#include "raw.h"
#include "recipe.h"
#include "spinsys.h"

namespace {

using namespace scanconv::test;

// The demo spectrum's concentrations (mM), close to but not the same as
// those of the self-check's test spectrum, in TestMetabolites order.
const std::vector<double> kDemoMm = {0.7, 1.8, 7.5, 1.4, 1.2, 2.5, 10.0, 0.9, 0.7,
                                     5.5, 0.8, 11.0, 1.2, 0.3, 1.8};

// Text values have an even length: a blank pads them.
std::string Even(std::string text) {
    if (text.size() % 2 != 0) {
        text += ' ';
    }
    return text;
}

// What a Philips spectroscopy file of the demo says about itself.
struct PhilipsHeader {
    std::string series;        // Series Description
    std::string patient;       // Patient's Name
    std::string patientId;
    std::string protocol;
    std::string comments;      // Image Comments
    std::string thickness;     // Slice Thickness, mm
    std::string spacing;       // Pixel Spacing, mm
    int rows = 1, columns = 1;
    int frames = 2;            // the slices and as many water-reference frames
};

// The floats of frames of signals, one after the other, real and imaginary
// part of every point.
std::vector<float> FrameFloats(const std::vector<const std::vector<quen::Signal>*>& frames) {
    std::vector<float> floats;
    for (const std::vector<quen::Signal>* frame : frames) {
        for (const quen::Signal& signal : *frame) {
            for (const std::complex<double>& value : signal) {
                floats.push_back(static_cast<float>(value.real()));
                floats.push_back(static_cast<float>(value.imag()));
            }
        }
    }
    return floats;
}

// PhilipsFile --
//     The bytes of a synthetic Philips Enhanced MR spectroscopy file
//     (explicit VR little endian), its elements in ascending order, the
//     water reference in the second half of the frames.
std::string PhilipsFile(const PhilipsHeader& h, const quen::Acquisition& acq,
                        const std::vector<float>& floats) {
    const std::string frequency = F64(acq.hzpppm);
    DicomBuilder b(false);
    b.Meta(kMrSpectroscopyStorage, kExplicitVrLittleEndian);
    b.Element(0x0008, 0x0020, "DA", "20240101");
    b.Element(0x0008, 0x0031, "TM", Even("120000"));
    b.Element(0x0008, 0x0060, "CS", "MR");
    b.Element(0x0008, 0x0070, "LO", Even("Philips Medical Systems"));
    b.Element(0x0008, 0x0080, "LO", Even("Quengui demo data (synthetic, not a patient)"));
    b.Element(0x0008, 0x103e, "LO", Even(h.series));
    b.Element(0x0010, 0x0010, "PN", Even(h.patient));
    b.Element(0x0010, 0x0020, "LO", Even(h.patientId));
    b.Element(0x0018, 0x0050, "DS", Even(h.thickness));
    b.Element(0x0018, 0x0080, "DS", "2000");
    b.Element(0x0018, 0x0083, "DS", "64");
    b.Element(0x0018, 0x1030, "LO", Even(h.protocol));
    b.Element(0x0018, 0x9052, "FD", F64(1.0 / acq.deltat));
    b.Element(0x0018, 0x9098, "FD", frequency);
    b.Element(0x0018, 0x9199, "CS", "YES ");
    b.Element(0x0020, 0x0010, "SH", "DEMO");
    b.Element(0x0020, 0x4000, "LT", Even(h.comments));
    b.Element(0x0028, 0x0008, "IS", Even(std::to_string(h.frames)));
    b.Element(0x0028, 0x0010, "US", U16(static_cast<std::uint16_t>(h.rows)));
    b.Element(0x0028, 0x0011, "US", U16(static_cast<std::uint16_t>(h.columns)));
    b.Element(0x0028, 0x0030, "DS", Even(h.spacing));
    b.Element(0x0028, 0x9002, "UL", U32(static_cast<std::uint32_t>(acq.points)));
    b.Element(0x0028, 0x9003, "CS", "TIME");
    b.Element(0x0028, 0x9108, "CS", "COMPLEX ");
    // Per-frame functional groups > MR Echo Sequence > Effective Echo Time.
    const std::string echo = EncodeElement(false, 0x0018, 0x9082, "FD", F64(acq.echoTimeMs));
    b.Raw(EncodeSequence(false, 0x5200, 0x9230, {EncodeSequence(false, 0x0018, 0x9114, {echo})}));
    b.Element(0x5600, 0x0020, "OF", Floats(floats));
    return b.bytes();
}

// RdaFile --
//     A synthetic Siemens RDA file: its text header, then two
//     little-endian doubles per point, voxel after voxel.  The syngo
//     spectroscopy task stores the FID with the opposite sense of rotation
//     to the RAW files' (converters/rda.cpp): the points are written
//     as their complex conjugates, as a scanner would write them.
std::string RdaFile(const std::string& protocol, const quen::GridRecipe& grid,
                    const std::vector<quen::Signal>& signals) {
    const quen::Acquisition& acq = grid.acq;
    std::string text = ">>> Begin of header <<<\r\n";
    auto line = [&](const std::string& key, const std::string& value) {
        text += key + ": " + value + "\r\n";
    };
    line("PatientName", "DEMO^SYNTHETIC CSI");
    line("PatientID", "DEMO-SYNTHETIC-CSI");
    line("StudyDate", "20240101");
    line("SeriesTime", "120000.000000");
    line("ProtocolName", protocol);
    line("SequenceName", "*csi_se");
    line("InstitutionName", "Quengui demo data (synthetic, not a patient)");
    line("TE", quen::FormatNumber("%.6f", acq.echoTimeMs));
    line("TR", "2000.000000");
    line("MRFrequency", quen::FormatNumber("%.6f", acq.hzpppm));
    line("DwellTime", quen::FormatNumber("%.0f", acq.deltat * 1e6));
    line("Nucleus", "1H");
    line("VectorSize", std::to_string(acq.points));
    line("CSIMatrixSize[0]", std::to_string(grid.columns));
    line("CSIMatrixSize[1]", std::to_string(grid.rows));
    line("CSIMatrixSize[2]", "1");
    line("PixelSpacingRow", "15.000000");
    line("PixelSpacingCol", "15.000000");
    line("PixelSpacing3D", "10.000000");
    line("VOIPositionSag", "0.000000");
    line("VOIPositionCor", "0.000000");
    line("VOIPositionTra", "0.000000");
    text += ">>> End of header <<<\r\n";
    for (const quen::Signal& signal : signals) {
        for (const std::complex<double>& value : signal) {
            for (const double part : {value.real(), -value.imag()}) {
                text += F64(part);
            }
        }
    }
    return text;
}

// WriteNiftiMrs --
//     A synthetic NIfTI-MRS file (NIfTI-1, uncompressed, so that every build
//     writes the same bytes): dimensions 1 to 3 the grid (columns, rows, one
//     slice), 4 the FID, complex64; the header extension of code 44 with
//     its JSON.  The standard's FID turns the other way round than the RAW
//     files' (converters/nifti.cpp): the points are conjugated.
bool WriteNiftiMrs(const std::string& path, const std::string& protocol, const quen::GridRecipe& grid,
                   const std::vector<quen::Signal>& signals, std::string& error) {
    const quen::Acquisition& acq = grid.acq;
    int64_t shape[8] = {4, grid.columns, grid.rows, 1, acq.points, 1, 1, 1};
    nifti_image* image = nifti_make_new_nim(shape, NIFTI_TYPE_COMPLEX64, 1);
    if (image == nullptr) {
        error = "cannot make the NIfTI image of " + path;
        return false;
    }
    image->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    nifti_set_filenames(image, path.c_str(), 0, 1);
    image->pixdim[1] = image->dx = 15;
    image->pixdim[2] = image->dy = 15;
    image->pixdim[3] = image->dz = 10;
    image->pixdim[4] = image->dt = acq.deltat;
    image->xyz_units = NIFTI_UNITS_MM;
    image->time_units = NIFTI_UNITS_SEC;
    std::strncpy(image->intent_name, "mrs_v0_2", sizeof image->intent_name - 1);
    image->sform_code = 1;
    image->sto_xyz = nifti_dmat44{{{15, 0, 0, -120}, {0, 15, 0, -120}, {0, 0, 10, 0}, {0, 0, 0, 1}}};
    const std::int64_t voxels = static_cast<std::int64_t>(signals.size());
    for (std::int64_t v = 0; v < voxels; ++v) {
        for (std::int64_t k = 0; k < acq.points; ++k) {
            const std::complex<double> point = std::conj(signals[static_cast<std::size_t>(v)][static_cast<std::size_t>(k)]);
            const float pair[2] = {static_cast<float>(point.real()), static_cast<float>(point.imag())};
            std::memcpy(static_cast<char*>(image->data) + 8 * (v + voxels * k), pair, 8);
        }
    }
    const nlohmann::json header = {{"SpectrometerFrequency", {acq.hzpppm}},
                                   {"ResonantNucleus", {"1H"}},
                                   {"EchoTime", acq.echoTimeMs / 1000.0},
                                   {"RepetitionTime", 2.0},
                                   {"SequenceName", "PRESS"},
                                   {"ProtocolName", protocol},
                                   {"PatientID", "DEMO-SYNTHETIC-CSI"},
                                   {"PatientName", "DEMO^SYNTHETIC CSI"},
                                   {"InstitutionName", "Quengui demo data (synthetic, not a patient)"}};
    const std::string json = header.dump();
    nifti_add_extension(image, json.c_str(), static_cast<int>(json.size()), 44);
    nifti_set_debug_level(0);
    nifti_image_write(image);
    nifti_image_free(image);
    std::error_code code;
    if (std::filesystem::file_size(path, code) < static_cast<std::uintmax_t>(8 * voxels * acq.points) || code) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// What the single-voxel file is: the demo itself unless a test asks for
// another.
struct Kind {
    std::string file;                        // "": the demo files and their README
    double tesla = 3.0;
    double echoTimeMs = 30.0;
    std::string protocol = "DEMO PRESS TE30";
};

bool Make(const std::string& spinsPath, const std::string& directory, const Kind& kind,
          std::string& error) {
    using namespace quen;
    SpinTable table;
    if (!ReadSpinTable(spinsPath, table, error)) {
        return false;
    }
    Acquisition acq = MakeAcquisition();
    acq.tesla = kind.tesla;
    acq.echoTimeMs = kind.echoTimeMs;
    acq.hzpppm = acq.tesla * kProtonMHzPerTesla;
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) {
        error = "cannot create " + directory + ": " + code.message();
        return false;
    }

    // 1. The single voxel: the water-suppressed spectrum and the water.
    Signal signal;
    if (!InVivoSignal(table, kDemoMm, acq, signal, error)) {
        return false;
    }
    Appearance look;
    look.lorentzHz = 3.5;
    look.gaussHz = 5.0;
    look.phaseDeg = -40.0;
    look.shiftHz = -3.0;
    look.snr = 50.0;
    look.snrPpm = 2.008;
    look.seed = 11u;
    const std::vector<Signal> met = {Measure(signal, look, acq)};
    look.snr = 3000.0;
    look.snrPpm = 4.68;
    look.seed = 12u;
    const std::vector<Signal> water = {Measure(SingletSignal(4.68, kWaterReferenceAmplitude, acq), look, acq)};
    PhilipsHeader single;
    single.series = kind.file.empty() ? std::string("DEMO synthetic SVS PRESS TE30") : kind.protocol;
    single.patient = "DEMO^SYNTHETIC SPECTRUM";
    single.patientId = "DEMO-SYNTHETIC";
    single.protocol = kind.protocol;
    single.comments = "Synthetic demo spectrum made by quengui's build from simulated metabolite "
                      "signals of known concentrations; see README beside this file.";
    single.thickness = "20";
    single.spacing = "20\\20";
    const std::string singleFile = PhilipsFile(single, acq, FrameFloats({&met, &water}));
    if (!kind.file.empty()) {
        return WriteTextFile(directory + "/" + kind.file, singleFile, error);
    }
    if (!WriteTextFile(directory + "/demo_press_te30_3t.dcm", singleFile, error)) {
        return false;
    }

    // 2. The spectroscopic-imaging grid, 16 x 16 voxels of 1024 points at
    //    2000 Hz, as a Philips file and as Siemens RDA files (the data and
    //    the water reference).
    Acquisition csiAcq = acq;
    csiAcq.points = 1024;
    csiAcq.deltat = 0.0005;
    const GridRecipe grid = MakeGridRecipe(16, 16, csiAcq);
    std::vector<Signal> gridMet, gridWater;
    if (!SimulateGrid(table, grid, gridMet, gridWater, error)) {
        return false;
    }
    PhilipsHeader csi;
    csi.series = "DEMO synthetic CSI PRESS TE30";
    csi.patient = "DEMO^SYNTHETIC CSI";
    csi.patientId = "DEMO-SYNTHETIC-CSI";
    csi.protocol = "DEMO CSI PRESS TE30";
    csi.comments = "Synthetic demo spectroscopic imaging slice made by quengui's build from "
                   "simulated metabolite signals of known concentrations; see README beside "
                   "this file.";
    csi.thickness = "10";
    csi.spacing = "15\\15";
    csi.rows = grid.rows;
    csi.columns = grid.columns;
    if (!WriteTextFile(directory + "/demo_csi_press_te30_3t.dcm",
                       PhilipsFile(csi, csiAcq, FrameFloats({&gridMet, &gridWater})), error) ||
        !WriteTextFile(directory + "/demo_csi_press_te30_3t.rda",
                       RdaFile("DEMO CSI PRESS TE30", grid, gridMet), error) ||
        !WriteTextFile(directory + "/demo_csi_press_te30_3t_water.rda",
                       RdaFile("DEMO CSI PRESS TE30 WATER", grid, gridWater), error) ||
        !WriteNiftiMrs(directory + "/demo_csi_press_te30_3t.nii", "DEMO CSI PRESS TE30", grid, gridMet,
                       error) ||
        !WriteNiftiMrs(directory + "/demo_csi_press_te30_3t_water.nii", "DEMO CSI PRESS TE30 WATER", grid,
                       gridWater, error)) {
        return false;
    }

    // 3. What the files hold.
    std::string readme =
        "Demo data of quengui\n"
        "====================\n\n"
        "demo_press_te30_3t.dcm is a synthetic Philips DICOM spectroscopy file: one voxel\n"
        "(20 x 20 x 20 mm), PRESS, TE 30 ms, TR 2000 ms, 3 T (" + quen::FormatNumber("%.4f", acq.hzpppm) +
        " MHz), 2048 points\n"
        "at 4000 Hz, with the unsuppressed water reference in its second frame.  It was\n"
        "simulated from the spin systems of the metabolites (no patient, no scanner), with\n"
        "Voigt lines of about 7 Hz, a phase of -40 degrees, a shift of -3 Hz, noise at a\n"
        "signal-to-noise ratio of 50 on NAA, a broad baseline hump and residual water.\n\n"
        "Its concentrations (mM), which an analysis with water scaling should find:\n\n";
    const std::vector<TestMetabolite>& metabolites = TestMetabolites();
    for (std::size_t i = 0; i < metabolites.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "    %-8s %5.1f\n", metabolites[i].key, kDemoMm[i]);
        readme += line;
    }
    readme +=
        "\nThe water reference has the amplitude of 35.88 M water with 2 protons, 0.7 of it\n"
        "visible (wconc= 35880, atth2o= 0.7, attmet= 1 in the control parameters).\n\n"
        "Spectroscopic imaging\n"
        "---------------------\n\n"
        "demo_csi_press_te30_3t.dcm is a synthetic Philips DICOM spectroscopic-imaging file:\n"
        "one slice of 16 x 16 voxels (15 x 15 x 10 mm), PRESS, TE 30 ms, 3 T, 1024 points at\n"
        "2000 Hz, with the unsuppressed water reference of every voxel in its second frame.\n"
        "demo_csi_press_te30_3t.rda holds the same data for the data type Siemens, and\n"
        "demo_csi_press_te30_3t_water.rda its water reference; demo_csi_press_te30_3t.nii\n"
        "and demo_csi_press_te30_3t_water.nii hold them for the data type NIfTI-MRS.\n"
        "Choose a region in the control panel (the preview shows the slice), switch water\n"
        "scaling on, and the first pages of the output show the maps of the region.\n\n" +
        GridDescription(grid) +
        "\nThe brain's round concentrations (mM), before the patterns above:\n\n";
    for (const TestMetabolite& metabolite : metabolites) {
        char line[64];
        std::snprintf(line, sizeof line, "    %-8s %5.1f\n", metabolite.key, metabolite.inVivoMm);
        readme += line;
    }
    return WriteTextFile(directory + "/README", readme, error);
}

}  // namespace

int main(int argc, char** argv) {
    Kind kind;
    bool usable = argc >= 3;
    for (int i = 3; usable && i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        const bool isNumber = !value.empty() && *end == '\0' && number > 0.0 && number < 1000.0;
        if (name == "--file" && !value.empty() && value.find('/') == std::string::npos) {
            kind.file = value;
        } else if (name == "--tesla" && isNumber) {
            kind.tesla = number;
        } else if (name == "--te" && isNumber) {
            kind.echoTimeMs = number;
        } else if (name == "--protocol" && !value.empty()) {
            kind.protocol = value;
        } else {
            usable = false;
        }
    }
    if (!usable || (argc > 3 && kind.file.empty())) {
        std::fprintf(stderr,
                     "usage: make_demo SPIN_TABLE DIRECTORY [--file=NAME [--tesla=T] [--te=MS] "
                     "[--protocol=TEXT]]\n");
        return 2;
    }
    std::string error;
    if (!Make(argv[1], argv[2], kind, error)) {
        std::fprintf(stderr, "make_demo: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
