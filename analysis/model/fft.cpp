// fft.cpp --
//
//     The transforms of fft.h: one mutex around FFTW's planner, one plan
//     per length and direction.

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include <fftw3.h>

namespace quen {

namespace {

// The one lock around FFTW's planner.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// SharedPlan --
//     The process's plan of an out-of-place transform of length n in the
//     direction `sign`, on buffers of fftw_malloc's alignment; nullptr when
//     FFTW cannot make one.
fftw_plan SharedPlan(int n, int sign) {
    // Never destroyed: the plans stay reachable to the end of the process
    // (a static vector would be freed before the leak checker looks).
    static auto* plans = new std::vector<std::tuple<int, int, fftw_plan>>;
    std::lock_guard<std::mutex> lock(PlannerMutex());
    for (const auto& [length, direction, plan] : *plans) {
        if (length == n && direction == sign) {
            return plan;
        }
    }
    fftw_complex* in = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_plan plan = in && out ? fftw_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE) : nullptr;
    fftw_free(in);
    fftw_free(out);
    if (plan) {
        plans->emplace_back(n, sign, plan);
    }
    return plan;
}

}  // namespace

Fft::Fft(int n, Direction direction) : n_(n) {
    if (n < 1) {
        throw std::bad_alloc();
    }
    in_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(static_cast<std::size_t>(n)));
    out_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(static_cast<std::size_t>(n)));
    plan_ = in_ && out_ ? SharedPlan(n, direction == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD)
                        : nullptr;
    if (!plan_) {
        fftw_free(in_);
        fftw_free(out_);
        throw std::bad_alloc();
    }
    std::fill(in_, in_ + n, std::complex<double>());
}

Fft::~Fft() {
    fftw_free(in_);
    fftw_free(out_);
}

void Fft::Run() {
    fftw_execute_dft(static_cast<fftw_plan>(plan_), reinterpret_cast<fftw_complex*>(in_),
                     reinterpret_cast<fftw_complex*>(out_));
}

void Fft::Transform(const std::vector<std::complex<double>>& in, std::vector<std::complex<double>>& out) {
    const std::size_t size = static_cast<std::size_t>(n_);
    const std::size_t copied = std::min(size, in.size());
    std::copy(in.begin(), in.begin() + static_cast<long>(copied), in_);
    std::fill(in_ + copied, in_ + size, std::complex<double>());
    Run();
    out.assign(out_, out_ + size);
}

double BinPpm(double signedBin, double n, double deltat, double hzpppm, double ppmCentre) {
    const double hz = signedBin / (n * deltat);
    if (std::isfinite(hz)) {
        return ppmCentre + hz / hzpppm;
    }
    return ppmCentre + signedBin / (n * deltat * hzpppm);
}

}  // namespace quen
