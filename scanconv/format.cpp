// format.cpp --
//
//     The data-line formatter.  A float has a 24-bit significand, so its
//     value scaled into [1e6, 1e7) by a power of ten is computed in double
//     precision with an error below 1e-8; unless the scaled value lies
//     within 1e-6 of a rounding boundary, rounding it to the nearest integer
//     gives the seven significant digits that printf prints.  Values within
//     that distance (among them every exact tie, which printf rounds half to
//     even) are rounded in exact integer arithmetic; the few that do not fit
//     it, infinities and NaNs go to snprintf itself.

#include "format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "dicom.h"

namespace scanconv {

namespace {

// 10^k for k = kPow10Min .. 60, each the double nearest to the exact power.
constexpr int kPow10Min = -50;
constexpr double kPow10[] = {
    1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41,
    1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29,
    1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17,
    1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,
    1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,
    1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,
    1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,
    1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,
    1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54,  1e55,
    1e56,  1e57,  1e58,  1e59,  1e60};

constexpr std::size_t kPowers = std::size(kPow10);
static_assert(kPowers == 60 - kPow10Min + 1);

// The scaled value is computed as a fixed-point number with 32 fraction
// bits: the powers of ten times 2^32 (an exact scaling).
constexpr std::array<double, kPowers> kPow10Fixed = [] {
    std::array<double, kPowers> table{};
    for (std::size_t i = 0; i < kPowers; ++i) {
        table[i] = kPow10[i] * 4294967296.0;
    }
    return table;
}();

double Pow10(int k) {
    return kPow10[k - kPow10Min];
}

double Pow10Fixed(int k) {
    return kPow10Fixed[static_cast<std::size_t>(k - kPow10Min)];
}

// Binade --
//     What the formatter needs for the normal floats of one binary exponent
//     e2 (2^e2 <= |value| < 2^(e2+1)): their decimal exponent is
//     floor(e2 * log10(2)) or one more, the latter from `threshold` on.
struct Binade {
    double threshold;  // 10^(exponent + 1)
    double scale[2];   // 10^(6 - exponent) * 2^32 and 10^(5 - exponent) * 2^32
    int exponent;      // floor(e2 * log10(2))
};

// One entry per biased exponent 1 .. 254 (entry 0 is unused).
constexpr std::array<Binade, 255> kBinades = [] {
    std::array<Binade, 255> table{};
    for (int biased = 1; biased < 255; ++biased) {
        const int exponent = ((biased - 127) * 78913) >> 18;
        table[static_cast<std::size_t>(biased)] = {
            kPow10[static_cast<std::size_t>(exponent + 1 - kPow10Min)],
            {kPow10Fixed[static_cast<std::size_t>(6 - exponent - kPow10Min)],
             kPow10Fixed[static_cast<std::size_t>(5 - exponent - kPow10Min)]},
            exponent};
    }
    return table;
}();

// A scaled value whose fraction lies this close to one half (in units of
// 2^-32, about 1e-6) is rounded exactly instead; the computed value is off
// by less than 1e-8.
constexpr std::uint32_t kDoubt = 4096;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void PutPair(char* out, std::uint32_t value) {
    std::memcpy(out, kDigitPairs + 2 * value, 2);
}

// "d.dd" for 100 .. 999: the first three significant digits with the point.
constexpr std::array<std::array<char, 4>, 1000> kLeadingDigits = [] {
    std::array<std::array<char, 4>, 1000> table{};
    for (int i = 100; i < 1000; ++i) {
        table[static_cast<std::size_t>(i)] = {static_cast<char>('0' + i / 100), '.',
                                              static_cast<char>('0' + i / 10 % 10),
                                              static_cast<char>('0' + i % 10)};
    }
    return table;
}();

// "e-99" .. "e+99" for the exponents -99 .. 99.
constexpr std::array<std::array<char, 4>, 199> kExponentTexts = [] {
    std::array<std::array<char, 4>, 199> table{};
    for (int e = -99; e <= 99; ++e) {
        const int magnitude = e < 0 ? -e : e;
        table[static_cast<std::size_t>(e + 99)] = {'e', e < 0 ? '-' : '+',
                                                   static_cast<char>('0' + magnitude / 10),
                                                   static_cast<char>('0' + magnitude % 10)};
    }
    return table;
}();

// FormatBySnprintf --
//     The reference path: what printf itself writes.
[[gnu::noinline]] void FormatBySnprintf(float value, char* out) {
    char text[32];
    std::snprintf(text, sizeof text, "%15.6e", static_cast<double>(value));
    std::memcpy(out, text, kNumberWidth);
}

// RoundExactly --
//     Seven significant digits of a value whose rounding the fast path left
//     in doubt, from exact integer arithmetic, ties rounded to even.
// Arguments:
//     bits      the float
//     exponent  the decimal exponent chosen
//     digits    receives the rounded |value| / 10^(exponent - 6)
// Results:
//     False when the value lies outside [1e-6, 2^64), where the integers
//     would not fit in 64 bits.
[[gnu::noinline]] bool RoundExactly(std::uint32_t bits, int exponent, std::uint32_t* digits) {
    // |value| = significand * 2^power exactly.
    const std::uint32_t biased = (bits >> 23) & 0xff;
    const std::uint64_t significand = biased != 0 ? (bits & 0x7fffff) | 0x800000 : bits & 0x7fffff;
    const int power = biased != 0 ? static_cast<int>(biased) - 150 : -149;
    const int scale = 6 - exponent;  // |value| * 10^scale is to be rounded

    std::uint64_t whole = 0;
    int versusHalf = 0;  // fraction below (-1), at (0) or above (+1) one half
    if (scale >= 0 && scale <= 12 && power < 0) {
        // significand * 10^scale / 2^-power: < 2^24 * 10^12 < 2^64.
        std::uint64_t scaled = significand;
        for (int i = 0; i < scale; ++i) {
            scaled *= 10;
        }
        const int shift = -power;
        if (shift >= 64) {
            return false;
        }
        whole = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        versusHalf = rest < half ? -1 : rest > half ? 1 : 0;
    } else if (scale < 0 && power >= 0 && power <= 40) {
        // significand * 2^power / 10^-scale: < 2^64, divisor at most 10^13.
        const std::uint64_t scaled = significand << power;
        std::uint64_t divisor = 1;
        for (int i = 0; i < -scale; ++i) {
            divisor *= 10;
        }
        whole = scaled / divisor;
        const std::uint64_t twiceRest = 2 * (scaled % divisor);
        versusHalf = twiceRest < divisor ? -1 : twiceRest > divisor ? 1 : 0;
    } else {
        return false;
    }
    if (versusHalf > 0 || (versusHalf == 0 && (whole & 1) != 0)) {
        ++whole;
    }
    if (whole > 0xffffffffu) {
        return false;
    }
    *digits = static_cast<std::uint32_t>(whole);
    return true;
}

// FormatFast --
//     FormatE15 for finite, non-zero values.
[[gnu::always_inline]] inline void FormatFast(float value, std::uint32_t bits, char* out) {
    // The decimal exponents of floats lie in [-46, 38], so the powers of
    // ten used below lie in [-45, 52], inside the table.
    const std::uint32_t biased = (bits >> 23) & 0xff;
    const std::uint32_t fraction = bits & 0x7fffff;

    // 1. The decimal exponent.  With 2^e2 <= |value| < 2^(e2+1), it is
    //    floor(e2 * log10(2)) or one more.  Next to a power of ten either
    //    choice leads to the same digits below (9999999.99... rounds up to
    //    1.000000 with the larger exponent).
    const double magnitude = std::bit_cast<float>(bits & 0x7fffffff);
    int exponent = 0;
    double scale = 0;
    if (biased != 0) {
        const Binade& binade = kBinades[biased];
        const int above = magnitude >= binade.threshold ? 1 : 0;
        exponent = binade.exponent + above;
        scale = binade.scale[above];
    } else {
        const int e2 = static_cast<int>(std::bit_width(fraction)) - 1 - 149;
        exponent = (e2 * 78913) >> 18;
        exponent += magnitude >= Pow10(exponent + 1) ? 1 : 0;
        scale = Pow10Fixed(6 - exponent);
    }

    // 2. Seven significant digits: |value| / 10^(exponent - 6) lies in
    //    [1e6, 1e7); rounded to the nearest integer unless that is in doubt
    //    (then exactly).
    const auto scaled = static_cast<std::int64_t>(magnitude * scale);
    const auto rest = static_cast<std::uint32_t>(scaled);
    std::uint32_t digits = 0;
    if (rest - (0x80000000u - kDoubt) >= 2 * kDoubt) {
        digits = static_cast<std::uint32_t>(scaled >> 32) + (rest >> 31);
    } else if (!RoundExactly(bits, exponent, &digits)) {
        FormatBySnprintf(value, out);
        return;
    }
    if (digits == 10000000) {
        digits = 1000000;
        ++exponent;
    }
    if (digits < 1000000 || digits > 9999999) {
        FormatBySnprintf(value, out);
        return;
    }

    // 3. "  -d.dddddde+xx" or "   d.dddddde+xx".
    const std::uint32_t high = digits / 10000;  // d and the first two decimals
    const std::uint32_t low = digits % 10000;   // the last four decimals
    out[0] = ' ';
    out[1] = ' ';
    out[2] = (bits >> 31) != 0 ? '-' : ' ';
    std::memcpy(out + 3, kLeadingDigits[high].data(), 4);
    PutPair(out + 7, low / 100);
    PutPair(out + 9, low % 100);
    std::memcpy(out + 11, kExponentTexts[static_cast<std::size_t>(exponent + 99)].data(), 4);
}

inline void FormatOne(float value, char* out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if ((bits & 0x7fffffff) == 0) {
        std::memcpy(out, (bits >> 31) != 0 ? "  -0.000000e+00" : "   0.000000e+00", kNumberWidth);
    } else if (((bits >> 23) & 0xff) == 0xff) {
        FormatBySnprintf(value, out);  // infinities and NaNs
    } else {
        FormatFast(value, bits, out);
    }
}

}  // namespace

void FormatE15(float value, char* out) {
    FormatOne(value, out);
}

void FormatDataLines(const unsigned char* data, std::uint64_t points, char* out) {
    for (std::uint64_t i = 0; i < points; ++i) {
        FormatOne(DecodeF32(data), out);
        FormatOne(DecodeF32(data + 4), out + kNumberWidth);
        out[2 * kNumberWidth] = '\n';
        data += 8;
        out += kLineWidth;
    }
}

namespace {

// Points per chunk: a chunk of text is a little under a megabyte.
constexpr std::uint64_t kChunkPoints = 32768;
// Chunk buffers in flight.
constexpr std::uint64_t kRing = 4;

// LinePipeline --
//     Formats the chunks of the data in two threads and writes them in
//     order from the calling thread.  Chunk c is formatted into buffer
//     c % kRing once chunk c - kRing has been written.  The calling thread
//     writes the next chunk as soon as it is formatted and otherwise helps
//     formatting, so formatting and writing overlap.
class LinePipeline {
public:
    LinePipeline(std::FILE* stream, const unsigned char* data, std::uint64_t points)
        : stream_(stream), data_(data), points_(points),
          chunks_((points + kChunkPoints - 1) / kChunkPoints),
          buffers_(kRing, std::vector<char>(kChunkPoints * kLineWidth)),
          formatted_(kRing, kNone) {}

    // Run --
    //     Writes all chunks.  Results: false when a write failed.
    bool Run() {
        std::thread helper;
        try {
            helper = std::thread([this] { HelpFormat(); });
        } catch (const std::system_error&) {
            // No second thread: the calling thread does all the work.
        }
        bool ok = WriteAll();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (helper.joinable()) {
            helper.join();
        }
        return ok;
    }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // Called with the lock held: the next chunk that may be formatted now.
    bool CanClaim() const { return next_ < chunks_ && next_ < written_ + kRing; }

    // Formats chunk c without the lock, then marks it formatted.
    void Format(std::uint64_t c, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        const std::uint64_t first = c * kChunkPoints;
        const std::uint64_t count = std::min(kChunkPoints, points_ - first);
        FormatDataLines(data_ + first * 8, count, buffers_[c % kRing].data());
        lock.lock();
        formatted_[c % kRing] = c;
        changed_.notify_all();
    }

    void HelpFormat() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || CanClaim() || next_ >= chunks_; });
            if (stop_ || next_ >= chunks_) {
                return;
            }
            Format(next_++, lock);
        }
    }

    bool WriteAll() {
        std::unique_lock lock(mutex_);
        while (written_ < chunks_) {
            const std::uint64_t slot = written_ % kRing;
            if (formatted_[slot] == written_) {
                lock.unlock();
                const std::uint64_t first = written_ * kChunkPoints;
                const std::size_t bytes = std::min(kChunkPoints, points_ - first) * kLineWidth;
                const bool ok = std::fwrite(buffers_[slot].data(), 1, bytes, stream_) == bytes;
                lock.lock();
                if (!ok) {
                    return false;
                }
                formatted_[slot] = kNone;
                ++written_;
                changed_.notify_all();
            } else if (CanClaim()) {
                Format(next_++, lock);
            } else {
                changed_.wait(lock);
            }
        }
        return true;
    }

    std::FILE* stream_;
    const unsigned char* data_;
    std::uint64_t points_;
    std::uint64_t chunks_;
    std::vector<std::vector<char>> buffers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> formatted_;  // chunk held by each buffer
    std::uint64_t next_ = 0;                // next chunk to format
    std::uint64_t written_ = 0;             // chunks written
    bool stop_ = false;
};

}  // namespace

bool WriteDataLines(std::FILE* stream, const unsigned char* data, std::uint64_t points) {
    if (points <= kChunkPoints) {
        // In pieces through one buffer on the stack, so that a small data
        // set costs no allocation.
        constexpr std::uint64_t kPiece = 1024;
        char text[kPiece * kLineWidth];
        for (std::uint64_t done = 0; done < points; done += kPiece) {
            const std::uint64_t n = std::min(kPiece, points - done);
            FormatDataLines(data + done * 8, n, text);
            if (std::fwrite(text, 1, n * kLineWidth, stream) != n * kLineWidth) {
                return false;
            }
        }
        return true;
    }
    return LinePipeline(stream, data, points).Run();
}

}  // namespace scanconv
