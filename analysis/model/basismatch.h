// basismatch.h --
//
//     Which basis set fits which data.  A basis set fits data of the same
//     field strength (within 5 %), the same echo time (within 10 %, and at
//     least 3 ms) and the same sequence.  What a basis set was made for is
//     read from its header (the .basis format), and where the header does
//     not tell (or the file is no .basis file) from its name, by the
//     convention press_te30_3t.basis: the sequence word anywhere, "te" and
//     the echo time in whole ms as a part between underscores (never the
//     last part, which carries the extension), and the field in tesla as a
//     part "3t" or "1.5t".
//
//     The sequence of the data is the name the scanner gave it.  A name
//     holding "press" or "steam", or one of the scanners' own names of
//     those sequences (svs_se, svs_st, probe-p, probe-s), is known; any
//     other name, and no name at all, is unknown: most scanner files do
//     not say.  Data of unknown sequence are taken to be PRESS or STEAM,
//     PRESS first (the usual single-voxel sequence of clinical scanners):
//     a PRESS basis set ranks before a STEAM one, and a basis set made for
//     them is made for PRESS.

#ifndef QUEN_BASISMATCH_H
#define QUEN_BASISMATCH_H

#include <cstdint>
#include <string>
#include <string_view>

namespace quen {

enum class SequenceFamily { Unknown, Press, Steam, Pulse };

// The word of a family as the .basis header and forgeset's input write it:
// "PRESS", "STEAM", "PULSE"; "" for Unknown.
const char* SequenceWord(SequenceFamily family);

// What a basis set was made for, as far as known.
struct BasisKind {
    double hzpppm = 0.0;                 // 0: unknown
    SequenceFamily sequence = SequenceFamily::Unknown;
    double echoTimeMs = -1.0;            // negative: unknown
    bool fromHeader = false;             // the file's header was read
};

// What the data are, as far as known.
struct DataKind {
    double hzpppm = 0.0;                 // 0: unknown
    double echoTimeMs = -1.0;            // negative: unknown
    std::string sequenceName;            // as the scanner named it, may be empty
};

// How well a basis set fits data.
struct BasisJudgement {
    bool judged = false;                 // the data's field and echo time are known
    bool fieldFits = false;
    bool echoTimeFits = false;
    bool sequenceFits = false;
    std::int64_t rank = 0;               // among fitting sets, lower is better
    bool Fits() const { return judged && fieldFits && echoTimeFits && sequenceFits; }
};

// DataSequence --
//     The family of a scanner's sequence name.
SequenceFamily DataSequence(std::string_view name);

// BasisKindOfName --
//     What a basis-set file name tells by the naming convention.
// Arguments:
//     fileName  the last component of the path
BasisKind BasisKindOfName(std::string_view fileName);

// DescribeBasisFile --
//     What a basis-set file was made for: its header, completed from its
//     name where the header does not tell (a sequence it does not name, no
//     echo time) or where the file cannot be read as a basis set.
// Arguments:
//     path  the file
// Results:
//     The description; fromHeader is false when the header was not read.
BasisKind DescribeBasisFile(const std::string& path);

// FieldsAgree, EchoTimesAgree --
//     The tolerances of the rule: the basis set's field within 5 % of the
//     data's; its echo time within 10 % of the data's, at least 3 ms.
bool FieldsAgree(double basisMHz, double dataMHz);
bool EchoTimesAgree(double basisMs, double dataMs);

// JudgeBasis --
//     Whether a basis set fits data, and its rank among those that fit:
//     first by sequence (for data of unknown sequence PRESS before STEAM),
//     then a described header before a name alone, then the closer echo
//     time, then the closer field.
BasisJudgement JudgeBasis(const BasisKind& basis, const DataKind& data);

// MadeSequence --
//     The sequence a basis set made for the data is simulated with: the
//     data's family when known, else PRESS.
SequenceFamily MadeSequence(const DataKind& data);

// ConventionalBasisName --
//     The file name of a basis set by the convention, so that later data
//     of the same kind find it: "press_te32_1.5t.basis".  The field is
//     given in tesla to one decimal, without a trailing ".0"; the echo time
//     in whole ms.
std::string ConventionalBasisName(SequenceFamily sequence, double echoTimeMs, double hzpppm);

}  // namespace quen

#endif  // QUEN_BASISMATCH_H
