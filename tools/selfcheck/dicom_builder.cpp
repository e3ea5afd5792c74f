// dicom_builder.cpp --
//
//     The DICOM file builder of the scanconv tests.

#include "dicom_builder.h"

#include <bit>
#include <stdexcept>

namespace scanconv::test {

namespace {

// In explicit VR these VRs carry two reserved zero bytes and a 4-byte length; all others carry a
// 2-byte length.
bool IsLongForm(std::string_view vr) {
    return vr == "OB" || vr == "OF" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
}

std::string Tag(std::uint16_t group, std::uint16_t element) {
    return U16(group) + U16(element);
}

}  // namespace

std::string U16(std::uint16_t value) {
    // Low byte first, so 0x1234 gives the bytes 34 12.
    return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string U32(std::uint32_t value) {
    // Low half first, so 0x01020304 gives 04 03 02 01.
    return U16(static_cast<std::uint16_t>(value)) + U16(static_cast<std::uint16_t>(value >> 16));
}

std::string F32(float value) {
    // The float's bit pattern, unconverted, in little-endian order.
    return U32(std::bit_cast<std::uint32_t>(value));
}

std::string F64(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return U32(static_cast<std::uint32_t>(bits)) + U32(static_cast<std::uint32_t>(bits >> 32));
}

std::string Floats(const std::vector<float>& values) {
    std::string bytes;
    for (const float value : values) {
        bytes += F32(value);
    }
    return bytes;
}

std::string EncodeElementWithLength(bool implicitVr, std::uint16_t group, std::uint16_t element,
                                    std::string_view vr, std::uint32_t length,
                                    std::string_view value) {
    std::string bytes = Tag(group, element);
    if (implicitVr) {
        // Implicit VR writes no VR at all, only a 4-byte length, whatever vr says.
        bytes += U32(length);
    } else if (IsLongForm(vr)) {
        bytes += std::string(vr) + U16(0) + U32(length);
    } else {
        // The short form has only 2 length bytes, so a larger length throws rather than being
        // truncated.
        if (length > 0xffff) {
            throw std::invalid_argument("short-form length above 65535");
        }
        bytes += std::string(vr) + U16(static_cast<std::uint16_t>(length));
    }
    // The value is appended as given, unpadded, even when `length` disagrees with its size.
    return bytes + std::string(value);
}

std::string EncodeElement(bool implicitVr, std::uint16_t group, std::uint16_t element,
                          std::string_view vr, std::string_view value) {
    return EncodeElementWithLength(implicitVr, group, element, vr,
                                   static_cast<std::uint32_t>(value.size()), value);
}

std::string EncodeSequence(bool implicitVr, std::uint16_t group, std::uint16_t element,
                           const std::vector<std::string>& items, bool undefinedLength) {
    std::string body;
    for (const std::string& item : items) {
        if (undefinedLength) {
            // Each undefined-length item is the item tag with length FFFFFFFF, its elements, then
            // an item delimitation tag with length 0.
            body += Tag(0xfffe, 0xe000) + U32(0xffffffff) + item + Tag(0xfffe, 0xe00d) + U32(0);
        } else {
            body += Tag(0xfffe, 0xe000) + U32(static_cast<std::uint32_t>(item.size())) + item;
        }
    }
    if (undefinedLength) {
        // The sequence delimitation tag, length 0, follows the body, outside the element's
        // declared length.
        return EncodeElementWithLength(implicitVr, group, element, "SQ", 0xffffffff, body) +
               Tag(0xfffe, 0xe0dd) + U32(0);
    }
    // A defined-length sequence's length covers every item's 8-byte header and content.
    return EncodeElement(implicitVr, group, element, "SQ", body);
}

DicomBuilder::DicomBuilder(bool implicitVr)
    : implicitVr_(implicitVr), bytes_(std::string(128, '\0') + "DICM") {}

DicomBuilder& DicomBuilder::Meta(std::string_view sopClassUid,
                                 std::string_view transferSyntaxUid) {
    const auto padded = [](std::string_view uid) {
        std::string value(uid);
        if (value.size() % 2 != 0) {
            value += '\0';
        }
        return value;
    };
    if (!sopClassUid.empty()) {
        // The file-meta elements are always explicit VR, whatever implicitVr_ is.
        bytes_ += EncodeElement(false, 0x0002, 0x0002, "UI", padded(sopClassUid));
    }
    if (!transferSyntaxUid.empty()) {
        bytes_ += EncodeElement(false, 0x0002, 0x0010, "UI", padded(transferSyntaxUid));
    }
    return *this;
}

DicomBuilder& DicomBuilder::Element(std::uint16_t group, std::uint16_t element,
                                    std::string_view vr, std::string_view value) {
    bytes_ += EncodeElement(implicitVr_, group, element, vr, value);
    return *this;
}

DicomBuilder& DicomBuilder::Raw(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
}

DicomBuilder& DicomBuilder::FillTo(std::size_t offset) {
    // The filler's header is 8 bytes in both syntaxes: tag plus VR plus 2-byte length, or tag plus
    // 4-byte length. A gap of 1 to 7 bytes therefore cannot be filled, and an offset behind the
    // end cannot be reached.
    if (offset < bytes_.size() || (offset != bytes_.size() && offset - bytes_.size() < 8)) {
        throw std::invalid_argument("FillTo: element does not fit its slot");
    }
    if (offset > bytes_.size()) {
        // For example, size 140 and offset 160 give a gap of 20, so 12 blanks. In explicit VR a
        // gap above 65543 throws, from the short-form LO length.
        Element(0x0009, 0x0010, "LO", std::string(offset - bytes_.size() - 8, ' '));
    }
    return *this;
}

}  // namespace scanconv::test
