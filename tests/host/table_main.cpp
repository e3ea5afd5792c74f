// table_main.cpp --
//
//     A test program of the host: the script host run over one small test
//     table, exactly as quengui's main runs it over the GUI table.

#include "host.h"

// Defined in the table source that genchunks made from one tests/host/*.tcl.
extern const char* const kTestChunks[];

int main(int argc, char** argv) {
    return quengui::RunScriptHost(argc, argv, kTestChunks);
}
