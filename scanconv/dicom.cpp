// dicom.cpp --
//
//     The DICOM element reader: byte-pattern search, the element finder with
//     its VR, length and bound rules, value decoding, text cleaning, the
//     lookup trace, and the one-pass index that answers a table of lookups.

#include "dicom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "linetext.h"

namespace scanconv {

bool ByteCursor::GetU16(std::uint64_t* offset, std::uint16_t* value) const {
    if (!Fits(*offset, 2)) {
        return false;
    }
    unsigned char raw[2];
    std::memcpy(raw, data_ + *offset, sizeof raw);
    *value = DecodeU16(raw);
    *offset += 2;
    return true;
}

bool ByteCursor::GetU32(std::uint64_t* offset, std::uint32_t* value) const {
    if (!Fits(*offset, 4)) {
        return false;
    }
    unsigned char raw[4];
    std::memcpy(raw, data_ + *offset, sizeof raw);
    *value = DecodeU32(raw);
    *offset += 4;
    return true;
}

void ByteCursor::CopyPadded(std::uint64_t offset, unsigned char* out, std::size_t n) const {
    std::size_t available = 0;
    if (offset < size_) {
        available = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
        std::memcpy(out, data_ + offset, available);
    }
    std::memset(out + available, 0, n - available);
}

namespace {

// VrIs --
//     True when the two letters of vr are one of the two-letter codes in
//     the blank-separated list.
bool VrIs(const char* vr, std::string_view list) {
    for (std::size_t i = 0; i + 1 < list.size(); i += 3) {
        if (vr[0] == list[i] && vr[1] == list[i + 1]) {
            return true;
        }
    }
    return false;
}

// Explicit-VR elements of these VRs have a reserved word and a 32-bit length.
bool IsLongForm(const char* vr) {
    return VrIs(vr, "OB OF OW SQ UN UT");
}

// Values of these VRs are taken as characters.
bool IsTextClass(const char* vr) {
    return VrIs(vr, "AE AS CS DA DS DT IS LO LT OB OF OW PN SH ST TM UI UN UT");
}

// Text values of these VRs are trimmed and have carets and blanks replaced.
bool IsCleaned(const char* vr) {
    return VrIs(vr, "AE AS CS DA DS DT IS LO PN SH TM UI");
}

// Binary values of these VRs can be as large as the file (the spectroscopy
// data is OF): they are read in place and never copied into the result.
bool IsLeftInPlace(const char* vr) {
    return VrIs(vr, "OB OF OW UN");
}

enum class Verdict { kNotCandidate, kRejected, kAccepted };

struct Examined {
    Verdict verdict;
    std::int32_t length;
};

// Examine --
//     Examines the element that would start at offset p against a query:
//     tag, VR and reserved word decide whether it is a candidate at all;
//     length, end of file and bounds decide whether it is acceptable.
// Arguments:
//     query     what is looked for
//     reader    the file
//     p         offset of the element header
//     out       receives the value; null to only judge the candidate
//     dump      receives the trace entry; null for none
// Results:
//     The verdict and the value length read from the element.
Examined Examine(const ElementQuery& query, const DicomReader& reader, std::uint64_t p,
                 LookupResult* out, std::FILE* dump) {
    const ByteCursor cursor(reader.bytes, reader.size);
    const bool longForm = !reader.implicitVr && IsLongForm(query.vr);
    const Examined notCandidate{Verdict::kNotCandidate, 0};
    if (!cursor.Fits(p, longForm ? 12 : 8)) {
        return notCandidate;
    }

    // 1. The tag.
    std::uint64_t offset = p;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    cursor.GetU16(&offset, &group);
    cursor.GetU16(&offset, &element);
    if (group != query.group || element != query.element) {
        return notCandidate;
    }

    // 2. The value length and where the value starts.  A 32-bit length is
    //    signed, so the undefined length FFFFFFFF reads as -1.
    std::int32_t length = 0;
    if (reader.implicitVr) {
        std::uint32_t raw = 0;
        cursor.GetU32(&offset, &raw);
        length = static_cast<std::int32_t>(raw);
    } else {
        if (reader.bytes[p + 4] != static_cast<unsigned char>(query.vr[0]) ||
            reader.bytes[p + 5] != static_cast<unsigned char>(query.vr[1])) {
            return notCandidate;
        }
        offset = p + 6;
        if (longForm) {
            std::uint16_t reserved = 0;
            cursor.GetU16(&offset, &reserved);
            if (reserved != 0) {
                return notCandidate;
            }
            std::uint32_t raw = 0;
            cursor.GetU32(&offset, &raw);
            length = static_cast<std::int32_t>(raw);
        } else {
            std::uint16_t raw = 0;
            cursor.GetU16(&offset, &raw);
            length = raw;
        }
    }
    const std::uint64_t value = offset;

    // 3. The head of the trace entry.
    if (dump != nullptr) {
        std::fprintf(dump, "\n$$ %5lld  %4hx,%4hx  %c%c  %d  ", static_cast<long long>(p), group,
                     element, query.vr[0], query.vr[1], length);
    }

    // 4. Length limits; the value must lie inside the file.
    if (length < query.minLength || length > query.maxLength || length < 0 ||
        !cursor.Fits(value, static_cast<std::uint64_t>(length))) {
        return {Verdict::kRejected, length};
    }
    if (out != nullptr) {
        out->valueOffset = value;
    }
    const Examined accepted{Verdict::kAccepted, length};

    // 5. Text values end at the end of the value or at a NUL byte.
    if (IsTextClass(query.vr)) {
        const char* chars = reinterpret_cast<const char*>(reader.bytes + value);
        const void* nul = std::memchr(chars, 0, static_cast<std::size_t>(length));
        const std::size_t n = nul != nullptr
                                  ? static_cast<std::size_t>(static_cast<const char*>(nul) - chars)
                                  : static_cast<std::size_t>(length);
        if (dump != nullptr && length <= kMaxTracedText) {
            std::fwrite(chars, 1, n, dump);
        }
        if (out != nullptr) {
            if (IsLeftInPlace(query.vr)) {
                out->text.clear();
            } else {
                out->text.assign(chars, n);
                if (IsCleaned(query.vr)) {
                    CleanText(out->text);
                }
                if (VrIs(query.vr, "IS")) {
                    out->s32 = ParseLeadingInt(out->text);
                }
            }
        }
        return accepted;
    }

    // 6. Numbers are decoded at their full width from the value position.
    unsigned char raw[8];
    cursor.CopyPadded(value, raw, sizeof raw);
    if (VrIs(query.vr, "AT")) {
        const std::uint16_t first = DecodeU16(raw);
        const std::uint16_t second = DecodeU16(raw + 2);
        if (out != nullptr) {
            out->u16 = first;
            out->u16Second = second;
        }
        if (dump != nullptr) {
            std::fprintf(dump, "%4hx,%4hx", first, second);
        }
        return accepted;
    }

    // 7. Numbers that are tested against the bounds.
    double number = 0;
    if (VrIs(query.vr, "FL")) {
        const float f = DecodeF32(raw);
        if (out != nullptr) out->f32 = f;
        if (dump != nullptr) std::fprintf(dump, "%g", static_cast<double>(f));
        number = f;
    } else if (VrIs(query.vr, "FD")) {
        const double d = DecodeF64(raw);
        if (out != nullptr) out->f64 = d;
        if (dump != nullptr) std::fprintf(dump, "%g", d);
        number = d;
    } else if (VrIs(query.vr, "SL")) {
        const auto s = static_cast<std::int32_t>(DecodeU32(raw));
        if (out != nullptr) out->s32 = s;
        if (dump != nullptr) std::fprintf(dump, "%d", s);
        number = s;
    } else if (VrIs(query.vr, "SS")) {
        const auto s = static_cast<std::int16_t>(DecodeU16(raw));
        if (out != nullptr) out->s16 = s;
        if (dump != nullptr) std::fprintf(dump, "%d", s);
        number = s;
    } else if (VrIs(query.vr, "UL")) {
        const std::uint32_t u = DecodeU32(raw);
        if (out != nullptr) out->u32 = u;
        if (dump != nullptr) std::fprintf(dump, "%u", u);
        number = u;
    } else if (VrIs(query.vr, "US")) {
        const std::uint16_t u = DecodeU16(raw);
        if (out != nullptr) out->u16 = u;
        if (dump != nullptr) std::fprintf(dump, "%hu", u);
        number = u;
    } else {
        // 8. Any other VR is accepted without decoding.
        return accepted;
    }
    // A NaN lies within no bounds.
    if (std::isnan(number) || static_cast<double>(query.lower) > number ||
        number > static_cast<double>(query.upper)) {
        return {Verdict::kRejected, length};
    }
    return accepted;
}

// ScanFrom --
//     FindElement's scan, starting at an even offset.
std::int32_t ScanFrom(const ElementQuery& query, std::uint64_t start, DicomReader& reader) {
    for (std::uint64_t p = start; p < reader.size; p += 2) {
        const Examined examined = Examine(query, reader, p, &reader.result, reader.dump);
        if (examined.verdict == Verdict::kAccepted) {
            reader.result.length = examined.length;
            return examined.length;
        }
    }
    return 0;
}

}  // namespace

std::uint64_t FindPattern(std::string_view pattern, const DicomReader& reader) {
    if (pattern.empty() || reader.size < pattern.size()) {
        return 0;
    }
    const char* first = reinterpret_cast<const char*>(reader.bytes);
    const char* last = first + reader.size;
    const char* found = std::search(
        first, last, std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
    return found == last ? 0 : static_cast<std::uint64_t>(found - first);
}

std::int32_t FindElement(const ElementQuery& query, DicomReader& reader) {
    reader.result.length = 0;
    return ScanFrom(query, kFirstElementOffset, reader);
}

std::int32_t FindElement(std::uint16_t group, std::uint16_t element, const char* vr,
                         std::int32_t minLength, std::int32_t maxLength, float lower,
                         float upper, DicomReader& reader) {
    const ElementQuery query{group, element, {vr[0], vr[1], '\0'}, minLength, maxLength, lower,
                             upper};
    return FindElement(query, reader);
}

void TrimText(std::string& text) {
    constexpr std::string_view kTrimmed = " \t\"";
    const std::size_t last = text.find_last_not_of(kTrimmed);
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(kTrimmed));
}

void CleanText(std::string& text) {
    TrimText(text);
    for (char& c : text) {
        if (c == '^' || c == ' ') {
            c = '_';
        }
    }
    // A control character would break the line it is written into (a line
    // feed in a Patient ID would start a line of its own in extraInfo).
    quen::MakeLineText(text);
}

std::int32_t ParseLeadingInt(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative) {
        return static_cast<std::int32_t>(-value);
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, kLimit - 1));
}

ElementIndex::ElementIndex(const DicomReader& reader, std::span<const ElementQuery> queries)
    : queries_(queries), noted_(queries.size()) {
    // Only the groups asked for can start a candidate: a bit per group (8
    // KiB, which stays in the first-level cache) lets the scan pass over
    // every other offset with one test.
    std::array<std::uint64_t, 65536 / 64> wanted{};
    for (const ElementQuery& query : queries) {
        wanted[query.group >> 6] |= std::uint64_t{1} << (query.group & 63);
    }
    const auto isWanted = [&wanted](std::uint64_t group) {
        return (wanted[group >> 6] >> (group & 63)) & 1;
    };
    std::vector<char> done(queries.size(), 0);
    std::size_t open = queries.size();

    // Notes the candidate at p, if it is one, for every attribute still open.
    // Results: false when no attribute is open any more.
    const auto examineAll = [&](std::uint64_t p) {
        const std::uint16_t group = DecodeU16(reader.bytes + p);
        const std::uint16_t element = DecodeU16(reader.bytes + p + 2);
        for (std::size_t i = 0; i < queries.size(); ++i) {
            if (done[i] || queries[i].group != group || queries[i].element != element) {
                continue;
            }
            const Examined examined = Examine(queries[i], reader, p, nullptr, nullptr);
            if (examined.verdict == Verdict::kNotCandidate) {
                continue;
            }
            Noted& noted = noted_[i];
            if (noted.offsets.size() == kMaxNoted) {
                noted.overflowed = true;
            } else {
                noted.offsets.push_back(p);
            }
            if (noted.overflowed || examined.verdict == Verdict::kAccepted) {
                done[i] = 1;
                --open;
            }
        }
        return open > 0;
    };

    // Every element header takes at least 8 bytes, so the last offset that
    // can start one is size - 8.
    if (reader.size < kFirstElementOffset + 8) {
        return;
    }
    const std::uint64_t last = reader.size - 8;
    std::uint64_t p = kFirstElementOffset;

    // A quicker first test, eight bytes at a time, when the groups asked for
    // have at most two distinct high bytes (the program's are 00 and 56):
    // in a word of four offsets, is the high byte of any group one of them?
    std::vector<std::uint64_t> highBytes;
    for (const ElementQuery& query : queries) {
        const std::uint64_t repeated = (query.group >> 8) * 0x0101010101010101u;
        if (std::find(highBytes.begin(), highBytes.end(), repeated) == highBytes.end()) {
            highBytes.push_back(repeated);
        }
    }
    const bool prefilter = !highBytes.empty() && highBytes.size() <= 2;
    const std::uint64_t high0 = prefilter ? highBytes[0] : 0;
    const std::uint64_t high1 = prefilter ? highBytes.back() : 0;
    const auto zeroBytes = [](std::uint64_t x) {
        // High bit of each byte set exactly when that byte is 0.
        const std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
        return ~(((x & low7) + low7) | x | low7);
    };
    const auto anyHighByteWanted = [&](std::uint64_t word) {
        return ((zeroBytes(word ^ high0) | zeroBytes(word ^ high1)) & 0x8000800080008000u) != 0;
    };

    // Four even offsets per eight-byte word while all four may start an
    // element, then one at a time.
    for (; p + 6 <= last; p += 8) {
        const std::uint64_t word = DecodeU64(reader.bytes + p);
        if (prefilter && !anyHighByteWanted(word)) {
            continue;
        }
        if ((isWanted(word & 0xffff) | isWanted((word >> 16) & 0xffff) |
             isWanted((word >> 32) & 0xffff) | isWanted(word >> 48)) == 0) {
            continue;
        }
        for (std::uint64_t q = p; q < p + 8; q += 2) {
            if (isWanted(DecodeU16(reader.bytes + q)) && !examineAll(q)) {
                return;
            }
        }
    }
    for (; p <= last; p += 2) {
        if (isWanted(DecodeU16(reader.bytes + p)) && !examineAll(p)) {
            return;
        }
    }
}

std::int32_t ElementIndex::Lookup(std::size_t which, DicomReader& reader) const {
    const ElementQuery& query = queries_[which];
    const Noted& noted = noted_[which];
    reader.result.length = 0;
    for (const std::uint64_t p : noted.offsets) {
        const Examined examined = Examine(query, reader, p, &reader.result, reader.dump);
        if (examined.verdict == Verdict::kAccepted) {
            reader.result.length = examined.length;
            return examined.length;
        }
    }
    if (noted.overflowed) {
        return ScanFrom(query, noted.offsets.back() + 2, reader);
    }
    return 0;
}

}  // namespace scanconv
