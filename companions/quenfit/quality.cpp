// quality.cpp --
//
//     The quality flags: see quality.h.

#include "quality.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "quenfit.h"
#include "raw.h"

namespace quen {

namespace {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace

bool IsBroadComponentName(const std::string& name) {
    const std::string lower = Lower(name);
    return lower.rfind("mm", 0) == 0 || lower.rfind("lip", 0) == 0;
}

std::vector<QualityFlag> BasisFlags(double basisHzpppm, double basisEchoTimeMs,
                                    const std::string& basisSequence, const DataDescription& data) {
    std::vector<QualityFlag> flags;
    if (data.hzpppm > 0.0 && basisHzpppm > 0.0 &&
        std::abs(basisHzpppm - data.hzpppm) > kFlagFieldShare * data.hzpppm) {
        flags.push_back(
            {kFlagField,
             Printf("Basis set of another field: it was made for %.2f MHz, the data were taken at "
                    "%.2f MHz (%.1f %% apart), so the multiplets of coupled metabolites differ. "
                    "Make a basis set for %.2f MHz with forgeset.",
                    basisHzpppm, data.hzpppm, 100.0 * std::abs(basisHzpppm - data.hzpppm) / data.hzpppm,
                    data.hzpppm)});
    }
    if (data.echoTimeMs > 0.0 && basisEchoTimeMs > 0.0 &&
        std::abs(data.echoTimeMs - basisEchoTimeMs) > 0.1 * data.echoTimeMs + 1.0) {
        flags.push_back(
            {kFlagEchoTime,
             Printf("Basis set of another echo time: it was made for TE %.0f ms, the data have TE "
                    "%.0f ms, so their multiplets and decay differ. Choose or make a basis set for "
                    "TE %.0f ms.",
                    basisEchoTimeMs, data.echoTimeMs, data.echoTimeMs)});
    }
    const std::string dataSequence = Lower(Trim(data.sequence));
    const std::string ownSequence = Lower(Trim(basisSequence));
    if (!dataSequence.empty() && !ownSequence.empty() && dataSequence != ownSequence) {
        std::string upper = std::string(Trim(data.sequence));
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        flags.push_back({kFlagSequence, "Basis set of another sequence: it was made for " +
                                            std::string(Trim(basisSequence)) +
                                            ", the data were taken with " + upper +
                                            ". Choose or make a basis set for " + upper + "."});
    }
    return flags;
}

std::vector<QualityFlag> FitFlags(const FitResult& fit, const std::vector<Quantity>& quantities) {
    std::vector<QualityFlag> flags;
    if (fit.spectrumNoiseSd > 0.0 && fit.residualSd > kFlagResidualRatio * fit.spectrumNoiseSd) {
        flags.push_back({kFlagResidual,
                         Printf("Failed fit: the residual is %.1f times the noise; the model does "
                                "not describe these data (water, artefacts, or not a brain "
                                "spectrum).",
                                fit.residualSd / fit.spectrumNoiseSd)});
    }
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
    if (fit.snr < kFlagLeastSnr) {
        flags.push_back({kFlagLowSnr, Printf("Failed fit: S/N is %.1f, too low for any metabolite to "
                                             "be measured.",
                                             fit.snr)});
    }
    if (fit.fwhmPpm > kFlagMostFwhmPpm) {
        flags.push_back({kFlagLinewidth,
                         Printf("Lines too broad: FWHM %.3f ppm (more than %.2f ppm), so overlapping "
                                "metabolites cannot be told apart. Check the shim.",
                                fit.fwhmPpm, kFlagMostFwhmPpm)});
    }
    if (std::abs(fit.shiftPpm) > kFlagMostShiftPpm) {
        flags.push_back({kFlagShift,
                         Printf("Large frequency shift: the spectrum had to be moved by %.2f ppm to "
                                "fit the basis set (more than %.1f ppm), so peaks may be taken for "
                                "the wrong metabolites. Check ppmcen, the ppm of the receiver "
                                "frequency.",
                                fit.shiftPpm, kFlagMostShiftPpm)});
    }
    return flags;
}

bool LooksFailed(const std::vector<QualityFlag>& flags) {
    return std::any_of(flags.begin(), flags.end(), [](const QualityFlag& flag) {
        return flag.word == kFlagResidual || flag.word == kFlagUncertain || flag.word == kFlagLowSnr;
    });
}

bool MirroredFlag(const FitResult& fit, const FitResult& mirrored,
                  const std::vector<QualityFlag>& mirroredFlags, QualityFlag& flag) {
    if (LooksFailed(mirroredFlags) || !(mirrored.snr >= kFlagLeastSnr) ||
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

QualityFlag FailedFlag(const std::string& error) {
    return {kFlagFailed, "The voxel could not be fitted: " + error};
}

std::string FlagWords(const std::vector<QualityFlag>& flags) {
    std::vector<std::string> words;
    for (const QualityFlag& flag : flags) {
        if (std::find(words.begin(), words.end(), flag.word) == words.end()) {
            words.push_back(flag.word);
        }
    }
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}  // namespace quen
