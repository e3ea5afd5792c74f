// quality.h --
//
//     The quality flags of quenfit's results: for every voxel a list of
//     short flag words, each with a sentence for the pages, that say why a
//     result should not be trusted.  The PostScript pages, the table and the
//     CSV show them; the maps of a grid mask the flagged voxels and count
//     them.

#ifndef QUEN_QUALITY_H
#define QUEN_QUALITY_H

#include <string>
#include <vector>

namespace quen {

struct Analysis;

// One flag: a word without blanks (for the CSV and the table) and a
// sentence that says what was found.
struct QualityFlag {
    std::string word;
    std::string text;
};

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
// Lipid contamination: the fitted lipid signal at 0.9-1.3 ppm higher than
// this many times the tNAA signal.
constexpr double kLipidOverNaa = 1.0;

// WeakWater --
//     Whether a voxel's water area lies below kWeakWaterShare of the
//     slice's typical one (false when that is not known, 0).
bool WeakWater(double waterArea, double waterReference);

// WeakWaterText --
//     The sentence of the weak-water flag.
std::string WeakWaterText(double waterArea, double waterReference);

// AssessQuality --
//     Fills the flags of every voxel of an analysis: the water reference
//     is weak (grids with eddy-current correction or water scaling; such a
//     voxel is not fitted); the fit failed; S/N too low; none of the main
//     quantities (tNAA, tCr, tCho) measured to kMapPercentSdLimit; lipid
//     contamination.
// Arguments:
//     analysis  the analysis after its fits, with its water reference
// Results:
//     None.  Side effects: the flags of every voxel.
void AssessQuality(Analysis& analysis);

// FlagMeaning --
//     What a flag word means, in general terms, for the summary of a grid;
//     "" for a word it does not know.
std::string FlagMeaning(const std::string& word);

// FlagWords --
//     The flag words of a list, joined by single blanks ("" for none).
std::string FlagWords(const std::vector<QualityFlag>& flags);

}  // namespace quen

#endif  // QUEN_QUALITY_H
