// main.cpp --
//
//     specview: the raw-data plotter of the data preview.  Reads its $SPVIEW
//     namelist from standard input (see spectrum.h), reads the RAW file it
//     names and writes the plot as PostScript to `filps`.
//
//         specview [--table FILE] < specview.in
//
//     --table FILE   also writes the numbers behind the plot (every curve,
//                    the axes and the peak of each spectrum) to FILE.
//
//     Exit status 0 on success; on bad input one line "specview: what" on
//     standard error, status 1, and no plot written.

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <iterator>
#include <new>
#include <string>

#include "draw.h"
#include "spectrum.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "specview: %s\n", quen::OneLine(message).c_str());
    return 1;
}

int Run(const std::string& tablePath) {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad()) {
        return Fail("cannot read standard input");
    }
    std::string error;
    specview::Settings settings;
    if (!specview::ParseSettings(input, settings, error)) {
        return Fail(error);
    }
    quen::RawFile raw;
    if (!quen::ReadRawFile(settings.filraw, raw, error) || !specview::CheckData(settings, raw, error)) {
        return Fail(error);
    }
    const specview::Page page = specview::BuildPage(settings, raw);
    std::string postscript;
    if (!specview::DrawPostScript(page, postscript, error) ||
        !quen::WriteTextFile(settings.filps, postscript, error)) {
        return Fail(error);
    }
    if (!tablePath.empty() && !quen::WriteTextFile(tablePath, specview::FormatTable(page), error)) {
        return Fail(error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tablePath;
    if (argc == 3 && std::strcmp(argv[1], "--table") == 0 && argv[2][0] != '\0') {
        tablePath = argv[2];
    } else if (argc != 1) {
        return Fail("usage: specview [--table FILE] < specview.in");
    }
    try {
        return Run(tablePath);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    } catch (const std::exception& exception) {
        return Fail(exception.what());
    }
}
