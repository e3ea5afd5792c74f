// dicom.h --
//
//     A small DICOM data-set reader for the converters: it walks the whole
//     file once - the meta group, then the data set in the transfer syntax
//     that the meta group names, into every sequence and item - and keeps
//     each element's tag, VR and value position.  Lookups return the first
//     element of a tag in file order, at any depth, which is where the
//     functional groups of enhanced objects keep their attributes.  Also
//     reads the Siemens private CSA headers ("SV10" and the older form).

#ifndef QUEN_CONVERT_DICOM_H
#define QUEN_CONVERT_DICOM_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quen::convert {

struct DicomElement {
    std::uint32_t tag = 0;   // group << 16 | element
    char vr[3] = "UN";       // as written, or from a small dictionary (implicit VR)
    std::uint64_t offset = 0;  // of the value
    std::uint64_t length = 0;
    int depth = 0;           // 0 at the top level
};

class DicomFile {
public:
    // Parse --
    //     Walks the bytes.  Results: false with a message when they are not
    //     a DICOM file this reader can follow (big-endian or compressed
    //     transfer syntax, an element running past the end, nesting deeper
    //     than 16 levels).
    bool Parse(std::string_view bytes, std::string& error);

    const std::vector<DicomElement>& elements() const { return elements_; }

    // The first element of a tag, or nullptr.
    const DicomElement* Find(std::uint32_t tag) const;
    // Every element of a tag, in file order.
    std::vector<const DicomElement*> FindAll(std::uint32_t tag) const;
    // Its value bytes.
    std::string_view Value(const DicomElement& element) const;
    // Its text: without trailing blanks and NULs and leading blanks; for a
    // multi-valued text, value `index` (backslash-separated).
    std::optional<std::string> Text(std::uint32_t tag, std::size_t index = 0) const;
    // Its number: decimal and integer strings (DS, IS) parsed, binary VRs
    // (FD, FL, UL, SL, US, SS) decoded; value `index` of a multi-valued one.
    std::optional<double> Number(std::uint32_t tag, std::size_t index = 0) const;
    std::optional<double> Number(const DicomElement& element, std::size_t index = 0) const;

private:
    // ParseElements --
    //     Reads the elements from `begin` up to `end` or up to a sequence or
    //     item delimiter; `stop` receives the position after the delimiter
    //     (left unchanged when none was met).
    bool ParseElements(std::uint64_t begin, std::uint64_t end, bool implicitVr, int depth,
                       std::uint64_t& stop, std::string& error);

    std::string_view bytes_;
    std::vector<DicomElement> elements_;
};

// A Siemens CSA header: each tag's values as texts.
using CsaHeader = std::map<std::string, std::vector<std::string>, std::less<>>;

// ParseCsa --
//     Reads a CSA header ("SV10" form, or the older one) into `header`,
//     adding tags that are not there yet.  Results: false when the bytes
//     are not a CSA header.
bool ParseCsa(std::string_view bytes, CsaHeader& header);

}  // namespace quen::convert

#endif  // QUEN_CONVERT_DICOM_H
