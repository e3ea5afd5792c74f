// dicom.cpp --
//
//     The DICOM data-set reader and the CSA header reader: see dicom.h.

#include "dicom.h"

#include <cstring>

#include "bytes.h"
#include "raw.h"

namespace quen::convert {

namespace {

// Tags are kept as group << 16 | element, which is how ParseElements builds them, so these are the
// item and delimiter tags of group 0xFFFE. kUndefined is the 32-bit length value that marks a
// value of undefined length. ParseElements fails once depth exceeds kMaxDepth, so levels 0 to 16
// are read.
constexpr std::uint32_t kItem = 0xFFFEE000;
constexpr std::uint32_t kItemEnd = 0xFFFEE00D;
constexpr std::uint32_t kSequenceEnd = 0xFFFEE0DD;
constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
constexpr int kMaxDepth = 16;

// The VRs whose explicit form has two reserved bytes and a 32-bit length.
bool IsLongVr(std::string_view vr) {
    // A linear scan over the thirteen VRs whose explicit header is tag, VR, two reserved bytes and
    // a 32-bit length (12 bytes). Every other VR has a 16-bit length right after the VR (8 bytes).
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC",
                                        "UN", "UR", "UT", "UV"};
    for (const char* each : kLong) {
        if (vr == each) {
            return true;
        }
    }
    return false;
}

// ParseElements treats two upper-case ASCII letters at bytes 4 and 5 as an explicit VR. With no
// transfer syntax, Parse uses the same test to guess implicit VR.
bool IsVrLetters(std::string_view vr) {
    return vr.size() == 2 && vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z';
}

// The VRs of the attributes the converters read, for implicit-VR files.
const char* DictionaryVr(std::uint32_t tag) {
    // For implicit-VR data the VR comes from this table. Tags not in it get "OB" in groups 0x0029
    // and 0x7FE1 and "UN" elsewhere. This matters downstream: Number decodes only binary VRs, and
    // undefined lengths are accepted only for SQ, IT, UN and OB.
    struct Entry {
        std::uint32_t tag;
        const char* vr;
    };
    static const Entry kDictionary[] = {
        {0x00020010, "UI"}, {0x00080016, "UI"}, {0x00080020, "DA"}, {0x00080031, "TM"},
        {0x00080070, "LO"}, {0x00100020, "LO"}, {0x00180024, "SH"}, {0x00180050, "DS"},
        {0x00180080, "DS"}, {0x00180081, "DS"}, {0x00180084, "DS"}, {0x00181030, "LO"},
        {0x00189005, "SH"}, {0x00189052, "FD"}, {0x00189082, "FD"}, {0x00189098, "FD"},
        {0x00189104, "FD"}, {0x00189105, "FD"}, {0x00189106, "FD"}, {0x00200010, "SH"},
        {0x00200032, "DS"}, {0x00280008, "IS"}, {0x00280010, "US"}, {0x00280011, "US"},
        {0x00280030, "DS"}, {0x00289001, "UL"}, {0x00289002, "UL"}, {0x00289003, "CS"},
        {0x00289108, "CS"}, {0x56000020, "OF"},
    };
    for (const Entry& entry : kDictionary) {
        if (entry.tag == tag) {
            return entry.vr;
        }
    }
    if ((tag >> 16) == 0x0029 || (tag >> 16) == 0x7FE1) {
        return "OB";
    }
    return "UN";
}

// Value `index` of a backslash-separated text.
std::string_view Part(std::string_view text, std::size_t index) {
    // Skips `index` backslashes, then cuts at the next one. For "1.5\2.0\3" with index 1, the
    // prefix "1.5\" is removed and "2.0" is returned. An index past the last value gives an empty
    // view.
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t slash = text.find('\\');
        if (slash == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(slash + 1);
    }
    return text.substr(0, text.find('\\'));
}

// Strips both spaces and NULs from both ends. An all-padding value becomes empty, which Text
// reports as absent.
std::string_view TrimValue(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

bool DicomFile::Parse(std::string_view bytes, std::string& error) {
    // Only a view is stored, and every element offset points into it. The caller's bytes must
    // outlive this object. Clearing elements_ makes a second Parse replace the first result.
    bytes_ = bytes;
    elements_.clear();
    const Bytes data(bytes);
    // A 128-byte preamble followed by "DICM" puts the first element at 132. Without that marker,
    // parsing starts at byte 0.
    std::uint64_t at = bytes.size() >= 132 && bytes.substr(128, 4) == "DICM" ? 132 : 0;

    // The meta group is always explicit VR little endian.
    std::string transferSyntax;
    // The meta group is read while elements of group 0x0002 follow, using explicit-VR headers. The
    // first element of another group ends the loop, and `at` is left on it.
    while (data.Has(at, 8) && data.Get<std::uint16_t>(at) == 0x0002) {
        const std::string_view vr = data.Text(at + 4, 2);
        if (!IsVrLetters(vr)) {
            error = "The DICOM meta information is damaged.";
            return false;
        }
        std::uint64_t length = 0;
        std::uint64_t value = 0;
        if (IsLongVr(vr)) {
            length = data.Get<std::uint32_t>(at + 8, kUndefined);
            value = at + 12;
        } else {
            length = data.Get<std::uint16_t>(at + 6);
            value = at + 8;
        }
        if (!data.Has(value, length)) {
            error = "The DICOM meta information runs past the end of the file.";
            return false;
        }
        DicomElement element;
        // The group is fixed to 0x0002 because the loop condition already checked it; only the
        // element number comes from the file.
        element.tag = 0x00020000u | data.Get<std::uint16_t>(at + 2);
        std::memcpy(element.vr, vr.data(), 2);
        element.offset = value;
        element.length = length;
        elements_.push_back(element);
        if (element.tag == 0x00020010) {
            // The UID is padded to even length with a space or NUL, so it is trimmed before the
            // comparisons below.
            transferSyntax = std::string(TrimValue(data.Text(value, length)));
        }
        at = value + length;
    }

    bool implicitVr = false;
    // This branch also runs when a meta group exists but has no transfer syntax element. Any UID
    // other than the three tested is read as explicit VR little endian.
    if (transferSyntax.empty()) {
        // No meta group: guess from the first element.
        implicitVr = !IsVrLetters(data.Text(at + 4, 2));
    } else if (transferSyntax == "1.2.840.10008.1.2") {
        implicitVr = true;
    } else if (transferSyntax == "1.2.840.10008.1.2.2") {
        error = "DICOM files in big-endian transfer syntax are not supported.";
        return false;
    } else if (transferSyntax == "1.2.840.10008.1.2.1.99") {
        error = "Deflated DICOM files are not supported.";
        return false;
    }
    std::uint64_t stop = 0;
    // At the top level the delimiter position is not needed. A stray delimiter there ends the walk
    // successfully, leaving any later bytes unread.
    return ParseElements(at, bytes.size(), implicitVr, 0, stop, error);
}

bool DicomFile::ParseElements(std::uint64_t at, std::uint64_t end, bool implicitVr, int depth,
                              std::uint64_t& stop, std::string& error) {
    if (depth > kMaxDepth) {
        error = "The DICOM sequences are nested too deeply.";
        return false;
    }
    // Bytes is limited to `end`, so inside a defined-length sequence or item every Has check stops
    // at the parent's boundary.
    const Bytes data(bytes_.substr(0, end));
    // Each element needs at least 8 bytes (tag and a short header). Fewer trailing bytes are
    // silently left unread.
    while (data.Has(at, 8)) {
        const std::uint32_t tag = static_cast<std::uint32_t>(data.Get<std::uint16_t>(at)) << 16 |
                                  data.Get<std::uint16_t>(at + 2);
        // A delimiter is a tag plus a 4-byte zero length, so the caller resumes 8 bytes on. The
        // delimiter itself is not stored.
        if (tag == kSequenceEnd || tag == kItemEnd) {
            // The end of the caller's sequence or item of undefined length.
            stop = at + 8;
            return true;
        }
        DicomElement element;
        element.tag = tag;
        element.depth = depth;
        std::uint64_t length = 0;
        std::uint64_t value = 0;
        const std::string_view vr = data.Text(at + 4, 2);
        // Items always have the implicit header form (tag and 32-bit length), even in explicit
        // files. An element whose VR bytes are not letters is read the same way. The "IT" VR lets
        // items be recognised as containers below.
        if (tag == kItem || implicitVr || !IsVrLetters(vr)) {
            std::memcpy(element.vr, tag == kItem ? "IT" : DictionaryVr(tag), 2);
            length = data.Get<std::uint32_t>(at + 4);
            value = at + 8;
        } else {
            std::memcpy(element.vr, vr.data(), 2);
            if (IsLongVr(vr)) {
                // The loop only guaranteed 8 bytes, and a long-VR header needs 12.
                if (!data.Has(at, 12)) {
                    error = "The DICOM file ends inside an element.";
                    return false;
                }
                length = data.Get<std::uint32_t>(at + 8);
                value = at + 12;
            } else {
                length = data.Get<std::uint16_t>(at + 6);
                value = at + 8;
            }
        }
        const std::string_view kind(element.vr, 2);
        const bool sequence = kind == "SQ" || kind == "IT";
        element.offset = value;
        if (length == kUndefined) {
            // Undefined length is accepted for SQ and items, and for UN and OB, whose contents are
            // walked as nested elements.
            if (!sequence && kind != "UN" && kind != "OB") {
                error = "A DICOM element of undefined length that is not a sequence.";
                return false;
            }
            // The nested elements run up to their delimiter.
            elements_.push_back(element);
            // The element is stored before its children, which keeps file order. Its index is kept
            // instead of a reference because the recursive push_back calls may reallocate
            // elements_.
            const std::size_t index = elements_.size() - 1;
            std::uint64_t after = 0;
            if (!ParseElements(value, end, implicitVr, depth + 1, after, error)) {
                return false;
            }
            // A delimiter always sets `after` to at least 8, so 0 means the nested walk reached
            // `end` without one.
            if (after == 0) {
                error = "A DICOM sequence is not closed before the end of the file.";
                return false;
            }
            // The length covers the bytes up to the delimiter's tag. For example, a value at 100
            // and a delimiter at 140 give after = 148 and length 40.
            elements_[index].length = after - 8 - value;
            at = after;
            continue;
        }
        if (!data.Has(value, length)) {
            error = "A DICOM element runs past the end of the file.";
            return false;
        }
        element.length = length;
        elements_.push_back(element);
        // A sequence or item of defined length: its contents; a value of
        // unknown VR that begins with an item is a sequence too.
        const bool itemFirst = data.Has(value, 4) && data.Get<std::uint16_t>(value) == 0xFFFE &&
                               data.Get<std::uint16_t>(value + 2) == 0xE000;
        if (sequence || (itemFirst && kind == "UN")) {
            std::uint64_t ignored = 0;
            // Children are bounded by value + length. The parent then resumes at value + length
            // whatever the child did, so a delimiter inside only ends the child early.
            if (!ParseElements(value, value + length, implicitVr, depth + 1, ignored, error)) {
                return false;
            }
        }
        at = value + length;
    }
    return true;
}

// Returns the first match in file order at any depth. The pointer stays valid until the next
// Parse.
const DicomElement* DicomFile::Find(std::uint32_t tag) const {
    for (const DicomElement& element : elements_) {
        if (element.tag == tag) {
            return &element;
        }
    }
    return nullptr;
}

std::vector<const DicomElement*> DicomFile::FindAll(std::uint32_t tag) const {
    std::vector<const DicomElement*> found;
    for (const DicomElement& element : elements_) {
        if (element.tag == tag) {
            found.push_back(&element);
        }
    }
    return found;
}

std::string_view DicomFile::Value(const DicomElement& element) const {
    // Parse checked every offset and length against the bytes, so this substring lies inside them.
    return bytes_.substr(element.offset, element.length);
}

std::optional<std::string> DicomFile::Text(std::uint32_t tag, std::size_t index) const {
    const DicomElement* element = Find(tag);
    if (!element) {
        return std::nullopt;
    }
    // The value is picked first and then trimmed, so padding around each backslash-separated part
    // is removed.
    const std::string_view text = TrimValue(Part(Value(*element), index));
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<double> DicomFile::Number(std::uint32_t tag, std::size_t index) const {
    const DicomElement* element = Find(tag);
    // Only the first element of the tag is read, as in Text.
    return element ? Number(*element, index) : std::nullopt;
}

std::optional<double> DicomFile::Number(const DicomElement& element, std::size_t index) const {
    const std::string_view vr(element.vr, 2);
    const Bytes value(Value(element));
    // Binary values are read at index times the value size; for FD, index 2 reads bytes 16 to 23.
    // A failed Read gives nullopt. OF is decoded as 32-bit floats.
    if (vr == "FD") {
        double number = 0;
        return value.Read(8 * index, number) ? std::optional<double>(number) : std::nullopt;
    }
    if (vr == "FL" || vr == "OF") {
        float number = 0;
        return value.Read(4 * index, number) ? std::optional<double>(number) : std::nullopt;
    }
    if (vr == "UL") {
        std::uint32_t number = 0;
        return value.Read(4 * index, number) ? std::optional<double>(number) : std::nullopt;
    }
    if (vr == "SL") {
        std::int32_t number = 0;
        return value.Read(4 * index, number) ? std::optional<double>(number) : std::nullopt;
    }
    if (vr == "US") {
        std::uint16_t number = 0;
        return value.Read(2 * index, number) ? std::optional<double>(number) : std::nullopt;
    }
    if (vr == "SS") {
        std::int16_t number = 0;
        return value.Read(2 * index, number) ? std::optional<double>(number) : std::nullopt;
    }
    // Every other VR, including DS, IS and UN, is parsed as text.
    const std::string_view text = TrimValue(Part(Value(element), index));
    return ToNumber(text);
}

bool ParseCsa(std::string_view bytes, CsaHeader& header) {
    const Bytes data(bytes);
    // The "SV10" form has 8 bytes before the tag count. The count is followed by 4 more bytes,
    // which is why `at` advances by 8.
    const bool second = bytes.starts_with("SV10");
    std::uint64_t at = second ? 8 : 0;
    const std::uint32_t tags = data.Get<std::uint32_t>(at);
    // A count of 0 or above 1000 is taken to mean the bytes are not a CSA header.
    if (tags == 0 || tags > 1000 || !data.Has(at, 8)) {
        return false;
    }
    at += 8;
    std::int32_t firstItems = 0;
    for (std::uint32_t t = 0; t < tags; ++t) {
        // name[64], vm, vr[4], syngodt, number of items, 77 or 205.
        if (!data.Has(at, 84)) {
            return false;
        }
        std::string_view name = data.Text(at, 64);
        name = name.substr(0, name.find('\0'));
        const std::int32_t vm = data.Get<std::int32_t>(at + 64);
        const std::int32_t items = data.Get<std::int32_t>(at + 76);
        at += 84;
        if (items < 0 || items > 10000) {
            return false;
        }
        // In the older form, the item lengths of every tag are offset by the item count of the tag
        // with index 1.
        if (t == 1) {
            firstItems = items;
        }
        std::vector<std::string> values;
        // Each item starts with a 16-byte header, and only its first two integers are used.
        for (std::int32_t i = 0; i < items; ++i) {
            if (!data.Has(at, 16)) {
                return false;
            }
            const std::int32_t x0 = data.Get<std::int32_t>(at);
            const std::int32_t x1 = data.Get<std::int32_t>(at + 4);
            at += 16;
            // The older form gives the length in the first number, offset
            // by the item count of the second tag.
            const std::int64_t length = second ? x1 : static_cast<std::int64_t>(x0) - firstItems;
            // A bad length rejects an "SV10" header. In the older form it only ends this tag's
            // items, and the next tag is read right after the last item header.
            if (length < 0 || !data.Has(at, static_cast<std::uint64_t>(length))) {
                if (second) {
                    return false;
                }
                break;
            }
            // Values past vm are skipped but still stepped over. A vm of 0 keeps all of them.
            if (vm == 0 || i < vm) {
                std::string_view text = data.Text(at, static_cast<std::uint64_t>(length));
                text = text.substr(0, text.find('\0'));
                values.emplace_back(Trim(text));
            }
            at += static_cast<std::uint64_t>(length);
            // Items are padded to a multiple of 4: a length of 5 advances 5 + 3 bytes, a length of
            // 8 advances 8.
            at += (4 - static_cast<std::uint64_t>(length) % 4) % 4;
        }
        // Empty trailing items are dropped, so a tag may end with no values.
        while (!values.empty() && values.back().empty()) {
            values.pop_back();
        }
        // emplace leaves an existing name untouched. Within one header and across calls on the
        // same map, the first occurrence wins.
        header.emplace(std::string(name), std::move(values));
    }
    return true;
}

}  // namespace quen::convert
