// forgeset.h --
//
//     The basis-set maker as a library: reads the input namelist $FORGESET
//     (described in README.md), simulates or reads the components and
//     writes the .basis file.

#ifndef QUEN_FORGESET_H
#define QUEN_FORGESET_H

#include <string>
#include <string_view>

#include "basis.h"

namespace quen {

// The components simulated when the input names none.
extern const char* const kDefaultMetabolites[];

// MakeBasis --
//     Builds the basis set that the input text asks for.
// Arguments:
//     input        the text holding the $FORGESET block
//     defaultSpins the spin-system table used when the input names none
//     basis        receives the set
//     outputPath   receives the path to write (filbas)
//     error        receives the message of a failure
// Results:
//     true on success.
bool MakeBasis(std::string_view input, const std::string& defaultSpins, BasisSet& basis,
               std::string& outputPath, std::string& error);

// RunForgeset --
//     MakeBasis, then writes the file.  Returns the exit status (0 or 1);
//     the message of a failure in `error`.
int RunForgeset(std::string_view input, const std::string& defaultSpins, std::string& error);

}  // namespace quen

#endif  // QUEN_FORGESET_H
