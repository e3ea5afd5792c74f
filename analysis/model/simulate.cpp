// simulate.cpp --
//
//     The density-matrix simulator.  States of n spins are bit patterns
//     (bit s set: spin s is beta, m = -1/2).  The Hamiltonian in Hz,
//         H = sum_s nu_s Iz_s + sum_{i<j} J_ij (Ix_i Ix_j + Iy_i Iy_j + Iz_i Iz_j),
//     commutes with the total Fz, so it is diagonalised block by block of
//     equal total magnetic quantum number M; every eigenvector then has a
//     definite M, which the coherence-order selection of STEAM relies on.
//     The density matrix is kept in the eigenbasis, where free evolution is
//     a phase factor per element and a pulse is the rotation matrix
//     transformed once into that basis.

#include "simulate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/Dense>

namespace quen {

namespace {

using Matrix = Eigen::MatrixXcd;
using RealMatrix = Eigen::MatrixXd;

struct SpinSystem {
    int spins = 0;
    std::vector<double> offsetHz;                 // per spin
    std::vector<std::vector<double>> coupling;    // J between spins, Hz
};

SpinSystem Expand(const SpinGroup& group, double hzpppm, double refPpm) {
    SpinSystem system;
    std::vector<int> firstSpin;
    for (std::size_t site = 0; site < group.ppm.size(); ++site) {
        firstSpin.push_back(system.spins);
        for (int k = 0; k < group.multiplicity[site]; ++k) {
            system.offsetHz.push_back((group.ppm[site] - refPpm) * hzpppm);
        }
        system.spins += group.multiplicity[site];
    }
    system.coupling.assign(system.spins, std::vector<double>(system.spins, 0.0));
    for (const Coupling& c : group.couplings) {
        for (int a = 0; a < group.multiplicity[c.first]; ++a) {
            for (int b = 0; b < group.multiplicity[c.second]; ++b) {
                const int i = firstSpin[c.first] + a;
                const int j = firstSpin[c.second] + b;
                system.coupling[i][j] += c.hz;
                system.coupling[j][i] += c.hz;
            }
        }
    }
    return system;
}

int BetaCount(unsigned state) {
    return __builtin_popcount(state);
}

// The eigen-decomposition of H: columns of `vectors` are eigenvectors in
// the Zeeman basis, `energy` in Hz, `twiceM` the total 2M of each.
struct Eigensystem {
    RealMatrix vectors;
    std::vector<double> energy;
    std::vector<int> twiceM;
};

Eigensystem Diagonalise(const SpinSystem& system) {
    const unsigned dim = 1u << system.spins;
    Eigensystem result;
    result.vectors = RealMatrix::Zero(dim, dim);
    result.energy.assign(dim, 0.0);
    result.twiceM.assign(dim, 0);
    int column = 0;
    for (int betas = 0; betas <= system.spins; ++betas) {
        std::vector<unsigned> states;
        for (unsigned state = 0; state < dim; ++state) {
            if (BetaCount(state) == betas) {
                states.push_back(state);
            }
        }
        const int size = static_cast<int>(states.size());
        RealMatrix block = RealMatrix::Zero(size, size);
        for (int r = 0; r < size; ++r) {
            const unsigned state = states[r];
            double diagonal = 0.0;
            for (int s = 0; s < system.spins; ++s) {
                const double ms = (state >> s & 1u) ? -0.5 : 0.5;
                diagonal += system.offsetHz[s] * ms;
                for (int t = s + 1; t < system.spins; ++t) {
                    const double mt = (state >> t & 1u) ? -0.5 : 0.5;
                    diagonal += system.coupling[s][t] * ms * mt;
                }
            }
            block(r, r) = diagonal;
            // Flip-flop terms J/2 (I+_s I-_t + I-_s I+_t) connect states that
            // differ by exchanging the bits of s and t.
            for (int s = 0; s < system.spins; ++s) {
                for (int t = s + 1; t < system.spins; ++t) {
                    if (system.coupling[s][t] == 0.0 ||
                        ((state >> s) & 1u) == ((state >> t) & 1u)) {
                        continue;
                    }
                    const unsigned other = state ^ (1u << s) ^ (1u << t);
                    const auto where = std::lower_bound(states.begin(), states.end(), other);
                    block(r, static_cast<int>(where - states.begin())) += system.coupling[s][t] / 2.0;
                }
            }
        }
        Eigen::SelfAdjointEigenSolver<RealMatrix> solver(block);
        for (int k = 0; k < size; ++k) {
            for (int r = 0; r < size; ++r) {
                result.vectors(states[r], column) = solver.eigenvectors()(r, k);
            }
            result.energy[column] = solver.eigenvalues()(k);
            result.twiceM[column] = system.spins - 2 * betas;
            ++column;
        }
    }
    return result;
}

// The rotation exp(-i angle Fy) of all spins, in the Zeeman basis (real).
RealMatrix RotationY(int spins, double angle) {
    const unsigned dim = 1u << spins;
    const double c = std::cos(angle / 2.0);
    const double s = std::sin(angle / 2.0);
    // Single spin, order (alpha, beta): [[c, -s], [s, c]].
    const double single[2][2] = {{c, -s}, {s, c}};
    RealMatrix rotation(dim, dim);
    for (unsigned row = 0; row < dim; ++row) {
        for (unsigned col = 0; col < dim; ++col) {
            double product = 1.0;
            for (int spin = 0; spin < spins && product != 0.0; ++spin) {
                product *= single[row >> spin & 1u][col >> spin & 1u];
            }
            rotation(row, col) = product;
        }
    }
    return rotation;
}

class Propagation {
public:
    Propagation(const SpinSystem& system) : system_(system), eigen_(Diagonalise(system)) {
        const unsigned dim = 1u << system.spins;
        // Thermal equilibrium (its deviation): Fz.
        RealMatrix fz = RealMatrix::Zero(dim, dim);
        for (unsigned state = 0; state < dim; ++state) {
            fz(state, state) = 0.5 * (system.spins - 2 * BetaCount(state));
        }
        rho_ = ToEigen(fz).cast<std::complex<double>>();
    }

    void Pulse(double angle) {
        const RealMatrix& r = Rotation(angle);
        rho_ = r.cast<std::complex<double>>() * rho_ * r.transpose().cast<std::complex<double>>();
    }

    // The rotation by `angle` about y in the eigenbasis, made once per angle
    // (copies of the state share what was made before they were copied).
    const RealMatrix& Rotation(double angle) {
        const auto key = static_cast<long long>(std::llround(angle * 1e9));
        auto found = std::find_if(rotations_.begin(), rotations_.end(),
                                  [key](const auto& entry) { return entry.first == key; });
        if (found == rotations_.end()) {
            rotations_.emplace_back(key, ToEigen(RotationY(system_.spins, angle)));
            found = rotations_.end() - 1;
        }
        return found->second;
    }

    // Free evolution; `extraHz` is an offset common to all spins (a
    // gradient, or the distance of the frame from a pulse's carrier),
    // which adds extraHz M to each energy.
    void Evolve(double seconds, double extraHz = 0.0) {
        const double twoPi = 2.0 * std::numbers::pi;
        const int dim = static_cast<int>(rho_.rows());
        for (int a = 0; a < dim; ++a) {
            for (int b = 0; b < dim; ++b) {
                const double difference = eigen_.energy[a] - eigen_.energy[b] +
                                          extraHz * 0.5 * (eigen_.twiceM[a] - eigen_.twiceM[b]);
                rho_(a, b) *= std::polar(1.0, -twoPi * difference * seconds);
            }
        }
    }

    // A pulse of finite length under a common offset: per segment half a
    // segment of evolution, the segment's rotation, half a segment again.
    void ShapedPulse(const std::vector<double>& angles, double seconds, double offsetHz) {
        const double half = 0.5 * seconds / static_cast<double>(std::max<std::size_t>(1, angles.size()));
        for (double angle : angles) {
            Evolve(half, offsetHz);
            Pulse(angle);
            Evolve(half, offsetHz);
        }
    }

    // Keeps only the elements of coherence order M_a - M_b == order.
    void Select(int order) {
        const int dim = static_cast<int>(rho_.rows());
        for (int a = 0; a < dim; ++a) {
            for (int b = 0; b < dim; ++b) {
                if (eigen_.twiceM[a] - eigen_.twiceM[b] != 2 * order) {
                    rho_(a, b) = 0.0;
                }
            }
        }
    }

    // The observable lines of Tr(rho(t) F+), per proton; with `all`, also
    // those of zero amplitude, always in the same order.
    std::vector<std::pair<double, std::complex<double>>> Lines(bool all = false) const {
        const unsigned dim = 1u << system_.spins;
        RealMatrix fplus = RealMatrix::Zero(dim, dim);
        for (unsigned state = 0; state < dim; ++state) {
            for (int s = 0; s < system_.spins; ++s) {
                if (state >> s & 1u) {
                    fplus(state ^ (1u << s), state) = 1.0;  // |alpha><beta|
                }
            }
        }
        const RealMatrix f = ToEigen(fplus);
        // Tr(Ix_1 F+) of one spin in this state space, the unit of one proton.
        const double unit = std::ldexp(1.0, system_.spins - 2);
        std::vector<std::pair<double, std::complex<double>>> lines;
        for (unsigned a = 0; a < dim; ++a) {
            for (unsigned b = 0; b < dim; ++b) {
                if (eigen_.twiceM[b] - eigen_.twiceM[a] != 2 || f(b, a) == 0.0) {
                    continue;
                }
                const std::complex<double> amplitude = rho_(a, b) * f(b, a) / unit;
                if (all || std::abs(amplitude) > 1e-9) {
                    lines.emplace_back(eigen_.energy[b] - eigen_.energy[a], amplitude);
                }
            }
        }
        return lines;
    }

private:
    RealMatrix ToEigen(const RealMatrix& zeeman) const {
        return eigen_.vectors.transpose() * zeeman * eigen_.vectors;
    }

    SpinSystem system_;
    Eigensystem eigen_;
    Matrix rho_;
    std::vector<std::pair<long long, RealMatrix>> rotations_;
};

// PRESS with refocusing pulses of finite length (RefocusingPulses): the
// lines of every pair of positions, averaged.  `frameHz` is the distance of
// the system's frame from the pulses' carrier.
std::vector<std::pair<double, std::complex<double>>> RunShapedPress(const SpinSystem& system,
                                                                   const SequenceTiming& timing,
                                                                   double frameHz) {
    const double pi = std::numbers::pi;
    const RefocusingPulses& pulses = timing.refocusing;
    const double te = timing.teMs * 1e-3;
    const double te1 = timing.te1Ms < 0.0 ? te / 2.0 : timing.te1Ms * 1e-3;
    const double te2 = te - te1;
    const double tau = pulses.durationMs * 1e-3;
    const std::vector<double> offsets = pulses.offsetsHz.empty() ? std::vector<double>{0.0} : pulses.offsetsHz;
    Propagation excited(system);
    excited.Pulse(pi / 2.0);
    excited.Select(-1);
    excited.Evolve(std::max(0.0, te1 / 2.0 - tau / 2.0));
    for (double angle : pulses.segmentAngles) {
        excited.Rotation(angle);
    }
    std::vector<std::pair<double, std::complex<double>>> sum;
    for (double first : offsets) {
        Propagation once = excited;
        once.ShapedPulse(pulses.segmentAngles, tau, frameHz + first);
        once.Select(+1);
        once.Evolve(std::max(0.0, (te1 + te2) / 2.0 - tau));
        for (double second : offsets) {
            Propagation twice = once;
            twice.ShapedPulse(pulses.segmentAngles, tau, frameHz + second);
            twice.Select(-1);
            twice.Evolve(std::max(0.0, te2 / 2.0 - tau / 2.0));
            const auto lines = twice.Lines(true);
            if (sum.empty()) {
                sum = lines;
            } else {
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    sum[i].second += lines[i].second;
                }
            }
        }
    }
    const double count = static_cast<double>(offsets.size() * offsets.size());
    std::vector<std::pair<double, std::complex<double>>> lines;
    for (auto& [hz, amplitude] : sum) {
        if (std::abs(amplitude / count) > 1e-9) {
            lines.emplace_back(hz, amplitude / count);
        }
    }
    return lines;
}

// Runs the sequence on the system; returns lines in Hz (relative to the
// reference of the offsets).  `frameHz`, the distance of that reference
// from the carrier, matters only for pulses of finite length.
std::vector<std::pair<double, std::complex<double>>> Run(const SpinSystem& system,
                                                        const SequenceTiming& timing,
                                                        double frameHz = 0.0) {
    const double pi = std::numbers::pi;
    if (timing.kind == SequenceKind::Press && timing.refocusing.durationMs > 0.0) {
        return RunShapedPress(system, timing, frameHz);
    }
    Propagation state(system);
    state.Pulse(pi / 2.0);
    const double te = timing.teMs * 1e-3;
    switch (timing.kind) {
        case SequenceKind::PulseAcquire:
            break;
        case SequenceKind::Press: {
            const double te1 = timing.te1Ms < 0.0 ? te / 2.0 : timing.te1Ms * 1e-3;
            const double te2 = te - te1;
            state.Evolve(te1 / 2.0);
            state.Pulse(pi);
            state.Evolve(te1 / 2.0 + te2 / 2.0);
            state.Pulse(pi);
            state.Evolve(te2 / 2.0);
            break;
        }
        case SequenceKind::Steam:
            state.Select(+1);
            state.Evolve(te / 2.0);
            state.Pulse(pi / 2.0);
            state.Select(0);
            state.Evolve(timing.tmMs * 1e-3);
            state.Pulse(pi / 2.0);
            state.Select(-1);
            state.Evolve(te / 2.0);
            break;
    }
    return state.Lines();
}

// The complex amplitude of one uncoupled proton at the reference frequency
// after the sequence: the receiver phase and the sequence's yield.  With
// pulses of finite length, that of the proton on the carrier at the
// centre of the slices.
std::complex<double> SingletResponse(const SequenceTiming& timing) {
    SpinSystem one;
    one.spins = 1;
    one.offsetHz = {0.0};
    one.coupling = {{0.0}};
    SequenceTiming centre = timing;
    centre.refocusing.offsetsHz = {0.0};
    std::complex<double> sum;
    for (const auto& line : Run(one, centre)) {
        sum += line.second;
    }
    return sum;
}

}  // namespace

RefocusingPulses HannSincPulses(double durationMs, double timeBandwidth, double carrierPpm) {
    constexpr int kSegments = 24;
    const double pi = std::numbers::pi;
    RefocusingPulses pulses;
    pulses.durationMs = durationMs;
    pulses.carrierPpm = carrierPpm;
    pulses.timeBandwidth = timeBandwidth;
    pulses.segmentAngles.resize(kSegments);
    double sum = 0.0;
    for (int k = 0; k < kSegments; ++k) {
        const double t = (k + 0.5) / kSegments - 0.5;
        const double x = pi * timeBandwidth * t;
        const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
        pulses.segmentAngles[static_cast<std::size_t>(k)] = sinc * (0.5 + 0.5 * std::cos(2.0 * pi * t));
        sum += pulses.segmentAngles[static_cast<std::size_t>(k)];
    }
    for (double& angle : pulses.segmentAngles) {
        angle *= pi / sum;
    }
    const double bandwidthHz = timeBandwidth / (durationMs * 1e-3);
    for (int p = 0; p < 9; ++p) {
        pulses.offsetsHz.push_back(bandwidthHz * (-0.8 + 0.2 * p));
    }
    return pulses;
}

double WaterYield(double hzpppm, double waterPpm, const SequenceTiming& timing) {
    SpinGroup water;
    water.ppm = {waterPpm};
    water.multiplicity = {1};
    const std::vector<SpectralLine> lines = SimulateGroup(water, hzpppm, timing);
    return lines.empty() ? 1.0 : std::abs(lines.front().amplitude);
}

std::string SequenceName(SequenceKind kind) {
    switch (kind) {
        case SequenceKind::PulseAcquire:
            return "PULSE";
        case SequenceKind::Press:
            return "PRESS";
        case SequenceKind::Steam:
            return "STEAM";
    }
    return "PRESS";
}

std::vector<SpectralLine> SimulateGroup(const SpinGroup& group, double hzpppm,
                                        const SequenceTiming& timing) {
    const std::complex<double> response = SingletResponse(timing);
    const std::complex<double> receiver = std::conj(response) / std::abs(response);
    std::vector<SpectralLine> lines;
    const bool finite = timing.kind == SequenceKind::Press && timing.refocusing.durationMs > 0.0;
    const double carrier = timing.refocusing.carrierPpm;
    if (group.couplings.empty() && finite) {
        // Uncoupled sites under pulses of finite length: each a spin of its
        // own, whose response depends on its distance from the carrier.
        for (std::size_t site = 0; site < group.ppm.size(); ++site) {
            SpinSystem one;
            one.spins = 1;
            one.offsetHz = {0.0};
            one.coupling = {{0.0}};
            std::complex<double> sum;
            for (const auto& line : Run(one, timing, (group.ppm[site] - carrier) * hzpppm)) {
                sum += line.second;
            }
            lines.push_back({group.ppm[site], sum * receiver * static_cast<double>(group.multiplicity[site])});
        }
        return lines;
    }
    if (group.couplings.empty()) {
        // Uncoupled sites: one singlet each, refocused at the echo.
        for (std::size_t site = 0; site < group.ppm.size(); ++site) {
            lines.push_back({group.ppm[site], response * receiver *
                                                  static_cast<double>(group.multiplicity[site])});
        }
        return lines;
    }
    double refPpm = 0.0;
    for (double ppm : group.ppm) {
        refPpm += ppm;
    }
    refPpm /= static_cast<double>(group.ppm.size());
    std::vector<std::pair<double, std::complex<double>>> raw =
        Run(Expand(group, hzpppm, refPpm), timing, (refPpm - carrier) * hzpppm);
    std::sort(raw.begin(), raw.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Merge lines closer than 0.002 Hz: they are one line at any linewidth
    // met in practice, and degenerate transitions come out as many.
    std::vector<std::pair<double, std::complex<double>>> merged;
    for (const auto& line : raw) {
        if (!merged.empty() && line.first - merged.back().first < 0.002) {
            merged.back().second += line.second;
        } else {
            merged.push_back(line);
        }
    }
    for (const auto& [hz, amplitude] : merged) {
        const std::complex<double> value = amplitude * receiver;
        if (std::abs(value) >= 1e-7) {
            lines.push_back({refPpm + hz / hzpppm, value});
        }
    }
    return lines;
}

std::vector<SpectralLine> SimulateMetabolite(const MetaboliteSpins& metabolite, double hzpppm,
                                             const SequenceTiming& timing) {
    std::vector<SpectralLine> lines;
    for (const SpinGroup& group : metabolite.groups) {
        for (SpectralLine line : SimulateGroup(group, hzpppm, timing)) {
            line.amplitude *= group.weight;
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end(),
              [](const SpectralLine& a, const SpectralLine& b) { return a.ppm < b.ppm; });
    return lines;
}

}  // namespace quen
