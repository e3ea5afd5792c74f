// text.cpp --
//
//     Texts as the drawing programs can show them: see text.h.

#include "text.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace quen {

std::string ShowableText(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // The lead byte sets the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A stray continuation byte or 0xF8 and above gives 0, which means the byte
        // is not valid UTF-8.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
                                           : (byte >> 3) == 0x1E ? 4 : 0;
        if (length > 1) {
            // Continuation bytes, and no overlong or out-of-range forms.
            bool ok = at + length <= text.size();
            for (std::size_t k = 1; ok && k < length; ++k) {
                ok = (static_cast<unsigned char>(text[at + k]) & 0xC0) == 0x80;
            }
            if (ok) {
                const auto second = static_cast<unsigned char>(text[at + 1]);
                // These checks reject overlong forms (C0, C1, E0 below A0, F0 below 90), the
                // surrogates (ED from A0) and anything beyond U+10FFFF (F4 from 90, or above F4).
                ok = !(byte == 0xC0 || byte == 0xC1) && !(byte == 0xE0 && second < 0xA0) &&
                     !(byte == 0xED && second >= 0xA0) && !(byte == 0xF0 && second < 0x90) &&
                     !(byte == 0xF4 && second >= 0x90) && byte <= 0xF4;
            }
            if (!ok) {
                length = 0;
            }
        }
        // A byte that is not valid UTF-8 is taken as Latin-1 and encoded in two bytes, so 0xE9
        // becomes C3 A9. Only this byte is consumed, and the bytes after it are examined again as
        // possible starts.
        if (length == 0) {
            valid += static_cast<char>(0xC0 | (byte >> 6));
            valid += static_cast<char>(0x80 | (byte & 0x3F));
            ++at;
        } else if (length == 1) {
            // Tab, line ends, the other C0 controls and DEL all become a blank.
            valid += byte < 0x20 || byte == 0x7F ? ' ' : static_cast<char>(byte);
            ++at;
        } else {
            valid.append(text, at, length);
            at += length;
        }
    }
    return valid;
}

std::string Printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most 1023 characters and a terminator, so a longer result is cut.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace quen
