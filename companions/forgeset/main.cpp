// main.cpp --
//
//     forgeset: makes a basis set for quenfit.
//
//         forgeset [INPUT]
//
//     INPUT holds the namelist $FORGESET (README.md); without it the
//     namelist is read from standard input.  Exit status 0 on success, 1
//     with one message on standard error otherwise.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include "forgeset.h"
#include "raw.h"

namespace {

// The spin-system table installed beside the program:
// ../forgeset/spin-systems.json relative to its directory.
std::string DefaultSpins() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "spin-systems.json";
    }
    return (self.parent_path().parent_path() / "forgeset" / "spin-systems.json").string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string text, error;
    if (argc > 2) {
        std::fprintf(stderr, "usage: forgeset [INPUT]\n");
        return 2;
    }
    if (argc == 2) {
        if (!quen::ReadTextFile(argv[1], text, error)) {
            std::fprintf(stderr, "forgeset: %s\n", error.c_str());
            return 1;
        }
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    const int status = quen::RunForgeset(text, DefaultSpins(), error);
    if (status != 0) {
        std::fprintf(stderr, "forgeset: %s\n", error.c_str());
    }
    return status;
}
