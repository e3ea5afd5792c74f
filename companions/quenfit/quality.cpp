// quality.cpp --
//
//     The quality flags of quenfit's results: see quality.h.

#include "quality.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "quenfit.h"

namespace quen {

namespace {

// The format attribute lets GCC and Clang check the arguments against the format; vsnprintf cuts
// longer output to 511 characters plus the terminator.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// An ASCII case-insensitive exact match; comparing the lengths first keeps "NAA" from matching
// "NAAG".
bool NameIs(const std::string& name, const char* wanted) {
    if (name.size() != std::char_traits<char>::length(wanted)) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i]))) {
            return false;
        }
    }
    return true;
}

// Returns the first quantity whose name matches, as a pointer into voxel.quantities, or nullptr.
const Quantity* FindQuantity(const VoxelReport& voxel, const char* name) {
    for (const Quantity& q : voxel.quantities) {
        if (NameIs(q.name, name)) {
            return &q;
        }
    }
    return nullptr;
}

// The highest point of the summed contributions of the components whose
// names are given.
double Height(const FitResult& fit, std::initializer_list<const char*> names) {
    // The sum is as long as the ppm axis, and a component of another length is cut to the shorter
    // of the two. The height is the maximum of the sum, not a sum of maxima: two non-overlapping
    // peaks of 5 and 3 give 5.
    std::vector<double> sum(fit.ppm.size(), 0.0);
    bool any = false;
    for (std::size_t m = 0; m < fit.names.size() && m < fit.components.size(); ++m) {
        for (const char* name : names) {
            if (NameIs(fit.names[m], name)) {
                for (std::size_t i = 0; i < sum.size() && i < fit.components[m].size(); ++i) {
                    sum[i] += fit.components[m][i];
                }
                any = true;
            }
        }
    }
    // Gives 0 when no component has one of the names or the axis is empty.
    return any && !sum.empty() ? *std::max_element(sum.begin(), sum.end()) : 0.0;
}

}  // namespace

bool WeakWater(double waterArea, double waterReference) {
    // A reference of 0 or below means the slice's level is not known, so no voxel counts as weak.
    // With a reference of 1000, an area of 90 is weak, since 90 < 100.
    return waterReference > 0.0 && waterArea < kWeakWaterShare * waterReference;
}

std::string WeakWaterText(double waterArea, double waterReference) {
    // Callers use this only for weak voxels, where the reference is positive. An area of 50
    // against 1000 prints "5 %".
    return Printf("the water reference is %.2g %% of the slice's typical one: little tissue in the "
                  "voxel (outside the head?)",
                  100.0 * waterArea / waterReference);
}

void AssessQuality(Analysis& analysis) {
    for (VoxelReport& voxel : analysis.voxels) {
        // Clearing first keeps repeated assessments from piling up duplicate flags.
        voxel.flags.clear();
        // 1. The water reference, against the slice's: a voxel of weak
        //    water is not fitted.
        const bool weak = WeakWater(voxel.waterArea, analysis.waterReference);
        if (weak) {
            voxel.flags.push_back({"weak-water", WeakWaterText(voxel.waterArea, analysis.waterReference)});
        }
        // A weak-water voxel is not fitted, so it gets only the weak-water flag, not fit-failed as
        // well. A failed voxel skips all later checks because it has no fit to judge.
        if (!voxel.ok) {
            if (!weak) {
                voxel.flags.push_back({"fit-failed", "the fit failed: " + voxel.error});
            }
            continue;
        }
        // 2. The noise.
        const FitResult& fit = voxel.fit;
        if (fit.snr < kLowSnr) {
            voxel.flags.push_back(
                {"low-snr", Printf("S/N %.1f, below %.0f: the metabolites hardly stand out of the "
                                   "noise", fit.snr, kLowSnr)});
        }
        // 3. The main quantities, or their single parts when the sums are
        //    missing.
        const char* const main[][2] = {{"tNAA", "NAA"}, {"tCr", "Cr"}, {"tCho", "GPC"}};
        // anyMain records that at least one of the three quantities exists; usable records that at
        // least one of them reaches the %SD limit. The sum is preferred, and its single part is
        // used only when the sum is missing. For example, tNAA at 25 %, tCr at 30 % and neither
        // tCho nor GPC gives poor-sd. A voxel with none of them gets no flag.
        bool anyMain = false, usable = false;
        for (const auto& pair : main) {
            const Quantity* q = FindQuantity(voxel, pair[0]);
            if (q == nullptr) {
                q = FindQuantity(voxel, pair[1]);
            }
            if (q != nullptr) {
                anyMain = true;
                usable = usable || q->percentSd <= kMapPercentSdLimit;
            }
        }
        if (anyMain && !usable) {
            voxel.flags.push_back(
                {"poor-sd", Printf("none of tNAA, tCr and tCho is measured to %.0f %%",
                                   kMapPercentSdLimit)});
        }
        // 4. Lipids from outside the voxel, above the NAA singlet.
        const double lipid = Height(fit, {"Lip13", "Lip09"});
        const double naa = Height(fit, {"NAA", "NAAG"});
        // The lipid height must be positive; when NAA is 0, any lipid signal flags, with the
        // second sentence. For example, lipid 6 and NAA 4 read "1.5 times".
        if (lipid > 0.0 && lipid > kLipidOverNaa * naa) {
            voxel.flags.push_back(
                {"lipids", naa > 0.0 ? Printf("lipid signal %.1f times as high as tNAA's: "
                                              "contamination from outside the voxel",
                                              lipid / naa)
                                     : std::string("lipid signal without NAA: contamination from "
                                                   "outside the voxel")});
        }
    }
}

// The words are matched case-sensitively, in the same spelling that AssessQuality writes them.
std::string FlagMeaning(const std::string& word) {
    if (word == "fit-failed") {
        return "the fit failed";
    }
    if (word == "weak-water") {
        return Printf("water below %.0f %% of the slice's: little tissue, not fitted",
                      100.0 * kWeakWaterShare);
    }
    if (word == "low-snr") {
        return Printf("S/N below %.0f", kLowSnr);
    }
    if (word == "poor-sd") {
        return Printf("none of tNAA, tCr, tCho measured to %.0f %%", kMapPercentSdLimit);
    }
    if (word == "lipids") {
        return "lipid signal above tNAA's: contamination";
    }
    return "";
}

std::string FlagWords(const std::vector<QualityFlag>& flags) {
    std::string words;
    for (const QualityFlag& flag : flags) {
        // A blank comes before every word except the first; {"low-snr", "lipids"} gives "low-snr
        // lipids".
        words += (words.empty() ? "" : " ") + flag.word;
    }
    return words;
}

}  // namespace quen
