// quality.h --
//
//     Quality flags: the reasons not to trust a voxel's result, each a short
//     word that stays the same from version to version (for the
//     spreadsheet and the programs that gather results) and a sentence for
//     the user that says what was seen and what to do.  The words and their
//     meanings are listed in README.md.

#ifndef QUEN_QUALITY_H
#define QUEN_QUALITY_H

#include <string>
#include <vector>

#include "fit.h"

namespace quen {

struct Quantity;  // quenfit.h

struct QualityFlag {
    std::string word;
    std::string text;
};

// The flag words.
inline constexpr char kFlagField[] = "field";          // basis of another field
inline constexpr char kFlagEchoTime[] = "echotime";    // basis of another echo time
inline constexpr char kFlagSequence[] = "sequence";    // basis of another sequence
inline constexpr char kFlagMirrored[] = "mirrored";    // the mirrored data fit far better
inline constexpr char kFlagResidual[] = "residual";    // residual far above the noise
inline constexpr char kFlagUncertain[] = "uncertain";  // no metabolite with a usable SD
inline constexpr char kFlagLowSnr[] = "lowsnr";        // S/N too low
inline constexpr char kFlagLinewidth[] = "linewidth";  // lines too broad
inline constexpr char kFlagShift[] = "shift";          // frequency shift out of range
inline constexpr char kFlagFailed[] = "failed";        // the voxel could not be fitted

// Limits of the flags.
inline constexpr double kFlagFieldShare = 0.02;        // relative field difference
inline constexpr double kFlagResidualRatio = 3.0;      // residual rms over the noise sd
inline constexpr double kFlagUsablePercentSd = 50.0;   // a usable metabolite's %SD
inline constexpr double kFlagLeastSnr = 3.0;
inline constexpr double kFlagMostFwhmPpm = 0.15;
inline constexpr double kFlagMostShiftPpm = 0.2;

// What the data say about themselves, for the comparison with the basis.
struct DataDescription {
    double hzpppm = 0.0;       // MHz
    double echoTimeMs = -1.0;  // negative: not known
    std::string sequence;      // "PRESS", ...; empty: not known
};

// BasisFlags --
//     The flags of a basis set made for another field (more than
//     kFlagFieldShare apart), echo time (more than 10 % + 1 ms apart) or
//     sequence than the data; unknown values of the data raise none.
std::vector<QualityFlag> BasisFlags(double basisHzpppm, double basisEchoTimeMs,
                                    const std::string& basisSequence, const DataDescription& data);

// FitFlags --
//     The flags of a fitted voxel: residual, uncertain, lowsnr, linewidth,
//     shift.  Macromolecule and lipid components (names beginning with
//     "MM" or "Lip") do not count as metabolites.
std::vector<QualityFlag> FitFlags(const FitResult& fit, const std::vector<Quantity>& quantities);

// LooksFailed --
//     Whether the flags hold residual, uncertain or lowsnr: the fit failed.
bool LooksFailed(const std::vector<QualityFlag>& flags);

// MirroredFlag --
//     The flag of a spectrum whose mirror image (frequency axis reversed)
//     fits far better than the spectrum itself: its S/N at least three
//     times as high and at least kFlagLeastSnr, its fit not failed.
// Arguments:
//     fit          the fit of the data
//     mirrored     the fit of the mirrored data
//     mirroredFlags FitFlags of that fit
// Results:
//     true with the flag in `flag` when the data look mirrored.
bool MirroredFlag(const FitResult& fit, const FitResult& mirrored,
                  const std::vector<QualityFlag>& mirroredFlags, QualityFlag& flag);

// FailedFlag --
//     The flag of a voxel that could not be fitted at all.
QualityFlag FailedFlag(const std::string& error);

// IsBroadComponentName --
//     Whether a component name stands for macromolecules or lipids (it
//     begins with "MM" or "Lip", in any case).
bool IsBroadComponentName(const std::string& name);

// FlagWords --
//     The words of the flags separated by blanks ("" for none).
std::string FlagWords(const std::vector<QualityFlag>& flags);

}  // namespace quen

#endif  // QUEN_QUALITY_H
