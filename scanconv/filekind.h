// filekind.h --
//
//     What a file is that a converter could not read, told from its first
//     bytes and its name, with what the user should do instead: shared by
//     scanconv and the converters of the other data types, so that a file of
//     another kind gets the same advice from every one of them.  Standard
//     library only.

#ifndef QUEN_FILEKIND_H
#define QUEN_FILEKIND_H

#include <string>
#include <string_view>

namespace quen {

// DescribeFile --
//     Recognises the scanner formats that the data types read and a few
//     other common files (gzip, PDF, PostScript).
// Arguments:
//     path  the file as the user chose it (its name and its neighbours
//           tell fid and parameter files apart)
//     head  its first bytes (a few kilobytes are enough)
//     type  the data type word of the converter that failed ("Philips",
//           "Siemens", "Nifti", ...)
// Results:
//     One or two sentences beginning "It is", ending with what to do
//     ("It is a Siemens RDA file: choose the data type Siemens."), or empty
//     when the kind is not known or is the converter's own (its reader's
//     message then says what is wrong with the file).
std::string DescribeFile(std::string_view path, std::string_view head, std::string_view type);

// ReadHead --
//     The first `size` bytes of a file (fewer when it is shorter; none when
//     it cannot be read).
std::string ReadHead(const std::string& path, std::size_t size = 4096);

// IsProton --
//     Whether a nucleus name names the proton: "1H", "H1", "H", "PROTON" in
//     any case (the forms of the scanners' headers).
bool IsProton(std::string_view nucleus);

// OtherNucleusMessage --
//     "This is a 13C spectrum (nucleus C13): the analysis expects proton
//     (1H) spectra." for the nucleus as the file names it.
std::string OtherNucleusMessage(std::string_view nucleus);

}  // namespace quen

#endif  // QUEN_FILEKIND_H
