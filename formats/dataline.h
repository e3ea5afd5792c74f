// dataline.h --
//
//     The data line of a RAW file: one complex point as "%15.6e%15.6e\n"
//     (real, imaginary).  Header-only and standard library only, so that
//     the converters' writer (converter_outputs.h), which scanconv uses,
//     writes the lines the other programs write.

#ifndef QUEN_DATALINE_H
#define QUEN_DATALINE_H

#include <complex>
#include <cstdio>
#include <string>

namespace quen {

// FormatDataLine --
//     One data line, "%15.6e%15.6e\n".
inline std::string FormatDataLine(std::complex<double> point) {
    char line[80];
    std::snprintf(line, sizeof line, "%15.6e%15.6e\n", point.real(), point.imag());
    return line;
}

}  // namespace quen

#endif  // QUEN_DATALINE_H
