// main.cpp --
//
//     quenfit: fits in-vivo MR spectra as linear combinations of a basis set.
//
//         quenfit [CONTROL]
//
//     CONTROL is the control file ($QUENFT namelist, README.md); without it
//     the control file is read from "control" in the working directory.
//     Exit status 0 on success, 1 with one message on standard error.

#include <cstdio>
#include <string>

#include "quenfit.h"
#include "raw.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: quenfit [CONTROL]\n");
        return 2;
    }
    const std::string path = argc == 2 ? argv[1] : "control";
    std::string error;
    const int status = quen::RunQuenfit(path, error);
    if (status != 0) {
        std::fprintf(stderr, "quenfit: %s\n", quen::OneLine(error).c_str());
    }
    return status;
}
