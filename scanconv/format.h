// format.h --
//
//     Fast, exact formatting of the data lines of a RAW file.  Each complex
//     point becomes one line "%15.6e%15.6e\n" (real part, imaginary part);
//     the bytes are the same as those printf writes for every float value,
//     signed zeros, subnormals, the largest values, infinities and NaNs
//     included, without a printf call per number.

#ifndef SCANCONV_FORMAT_H
#define SCANCONV_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace scanconv {

// Every float printed with "%15.6e" takes exactly 15 characters, so every
// data line takes exactly 31.
inline constexpr std::size_t kNumberWidth = 15;
inline constexpr std::size_t kLineWidth = 2 * kNumberWidth + 1;

// FormatE15 --
//     Writes the 15 characters that snprintf("%15.6e", (double)value)
//     writes, without the terminating NUL.
// Arguments:
//     value   the number
//     out     room for 15 characters
void FormatE15(float value, char* out);

// FormatDataLines --
//     Formats complex points stored as little-endian 32-bit float pairs.
// Arguments:
//     data    points * 8 bytes: real, imaginary, real, imaginary, ...
//     points  number of complex points
//     out     room for points * kLineWidth characters
void FormatDataLines(const unsigned char* data, std::uint64_t points, char* out);

// WriteDataLines --
//     Writes the data lines of complex points to a stream, formatting in a
//     second thread while the first one writes, through a few buffers of
//     about a megabyte each.
// Arguments:
//     stream  open output stream
//     data    points * 8 bytes of little-endian float pairs
//     points  number of complex points
// Results:
//     False when a write failed.
bool WriteDataLines(std::FILE* stream, const unsigned char* data, std::uint64_t points);

}  // namespace scanconv

#endif  // SCANCONV_FORMAT_H
