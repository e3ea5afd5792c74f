// host.cpp --
//
//     The script host of quengui.  Everything the front end does is written
//     in its GUI script; this file only starts the interpreter and the two
//     toolkits, feeds the chunks to it in table order and reports failures.
//     The start-up order matters: argv must be set before Tk_Init, which
//     takes its standard options (-display and the like) from it.

#include "host.h"

#include <tcl.h>
#include <tix.h>
#include <tk.h>

#include <cstdio>

// tix.h declares Tix_Init but not its safe counterpart, which the static
// Tix library defines as well.
extern "C" int Tix_SafeInit(Tcl_Interp* interp);

namespace quengui {

namespace {

// The file word that the chunk-error report names.
constexpr const char* kScriptName = "quengui";

// InitializationFailed --
//     Reports a failed initialisation of Tcl, Tk or Tix and ends the program.
// Arguments:
//     interp  the interpreter; its result holds the library's message
// Results:
//     1, the exit status, in case "exit" returns.  Side effects: writes
//     one line to standard error when that channel exists; evaluates
//     "exit 1", which normally ends the process.
int InitializationFailed(Tcl_Interp* interp) {
    Tcl_Channel errorChannel = Tcl_GetStdChannel(TCL_STDERR);
    if (errorChannel != nullptr) {
        Tcl_WriteChars(errorChannel,
                       "application-specific initialization failed: ", -1);
        Tcl_WriteObj(errorChannel, Tcl_GetObjResult(interp));
        Tcl_WriteChars(errorChannel, "\n", 1);
    }
    Tcl_EvalEx(interp, "exit 1", -1, TCL_EVAL_GLOBAL);
    return 1;
}

// ChunkFailed --
//     Reports an error that escaped a chunk and ends the program.
// Arguments:
//     interp        the interpreter; errorInfo holds the error trace
//     chunks        the chunk table
//     failingIndex  index of the chunk whose evaluation failed
// Results:
//     1, the exit status, in case "exit" returns.  Side effects: appends
//     the file word and the chunk's line number to errorInfo; writes the
//     whole of errorInfo and a newline to standard error when that channel
//     exists; evaluates "exit 1", which normally ends the process.
int ChunkFailed(Tcl_Interp* interp, const char* const chunks[],
                int failingIndex) {
    // The format skips the word "script" and prints the number alone; the
    // buffer is large enough for any int.
    char number[TCL_INTEGER_SPACE];
    std::snprintf(number, sizeof number, "%.0s%d", "script",
                  ChunkErrorLine(chunks, failingIndex));

    Tcl_AddErrorInfo(interp, "\n\t( Error in file: \"");
    Tcl_AddErrorInfo(interp, kScriptName);
    Tcl_AddErrorInfo(interp, "\", line: ");
    Tcl_AddErrorInfo(interp, number);
    Tcl_AddErrorInfo(interp, ")");

    Tcl_Channel errorChannel = Tcl_GetStdChannel(TCL_STDERR);
    if (errorChannel != nullptr) {
        const char* trace =
            Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
        if (trace != nullptr) {
            Tcl_WriteChars(errorChannel, trace, -1);
        }
        Tcl_WriteChars(errorChannel, "\n", 1);
    }
    Tcl_EvalEx(interp, "exit 1", -1, TCL_EVAL_GLOBAL);
    return 1;
}

// SetCommandLineVariables --
//     Sets the global variables argv, argc, argv0 and tcl_interactive, in
//     this order, the way a Tcl shell does.
// Arguments:
//     interp      the interpreter
//     argc, argv  the command line as main received it
// Results:
//     None.  Side effects: sets the four global variables.
void SetCommandLineVariables(Tcl_Interp* interp, int argc, char** argv) {
    int argumentCount = argc > 0 ? argc - 1 : 0;
    const char* const* arguments = argc > 0 ? argv + 1 : argv;

    // One list element per argument, quoted by the list rules; the merged
    // text is released once the variable holds its own copy.
    char* merged = Tcl_Merge(argumentCount, arguments);
    Tcl_SetVar(interp, "argv", merged, TCL_GLOBAL_ONLY);
    Tcl_Free(merged);

    char count[TCL_INTEGER_SPACE];
    std::snprintf(count, sizeof count, "%d", argumentCount);
    Tcl_SetVar(interp, "argc", count, TCL_GLOBAL_ONLY);

    Tcl_SetVar(interp, "argv0", argc > 0 ? argv[0] : "", TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
}

}  // namespace

int ChunkErrorLine(const char* const chunks[], int failingIndex) {
    int line = kChunkLineBase;
    for (int index = failingIndex; index >= 0; --index) {
        for (const char* c = chunks[index]; *c != '\0'; ++c) {
            if (*c == '\n') {
                ++line;
            }
        }
        ++line;
    }
    return line;
}

int RunScriptHost(int argc, char** argv, const char* const chunks[]) {
    // 1.-3. The program path lets Tcl find its script library.
    Tcl_FindExecutable(argc > 0 ? argv[0] : nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    SetCommandLineVariables(interp, argc, argv);

    // 4.-6. Tcl, then Tk (which creates the root window "."), then Tix.
    // Both toolkits are linked in, so a later "package require" inside the
    // script must find them as static packages instead of loading a
    // library.
    if (Tcl_Init(interp) != TCL_OK) {
        return InitializationFailed(interp);
    }
    if (Tk_Init(interp) != TCL_OK) {
        return InitializationFailed(interp);
    }
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
    if (Tix_Init(interp) != TCL_OK) {
        return InitializationFailed(interp);
    }
    Tcl_StaticPackage(interp, "Tix", Tix_Init, Tix_SafeInit);

    // 7. Create the standard input and output channels now; the script
    // uses them through the usual channel names.
    Tcl_GetStdChannel(TCL_STDIN);
    Tcl_GetStdChannel(TCL_STDOUT);

    // 8. One buffer, reused for every chunk.  In practice the last chunk
    // is the endless per-analysis loop and never returns.
    Tcl_DString buffer;
    Tcl_DStringInit(&buffer);
    for (int index = 0; chunks[index][0] != '\0'; ++index) {
        Tcl_DStringSetLength(&buffer, 0);
        Tcl_DStringAppend(&buffer, chunks[index], -1);
        int code = Tcl_EvalEx(interp, Tcl_DStringValue(&buffer),
                              Tcl_DStringLength(&buffer), TCL_EVAL_GLOBAL);
        if (code != TCL_OK) {
            Tcl_DStringFree(&buffer);
            return ChunkFailed(interp, chunks, index);
        }
    }

    // 9. Every chunk returned: serve events until no main window is left.
    Tcl_DStringFree(&buffer);
    Tk_MainLoop();
    Tcl_EvalEx(interp, "exit 0", -1, TCL_EVAL_GLOBAL);
    return 0;
}

}  // namespace quengui
