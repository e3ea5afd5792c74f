// fft_test.cpp --
//
//     The fit library's transform and ppm axis: transforms made and run
//     from many threads at once, both directions against a plain DFT, the
//     signed bins and the ppm of a bin.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "fft.h"

namespace {

using Complex = std::complex<double>;

// The DFT by its definition, sign -1 forward.
std::vector<Complex> PlainDft(const std::vector<Complex>& x, int sign) {
    const std::size_t n = x.size();
    std::vector<Complex> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            y[k] += x[j] * std::polar(1.0, sign * 2 * std::numbers::pi * static_cast<double>(j * k % n) /
                                               static_cast<double>(n));
        }
    }
    return y;
}

std::vector<Complex> Signal(int n, int seed) {
    std::vector<Complex> x(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        x[static_cast<std::size_t>(j)] = Complex(std::sin(0.37 * j + seed), std::cos(1.3 * j * seed + 0.2));
    }
    return x;
}

// Both directions, lengths of every kind (prime, odd, powers of two).
TEST(Fft, MatchesThePlainTransformInBothDirections) {
    for (const int n : {1, 2, 7, 12, 64, 97}) {
        const std::vector<Complex> x = Signal(n, n);
        for (const auto& [direction, sign] : {std::pair{quen::Fft::Direction::Forward, -1},
                                             std::pair{quen::Fft::Direction::Backward, +1}}) {
            std::vector<Complex> y;
            quen::Fft(n, direction).Transform(x, y);
            const std::vector<Complex> expected = PlainDft(x, sign);
            ASSERT_EQ(y.size(), expected.size());
            for (std::size_t k = 0; k < y.size(); ++k) {
                EXPECT_NEAR(std::abs(y[k] - expected[k]), 0.0, 1e-9 * n) << "n " << n << " sign " << sign << " bin " << k;
            }
        }
    }
}

// A shorter input is zero-filled, a longer one cut; In() is left as given.
TEST(Fft, TransformZeroFillsAndRunKeepsTheInput) {
    quen::Fft fft(8);
    std::vector<Complex> y;
    fft.Transform({Complex(1.0, 0.0)}, y);
    for (const Complex value : y) {
        EXPECT_EQ(value, Complex(1.0, 0.0));
    }
    fft.Transform(std::vector<Complex>(20, Complex(0.0, 1.0)), y);
    EXPECT_EQ(y[0], Complex(0.0, 8.0));
    EXPECT_EQ(fft.In()[7], Complex(0.0, 1.0));
    EXPECT_THROW(quen::Fft(0), std::bad_alloc);
}

// FFTW's planner is not thread-safe: quenfit fits voxels on several
// threads, each making transforms of the same and of other lengths while
// others run.  Every thread's results must equal the same transforms made
// on one thread.
TEST(Fft, ManyThreadsPlanAndRunAtOnce) {
    const std::vector<int> lengths = {30, 64, 100, 126, 250, 256, 400, 510, 1000, 1024, 2046, 4096};
    std::vector<std::vector<Complex>> expected;
    for (const int n : lengths) {
        std::vector<Complex> y;
        quen::Fft(n).Transform(Signal(n, 3), y);
        expected.push_back(y);
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // New lengths too, so that threads plan at the same moment.
                const int fresh = 3000 + 17 * (round * kThreads + t);
                quen::Fft planned(fresh, round % 2 ? quen::Fft::Direction::Backward : quen::Fft::Direction::Forward);
                planned.Run();
                const std::size_t i = static_cast<std::size_t>(round + t) % lengths.size();
                std::vector<Complex> y;
                quen::Fft(lengths[i]).Transform(Signal(lengths[i], 3), y);
                failures[static_cast<std::size_t>(t)] += y != expected[i];
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

TEST(FftAxis, SignedBins) {
    struct Case {
        long long k, n, bin;
    };
    for (const Case& c : std::vector<Case>{
             {0, 8, 0}, {3, 8, 3}, {4, 8, -4}, {7, 8, -1}, {2, 5, 2}, {3, 5, -2}, {0, 1, 0}}) {
        EXPECT_EQ(quen::SignedBin(c.k, c.n), c.bin) << c.k << " of " << c.n;
    }
}

// Bins at +-1 / (n deltat) Hz about the centre; a step in Hz that
// overflows on its own (a dwell time near the smallest double) still gives
// the finite ppm.
TEST(FftAxis, PpmOfABin) {
    struct Case {
        double bin, n, deltat, hzpppm, centre, ppm;
    };
    const double tiny = std::numeric_limits<double>::denorm_min() * 4;
    for (const Case& c : std::vector<Case>{
             {0, 2048, 5e-4, 127.7, 4.65, 4.65},
             {1024, 2048, 5e-4, 127.7, 4.65, 4.65 + 1000.0 / 127.7},
             {-1024, 2048, 5e-4, 127.7, 4.65, 4.65 - 1000.0 / 127.7},
             {-1, 1000, 1e-3, 63.87, 0.0, -1.0 / 63.87},
             {1, 2, tiny, 1e300, 4.65, 4.65 + 0.5 / (tiny * 1e300)}}) {
        EXPECT_DOUBLE_EQ(quen::BinPpm(c.bin, c.n, c.deltat, c.hzpppm, c.centre), c.ppm)
            << c.bin << " of " << c.n;
    }
}

}  // namespace
