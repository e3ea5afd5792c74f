// nifti.cpp --
//
//     NIfTI-MRS files (Clarke et al., "NIfTI-MRS: A standard data format for
//     magnetic resonance spectroscopy", Magn Reson Med 88, 2358, 2022):
//     NIfTI-1 or NIfTI-2 containers, .nii or gzip-compressed .nii.gz, read
//     with Debian's NIfTI library.
//
//     The data: complex numbers (COMPLEX64 or COMPLEX128); dimensions 1-3
//     the voxel grid (x, y, z: columns, rows, slices of the RAW file), 4 the
//     FID, 5-7 optional further dimensions named by the header extension's
//     dim_5, dim_6, dim_7 (by default coil, dynamic, indirect).  The dwell
//     time is pixdim[4] in the time unit of xyzt_units (bits 3-5: seconds,
//     milliseconds or microseconds; seconds when none is given).
//
//     The header extension of code 44 holds a JSON text: SpectrometerFrequency
//     (MHz) and ResonantNucleus (required), EchoTime and RepetitionTime (s),
//     SequenceName, ProtocolName, PatientID, PatientName and the dim_N tags.
//
//     The further dimensions are reduced to one FID per voxel, each step
//     named in extraInfo's conversionNote for the user:
//       DIM_EDIT     one editing condition is kept: the one that the
//                    dim_N_header's EditCondition names OFF, else the first;
//                    edited and non-edited spectra are never averaged;
//       DIM_COIL     the receivers are combined, each turned onto phase 0 at
//                    its first point and weighted by that point's size;
//       DIM_DYN, DIM_MEAS, DIM_PHASE_CYCLE
//                    averaged, DIM_DYN after frequency and phase alignment
//                    (AlignAndAverage, frames.h);
//     other dimensions (DIM_INDIRECT_n, DIM_ISIS, DIM_USER_n) are refused.
//
//     Orientation: the standard stores the FID so that its spectrum is the
//     mirror image of the RAW files' (which put a component exp(+2 pi i f t)
//     at higher ppm); files of the community's converters hold NAA at 2.01
//     ppm only after conjugation.  Every point is conjugated.

#include <nifti/nifti2_io.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <complex>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "filekind.h"
#include "frames.h"
#include "readers.h"

namespace quen::convert {

namespace {

constexpr int kMrsExtension = 44;

// Largest data the converter takes on (4 GiB): a file announcing more is
// damaged or not meant for a single analysis.
constexpr double kMostBytes = 4294967296.0;

// The JSON of the first extension of code 44, or a discarded value.
nlohmann::json MrsHeader(const nifti_image& image) {
    for (int i = 0; i < image.num_ext; ++i) {
        const nifti1_extension& extension = image.ext_list[i];
        if (extension.ecode != kMrsExtension || extension.edata == nullptr || extension.esize <= 8) {
            continue;
        }
        std::string_view text(extension.edata, static_cast<std::size_t>(extension.esize - 8));
        // The text is padded to a multiple of 16 bytes with NULs or blanks.
        text = text.substr(0, text.find('\0'));
        return nlohmann::json::parse(text, nullptr, false);
    }
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

std::optional<std::string> TextOf(const nlohmann::json& header, const char* key) {
    const auto found = header.find(key);
    if (found == header.end()) {
        return std::nullopt;
    }
    const nlohmann::json& value = found->is_array() && !found->empty() ? found->front() : *found;
    if (!value.is_string() || value.get<std::string>().empty()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

std::optional<double> NumberOf(const nlohmann::json& header, const char* key) {
    const auto found = header.find(key);
    if (found == header.end()) {
        return std::nullopt;
    }
    const nlohmann::json& value = found->is_array() && !found->empty() ? found->front() : *found;
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
        return std::nullopt;
    }
    return value.get<double>();
}

// One of the dimensions from 5 on.
struct Extra {
    std::string tag;
    long long size = 1;
    nlohmann::json header;  // dim_N_header, or null
};

// The data with its shape: voxels x points x extras (NIfTI order: the
// voxel index fastest, then the point, then the extras in order).
struct Block {
    long long voxels = 1;
    long long points = 1;
    std::vector<Extra> extras;
    std::vector<std::complex<double>> data;

    // Index of (voxel, point, extra indexes).
    long long Stride(std::size_t axis) const {
        long long stride = voxels * points;
        for (std::size_t a = 0; a < axis; ++a) {
            stride *= extras[a].size;
        }
        return stride;
    }
};

// Reduce --
//     Removes extra axis `axis`: each FID of the result is made by `make`
//     from the FIDs along the axis (each of `points` points).
template <typename Make>
void Reduce(Block& block, std::size_t axis, Make make) {
    const long long inner = block.Stride(axis);  // voxels x points x earlier extras
    const long long size = block.extras[axis].size;
    const long long outer = static_cast<long long>(block.data.size()) / (inner * size);
    std::vector<std::complex<double>> result(static_cast<std::size_t>(inner * outer));
    const long long voxels = block.voxels;
    const long long points = block.points;
    const long long before = inner / (voxels * points);  // earlier extras
    std::vector<std::vector<std::complex<double>>> fids(static_cast<std::size_t>(size),
                                                        std::vector<std::complex<double>>(static_cast<std::size_t>(points)));
    for (long long o = 0; o < outer; ++o) {
        for (long long b = 0; b < before; ++b) {
            for (long long v = 0; v < voxels; ++v) {
                for (long long i = 0; i < size; ++i) {
                    for (long long k = 0; k < points; ++k) {
                        const long long at = v + voxels * (k + points * (b + before * (i + size * o)));
                        fids[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] =
                            block.data[static_cast<std::size_t>(at)];
                    }
                }
                const std::vector<std::complex<double>> fid = make(fids);
                for (long long k = 0; k < points; ++k) {
                    const long long at = v + voxels * (k + points * (b + before * o));
                    result[static_cast<std::size_t>(at)] = fid[static_cast<std::size_t>(k)];
                }
            }
        }
    }
    block.data = std::move(result);
    block.extras.erase(block.extras.begin() + static_cast<std::ptrdiff_t>(axis));
}

std::vector<std::complex<double>> Mean(const std::vector<std::vector<std::complex<double>>>& fids) {
    std::vector<std::complex<double>> mean(fids.front().size());
    for (const auto& fid : fids) {
        for (std::size_t k = 0; k < mean.size(); ++k) {
            mean[k] += fid[k] / static_cast<double>(fids.size());
        }
    }
    return mean;
}

// CombineCoils --
//     Each receiver's FID turned onto phase 0 at its first point and
//     weighted by that point's size, the weights summing to 1.
std::vector<std::complex<double>> CombineCoils(const std::vector<std::vector<std::complex<double>>>& fids) {
    double total = 0;
    for (const auto& fid : fids) {
        total += std::abs(fid.front());
    }
    if (!(total > 0)) {
        return Mean(fids);
    }
    std::vector<std::complex<double>> combined(fids.front().size());
    for (const auto& fid : fids) {
        const std::complex<double> weight = std::conj(fid.front()) / total;
        for (std::size_t k = 0; k < combined.size(); ++k) {
            combined[k] += weight * fid[k];
        }
    }
    return combined;
}

// EditIndex --
//     The editing condition kept: the one named OFF by the dimension's
//     EditCondition header, else the first.  `named` says whether it was
//     named.
long long EditIndex(const Extra& extra, bool& named) {
    named = false;
    if (extra.header.is_object()) {
        const auto found = extra.header.find("EditCondition");
        if (found != extra.header.end() && found->is_array()) {
            for (std::size_t i = 0; i < found->size() && i < static_cast<std::size_t>(extra.size); ++i) {
                const nlohmann::json& each = (*found)[i];
                if (each.is_string()) {
                    std::string value = each.get<std::string>();
                    std::transform(value.begin(), value.end(), value.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                    if (value == "OFF") {
                        named = true;
                        return static_cast<long long>(i);
                    }
                }
            }
        }
    }
    return 0;
}

std::optional<std::size_t> FindAxis(const Block& block, std::string_view tag) {
    for (std::size_t a = 0; a < block.extras.size(); ++a) {
        if (block.extras[a].tag == tag) {
            return a;
        }
    }
    return std::nullopt;
}

// ReduceExtras --
//     Reduces the dimensions from 5 on to none (see the file's header).
// Results:
//     false with a message for a dimension that cannot be reduced.
bool ReduceExtras(Block& block, double dwell, std::vector<std::string>& notes, std::string& error) {
    for (const Extra& extra : block.extras) {
        if (extra.tag != "DIM_EDIT" && extra.tag != "DIM_COIL" && extra.tag != "DIM_DYN" &&
            extra.tag != "DIM_MEAS" && extra.tag != "DIM_PHASE_CYCLE") {
            error = "The file has a dimension " + extra.tag + " of " + std::to_string(extra.size) +
                    " entries, which cannot be made into one spectrum\n"
                    "    for this analysis: split the file into single spectra first.";
            return false;
        }
    }
    while (const std::optional<std::size_t> axis = FindAxis(block, "DIM_EDIT")) {
        bool named = false;
        const long long kept = EditIndex(block.extras[*axis], named);
        const long long size = block.extras[*axis].size;
        Reduce(block, *axis, [kept](const std::vector<std::vector<std::complex<double>>>& fids) {
            return fids[static_cast<std::size_t>(kept)];
        });
        notes.push_back(named ? "kept the editing condition OFF (" + std::to_string(kept + 1) + " of " +
                                    std::to_string(size) + "); edited spectra are not averaged in"
                              : "kept the first of " + std::to_string(size) +
                                    " editing conditions (the file does not name them); the others are not averaged in");
    }
    while (const std::optional<std::size_t> axis = FindAxis(block, "DIM_COIL")) {
        const long long size = block.extras[*axis].size;
        Reduce(block, *axis, CombineCoils);
        notes.push_back("combined " + std::to_string(size) + " receiver coils");
    }
    for (const char* tag : {"DIM_PHASE_CYCLE", "DIM_MEAS", "DIM_DYN"}) {
        while (const std::optional<std::size_t> axis = FindAxis(block, tag)) {
            const long long size = block.extras[*axis].size;
            const bool dynamic = std::string_view(tag) == "DIM_DYN";
            Reduce(block, *axis, [dynamic, dwell](const std::vector<std::vector<std::complex<double>>>& fids) {
                return dynamic ? AlignAndAverage(fids, dwell).average : Mean(fids);
            });
            notes.push_back(std::string("averaged ") + std::to_string(size) +
                            (dynamic ? " transients (dynamics) after frequency and phase alignment"
                                     : std::string_view(tag) == "DIM_MEAS" ? " measurements" : " phase-cycle steps"));
        }
    }
    return true;
}

struct ImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

}  // namespace

bool ReadNiftiFile(const std::string& path, Spectrum& spectrum, std::string& error) {
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
    } else {
        error = "Cannot open NIfTI file: " + path + ": " + std::strerror(errno);
        return false;
    }
    nifti_set_debug_level(0);  // the library's own messages would fail the run
    std::unique_ptr<nifti_image, ImageFree> image(nifti_image_read(path.c_str(), 0));
    if (!image) {
        error = "This is not a NIfTI file (.nii or .nii.gz) that can be read.";
        return false;
    }

    // 1. The form of the data.
    const nlohmann::json header = MrsHeader(*image);
    if (header.is_discarded() || !header.is_object()) {
        error = "This NIfTI file has no NIfTI-MRS header extension (code 44 with a JSON text):\n"
                "    it is not a spectroscopy file.";
        return false;
    }
    if (image->datatype != NIFTI_TYPE_COMPLEX64 && image->datatype != NIFTI_TYPE_COMPLEX128) {
        error = "The NIfTI-MRS data must be complex (COMPLEX64 or COMPLEX128), not of NIfTI data type " +
                std::to_string(image->datatype) + ".";
        return false;
    }
    const long long ndim = image->dim[0];
    if (ndim < 4 || ndim > 7 || image->dim[4] < 2) {
        error = "A NIfTI-MRS file has its FID as dimension 4; this one has " + std::to_string(ndim) +
                " dimensions of which the fourth holds " + std::to_string(ndim >= 4 ? image->dim[4] : 0) +
                " points.";
        return false;
    }
    double values = 1;
    for (long long d = 1; d <= ndim; ++d) {
        if (image->dim[d] < 1) {
            error = "The NIfTI header gives dimension " + std::to_string(d) + " the size " +
                    std::to_string(image->dim[d]) + ".";
            return false;
        }
        values *= static_cast<double>(image->dim[d]);
    }
    if (values * image->nbyper > kMostBytes) {
        error = "The NIfTI header announces more than 4 GiB of data: the file is damaged.";
        return false;
    }

    // 2. The nucleus and the frequency.
    const std::optional<std::string> nucleus = TextOf(header, "ResonantNucleus");
    if (nucleus && !IsProton(*nucleus)) {
        error = OtherNucleusMessage(*nucleus);
        return false;
    }
    const std::optional<double> frequency = NumberOf(header, "SpectrometerFrequency");
    if (!frequency || *frequency <= 0) {
        error = "The NIfTI-MRS header gives no SpectrometerFrequency.";
        return false;
    }
    spectrum.frequency = *frequency;
    double dwell = image->pixdim[4];
    switch (image->time_units) {
        case NIFTI_UNITS_MSEC:
            dwell *= 1e-3;
            break;
        case NIFTI_UNITS_USEC:
            dwell *= 1e-6;
            break;
        default:
            break;
    }
    if (!std::isfinite(dwell) || dwell <= 0 || dwell > 1) {
        error = "The NIfTI header gives no dwell time (pixdim[4]).";
        return false;
    }
    spectrum.dwellTime = dwell;

    // 3. The grid, the voxel and the header items.
    spectrum.ndcols = image->dim[1];
    spectrum.ndrows = image->dim[2];
    spectrum.ndslic = image->dim[3];
    spectrum.singleVoxel = image->dim[1] * image->dim[2] * image->dim[3] == 1;
    double toMillimetres = 1;
    switch (image->xyz_units) {
        case NIFTI_UNITS_METER:
            toMillimetres = 1000;
            break;
        case NIFTI_UNITS_MICRON:
            toMillimetres = 1e-3;
            break;
        default:
            break;
    }
    double volume = 1;
    for (int d = 1; d <= 3; ++d) {
        const double size = image->pixdim[d] * toMillimetres;
        // 10 m stands for a direction that is not localised.
        volume = std::isfinite(size) && size > 0 && size < 10000 ? volume * size : 0;
    }
    spectrum.volume = volume / 1000;  // mm^3 to mL
    const nifti_dmat44& toXyz = image->sform_code > 0 ? image->sto_xyz : image->qto_xyz;
    if (image->sform_code > 0 || image->qform_code > 0) {
        const std::array<double, 3> centre{toXyz.m[0][3], toXyz.m[1][3], toXyz.m[2][3]};
        if (std::isfinite(centre[0]) && std::isfinite(centre[1]) && std::isfinite(centre[2])) {
            spectrum.voiPosition = centre;
        }
    }
    spectrum.itemLabels = {"Patient ID", "Study ID", "Study Date", "Series Time"};
    if (const std::optional<std::string> id = TextOf(header, "PatientID")) {
        spectrum.patientId = CleanText(*id);
    } else if (const std::optional<std::string> name = TextOf(header, "PatientName")) {
        spectrum.patientId = CleanText(*name);
        spectrum.itemLabels[0] = "Patient Name";
    }
    const std::optional<std::string> protocol = TextOf(header, "ProtocolName");
    const std::optional<std::string> sequence = TextOf(header, "SequenceName");
    if (protocol) {
        spectrum.protocol = CleanText(*protocol);
    } else if (sequence) {
        spectrum.protocol = CleanText(*sequence);
    }
    spectrum.seq = SequenceWord(sequence.value_or("") + " " + protocol.value_or(""), sequence.value_or(""));
    if (const std::optional<double> te = NumberOf(header, "EchoTime"); te && *te > 0) {
        spectrum.echoTime = *te * 1000;  // s to ms
    }
    if (const std::optional<double> tr = NumberOf(header, "RepetitionTime"); tr && *tr > 0) {
        spectrum.repetitionTime = FormatNumber("%g", *tr * 1000);
    }
    spectrum.extraItems.emplace_back("nucleus", nucleus.value_or("1H"));

    // 4. The data, conjugated into the RAW files' sense.  The library
    //    allocates what the header declares before it reads, so the
    //    declared size is held against what the file can hold first: the
    //    bytes after the data offset, or for a gzip file the most that
    //    deflate can expand it to (1032 to 1).
    std::error_code sizeError;
    const std::uint64_t fileBytes = std::filesystem::file_size(path, sizeError);
    const bool compressed = nifti_is_gzfile(path.c_str()) != 0;
    const auto offset = static_cast<std::uint64_t>(std::max<long long>(image->iname_offset, 0));
    const std::uint64_t room =
        sizeError ? 0 : compressed ? fileBytes * 1032 : fileBytes > offset ? fileBytes - offset : 0;
    const auto voxelCount = static_cast<std::uint64_t>(std::max<long long>(image->nvox, 0));
    const auto bytesPer = static_cast<std::uint64_t>(std::max(image->nbyper, 0));
    if (voxelCount == 0 || bytesPer == 0 || voxelCount > room / bytesPer) {
        error = "The data of the NIfTI file cannot be read: the file is truncated or damaged.";
        return false;
    }
    if (nifti_image_load(image.get()) != 0 || image->data == nullptr) {
        error = "The data of the NIfTI file cannot be read: the file is truncated or damaged.";
        return false;
    }
    Block block;
    block.voxels = image->dim[1] * image->dim[2] * image->dim[3];
    block.points = image->dim[4];
    static const char* const kDefaultTags[] = {"DIM_COIL", "DIM_DYN", "DIM_INDIRECT_0"};
    for (long long d = 5; d <= ndim; ++d) {
        Extra extra;
        extra.size = image->dim[d];
        extra.tag = TextOf(header, ("dim_" + std::to_string(d)).c_str()).value_or(kDefaultTags[d - 5]);
        const auto found = header.find("dim_" + std::to_string(d) + "_header");
        if (found != header.end()) {
            extra.header = *found;
        }
        if (extra.size > 1) {
            block.extras.push_back(std::move(extra));
        }
    }
    const auto count = static_cast<std::size_t>(values);
    block.data.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (image->datatype == NIFTI_TYPE_COMPLEX64) {
            float pair[2];
            std::memcpy(pair, static_cast<const char*>(image->data) + 8 * i, 8);
            block.data[i] = Conjugate({pair[0], pair[1]});
        } else {
            double pair[2];
            std::memcpy(pair, static_cast<const char*>(image->data) + 16 * i, 16);
            block.data[i] = Conjugate({pair[0], pair[1]});
        }
    }
    image.reset();
    std::vector<std::string> notes;
    if (!ReduceExtras(block, dwell, notes, error)) {
        return false;
    }

    if (!notes.empty()) {
        std::string note = "The converter ";
        for (std::size_t i = 0; i < notes.size(); ++i) {
            note += (i == 0 ? "" : i + 1 == notes.size() ? " and " : ", ") + notes[i];
        }
        spectrum.extraItems.emplace_back("conversionNote", note + ".");
    }

    // 5. Voxel after voxel, the FID of each.
    spectrum.points.resize(block.data.size());
    for (long long v = 0; v < block.voxels; ++v) {
        for (long long k = 0; k < block.points; ++k) {
            spectrum.points[static_cast<std::size_t>(v * block.points + k)] =
                block.data[static_cast<std::size_t>(v + block.voxels * k)];
        }
    }
    spectrum.nunfil = block.points;
    return true;
}

bool ReadNifti(const Run& run, Spectrum& spectrum, std::string& error) {
    std::string why;
    if (!ReadNiftiFile(run.dataPath, spectrum, why)) {
        error = run.dataPath + ":\n    " + why;
        return false;
    }
    return true;
}

}  // namespace quen::convert
