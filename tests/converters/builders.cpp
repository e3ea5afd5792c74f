// builders.cpp --
//
//     Builders of the scanner files of the converter tests: see builders.h.

#include "builders.h"

#include <cmath>
#include <cstring>

#include "support.h"

namespace quen::convert::test {

namespace {

// These VRs take the explicit-VR layout with two reserved bytes and a 32-bit length; all others
// take a 16-bit length.
bool IsLong(const char* vr) {
    for (const char* each : {"OB", "OF", "OW", "SQ", "UN", "UT"}) {
        if (std::strcmp(vr, each) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

DicomWriter::DicomWriter(bool implicitVr, bool undefinedLengths)
    : implicitVr_(implicitVr), undefined_(undefinedLengths) {}

// Writes group and element, then the VR and length in the form the encoding needs; items and
// delimiters (group FFFE) never carry a VR.
void DicomWriter::Header(std::uint16_t group, std::uint16_t element, const char* vr,
                         std::uint32_t length) {
    PutU16(body_, group);
    PutU16(body_, element);
    if (implicitVr_ || group == 0xFFFE) {
        PutU32(body_, length);
    } else if (IsLong(vr)) {
        body_ += vr;
        PutU16(body_, 0);
        PutU32(body_, length);
    } else {
        body_ += vr;
        // Lengths above 65535 are cut to 16 bits here, so values of short VRs must stay below
        // that.
        PutU16(body_, static_cast<std::uint16_t>(length));
    }
}

void DicomWriter::Element(std::uint16_t group, std::uint16_t element, const char* vr, std::string value) {
    // DICOM values have even length: UI and OB are padded with a NUL, the rest with a blank, so
    // "1.2.3" becomes 6 bytes.
    if (value.size() % 2 != 0) {
        value += std::strcmp(vr, "UI") == 0 || std::strcmp(vr, "OB") == 0 ? '\0' : ' ';
    }
    Header(group, element, vr, static_cast<std::uint32_t>(value.size()));
    body_ += value;
}

void DicomWriter::Text(std::uint16_t group, std::uint16_t element, const char* vr, const std::string& text) {
    Element(group, element, vr, text);
}

void DicomWriter::Doubles(std::uint16_t group, std::uint16_t element, const std::vector<double>& values) {
    std::string bytes;
    for (double value : values) {
        PutF64(bytes, value);
    }
    Element(group, element, "FD", bytes);
}

void DicomWriter::U16(std::uint16_t group, std::uint16_t element, std::uint16_t value) {
    std::string bytes;
    PutU16(bytes, value);
    Element(group, element, "US", bytes);
}

void DicomWriter::U32(std::uint16_t group, std::uint16_t element, std::uint32_t value) {
    std::string bytes;
    PutU32(bytes, value);
    Element(group, element, "UL", bytes);
}

void DicomWriter::BeginSequence(std::uint16_t group, std::uint16_t element) {
    // The length is written as 0xFFFFFFFF and the offset just past the header is pushed; in every
    // layout the length is the header's last 4 bytes, which Close later overwrites.
    Header(group, element, "SQ", 0xFFFFFFFF);
    open_.push_back(body_.size());
}

void DicomWriter::BeginItem() {
    Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    open_.push_back(body_.size());
}

// Begin and End calls must nest, each End closing the latest open sequence or item. With defined
// lengths the placeholder becomes the byte count written since the Begin: an item holding one
// explicit-VR US element gets 8 + 2 = 10.
void DicomWriter::Close() {
    const std::size_t start = open_.back();
    open_.pop_back();
    if (!undefined_) {
        const auto length = static_cast<std::uint32_t>(body_.size() - start);
        std::string bytes;
        PutU32(bytes, length);
        body_.replace(start - 4, 4, bytes);
    }
}

void DicomWriter::EndItem() {
    // With undefined lengths the delimiter follows the content and Close leaves 0xFFFFFFFF in
    // place.
    if (undefined_) {
        Header(0xFFFE, 0xE00D, "", 0);
    }
    Close();
}

void DicomWriter::EndSequence() {
    if (undefined_) {
        Header(0xFFFE, 0xE0DD, "", 0);
    }
    Close();
}

std::string DicomWriter::File() const {
    // 128 zero bytes and "DICM" precede a meta header holding only the transfer syntax element,
    // always in explicit VR with a 16-bit length.
    std::string file(128, '\0');
    file += "DICM";
    // Each UID keeps a trailing NUL to reach an even length, 18 or 20.
    const std::string syntax = implicitVr_ ? std::string("1.2.840.10008.1.2", 18)
                                           : std::string("1.2.840.10008.1.2.1\0", 20);
    PutU16(file, 0x0002);
    PutU16(file, 0x0010);
    file += "UI";
    PutU16(file, static_cast<std::uint16_t>(syntax.size()));
    file += syntax;
    return file + body_;
}

// Each tag: its name NUL-padded to 64 bytes, the value count, VR DS, then one item more than there
// are values, the last empty. Each item has four 32-bit fields and its text with a NUL added,
// padded to a multiple of 4: "2.5" takes 4 bytes, "12.5" takes 5 plus 3 zeros.
std::string Csa(const std::vector<std::pair<std::string, std::vector<std::string>>>& tags) {
    std::string bytes = "SV10";
    bytes += std::string("\4\3\2\1", 4);
    PutU32(bytes, static_cast<std::uint32_t>(tags.size()));
    PutU32(bytes, 77);
    for (const auto& [name, values] : tags) {
        std::string field = name;
        field.resize(64, '\0');
        bytes += field;
        PutI32(bytes, static_cast<std::int32_t>(values.size()));  // vm
        bytes += std::string("DS\0\0", 4);
        PutI32(bytes, 3);                                          // syngodt
        PutI32(bytes, static_cast<std::int32_t>(values.size() + 1));  // items, one empty more
        PutI32(bytes, 77);
        std::vector<std::string> items = values;
        items.emplace_back();
        for (const std::string& value : items) {
            // An empty item gets no NUL, so its length is 0 and it adds no bytes.
            const std::string item = value.empty() ? value : value + '\0';
            const auto length = static_cast<std::int32_t>(item.size());
            PutI32(bytes, length);
            PutI32(bytes, length);
            PutI32(bytes, 77);
            PutI32(bytes, length);
            bytes += item;
            bytes.append((4 - item.size() % 4) % 4, '\0');
        }
    }
    return bytes;
}

// Interleaved real and imaginary parts as floats in PutF32's default order; ComplexDoubles below
// does the same with doubles.
std::string ComplexFloats(const std::vector<std::complex<double>>& points) {
    std::string bytes;
    for (const auto& point : points) {
        PutF32(bytes, static_cast<float>(point.real()));
        PutF32(bytes, static_cast<float>(point.imag()));
    }
    return bytes;
}

std::string ComplexDoubles(const std::vector<std::complex<double>>& points) {
    std::string bytes;
    for (const auto& point : points) {
        PutF64(bytes, point.real());
        PutF64(bytes, point.imag());
    }
    return bytes;
}

// Magnitudes run from 1e-4 to about 9.8e4: the factor 1 + 0.731 x ((k + seed) mod 13) reaches
// 9.772 and the power of ten runs from -4 to 4; k = 0 with seed 0 gives 1e-4.
std::vector<std::complex<double>> SamplePoints(std::size_t count, int seed) {
    std::vector<std::complex<double>> points;
    for (std::size_t k = 0; k < count; ++k) {
        const double magnitude = (1 + static_cast<double>((k + seed) % 13) * 0.731) *
                                 std::pow(10.0, static_cast<double>((k + seed) % 9) - 4);
        // Values that floats hold exactly, so float data compare exactly.
        const double value = static_cast<float>(magnitude);
        // The real part changes sign with k's parity; the imaginary part is half the value, or
        // minus a quarter when k is a multiple of 3, and halving or quartering a float keeps it
        // exact.
        points.emplace_back(k % 2 ? -value : value, k % 3 ? value * 0.5 : -value * 0.25);
    }
    return points;
}

}  // namespace quen::convert::test
