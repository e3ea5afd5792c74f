// bytes.h --
//
//     Bounds-checked reads of untrusted bytes: every read tests its range
//     without overflow (offset + n >= offset && offset + n <= size), values
//     are assembled with memcpy in the byte order asked for, and nothing is
//     read on failure.

#ifndef QUEN_CONVERT_BYTES_H
#define QUEN_CONVERT_BYTES_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quen::convert {

class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    std::size_t size() const { return data_.size(); }
    std::string_view data() const { return data_; }

    // Has --
    //     Whether n bytes stand at offset.
    bool Has(std::uint64_t offset, std::uint64_t n) const {
        return offset + n >= offset && offset + n <= data_.size();
    }

    // Text --
    //     n bytes at offset as text; empty when they do not all exist.
    std::string_view Text(std::uint64_t offset, std::uint64_t n) const {
        return Has(offset, n) ? data_.substr(offset, n) : std::string_view();
    }

    // Read --
    //     The value of type T at offset, little- or big-endian.  Results:
    //     false, with `value` unchanged, when the bytes do not all exist.
    template <typename T>
    bool Read(std::uint64_t offset, T& value, bool bigEndian = false) const {
        if (!Has(offset, sizeof(T))) {
            return false;
        }
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, data_.data() + offset, sizeof(T));
        if (bigEndian == (std::endian::native == std::endian::little)) {
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
                const unsigned char swap = bytes[i];
                bytes[i] = bytes[sizeof(T) - 1 - i];
                bytes[sizeof(T) - 1 - i] = swap;
            }
        }
        std::memcpy(&value, bytes, sizeof(T));
        return true;
    }

    // The value of type T at offset, or `fallback` when it does not exist.
    template <typename T>
    T Get(std::uint64_t offset, T fallback = T{}, bool bigEndian = false) const {
        T value = fallback;
        Read(offset, value, bigEndian);
        return value;
    }

private:
    std::string_view data_;
};

}  // namespace quen::convert

#endif  // QUEN_CONVERT_BYTES_H
