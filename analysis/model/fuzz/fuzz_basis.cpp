// fuzz_basis.cpp --
//
//     libFuzzer target of the basis-file reader: any text is read without a
//     crash, and a basis that was read is written and read back to the same
//     shape; the header alone reads the same header values, and a file
//     name gives a description without a crash.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "basis.h"
#include "basismatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quen::BasisSet basis;
    std::string error;
    quen::BasisSet header;
    std::string headerError;
    const bool headerRead = quen::ParseBasisHeader(text, header, headerError);
    quen::BasisKindOfName(text.substr(0, 256));
    quen::DataSequence(text.substr(0, 256));
    if (quen::ParseBasis(text, basis, error)) {
        if (!headerRead || header.hzpppm != basis.hzpppm || header.sequence != basis.sequence ||
            header.echoTimeMs != basis.echoTimeMs) {
            std::abort();
        }
        quen::BasisSet again;
        if (!quen::ParseBasis(quen::FormatBasis(basis), again, error) ||
            again.components.size() != basis.components.size()) {
            std::abort();
        }
        std::vector<std::complex<double>> fid;
        for (const quen::BasisComponent& component : basis.components) {
            if (component.lines.size() + component.gaussians.size() < 1000) {
                quen::SynthesizeFid(component, 63.9, 4.65, 1e-3, 64, fid, error);
            }
        }
    }
    return 0;
}
