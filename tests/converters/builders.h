// builders.h --
//
//     Builders of the scanner files that the converter tests read: a DICOM
//     writer (explicit or implicit VR, sequences of defined or undefined
//     length), a Siemens CSA header, an RDA file.

#ifndef QUEN_TESTS_CONVERT_BUILDERS_H
#define QUEN_TESTS_CONVERT_BUILDERS_H

#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quen::convert::test {

// DicomWriter --
//     Appends elements; sequences and items nest with Begin/End.
class DicomWriter {
public:
    // implicitVr: the data set's transfer syntax; undefinedLengths:
    // sequences and items with delimiters rather than lengths.
    DicomWriter(bool implicitVr, bool undefinedLengths);

    void Element(std::uint16_t group, std::uint16_t element, const char* vr, std::string value);
    void Text(std::uint16_t group, std::uint16_t element, const char* vr, const std::string& text);
    void Doubles(std::uint16_t group, std::uint16_t element, const std::vector<double>& values);
    void U16(std::uint16_t group, std::uint16_t element, std::uint16_t value);
    void U32(std::uint16_t group, std::uint16_t element, std::uint32_t value);
    void BeginSequence(std::uint16_t group, std::uint16_t element);
    void BeginItem();
    void EndItem();
    void EndSequence();

    // The whole file: preamble, "DICM", meta group, data set.
    std::string File() const;

private:
    void Header(std::uint16_t group, std::uint16_t element, const char* vr, std::uint32_t length);
    void Close();

    bool implicitVr_;
    bool undefined_;
    std::string body_;
    // Open sequences and items: where their length field stands.
    std::vector<std::size_t> open_;
};

// Csa --
//     A CSA header in the "SV10" form: (name, values) pairs.
std::string Csa(const std::vector<std::pair<std::string, std::vector<std::string>>>& tags);

// Float pairs, little-endian, of points.
std::string ComplexFloats(const std::vector<std::complex<double>>& points);
// Double pairs, little-endian.
std::string ComplexDoubles(const std::vector<std::complex<double>>& points);

// Points of varied sign and size; `seed` shifts them.
std::vector<std::complex<double>> SamplePoints(std::size_t count, int seed = 0);

}  // namespace quen::convert::test

#endif  // QUEN_TESTS_CONVERT_BUILDERS_H
