// main.cpp --
//
//     eddyfix: the eddy-current corrector.  Reads its $NMEDDYFIX namelist
//     from standard input (see eddyfix.h), writes the corrected data to
//     `filout`.
//
//         eddyfix < eddyfix.in
//
//     Exit status 0 on success; on bad input one line "eddyfix: what" on
//     standard error and status 1.

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <new>
#include <string>

#include "eddyfix.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "eddyfix: %s\n", quen::OneLine(message).c_str());
    return 1;
}

}  // namespace

int main() {
    try {
        const std::string input{std::istreambuf_iterator<char>(std::cin),
                                std::istreambuf_iterator<char>()};
        if (std::cin.bad()) {
            return Fail("cannot read standard input");
        }
        std::string error;
        if (!eddyfix::Run(input, error)) {
            return Fail(error);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    } catch (const std::exception& exception) {
        return Fail(exception.what());
    }
}
