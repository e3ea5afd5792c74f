// make_demo.cpp --
//
//     Build-time maker of the demo data: a synthetic Philips DICOM
//     spectroscopy file (Enhanced MR spectroscopy object, explicit VR
//     little endian) of one voxel with its unsuppressed water reference,
//     made from a simulated in-vivo-like spectrum of known concentrations
//     (recipe.h).  Its header says plainly that it is a demo: the patient
//     is "DEMO^SYNTHETIC SPECTRUM", the protocol and the series name it.
//
//         make_demo SPIN_TABLE DIRECTORY
//         make_demo SPIN_TABLE DIRECTORY --file=NAME [--tesla=T] [--te=MS]
//                   [--protocol=TEXT]
//
//     writes DIRECTORY/demo_press_te30_3t.dcm and DIRECTORY/README, which
//     lists the concentrations.  With --file it writes only DIRECTORY/NAME,
//     the same kind of file for another field strength (3 T by default),
//     echo time (30 ms) and protocol name (the protocol and the series
//     description; "DEMO PRESS TE30" by default), for tests of data of
//     other kinds.  Exit status 0, or 1 with one message.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "basis.h"
#include "dicom_builder.h"
#include "raw.h"
#include "recipe.h"
#include "spinsys.h"

namespace {

using namespace scanconv::test;

// The demo spectrum's concentrations (mM), close to but not the same as
// those of the self-check's test spectrum, in TestMetabolites order.
const std::vector<double> kDemoMm = {0.7, 1.8, 7.5, 1.4, 1.2, 2.5, 10.0, 0.9, 0.7,
                                     5.5, 0.8, 11.0, 1.2, 0.3, 1.8};

// The water reference: two protons per molecule at the NMR-visible water
// concentration of white matter, 35.88 M (Ernst T, Kreis R, Ross BD, J Magn
// Reson B 1993;102:1-8), with 0.7 of it left after relaxation, so that
// water scaling with the analysis program's defaults (wconc= 35880,
// atth2o= 0.7) gives millimolar values.
constexpr double kWaterAmplitude = 2.0 * 35880.0 * 0.7;

// Text values have an even length: a blank pads them.
std::string Even(std::string text) {
    if (text.size() % 2 != 0) {
        text += ' ';
    }
    return text;
}

// What the file is: the demo itself unless a test asks for another.
struct Kind {
    std::string file;                        // "": the demo and its README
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
    Acquisition acq;
    acq.tesla = kind.tesla;
    acq.echoTimeMs = kind.echoTimeMs;
    acq.hzpppm = acq.tesla * kProtonMHzPerTesla;

    // 1. The two frames: the water-suppressed spectrum and the water.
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
    const Signal met = Measure(signal, look, acq);
    look.snr = 3000.0;
    look.snrPpm = 4.68;
    look.seed = 12u;
    const Signal water = Measure(SingletSignal(4.68, kWaterAmplitude, acq), look, acq);
    std::vector<float> floats;
    for (const Signal* frame : {&met, &water}) {
        for (const std::complex<double>& value : *frame) {
            floats.push_back(static_cast<float>(value.real()));
            floats.push_back(static_cast<float>(value.imag()));
        }
    }

    // 2. The file, its elements in ascending order.
    const std::string frequency = F64(acq.hzpppm);
    DicomBuilder b(false);
    b.Meta(kMrSpectroscopyStorage, kExplicitVrLittleEndian);
    b.Element(0x0008, 0x0020, "DA", "20240101");
    b.Element(0x0008, 0x0031, "TM", Even("120000"));
    b.Element(0x0008, 0x0060, "CS", "MR");
    b.Element(0x0008, 0x0070, "LO", Even("Philips Medical Systems"));
    b.Element(0x0008, 0x0080, "LO", Even("Quengui demo data (synthetic, not a patient)"));
    b.Element(0x0008, 0x103e, "LO",
              Even(kind.file.empty() ? std::string("DEMO synthetic SVS PRESS TE30") : kind.protocol));
    b.Element(0x0010, 0x0010, "PN", Even("DEMO^SYNTHETIC SPECTRUM"));
    b.Element(0x0010, 0x0020, "LO", Even("DEMO-SYNTHETIC"));
    b.Element(0x0018, 0x0050, "DS", "20");
    b.Element(0x0018, 0x0080, "DS", "2000");
    b.Element(0x0018, 0x0083, "DS", "64");
    b.Element(0x0018, 0x1030, "LO", Even(kind.protocol));
    b.Element(0x0018, 0x9052, "FD", F64(1.0 / acq.deltat));
    b.Element(0x0018, 0x9098, "FD", frequency);
    b.Element(0x0018, 0x9199, "CS", "YES ");
    b.Element(0x0020, 0x0010, "SH", "DEMO");
    b.Element(0x0020, 0x4000, "LT",
              Even("Synthetic demo spectrum made by quengui's build from simulated metabolite "
                   "signals of known concentrations; see README beside this file."));
    b.Element(0x0028, 0x0008, "IS", "2 ");
    b.Element(0x0028, 0x0010, "US", U16(1));
    b.Element(0x0028, 0x0011, "US", U16(1));
    b.Element(0x0028, 0x0030, "DS", "20\\20 ");
    b.Element(0x0028, 0x9002, "UL", U32(static_cast<std::uint32_t>(acq.points)));
    b.Element(0x0028, 0x9003, "CS", "TIME");
    b.Element(0x0028, 0x9108, "CS", "COMPLEX ");
    // Per-frame functional groups > MR Echo Sequence > Effective Echo Time.
    const std::string echo = EncodeElement(false, 0x0018, 0x9082, "FD", F64(acq.echoTimeMs));
    b.Raw(EncodeSequence(false, 0x5200, 0x9230, {EncodeSequence(false, 0x0018, 0x9114, {echo})}));
    b.Element(0x5600, 0x0020, "OF", Floats(floats));

    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) {
        error = "cannot create " + directory + ": " + code.message();
        return false;
    }
    if (!kind.file.empty()) {
        return WriteTextFile(directory + "/" + kind.file, b.bytes(), error);
    }
    if (!WriteTextFile(directory + "/demo_press_te30_3t.dcm", b.bytes(), error)) {
        return false;
    }

    // 3. What the file holds.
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
        "visible (wconc= 35880, atth2o= 0.7, attmet= 1 in the control parameters).\n";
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
