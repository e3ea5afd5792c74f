// host.h --
//
//     The script host of quengui: it starts a Tcl interpreter with Tk and
//     Tix, hands the command line over, evaluates a table of script chunks
//     one after the other and turns a failure into a report on standard
//     error and an exit status.  The GUI program runs it over the table built
//     from gui/*.tcl; the test programs run it over small tables of their own.
//
//     This header needs no Tcl header: the line-number rule is shared with
//     the chunk-table generator, which links Tcl only.

#ifndef QUENGUI_HOST_HOST_H
#define QUENGUI_HOST_HOST_H

namespace quengui {

// The line number of a chunk-error report starts from this base.  The
// generator's listing quengui.tcl opens with exactly this many header lines,
// so that the reported number is the listing line on which the failing
// chunk ends.
inline constexpr int kChunkLineBase = 98;

// ChunkErrorLine --
//     Computes the line number that the chunk-error report gives for a
//     failing chunk.
// Arguments:
//     chunks        chunk table, closed by an empty entry ""
//     failingIndex  index of the chunk that failed; must lie before the
//                   end marker
// Results:
//     kChunkLineBase plus, for every chunk from the first one up to and
//     including the failing one, its number of newline characters plus one.
//     No side effects.
int ChunkErrorLine(const char* const chunks[], int failingIndex);

// RunScriptHost --
//     Runs the whole program over a chunk table: creates and initialises
//     the interpreter, Tk and Tix, sets argv, argc, argv0 and
//     tcl_interactive, evaluates every chunk at global level, then runs the
//     Tk event loop and evaluates "exit 0".  An error that escapes a chunk
//     is reported on standard error with the chunk's line number and ends
//     the program with "exit 1"; so does a failing initialisation.
// Arguments:
//     argc, argv  the command line as main received it
//     chunks      chunk table, closed by an empty entry ""
// Results:
//     Normally does not return: the process ends through the script's or
//     the host's exit command.  Returns the status the process should end
//     with (0 or 1) only if the script has redefined exit so that it returns.
//     Side effects: everything the script does; the interpreter is never
//     deleted.
int RunScriptHost(int argc, char** argv, const char* const chunks[]);

}  // namespace quengui

#endif  // QUENGUI_HOST_HOST_H
