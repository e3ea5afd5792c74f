// query.h --
//
//     forgeset's answers for the front end, so that the .basis format and
//     the rule of which basis set fits which data (basismatch.h) live in
//     one place:
//
//         forgeset --describe [DATA] FILE...
//         forgeset --data DATA
//         forgeset --make DIRECTORY DATA [--tm=MS]
//
//     DATA is --hzpppm=MHZ --echot=MS [--seq=NAME]: the data's
//     spectrometer frequency, echo time and the sequence name the scanner
//     gave (empty or absent when it gave none).
//
//     --describe prints one line per FILE, in the order given:
//
//         fits 1 rank 12 hzpppm 63.87 tesla 1.5 sequence PRESS echot 32 from header mismatch -
//
//     fits (1 or 0) and rank (lower is better among the sets that fit) are
//     "-" without DATA; a value that is not known is "-"; from is header
//     (the file's header was read), name (only its name tells) or none;
//     mismatch lists what does not fit, of field, echot and sequence,
//     joined by commas, or "-".
//
//     --data prints one line on the data themselves:
//
//         hzpppm 63.87 tesla 1.5 echot 32 sequence - made PRESS name press_te32_1.5t.basis
//
//     sequence is the family of the data's sequence name ("-" when it is
//     unknown), made the sequence that --make would simulate, name the file
//     name it would give.
//
//     --make simulates a basis set for the data (the data's sequence, PRESS
//     when it is unknown) into DIRECTORY under the conventional name,
//     press_te32_1.5t.basis; a name already taken gets _2, _3, ... before
//     its extension.  It prints the path of the file written.

#ifndef QUEN_FORGESET_QUERY_H
#define QUEN_FORGESET_QUERY_H

#include <string>
#include <vector>

#include "basismatch.h"

namespace quen {

// IsQuery --
//     Whether a command line (without the program name) asks for one of
//     the answers above.
bool IsQuery(const std::vector<std::string>& arguments);

// DescribeLine --
//     The --describe line of one file.
// Arguments:
//     path  the basis file
//     data  the data to judge it against, or nullptr
std::string DescribeLine(const std::string& path, const DataKind* data);

// DataLine --
//     The --data line of the data.
std::string DataLine(const DataKind& data);

// MakeBasisForData --
//     Simulates the basis set for data into a directory.
// Arguments:
//     directory     where the file goes
//     data          the data (field and echo time known)
//     mixingTimeMs  the STEAM mixing time, negative for forgeset's default
//     defaultSpins  the spin-system table
//     path          receives the path written
//     error         receives the message of a failure
// Results:
//     true on success.
bool MakeBasisForData(const std::string& directory, const DataKind& data, double mixingTimeMs,
                      const std::string& defaultSpins, std::string& path, std::string& error);

// RunQuery --
//     Carries out a query command line.
// Arguments:
//     arguments     the command line without the program name
//     defaultSpins  the spin-system table
//     output        receives what goes to standard output
//     error         receives the message of a failure
// Results:
//     The exit status: 0, 1 for a failure, 2 for a wrong command line.
int RunQuery(const std::vector<std::string>& arguments, const std::string& defaultSpins,
             std::string& output, std::string& error);

}  // namespace quen

#endif  // QUEN_FORGESET_QUERY_H
