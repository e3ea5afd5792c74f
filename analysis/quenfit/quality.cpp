// quality.cpp --
//
//     The quality flags: see quality.h.

#include "quality.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "basismatch.h"
#include "quenfit.h"
#include "raw.h"
#include "text.h"

namespace quen {

namespace {


// Turns basis-set metadata, fit results and water areas into quality flags, each a fixed word with
// a sentence for the user. The basis set is compared once with the data's field, echo time and
// sequence family. AssessQuality then builds each voxel's list from that shared part, adds the
// water tests and the mirror flag found during the fit, and appends the tests of the fit itself. A
// fit counts as failed by three of the words, and that rule also decides whether a mirrored fit
// may replace it. Component and quantity names are matched without regard to case.
bool NameIs(const std::string& name, const char* wanted) {
    // Comparing the lengths first keeps the loop from reading past either string; wanted must be
    // null-terminated.
    if (name.size() != std::char_traits<char>::length(wanted)) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i]))) {
            return false;
        }
    }
    return true;
}

// Returns a pointer into quantities, valid only while that vector is unchanged; nullptr when no
// name matches.
const Quantity* FindQuantity(const std::vector<Quantity>& quantities, const char* name) {
    for (const Quantity& q : quantities) {
        if (NameIs(q.name, name)) {
            return &q;
        }
    }
    return nullptr;
}

// The highest point of the summed contributions of the components whose
// names are given.
double Height(const FitResult& fit, std::initializer_list<const char*> names) {
    // The sum is sized by the ppm axis: a shorter component adds only its own points, and a longer
    // one is cut.
    std::vector<double> sum(fit.ppm.size(), 0.0);
    bool any = false;
    // Bounded by both names and components, so when their sizes differ the extra entries are
    // skipped rather than read past the end of one vector.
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
    // Zero when no component matched or the axis is empty, so an absent lipid or NAA component
    // reads as no signal; an all-negative sum gives a negative height.
    return any && !sum.empty() ? *std::max_element(sum.begin(), sum.end()) : 0.0;
}

}  // namespace

bool IsBroadComponentName(const std::string& name) {
    const std::string lower = Lower(name);
    // rfind at position 0 tests only for a prefix: "MM09" and "Lip13" match, "GlcMM" does not.
    return lower.rfind("mm", 0) == 0 || lower.rfind("lip", 0) == 0;
}

std::vector<QualityFlag> BasisFlags(double basisHzpppm, double basisEchoTimeMs,
                                    const std::string& basisSequence, const DataDescription& data) {
    std::vector<QualityFlag> flags;
    // The rule of the basis sets offered for data (basismatch.h).
    if (data.hzpppm > 0.0 && basisHzpppm > 0.0 && !FieldsAgree(basisHzpppm, data.hzpppm)) {
        flags.push_back(
            {kFlagField,
             Printf("Basis set of another field: it was made for %.2f MHz, the data were taken at "
                    "%.2f MHz (%.1f %% apart), so the multiplets of coupled metabolites differ. "
                    "Make a basis set for %.2f MHz with forgeset.",
                    basisHzpppm, data.hzpppm, 100.0 * std::abs(basisHzpppm - data.hzpppm) / data.hzpppm,
                    data.hzpppm)});
    }
    // An unknown echo time of the data stays at its default of -1 and fails the > 0 test.
    if (data.echoTimeMs > 0.0 && basisEchoTimeMs > 0.0 && !EchoTimesAgree(basisEchoTimeMs, data.echoTimeMs)) {
        flags.push_back(
            {kFlagEchoTime,
             Printf("Basis set of another echo time: it was made for TE %.0f ms, the data have TE "
                    "%.0f ms, so their multiplets and decay differ. Choose or make a basis set for "
                    "TE %.0f ms.",
                    basisEchoTimeMs, data.echoTimeMs, data.echoTimeMs)});
    }
    // Sequences by family: scanners name them in their own ways, and a
    // name that says neither PRESS nor STEAM raises nothing.
    const SequenceFamily dataFamily = DataSequence(Trim(data.sequence));
    const SequenceFamily basisFamily = DataSequence(Trim(basisSequence));
    if (dataFamily != SequenceFamily::Unknown && basisFamily != SequenceFamily::Unknown &&
        dataFamily != basisFamily) {
        const std::string word = SequenceWord(dataFamily);
        flags.push_back({kFlagSequence, "Basis set of another sequence: it was made for " +
                                            std::string(SequenceWord(basisFamily)) + ", the data were taken with " +
                                            word + " (" + std::string(Trim(data.sequence)) +
                                            "). Choose or make a basis set for " + word + "."});
    }
    return flags;
}

std::vector<QualityFlag> FitFlags(const FitResult& fit, const std::vector<Quantity>& quantities) {
    std::vector<QualityFlag> flags;
    // The ratio is tested only when the noise is known: a residual sd of 0.9 over a noise sd of
    // 0.25 is 3.6, above 3, so it flags.
    if (fit.spectrumNoiseSd > 0.0 && fit.residualSd > kFlagResidualRatio * fit.spectrumNoiseSd) {
        flags.push_back({kFlagResidual,
                         Printf("Failed fit: the residual is %.1f times the noise; the model does "
                                "not describe these data (water, artefacts, or not a brain "
                                "spectrum).",
                                fit.residualSd / fit.spectrumNoiseSd)});
    }
    // Only components that are not broad count. One with a %SD of at most 50 makes usable true,
    // and any keeps a list holding only MM and lipid components from raising the flag.
    bool usable = false;
    bool any = false;
    for (const Quantity& q : quantities) {
        if (IsBroadComponentName(q.name)) {
            continue;
        }
        any = true;
        usable = usable || q.percentSd <= kFlagUsablePercentSd;
    }
    if (any && !usable) {
        flags.push_back({kFlagUncertain,
                         Printf("Failed fit: no metabolite has a usable uncertainty (every %%SD is "
                                "above %.0f %%).",
                                kFlagUsablePercentSd)});
    }
    // An S/N of 0 is flagged; a NaN compares false and is not.
    if (fit.snr < kLowSnr) {
        flags.push_back({kFlagLowSnr, Printf("Failed fit: S/N is %.1f, below %.0f: the metabolites hardly "
                                             "stand out of the noise.",
                                             fit.snr, kLowSnr)});
    }
    // The main quantities, or their single parts when the sums are
    // missing.
    const char* const main[][2] = {{"tNAA", "NAA"}, {"tCr", "Cr"}, {"tCho", "GPC"}};
    bool anyMain = false, mainUsable = false;
    for (const auto& pair : main) {
        // tCho falls back to GPC alone, not to PCh.
        const Quantity* q = FindQuantity(quantities, pair[0]);
        if (q == nullptr) {
            q = FindQuantity(quantities, pair[1]);
        }
        if (q != nullptr) {
            anyMain = true;
            // One main quantity at 20 % or better clears the flag; a quantity found with a higher
            // %SD only sets anyMain.
            mainUsable = mainUsable || q->percentSd <= kMapPercentSdLimit;
        }
    }
    if (anyMain && !mainUsable) {
        flags.push_back({kFlagPoorSd, Printf("None of tNAA, tCr and tCho is measured to %.0f %%.",
                                             kMapPercentSdLimit)});
    }
    // Lipids from outside the voxel, above the NAA singlet.
    const double lipid = Height(fit, {"Lip13", "Lip09"});
    const double naa = Height(fit, {"NAA", "NAAG"});
    // With kLipidOverNaa at 1 the flag rises once the lipid peak exceeds the NAA peak, for example
    // 3.0 against 1.5. Without NAA, naa is 0 and any positive lipid height flags, which is why the
    // sentence has a second form.
    if (lipid > 0.0 && lipid > kLipidOverNaa * naa) {
        flags.push_back({kFlagLipids, naa > 0.0 ? Printf("Lipid signal %.1f times as high as tNAA's: "
                                                         "contamination from outside the voxel.",
                                                         lipid / naa)
                                                : std::string("Lipid signal without NAA: contamination "
                                                              "from outside the voxel.")});
    }
    if (fit.fwhmPpm > kFlagMostFwhmPpm) {
        flags.push_back({kFlagLinewidth,
                         Printf("Lines too broad: FWHM %.3f ppm (more than %.2f ppm), so overlapping "
                                "metabolites cannot be told apart. Check the shim.",
                                fit.fwhmPpm, kFlagMostFwhmPpm)});
    }
    // The shift is tested by magnitude, so -0.25 ppm flags just as +0.25 ppm does.
    if (std::abs(fit.shiftPpm) > kFlagMostShiftPpm) {
        flags.push_back({kFlagShift,
                         Printf("Large frequency shift: the spectrum had to be moved by %.3f ppm to "
                                "fit the basis set (more than %.1f ppm), so peaks may be taken for "
                                "the wrong metabolites. Check ppmcen, the ppm of the receiver "
                                "frequency.",
                                fit.shiftPpm, kFlagMostShiftPpm)});
    }
    return flags;
}

bool LooksFailed(const std::vector<QualityFlag>& flags) {
    // Only these three words make a fit count as failed; the other flags do not.
    return std::any_of(flags.begin(), flags.end(), [](const QualityFlag& flag) {
        return flag.word == kFlagResidual || flag.word == kFlagUncertain || flag.word == kFlagLowSnr;
    });
}

bool MirroredFlag(const FitResult& fit, const FitResult& mirrored,
                  const std::vector<QualityFlag>& mirroredFlags, QualityFlag& flag) {
    // Broad lines refuse the mirrored fit even though linewidth alone does not make LooksFailed
    // true.
    const bool broad = std::any_of(mirroredFlags.begin(), mirroredFlags.end(),
                                   [](const QualityFlag& f) { return f.word == kFlagLinewidth; });
    // The negated comparisons make a NaN S/N refuse the flag. A fit with S/N 2 needs a mirrored
    // S/N of at least 6; one with S/N 1 still needs at least 4.
    if (LooksFailed(mirroredFlags) || broad || !(mirrored.snr >= kLowSnr) ||
        !(mirrored.snr >= 3.0 * fit.snr)) {
        return false;
    }
    flag = {kFlagMirrored,
            Printf("The spectrum looks mirrored (its frequency axis reversed): the mirrored data fit "
                   "far better (S/N %.0f against %.1f). Reverse the frequency axis (take the complex "
                   "conjugate of the time-domain data), for example by converting the file again "
                   "with the right data type, and analyse it again.",
                   mirrored.snr, fit.snr)};
    return true;
}

bool UnsuppressedWater(double dataArea, double waterArea, QualityFlag& flag) {
    // Written as negated comparisons, so a NaN area, or a water area of 0, returns false. A data
    // area of 50 against a water area of 400 is 12.5 %, at least 10 %, so it flags.
    if (!(waterArea > 0.0) || !(dataArea >= kUnsuppressedWaterShare * waterArea)) {
        return false;
    }
    flag = {kFlagWater,
            Printf("The data are not water-suppressed: their signal is %.0f %% of the water "
                   "reference's (water-suppressed data hold about 1 %%), so the water line hides the "
                   "metabolites. This looks like the water reference itself or data taken without "
                   "water suppression: choose the water-suppressed data file and analyse it again.",
                   100.0 * dataArea / waterArea)};
    return true;
}

bool WeakWater(double waterArea, double waterReference) {
    // Without a typical reference (0) nothing is weak; with a reference of 1000, any area below
    // 100 is weak.
    return waterReference > 0.0 && waterArea < kWeakWaterShare * waterReference;
}

std::string WeakWaterText(double waterArea, double waterReference) {
    // Called only after WeakWater returned true, so waterReference is positive here.
    return Printf("the water reference is %.2g %% of the slice's typical one: little tissue in the "
                  "voxel (outside the head?)",
                  100.0 * waterArea / waterReference);
}

void AssessQuality(Analysis& analysis) {
    for (VoxelReport& voxel : analysis.voxels) {
        // Each voxel starts from a copy of the basis flags, so they lead every list, and a second
        // run replaces the list instead of adding to it.
        voxel.flags = analysis.basisFlags;
        // 1. The water reference, against the slice's: a voxel of weak
        //    water is not fitted.
        const bool weak = WeakWater(voxel.waterArea, analysis.waterReference);
        if (weak) {
            voxel.flags.push_back({kFlagWeakWater, WeakWaterText(voxel.waterArea, analysis.waterReference)});
        }
        // A voxel that was not fitted gets fit-failed only when weak-water does not already
        // explain it; neither case adds the fit flags, since there is no fit.
        if (!voxel.ok) {
            if (!weak) {
                voxel.flags.push_back({kFlagFailed, "The voxel could not be fitted: " + voxel.error});
            }
            continue;
        }
        // 2. Water that the data should not hold, and 3. a mirror image
        //    that fits far better: the causes of the failure that follows,
        //    so they come first.
        if (QualityFlag water; UnsuppressedWater(voxel.dataArea, voxel.waterArea, water)) {
            voxel.flags.push_back(water);
        }
        // voxel.mirrored was set during the fit; it is only copied here.
        if (voxel.mirrored) {
            voxel.flags.push_back(*voxel.mirrored);
        }
        // 4. The fit itself.
        const std::vector<QualityFlag> fitFlags = FitFlags(voxel.fit, voxel.quantities);
        voxel.flags.insert(voxel.flags.end(), fitFlags.begin(), fitFlags.end());
    }
}

// Compares by content with the flag constants. The limits are printed from the same constants that
// FitFlags tests, so the summary and the sentences agree.
std::string FlagMeaning(const std::string& word) {
    if (word == kFlagField) {
        return "basis set made for another field";
    }
    if (word == kFlagEchoTime) {
        return "basis set made for another echo time";
    }
    if (word == kFlagSequence) {
        return "basis set made for another sequence";
    }
    if (word == kFlagFailed) {
        return "the fit failed";
    }
    if (word == kFlagWeakWater) {
        return Printf("water below %.0f %% of the slice's: little tissue, not fitted",
                      100.0 * kWeakWaterShare);
    }
    if (word == kFlagWater) {
        return Printf("signal of %.0f %% of the water reference or more: not water-suppressed",
                      100.0 * kUnsuppressedWaterShare);
    }
    if (word == kFlagMirrored) {
        return "the mirrored spectrum fits far better: frequency axis reversed";
    }
    if (word == kFlagResidual) {
        return Printf("residual above %.0f times the noise: failed fit", kFlagResidualRatio);
    }
    if (word == kFlagUncertain) {
        return Printf("no metabolite measured to %.0f %%: failed fit", kFlagUsablePercentSd);
    }
    if (word == kFlagLowSnr) {
        return Printf("S/N below %.0f", kLowSnr);
    }
    if (word == kFlagPoorSd) {
        return Printf("none of tNAA, tCr, tCho measured to %.0f %%", kMapPercentSdLimit);
    }
    if (word == kFlagLipids) {
        return "lipid signal above tNAA's: contamination";
    }
    if (word == kFlagLinewidth) {
        return Printf("lines broader than %.2f ppm", kFlagMostFwhmPpm);
    }
    if (word == kFlagShift) {
        return Printf("frequency shift beyond %.1f ppm", kFlagMostShiftPpm);
    }
    // A word it does not know gives an empty meaning, not an error.
    return "";
}

std::string FlagWords(const std::vector<QualityFlag>& flags) {
    std::vector<std::string> words;
    for (const QualityFlag& flag : flags) {
        // The linear search keeps the order of first appearance: flags field, water, field give
        // "field water".
        if (std::find(words.begin(), words.end(), flag.word) == words.end()) {
            words.push_back(flag.word);
        }
    }
    std::string text;
    for (const std::string& word : words) {
        // The blank goes only between words, so the text has no leading or trailing space.
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}  // namespace quen
