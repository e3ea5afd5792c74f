// main.cpp --
//
//     forgeset: makes a basis set for quenfit.
//
//         forgeset [INPUT]
//
//         forgeset --describe [--hzpppm=MHZ --echot=MS [--seq=NAME]] FILE...
//         forgeset --make DIRECTORY --hzpppm=MHZ --echot=MS [--seq=NAME] [--tm=MS]
//
//     INPUT holds the namelist $FORGESET (README.md); without it the
//     namelist is read from standard input.  --describe and --make answer
//     the front end (query.h).  Exit status 0 on success, 1 with one
//     message on standard error otherwise, 2 for a wrong command line.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "forgeset.h"
#include "query.h"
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
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (quen::IsQuery(arguments)) {
        std::string output;
        const int status = quen::RunQuery(arguments, DefaultSpins(), output, error);
        std::fputs(output.c_str(), stdout);
        if (status == 2) {
            std::fprintf(stderr, "%s\n", quen::OneLine(error).c_str());
        } else if (status != 0) {
            std::fprintf(stderr, "forgeset: %s\n", quen::OneLine(error).c_str());
        }
        return status;
    }
    if (argc > 2) {
        std::fprintf(stderr, "usage: forgeset [INPUT]\n");
        return 2;
    }
    if (argc == 2) {
        if (!quen::ReadTextFile(argv[1], text, error)) {
            std::fprintf(stderr, "forgeset: %s\n", quen::OneLine(error).c_str());
            return 1;
        }
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    int status = 1;
    try {
        status = quen::RunForgeset(text, DefaultSpins(), error);
    } catch (const std::bad_alloc&) {
        error = "out of memory (a measured file too long, or too many components?)";
    } catch (const std::length_error&) {
        error = "out of memory (a measured file too long, or too many components?)";
    }
    if (status != 0) {
        std::fprintf(stderr, "forgeset: %s\n", quen::OneLine(error).c_str());
    }
    return status;
}
