// quality.h --
//
//     Quality flags: the reasons not to trust a voxel's result, each a short
//     word that stays the same from version to version (for the
//     spreadsheet, the maps of a grid and the programs that gather results)
//     and a sentence for the user that says what was seen and what to do.
//     The PostScript pages, the table and the CSV show them; the maps of a
//     grid mask the flagged voxels and count them.  The words and their
//     meanings are listed in README.md.

#ifndef QUEN_QUALITY_H
#define QUEN_QUALITY_H

#include <optional>
#include <string>
#include <vector>

#include "fit.h"

namespace quen {

struct Analysis;  // quenfit.h
struct Quantity;

// One flag: a word without blanks (for the CSV and the table) and a
// sentence that says what was found.
struct QualityFlag {
    std::string word;
    std::string text;
};

// The flag words.
inline constexpr char kFlagField[] = "field";            // basis of another field
inline constexpr char kFlagEchoTime[] = "echotime";      // basis of another echo time
inline constexpr char kFlagSequence[] = "sequence";      // basis of another sequence
inline constexpr char kFlagWeakWater[] = "weak-water";   // little tissue: not fitted
inline constexpr char kFlagFailed[] = "fit-failed";      // the voxel could not be fitted
inline constexpr char kFlagWater[] = "water";            // the data are not water-suppressed
inline constexpr char kFlagMirrored[] = "mirrored";      // the mirrored data fit far better
inline constexpr char kFlagResidual[] = "residual";      // residual far above the noise
inline constexpr char kFlagUncertain[] = "uncertain";    // no metabolite with a usable SD
inline constexpr char kFlagLowSnr[] = "low-snr";         // S/N too low
inline constexpr char kFlagPoorSd[] = "poor-sd";         // no main quantity to 20 %
inline constexpr char kFlagLipids[] = "lipids";          // lipid contamination
inline constexpr char kFlagLinewidth[] = "linewidth";    // lines too broad
inline constexpr char kFlagShift[] = "shift";            // frequency shift out of range

// The limits of the flags.
// A quantity whose %SD (Cramer-Rao bound over the value) exceeds this is
// not shown on the maps; 20 % is the limit most often used in the field.
constexpr double kMapPercentSdLimit = 20.0;
// S/N (largest value of fit minus baseline over the noise sd) below which
// the metabolites hardly stand out of the noise.
constexpr double kLowSnr = 4.0;
// A voxel's water reference weaker than this share of the slice's
// typical one (the 90th percentile of the voxels' water areas) holds
// little tissue: outside the head, or the reference failed.
constexpr double kWeakWaterShare = 0.1;
// Data whose signal is at least this share of their water reference's are
// not water-suppressed (the reference itself, or suppression off):
// suppressed data hold some 0.1-1 % of it (residual water and
// metabolites), and already 3 % of unsuppressed water is more than the
// fit's baseline can take.
constexpr double kUnsuppressedWaterShare = 0.1;
// Lipid contamination: the fitted lipid signal at 0.9-1.3 ppm higher than
// this many times the tNAA signal.
constexpr double kLipidOverNaa = 1.0;
inline constexpr double kFlagResidualRatio = 3.0;      // residual rms over the noise sd
inline constexpr double kFlagUsablePercentSd = 50.0;   // a usable metabolite's %SD
inline constexpr double kFlagMostFwhmPpm = 0.15;
inline constexpr double kFlagMostShiftPpm = 0.2;

// What the data say about themselves, for the comparison with the basis.
struct DataDescription {
    double hzpppm = 0.0;       // MHz
    double echoTimeMs = -1.0;  // negative: not known
    std::string sequence;      // "PRESS", ...; empty: not known
};

// WeakWater --
//     Whether a voxel's water area lies below kWeakWaterShare of the
//     slice's typical one (false when that is not known, 0).
bool WeakWater(double waterArea, double waterReference);

// WeakWaterText --
//     The sentence of the weak-water flag.
std::string WeakWaterText(double waterArea, double waterReference);

// UnsuppressedWater --
//     Whether the data's area (their signal at t = 0, WaterArea) is at
//     least kUnsuppressedWaterShare of their water reference's (false when
//     either is not known, 0).  When it is, the flag `water` with the
//     sentence of UnsuppressedWaterText goes into `flag`.
bool UnsuppressedWater(double dataArea, double waterArea, QualityFlag& flag);

// BasisFlags --
//     The flags of a basis set made for another field, echo time or
//     sequence than the data, by the rule of the basis sets offered for
//     data (basismatch.h: FieldsAgree, EchoTimesAgree, sequences by
//     family); unknown values of the data raise none.
std::vector<QualityFlag> BasisFlags(double basisHzpppm, double basisEchoTimeMs,
                                    const std::string& basisSequence, const DataDescription& data);

// FitFlags --
//     The flags of a fitted voxel: residual, uncertain, low-snr, poor-sd,
//     lipids, linewidth, shift.  Macromolecule and lipid components (names
//     beginning with "MM" or "Lip") do not count as metabolites.
std::vector<QualityFlag> FitFlags(const FitResult& fit, const std::vector<Quantity>& quantities);

// LooksFailed --
//     Whether the flags hold residual, uncertain or low-snr: the fit failed.
bool LooksFailed(const std::vector<QualityFlag>& flags);

// MirroredFlag --
//     The flag of a spectrum whose mirror image (frequency axis reversed)
//     fits far better than the spectrum itself: its S/N at least three
//     times as high and at least kLowSnr, its fit not failed and its lines
//     not too broad (the mirror image of a stored-mirrored spectrum is an
//     ordinary spectrum; the model takes the tail of a water line that
//     dominates the data, mirrored or not, with broad lines).
// Arguments:
//     fit          the fit of the data
//     mirrored     the fit of the mirrored data
//     mirroredFlags FitFlags of that fit
// Results:
//     true with the flag in `flag` when the data look mirrored.
bool MirroredFlag(const FitResult& fit, const FitResult& mirrored,
                  const std::vector<QualityFlag>& mirroredFlags, QualityFlag& flag);

// AssessQuality --
//     Fills the flags of every voxel of an analysis, in this order: those
//     of the basis set (analysis.basisFlags); the water reference is weak
//     (grids with eddy-current correction or water scaling; such a voxel
//     is not fitted); a voxel not fitted for another reason (fit-failed);
//     the data are not water-suppressed (water); the mirror image fits far
//     better (voxel.mirrored, found during the
//     fit); FitFlags.
// Arguments:
//     analysis  the analysis after its fits, with its water reference
// Results:
//     None.  Side effects: the flags of every voxel.
void AssessQuality(Analysis& analysis);

// FlagMeaning --
//     What a flag word means, in general terms, for the summary of a grid;
//     "" for a word it does not know.
std::string FlagMeaning(const std::string& word);

// IsBroadComponentName --
//     Whether a component name stands for macromolecules or lipids (it
//     begins with "MM" or "Lip", in any case).
bool IsBroadComponentName(const std::string& name);

// FlagWords --
//     The words of the flags, each once, separated by blanks ("" for none).
std::string FlagWords(const std::vector<QualityFlag>& flags);

}  // namespace quen

#endif  // QUEN_QUALITY_H
