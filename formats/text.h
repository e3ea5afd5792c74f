// text.h --
//
//     Texts from the data (titles built from a scanner's header, patient
//     names, file names) as the drawing programs can show them, and
//     formatted texts of the pages and tables.  cairo
//     draws nothing for a text that is not valid UTF-8 and stops drawing
//     the page altogether, so every text goes through ShowableText before
//     it reaches a page.

#ifndef QUEN_TEXT_H
#define QUEN_TEXT_H

#include <string>
#include <string_view>

namespace quen {

// ShowableText --
//     Valid UTF-8 stays as it is; any other byte is read as Latin-1 (as a
//     title from an older scanner may be written) and encoded; control
//     characters become blanks.
std::string ShowableText(std::string_view text);

// Printf --
//     A printf-formatted text of at most 1023 bytes (a longer one is cut).
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quen

#endif  // QUEN_TEXT_H
