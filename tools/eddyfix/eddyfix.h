// eddyfix.h --
//
//     The eddy-current corrector: removes from the water-suppressed data the
//     phase that eddy currents add to every time point, using the
//     unsuppressed water reference of the same voxels, whose phase holds the
//     same distortion, by the analysis's own correction (EddyCurrentCorrect
//     of the fit library, preprocess.h).  Each complex point of the data is
//     multiplied by the conjugate unit phase of the water point at the same
//     time of the same voxel:
//
//         corrected[i] = met[i] * conj(h2o[i]) / |h2o[i]|
//
//     A water point of magnitude 0 has no phase; the data point beside it
//     is left as it is.
//
//     Input (standard input of the program), as the front end writes it:
//
//          $NMEDDYFIX
//          nunfil = 2048                 all complex points of the file
//          filraw = '/work/met/RAW '     the water-suppressed data
//          filh2o = '/work/h2o/RAW '     the water reference
//          filout = '/work/eddyfix.out ' the corrected data, written
//          $END
//
//     The output is a RAW file: the header blocks of `filraw`, line for line
//     as they stand there, then the corrected points.  The files hold the voxels in the same order (see
//     raw.h), so that correcting point by point is correcting voxel by
//     voxel.

#ifndef QUEN_EDDYFIX_H
#define QUEN_EDDYFIX_H

#include <string>
#include <string_view>

#include "raw.h"

namespace eddyfix {

// The assignments of the $NMEDDYFIX block.
struct Settings {
    long long nunfil = 0;  // all complex points of each file
    std::string filraw;
    std::string filh2o;
    std::string filout;
};

// ParseSettings --
//     Reads the $NMEDDYFIX block out of the input text.
// Results:
//     true on success; false with one message on a missing block or key,
//     a malformed value or fewer than one point.
bool ParseSettings(std::string_view text, Settings& settings, std::string& error);

// Correct --
//     Corrects the points of `met` with the phase of `h2o`.
// Arguments:
//     nunfil   the number of points both files must hold
//     met      the water-suppressed data; its points are replaced
//     h2o      the water reference
//     error    receives the message when the sizes do not match
// Results:
//     true on success.
bool Correct(long long nunfil, quen::RawFile& met, const quen::RawFile& h2o, std::string& error);

// HeaderText --
//     The lines of a RAW file's text before its data lines (its namelist
//     blocks as written), ending with a line end.
std::string HeaderText(std::string_view text);

// Run --
//     The whole program: parse the input, read both files, correct, write
//     `filout`.
// Results:
//     true on success; false with one message, and no output file written.
bool Run(std::string_view input, std::string& error);

}  // namespace eddyfix

#endif  // QUEN_EDDYFIX_H
