// fft.h --
//
//     The complex discrete Fourier transform of every program, and the ppm
//     of its bins.
//
//     FFTW executes a plan from several threads at once, but its planner
//     (making and destroying plans) is not thread-safe, and quenfit fits
//     voxels on several threads.  Every plan of the programs is therefore
//     made here, under one mutex, once per length and direction for the
//     whole process; plans are never destroyed.  A transform owns aligned
//     buffers (from fftw_malloc, so that the plans use SIMD) and executes
//     the shared plan on them:
//
//         quen::Fft fft(n);                       // forward, unnormalised
//         std::copy(fid.begin(), fid.end(), fft.In());
//         fft.Run();
//         ... fft.Out()[k] for the signed bin quen::SignedBin(k, n) ...
//
//     Forward is FFTW's sign -1, backward +1; neither divides by n.

#ifndef QUEN_FFT_H
#define QUEN_FFT_H

#include <complex>
#include <cstddef>
#include <vector>

namespace quen {

class Fft {
public:
    enum class Direction { Forward, Backward };

    // Throws std::bad_alloc when the buffers or the plan cannot be made
    // (n below 1 included).
    explicit Fft(int n, Direction direction = Direction::Forward);
    ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    int Size() const { return n_; }
    // The input, filled by the caller before Run (Run leaves it alone).
    std::complex<double>* In() { return in_; }
    // The transform of In(), valid after Run.
    const std::complex<double>* Out() const { return out_; }
    void Run();

    // Transforms `in` (zero-filled, or cut, to the length) into `out`.
    void Transform(const std::vector<std::complex<double>>& in, std::vector<std::complex<double>>& out);

private:
    int n_;
    std::complex<double>* in_ = nullptr;
    std::complex<double>* out_ = nullptr;
    void* plan_ = nullptr;
};

// SignedBin --
//     The frequency of bin k (0 <= k < n) of a transform of length n, in
//     bins: k for the first half, k - n for the second (negative
//     frequencies); bin n / 2 of an even length counts as -n / 2.
inline long long SignedBin(long long k, long long n) { return k < (n + 1) / 2 ? k : k - n; }

// BinPpm --
//     The chemical shift of the frequency `signedBin` / (n deltat) Hz of a
//     spectrum whose zero frequency lies at `ppmCentre`, at `hzpppm` Hz per
//     ppm (the spectrometer frequency in MHz).  The step in Hz is divided
//     by hzpppm separately; only where that step overflows (a dwell time
//     near the smallest double) is the divisor formed as one product, so
//     that no step overflows where the result does not.
double BinPpm(double signedBin, double n, double deltat, double hzpppm, double ppmCentre);

}  // namespace quen

#endif
