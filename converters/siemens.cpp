// siemens.cpp --
//
//     The Siemens converter's reader: tells an RDA file from a DICOM file
//     and hands it to its parser.  Other files, among them the "raw" files
//     of the old Vision (Numaris 3) console, get a message saying which
//     formats are read.

#include <string>

#include "readers.h"
#include "siemens.h"

namespace quen::convert {

namespace {

// IsDicom --
//     Whether the bytes look like a DICOM file: "DICM" after the 128-byte
//     preamble, or (without the preamble) a first element of group 0002 or
//     0008 in implicit or explicit little-endian form.
bool IsDicom(std::string_view bytes) {
    if (bytes.size() >= 132 && bytes.substr(128, 4) == "DICM") {
        return true;
    }
    return bytes.size() >= 8 && (bytes.substr(0, 2) == std::string_view("\x02\x00", 2) ||
                                 bytes.substr(0, 2) == std::string_view("\x08\x00", 2));
}

}  // namespace

std::string SiemensSequence(std::string_view names, std::string_view own) {
    std::string upper(names);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    // Semi-LASER sequences (svs_slaser, svs_semilaser) are neither, though
    // the latter begins as svs_se does.
    if (upper.find("LASER") != std::string::npos) {
        return SequenceWord("", own);
    }
    const std::string named = SequenceOf(names);
    if (!named.empty()) {
        return named;
    }
    if (upper.find("SVS_SE") != std::string::npos || upper.find("CSI_SE") != std::string::npos) {
        return "PRESS";
    }
    if (upper.find("SVS_ST") != std::string::npos || upper.find("CSI_ST") != std::string::npos) {
        return "STEAM";
    }
    return SequenceWord("", own);
}

bool ParseSiemens(std::string_view bytes, const std::string& path, Spectrum& spectrum,
                  std::string& error) {
    std::string why;
    bool ok = false;
    if (IsRda(bytes)) {
        ok = ParseRda(bytes, spectrum, why);
    } else if (IsDicom(bytes)) {
        ok = ParseSiemensDicom(bytes, spectrum, why);
    } else {
        error = path + " is neither a Siemens RDA file nor a Siemens\n"
                "    spectroscopy DICOM file.  Vision \"raw\" files of the old Numaris 3 console\n"
                "    are not supported: export the spectrum as an RDA or DICOM file.";
        return false;
    }
    if (!ok) {
        error = path + ":\n    " + why;
    }
    return ok;
}

bool ReadSiemens(const Run& run, Spectrum& spectrum, std::string& error) {
    std::string bytes;
    if (!ReadBinaryFile(run.dataPath, "Siemens data file", bytes, error)) {
        return false;
    }
    return ParseSiemens(bytes, run.dataPath, spectrum, error);
}

}  // namespace quen::convert
