// fuzz_nifti.cpp --
//
//     Fuzz target of the NIfTI-MRS reader.  The NIfTI library reads files
//     only, so each input is written to a file below TMPDIR (named .nii, or
//     .nii.gz when it begins with the gzip magic) and read from there.  Any
//     input gives a spectrum or a message, never a crash; a spectrum has
//     `nunfil` points per voxel and formats.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* tmp = std::getenv("TMPDIR");
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_nifti_" +
                             std::to_string(::getpid()) + (gzip ? ".nii.gz" : ".nii");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (written) {
        quen::convert::Spectrum spectrum;
        std::string error;
        if (quen::convert::ReadNiftiFile(path, spectrum, error)) {
            const auto voxels = static_cast<std::size_t>(spectrum.ndrows * spectrum.ndcols * spectrum.ndslic);
            if (spectrum.points.size() != static_cast<std::size_t>(spectrum.nunfil) * voxels) {
                std::abort();
            }
            quen::convert::Format(spectrum, quen::convert::Run{"/in/x.nii", "/w/", "/w/met/", false});
        } else if (error.empty()) {
            std::abort();
        }
    }
    std::remove(path.c_str());
    return 0;
}
