// control.h --
//
//     The control file of quenfit: one namelist block $QUENFT ... $END, as
//     the front end writes it.  Every name of the vocabulary is accepted;
//     the names quenfit uses are listed, with their defaults, in README.md.

#ifndef QUEN_CONTROL_H
#define QUEN_CONTROL_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quen {

// The closest knot spacing of the baseline (dkntmn=) accepted, ppm.
inline constexpr double kMinKnotSpacingPpm = 0.05;

// One output: on when its switch (lps=, ltable=, ...) is a positive
// number; its path from the matching fil...= name or a default.
struct OutputRequest {
    bool on = false;
    std::string path;
};

struct Control {
    std::string title;
    std::string filraw;
    // The scanner file the RAW file was converted from (srcraw=): the
    // name under which the results show the data, since filraw is a file
    // of a work directory that is cleared later.  Empty when not given.
    std::string srcraw;
    std::string filbas;
    std::string filh2o;
    OutputRequest ps, table, coord, coraw, print, csv;

    int nunfil = 0;            // 0: all points of the RAW file (per voxel)
    double deltat = 0.0;       // s
    double hzpppm = 0.0;       // MHz; 0: from the RAW file's $SEQPAR
    double echot = -1.0;       // ms; negative when absent
    double ppmst = 4.0;
    double ppmend = 0.2;
    double ppmcen = 4.65;      // ppm of the receiver frequency
    double dkntmn = 0.15;      // baseline knot spacing, ppm
    bool nobase = false;
    // basout= T: the fit plot shows the components under the data (the
    // basis spectra, as fitted, put out on the page).
    bool plotComponents = false;
    bool doecc = false;
    bool dows = false;

    int ndcols = 1, ndrows = 1, ndslic = 1;
    // iaverg= 1, 3, 31 or 32: the ndcols x ndrows x ndslic "voxels" are the
    // receiver channels of one voxel, combined into one spectrum.
    bool channels = false;
    int icolst = 1, icolen = 0, irowst = 1, irowen = 0, islice = 1;  // 0: to the last

    bool degzerGiven = false;
    double degzer = 0.0;       // degrees
    double degppm = 0.0;       // degrees per ppm

    std::vector<std::string> omit;  // chomit names that apply (nomit)

    double wconc = 35880.0;    // mM, tissue water
    double atth2o = 0.7;
    double attmet = 1.0;
};

// ControlNameType --
//     Whether a parameter name (lower case, without subscript) is in the
//     vocabulary, and of which type: 'c' character, 'l' logical, 'n'
//     numeric, 0 unknown.
char ControlNameType(std::string_view name);

// ControlVocabulary --
//     Every name of the vocabulary with its type ('c', 'l' or 'n'): the
//     character names, then the logical, then the numeric ones.  The
//     front end keeps a list of its own; a test compares the two.
std::vector<std::pair<std::string_view, char>> ControlVocabulary();

// ParseControl --
//     Reads the text of a control file.
// Results:
//     true on success; false with one message for a malformed namelist, a
//     name outside the vocabulary, a value of the wrong type for a
//     parameter that quenfit uses, or missing or impossible values.  When
//     the namelist itself could be read, `control` holds what was found
//     (so that a PostScript file can still report the failure).
bool ParseControl(std::string_view text, Control& control, std::string& error);

}  // namespace quen

#endif  // QUEN_CONTROL_H
