// dicom_builder.h --
//
//     Writes small DICOM files, for the demo files (make_demo) and the
//     scanconv tests: the 128-byte preamble, "DICM", file-meta elements, and
//     elements in explicit or implicit VR little endian, with nested
//     sequences of defined or undefined length, declared lengths that lie,
//     and raw bytes anywhere.  Offsets are plain byte counts, so a test can
//     place an element where it wants it.

#ifndef QUEN_DICOM_BUILDER_H
#define QUEN_DICOM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scanconv::test {

// Little-endian value bytes.
std::string U16(std::uint16_t value);
std::string U32(std::uint32_t value);
std::string F32(float value);
std::string F64(double value);
std::string Floats(const std::vector<float>& values);

// EncodeElement --
//     One element: tag, VR and length as the transfer syntax has them, then
//     the value.  OB, OF, OW, SQ, UN and UT take the long explicit form.
std::string EncodeElement(bool implicitVr, std::uint16_t group, std::uint16_t element,
                          std::string_view vr, std::string_view value);

// EncodeElementWithLength --
//     As EncodeElement, but the length field says `length` whatever the
//     value's size (for undefined lengths and lengths that run past the end).
std::string EncodeElementWithLength(bool implicitVr, std::uint16_t group, std::uint16_t element,
                                    std::string_view vr, std::uint32_t length,
                                    std::string_view value);

// EncodeSequence --
//     A sequence element with one item per entry of items (each the encoded
//     elements of the item).  With undefinedLength the sequence and its items
//     have length FFFFFFFF and end with delimitation items.
std::string EncodeSequence(bool implicitVr, std::uint16_t group, std::uint16_t element,
                           const std::vector<std::string>& items, bool undefinedLength = false);

// DicomBuilder --
//     A file under construction.  It starts with the preamble and "DICM".
class DicomBuilder {
public:
    explicit DicomBuilder(bool implicitVr);

    // Meta --
    //     The file-meta elements, always explicit VR: Media Storage SOP
    //     Class UID (omitted when empty) and Transfer Syntax UID (omitted
    //     when empty), each padded with a NUL to an even length.
    DicomBuilder& Meta(std::string_view sopClassUid, std::string_view transferSyntaxUid);

    // Element --
    //     Appends an element in the builder's transfer syntax.
    DicomBuilder& Element(std::uint16_t group, std::uint16_t element, std::string_view vr,
                          std::string_view value);

    // Raw --
    //     Appends bytes as they are.
    DicomBuilder& Raw(std::string_view bytes);

    // FillTo --
    //     Appends a private element (0009,0010) of blanks so that the file
    //     reaches `offset` bytes; a gap of 0 adds nothing.  The gap must be 0
    //     or at least 8 bytes.  After an element of odd length the filler
    //     stands at an odd offset, where no reader looks for elements.
    DicomBuilder& FillTo(std::size_t offset);

    bool implicitVr() const { return implicitVr_; }
    std::size_t size() const { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }

private:
    bool implicitVr_;
    std::string bytes_;
};

// Transfer syntax and SOP class UIDs.
inline constexpr std::string_view kExplicitVrLittleEndian = "1.2.840.10008.1.2.1";
inline constexpr std::string_view kImplicitVrLittleEndian = "1.2.840.10008.1.2";
inline constexpr std::string_view kMrSpectroscopyStorage = "1.2.840.10008.5.1.4.1.1.4.2";

}  // namespace scanconv::test

#endif  // QUEN_DICOM_BUILDER_H
