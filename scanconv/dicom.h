// dicom.h --
//
//     The DICOM element reader of scanconv.  It does not parse the file into a
//     tree: it holds the whole file in memory and, for each attribute it needs,
//     looks for the first place where the attribute's tag stands with a
//     plausible value (the right value representation, a value length inside
//     given limits and, for numbers, a value inside given bounds).  That finds
//     attributes at any depth of nested sequences and inside the per-frame
//     functional groups without following the sequence structure.
//
//     Every candidate element examined leaves an entry in the lookup trace
//     (the `dump` file):
//         "\n$$ %5d  %4hx,%4hx  %c%c  %d  " followed by the value.
//
//     Two ways to look attributes up give identical results and traces:
//     `FindElement` scans the file for one attribute; `ElementIndex` scans the
//     file once for a whole table of attributes and then answers each lookup
//     from what it noted.

#ifndef SCANCONV_DICOM_H
#define SCANCONV_DICOM_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scanconv {

// First byte examined for elements: after the 128-byte preamble and "DICM".
inline constexpr std::uint64_t kFirstElementOffset = 132;

// Longest text value whose characters go into the lookup trace.
inline constexpr std::int32_t kMaxTracedText = 64;

// ByteCursor --
//     Bounds-checked, host-independent little-endian reads from an untrusted
//     byte buffer.  Every read checks its range in an overflow-safe way and
//     leaves the offset unchanged when it fails.
class ByteCursor {
public:
    ByteCursor(const unsigned char* data, std::uint64_t size)
        : data_(data), size_(size) {}

    // Fits --
    //     True when the n bytes starting at offset lie inside the buffer.
    bool Fits(std::uint64_t offset, std::uint64_t n) const {
        return offset <= size_ && n <= size_ - offset;
    }

    // GetU16, GetU32 --
    //     Read a little-endian number at *offset and advance *offset past it.
    // Results:
    //     False (offset unchanged, value untouched) when the bytes are not
    //     all inside the buffer.
    bool GetU16(std::uint64_t* offset, std::uint16_t* value) const;
    bool GetU32(std::uint64_t* offset, std::uint32_t* value) const;

    // CopyPadded --
    //     Copies n bytes starting at offset into out; bytes past the end of
    //     the buffer read as zero.  Used for numbers whose value is shorter
    //     than their type: they are decoded at the type's full width.
    void CopyPadded(std::uint64_t offset, unsigned char* out, std::size_t n) const;

    const unsigned char* data() const { return data_; }
    std::uint64_t size() const { return size_; }

private:
    const unsigned char* data_;
    std::uint64_t size_;
};

// Little-endian decoders for 2, 4 and 8 bytes, whatever the host's order.
inline std::uint16_t DecodeU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t DecodeU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t DecodeU64(const unsigned char* p) {
    return static_cast<std::uint64_t>(DecodeU32(p)) |
           (static_cast<std::uint64_t>(DecodeU32(p + 4)) << 32);
}

inline float DecodeF32(const unsigned char* p) {
    return std::bit_cast<float>(DecodeU32(p));
}

inline double DecodeF64(const unsigned char* p) {
    return std::bit_cast<double>(DecodeU64(p));
}

// LookupResult --
//     The outcome of the latest lookup.  Each lookup overwrites the fields
//     that concern its value representation; the others keep their earlier
//     contents.
struct LookupResult {
    // Value length of the element found; 0 when none was found.
    std::int32_t length = 0;
    // Offset in the file where the value of the element examined last
    // starts.  Large binary values (OB, OF, OW, UN) are not copied: their
    // bytes are read from the file buffer at this offset.
    std::uint64_t valueOffset = 0;
    // Text values: the characters up to the end of the value or up to the
    // first NUL byte, whichever comes first; cleaned for the cleaned VRs.
    std::string text;
    std::uint16_t u16 = 0;        // US; first number of AT
    std::uint16_t u16Second = 0;  // second number of AT
    std::int16_t s16 = 0;         // SS
    std::int32_t s32 = 0;         // SL; IS (decimal value of the text)
    std::uint32_t u32 = 0;        // UL
    float f32 = 0;                // FL
    double f64 = 0;               // FD
};

// DicomReader --
//     The state shared by all lookups of one run.
struct DicomReader {
    const unsigned char* bytes = nullptr;  // the whole file
    std::uint64_t size = 0;                // bytes in the file
    bool implicitVr = false;               // elements carry no VR
    std::FILE* dump = nullptr;             // lookup trace; null for none
    LookupResult result;                   // outcome of the latest lookup
};

// ElementQuery --
//     What one lookup asks for: a tag, the VR (two letters), the allowed
//     value lengths and, for numeric VRs, the allowed values (inclusive).
struct ElementQuery {
    std::uint16_t group;
    std::uint16_t element;
    char vr[3];
    std::int32_t minLength;
    std::int32_t maxLength;
    float lower;
    float upper;
};

// FindPattern --
//     Searches the whole file, at every byte offset, for a byte pattern.
// Arguments:
//     pattern   the bytes to look for
//     reader    the file
// Results:
//     The smallest offset at which the pattern stands, or 0 when it stands
//     nowhere.  A match at offset 0 cannot be told from no match; callers
//     search for texts that never stand there.
std::uint64_t FindPattern(std::string_view pattern, const DicomReader& reader);

// FindElement --
//     Scans the elements of the file, from offset 132 on at even offsets,
//     for the first one that has the requested tag, VR, length and value.
// Arguments:
//     group, element          the tag
//     vr                      two letters; in an explicit-VR file they must
//                             stand in the element
//     minLength, maxLength    allowed value lengths, inclusive
//     lower, upper            allowed values of a numeric VR, inclusive
//                             (unused for the other VRs)
//     reader                  the file, its trace and the result
// Results:
//     The value length of the element found, 0 when there is none.
//     Side effects: reader.result is set as described at LookupResult; one
//     trace entry per candidate examined is written to reader.dump.
std::int32_t FindElement(std::uint16_t group, std::uint16_t element, const char* vr,
                         std::int32_t minLength, std::int32_t maxLength, float lower,
                         float upper, DicomReader& reader);
std::int32_t FindElement(const ElementQuery& query, DicomReader& reader);

// TrimText --
//     Removes blanks, tabs and double quotes from the end and the start of
//     a text, in place.
void TrimText(std::string& text);

// CleanText --
//     TrimText, then every caret, every blank and every control character
//     (below 0x20, and 0x7F) becomes an underscore: the cleaning applied to
//     the values of AE, AS, CS, DA, DS, DT, IS, LO, PN, SH, TM and UI.
void CleanText(std::string& text);

// ParseLeadingInt --
//     The value of an optional sign followed by decimal digits at the start
//     of a text; 0 when there are no digits.  Saturates at the limits of a
//     signed 32-bit number.
std::int32_t ParseLeadingInt(std::string_view text);

// ElementIndex --
//     Finds the candidates of a whole table of attributes in one pass over
//     the file, so that each later lookup costs no further scan.  For each
//     attribute it notes the candidates in file order up to and including
//     the first acceptable one.  `Lookup` then replays them: it sets
//     reader.result and writes exactly the trace entries, in the same order,
//     that `FindElement` would write for that attribute.
class ElementIndex {
public:
    // ElementIndex --
    // Arguments:
    //     reader    the file (bytes, size, implicitVr); nothing is written
    //     queries   the attributes; kept by reference, must outlive the index
    ElementIndex(const DicomReader& reader, std::span<const ElementQuery> queries);

    // Lookup --
    //     Same result and side effects as FindElement(queries[which], reader).
    std::int32_t Lookup(std::size_t which, DicomReader& reader) const;

private:
    // At most this many candidates are noted per attribute; an attribute
    // with more (only a crafted file has them) is looked up by scanning on
    // from the last one noted.
    static constexpr std::size_t kMaxNoted = 64;

    struct Noted {
        std::vector<std::uint64_t> offsets;  // candidates in file order
        bool overflowed = false;             // more candidates than noted
    };

    std::span<const ElementQuery> queries_;
    std::vector<Noted> noted_;
};

}  // namespace scanconv

#endif  // SCANCONV_DICOM_H
