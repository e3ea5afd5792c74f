// filekind.cpp --
//
//     Recognising files of another kind: see filekind.h.

#include "filekind.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace quen {

namespace {

// Uppercases ASCII letters only; every other byte, including non-ASCII ones, is copied unchanged,
// so the result does not depend on the locale.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// Case-insensitive suffix test: "scan.NII.GZ" ends with ".nii.gz". A suffix longer than the path
// never matches.
bool EndsWith(std::string_view path, std::string_view suffix) {
    return path.size() >= suffix.size() && Upper(path.substr(path.size() - suffix.size())) == Upper(suffix);
}

// Only '/' separates path parts; a path without one is taken whole as the name.
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash so that callers can append a file name directly; with no slash it is
// empty, so "procpar" is then looked up relative to the working directory.
std::string Directory(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The error_code overload makes a missing or unreadable path yield false instead of throwing; a
// directory also yields false.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Reads four bytes at offset at, most significant first when big is set, least significant first
// otherwise, e.g. little-endian 5C 01 00 00 gives 348. A head too short for the four bytes gives
// 0.
std::int32_t Int32(std::string_view head, std::size_t at, bool big) {
    if (head.size() < at + 4) {
        return 0;
    }
    unsigned char b[4];
    std::memcpy(b, head.data() + at, 4);
    const std::uint32_t value = big ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                       std::uint32_t{b[2]} << 8 | b[3])
                                    : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                                       std::uint32_t{b[1]} << 8 | b[0]);
    return static_cast<std::int32_t>(value);
}

// Reinterprets the first four bytes as an IEEE float; a head shorter than four bytes gives the
// bits 0, hence 0.0.
float Float32(std::string_view head, bool big) {
    const std::uint32_t bits = static_cast<std::uint32_t>(Int32(head, 0, big));
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// The advice to choose a data type, unless it is the one that failed.
std::string Choose(std::string_view kind, std::string_view word, std::string_view label, std::string_view type) {
    // word is the internal type name and label the one shown to the user; an empty advice means
    // the chosen type already matches.
    if (word == type) {
        return "";
    }
    return "It is " + std::string(kind) + ": choose the data type " + std::string(label) + ".";
}

// Both byte orders are tried. A header size of 348 with "n+1" or "ni1" and a NUL at offset 344 is
// NIfTI-1; a size of 540 with "n+2" at offset 4 is NIfTI-2. Int32 returns 0 on a short head, so
// the later size test only guards the substr.
bool IsNifti(std::string_view head) {
    for (const bool big : {false, true}) {
        if (Int32(head, 0, big) == 348 && head.size() >= 348 &&
            (head.substr(344, 4) == std::string_view("n+1\0", 4) || head.substr(344, 4) == std::string_view("ni1\0", 4))) {
            return true;
        }
        if (Int32(head, 0, big) == 540 && head.size() >= 8 && head.substr(4, 3) == "n+2") {
            return true;
        }
    }
    return false;
}

bool LooksLikeSpar(std::string_view head) {
    return head.find("examination_name") != std::string_view::npos ||
           (head.find("scan_id") != std::string_view::npos && head.find("samples") != std::string_view::npos);
}

// A NUL byte anywhere in the head rules out a text file even when its first non-blank character is
// '$' or '&'.
bool LooksLikeRaw(std::string_view head) {
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && (head[first] == '$' || head[first] == '&') &&
           head.find('\0') == std::string_view::npos;
}

}  // namespace

// Reads at most size bytes; a shorter file yields a shorter string and a missing or unreadable one
// an empty string, with no error reported.
std::string ReadHead(const std::string& path, std::size_t size) {
    std::ifstream stream(path, std::ios::binary);
    std::string head(size, '\0');
    stream.read(head.data(), static_cast<std::streamsize>(size));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    return head;
}

// The tests run in a fixed order and the first match decides. The result is empty when nothing is
// recognised or when the chosen type already fits. A head with SPAR markers counts as SPAR unless
// the name ends in .SDAT.
std::string DescribeFile(std::string_view path, std::string_view head, std::string_view type) {
    const std::string_view name = BaseName(path);
    const std::string directory = Directory(path);

    // Philips SPAR and SDAT files.
    if (EndsWith(name, ".SPAR") || (!EndsWith(name, ".SDAT") && LooksLikeSpar(head))) {
        std::string sdat = "the SDAT file of the same name";
        if (EndsWith(name, ".SPAR")) {
            // The suggested name keeps the case of the extension: "scan.SPAR" gives "scan.SDAT",
            // while "scan.spar" or "scan.Spar" gives "scan.sdat"; size - 5 drops ".SPAR".
            const bool upper = name.substr(name.size() - 4) == "SPAR";
            sdat = "the data file " + std::string(name.substr(0, name.size() - 5)) + (upper ? ".SDAT" : ".sdat");
        }
        return "It is a Philips SPAR file, which holds only the parameters: choose " + sdat + " beside it" +
               (type == "Philips" ? "" : ", with the data type Philips") + ".";
    }
    if (EndsWith(name, ".SDAT")) {
        return Choose("a Philips SDAT file", "Philips", "Philips", type);
    }
    // Containers and documents.
    if (head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b') {
        if (EndsWith(name, ".nii.gz")) {
            return Choose("a compressed NIfTI file", "Nifti", "NIfTI-MRS", type);
        }
        return "It is a gzip-compressed file: uncompress it (gunzip) and choose the file it holds.";
    }
    if (IsNifti(head)) {
        return Choose("a NIfTI file", "Nifti", "NIfTI-MRS", type);
    }
    if (head.starts_with(">>> Begin of header <<<")) {
        return Choose("a Siemens RDA file", "Siemens", "Siemens", type);
    }
    if (head.starts_with("%PDF")) {
        return "It is a PDF document, not a data file.";
    }
    if (head.starts_with("%!")) {
        return "It is a PostScript document, not a data file.";
    }
    // A DICOM file has a 128-byte preamble followed by "DICM"; the vendor is found by a
    // case-insensitive search of the whole head.
    if (head.size() >= 132 && head.substr(128, 4) == "DICM") {
        const std::string upper = Upper(head);
        if (upper.find("SIEMENS") != std::string::npos) {
            return Choose("a Siemens DICOM file", "Siemens", "Siemens", type);
        }
        if (upper.find("PHILIPS") != std::string::npos) {
            return Choose("a Philips DICOM file", "Philips", "Philips", type);
        }
        if (type == "Philips" || type == "Siemens") {
            return "";
        }
        return "It is a DICOM file: Philips and Siemens spectroscopy DICOM files convert with the data types "
               "Philips and Siemens.";
    }
    // Bruker and Varian scans: the fid with its parameter files beside it.
    const std::string upperName = Upper(name);
    // procpar is checked before acqp, so a directory holding both is reported as Varian.
    if (upperName == "FID" || upperName == "SER") {
        if (Exists(directory + "procpar")) {
            return Choose("a Varian fid file (its procpar stands beside it)", "Varian", "Varian", type);
        }
        if (Exists(directory + "acqp")) {
            return Choose("a Bruker fid file (its acqp stands beside it)", "Bruker", "Bruker", type);
        }
    }
    // Unlike the fid test, parameter file names are compared case-sensitively.
    if (name == "procpar") {
        return "It is the parameter file of a Varian scan: choose the fid file beside it, with the data type Varian.";
    }
    if (name == "acqp" || name == "method" || name == "subject" || name == "visu_pars") {
        return "It is a parameter file of a Bruker scan: choose the fid file beside it, with the data type Bruker.";
    }
    // GE P-files: the header revision as the first number.
    if (head.size() >= 2048) {
        const float little = Float32(head, false);
        const float big = Float32(head, true);
        if ((little >= 9 && little < 100) || (big >= 5 && big < 9)) {
            if (type == "Ge5" || type == "GeLx") {
                return "";
            }
            return "It is a GE P-file: choose the data type GE LX (GE 5.x for files of Signa 5.x).";
        }
    }
    if (LooksLikeRaw(head)) {
        return Choose("a RAW text file", "Other", "Other", type);
    }
    return "";
}

bool IsProton(std::string_view nucleus) {
    std::string upper = Upper(nucleus);
    // Blanks, tabs, quotes and angle brackets are stripped from both ends, so "<1h>" becomes "1H".
    // An all-stripped text gives npos for both ends and is treated as empty.
    const std::size_t begin = upper.find_first_not_of(" \t\"'<");
    const std::size_t end = upper.find_last_not_of(" \t\"'>");
    upper = begin == std::string::npos ? std::string() : upper.substr(begin, end - begin + 1);
    return upper == "1H" || upper == "H1" || upper == "H" || upper == "PROTON";
}

std::string OtherNucleusMessage(std::string_view nucleus) {
    std::string name(nucleus);
    // "C13" is the 13C spectrum.
    std::string isotope = name;
    // A name that starts with a letter and ends with a digit is rotated at its first digit: "C13"
    // gives "13C" and "Na23" gives "23Na". "13C" is kept as it is.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) &&
        std::isdigit(static_cast<unsigned char>(name.back()))) {
        const std::size_t digit = name.find_first_of("0123456789");
        isotope = name.substr(digit) + name.substr(0, digit);
    }
    return "This is a " + isotope + " spectrum (nucleus " + name + "): the analysis expects proton (1H) spectra.";
}

}  // namespace quen
