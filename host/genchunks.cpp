// genchunks.cpp --
//
//     Build-time generator of quengui's chunk table.  Reads the GUI script
//     files, splits them into chunks (one per procedure definition or
//     top-level command, see scriptchunks.h), puts the procedures first and
//     writes the C++ table and the script texts made from it.
//
//     Usage:
//         genchunks --name VARIABLE --table FILE.cpp [--listing FILE]
//                   [--procs FILE] [--toplevel FILE] [--no-loop-check]
//                   SCRIPT...
//
//     --name      name of the table array, e.g. kGuiChunks
//     --table     C++ source defining the table
//     --listing   listing quengui.tcl: the header, then every chunk
//     --procs     the procedure chunks only
//     --toplevel  the top-level chunks only
//     --no-loop-check
//                 accept a last top-level command other than "while"; for
//                 the small tables of the host's tests
//
//     Exits 0 on success; on any failure prints one message to standard
//     error, writes nothing and exits 1.

#include "scriptchunks.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
    std::string name;
    std::string table;
    std::string listing;
    std::string procs;
    std::string toplevel;
    bool loopCheck = true;
    std::vector<std::string> scripts;
};

// ParseOptions --
//     Reads the command line.
// Arguments:
//     argc, argv  the command line
//     options     receives the options
//     error       receives a usage message on failure
// Results:
//     true when the command line is complete and well formed.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string* value = nullptr;
        if (argument == "--name") {
            value = &options.name;
        } else if (argument == "--table") {
            value = &options.table;
        } else if (argument == "--listing") {
            value = &options.listing;
        } else if (argument == "--procs") {
            value = &options.procs;
        } else if (argument == "--toplevel") {
            value = &options.toplevel;
        } else if (argument == "--no-loop-check") {
            options.loopCheck = false;
            continue;
        } else if (argument.rfind("--", 0) == 0) {
            error = "unknown option " + argument;
            return false;
        } else {
            options.scripts.push_back(argument);
            continue;
        }
        if (i + 1 >= argc) {
            error = "option " + argument + " needs a value";
            return false;
        }
        *value = argv[++i];
    }
    if (options.name.empty() || options.table.empty()) {
        error = "--name and --table are required";
        return false;
    }
    return true;
}

// ReadFile --
//     Reads a whole file as bytes.
// Arguments:
//     path   the file
//     text   receives its contents
// Results:
//     true when the file could be read.
bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
    return !in.bad();
}

// WriteFile --
//     Replaces a file's contents.
// Arguments:
//     path  the file
//     text  its new contents
// Results:
//     true when the whole text was written.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::cerr << "genchunks: " << error << "\n"
                  << "usage: genchunks --name VARIABLE --table FILE.cpp "
                     "[--listing FILE] [--procs FILE] [--toplevel FILE] "
                     "[--no-loop-check] SCRIPT...\n";
        return 1;
    }

    // Split every file, then order and check the whole table before any
    // output is written, so that a failed run leaves no half-made outputs.
    std::vector<quengui::ScriptChunk> chunks;
    for (const std::string& script : options.scripts) {
        std::string text;
        if (!ReadFile(script, text)) {
            std::cerr << script << ": error: cannot read the script file\n";
            return 1;
        }
        if (!quengui::SplitScript(text, script, chunks, error)) {
            std::cerr << error << "\n";
            return 1;
        }
    }
    std::vector<quengui::ScriptChunk> table = quengui::OrderChunks(chunks);
    if (options.loopCheck && !quengui::CheckLoopLast(table, error)) {
        std::cerr << error << "\n";
        return 1;
    }

    std::vector<std::pair<std::string, std::string>> outputs;
    outputs.emplace_back(options.table,
                         quengui::TableSource(table, options.name));
    if (!options.listing.empty()) {
        outputs.emplace_back(options.listing,
                             quengui::ListingText(table, options.scripts));
    }
    if (!options.procs.empty()) {
        outputs.emplace_back(options.procs, quengui::ScriptText(table, true));
    }
    if (!options.toplevel.empty()) {
        outputs.emplace_back(options.toplevel,
                             quengui::ScriptText(table, false));
    }
    for (const auto& [path, text] : outputs) {
        if (!WriteFile(path, text)) {
            std::cerr << path << ": error: cannot write the output file\n";
            return 1;
        }
    }
    return 0;
}
