// main.cpp --
//
//     The quengui program: the script host run over the GUI script's chunk
//     table, which genchunks builds from gui/*.tcl.

#include "host.h"

// Defined in the generated gui_chunks.cpp.
extern const char* const kGuiChunks[];

int main(int argc, char** argv) {
    return quengui::RunScriptHost(argc, argv, kGuiChunks);
}
