// decompose.cpp --
//
//     HSVD: see decompose.h.

#include "decompose.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/Dense>

namespace quen {

std::vector<DampedLine> DecomposeSignal(const std::vector<std::complex<double>>& signal, double deltat,
                                        int order, int points) {
    using Complex = std::complex<double>;
    using Matrix = Eigen::MatrixXcd;
    const int n = static_cast<int>(std::min<std::size_t>(signal.size(), static_cast<std::size_t>(std::max(points, 0))));
    if (n < 16 || !(deltat > 0.0)) {
        return {};
    }
    double energy = 0.0;
    for (int k = 0; k < n; ++k) {
        energy += std::norm(signal[k]);
    }
    if (!(energy > 0.0) || !std::isfinite(energy)) {
        return {};
    }
    // The Hankel matrix H(i, j) = x(i + j), L rows: its column space, of
    // dimension `order` for that many lines, is shift-invariant.
    const int rows = std::min(n / 2, 256);
    const int columns = n - rows + 1;
    const int lines = std::clamp(order, 1, std::min(rows - 1, n / 3));
    Matrix hankel(rows, columns);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            hankel(i, j) = signal[static_cast<std::size_t>(i + j)];
        }
    }
    // Its leading left singular vectors, as the eigenvectors of H H^* of
    // the largest eigenvalues: the Hermitian matrix has only L rows, and
    // its eigenvectors cost a fraction of the SVD of the L x (n - L + 1)
    // matrix.  The squared singular values of the lines kept stay far
    // above rounding.
    // (The solver reads the lower triangle alone.)
    Matrix gram = Matrix::Zero(rows, rows);
    gram.selfadjointView<Eigen::Lower>().rankUpdate(hankel);
    const Eigen::SelfAdjointEigenSolver<Matrix> eigenvectors(gram);
    const Matrix u = eigenvectors.eigenvectors().rightCols(lines).rowwise().reverse();
    // U without its last row times Z = U without its first row; the
    // eigenvalues of Z are the signal poles exp((i 2 pi f - pi w) deltat).
    const Matrix z = u.topRows(rows - 1).completeOrthogonalDecomposition().solve(u.bottomRows(rows - 1));
    const Eigen::ComplexEigenSolver<Matrix> eigen(z);
    const Eigen::VectorXcd poles = eigen.eigenvalues();
    // Amplitudes by least squares over the points used.  Each column is
    // scaled to unit norm first: a strongly growing or decaying pole (a
    // noise line) would otherwise swamp the others in the solution.
    Matrix vandermonde(n, lines);
    Eigen::VectorXd norms(lines);
    for (int k = 0; k < lines; ++k) {
        Complex power = 1.0;
        for (int t = 0; t < n; ++t) {
            vandermonde(t, k) = power;
            power *= poles[k];
        }
        norms[k] = vandermonde.col(k).norm();
        if (norms[k] > 0.0 && std::isfinite(norms[k])) {
            vandermonde.col(k) /= norms[k];
        } else {
            vandermonde.col(k).setZero();  // a pole beyond floating point: left out
            norms[k] = 0.0;
        }
    }
    Eigen::VectorXcd x(n);
    for (int t = 0; t < n; ++t) {
        x[t] = signal[static_cast<std::size_t>(t)];
    }
    Eigen::VectorXcd amplitudes = vandermonde.colPivHouseholderQr().solve(x);
    for (int k = 0; k < lines; ++k) {
        amplitudes[k] = norms[k] > 0.0 ? amplitudes[k] / norms[k] : Complex(0.0);
    }
    std::vector<DampedLine> result;
    for (int k = 0; k < lines; ++k) {
        const Complex pole = poles[k];
        if (!(std::abs(pole) > 0.0) || !std::isfinite(std::abs(amplitudes[k]))) {
            continue;
        }
        DampedLine line;
        line.frequencyHz = std::arg(pole) / (2.0 * std::numbers::pi * deltat);
        line.fwhmHz = -std::log(std::abs(pole)) / (std::numbers::pi * deltat);
        line.amplitude = amplitudes[k];
        result.push_back(line);
    }
    std::sort(result.begin(), result.end(), [](const DampedLine& a, const DampedLine& b) {
        return std::abs(a.amplitude) > std::abs(b.amplitude);
    });
    return result;
}

}  // namespace quen
