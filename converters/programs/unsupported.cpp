// unsupported.cpp --
//
//     The converter of a data type whose files are not read (Toshiba,
//     Marconi): it obeys the converter command line and says in the error
//     file which formats do convert, so that the user learns what to do
//     instead of seeing only that a child process failed.  The build
//     compiles it once per type with QUEN_TYPE_WORD ("Toshiba") and
//     QUEN_TYPE_FORMATS (the formats of that type).

#include <string>

#include "convert.h"

int main(int argc, char** argv) {
    return quen::convert::RunConverter(
        argc, argv,
        [](const quen::convert::Run& run, quen::convert::Spectrum&, std::string& error) {
            error = std::string(QUEN_TYPE_WORD) + " files (" + QUEN_TYPE_FORMATS +
                    ") cannot be converted:\n"
                    "    " + run.dataPath + "\n"
                    "    The formats that convert are: Philips SDAT/SPAR and DICOM; Siemens RDA\n"
                    "    and DICOM; GE Signa P-files; Bruker fid; Varian fid; NIfTI-MRS; and Quenfit RAW files\n"
                    "    (data type Other).  Write your data as a RAW file and choose the\n"
                    "    data type Other.";
            return false;
        },
        QUEN_TYPE_WORD);
}
