// scriptchunks.h --
//
//     Splitting of the GUI script files into the chunks that quengui's host
//     evaluates, and the texts that the generator genchunks writes from them:
//     the C++ chunk table, the listing quengui.tcl, procs.tcl and
//     toplevel.tcl.  Splitting uses Tcl's own parser, so comments, braces,
//     quotes and backslash-newlines are read exactly as the interpreter will
//     read them.  Errors are returned as texts; the generator prints them.

#ifndef QUENGUI_HOST_SCRIPTCHUNKS_H
#define QUENGUI_HOST_SCRIPTCHUNKS_H

#include <string>
#include <vector>

namespace quengui {

// One complete top-level command of a script file, with the comment lines
// in front of it.
struct ScriptChunk {
    std::string text;       // from its first comment line to the end of the
                            // command, without the terminating newline
    std::string firstWord;  // first word of the command, as written
    bool isProc = false;    // first word is literally "proc"
    std::string file;       // the script file it comes from
    int line = 0;           // line of the command's first word in that file
};

// SplitScript --
//     Splits one script text into its top-level commands.
// Arguments:
//     text    the whole text of a script file
//     file    its name, used in error messages and kept in each chunk
//     chunks  receives the chunks, appended in file order
//     error   receives "FILE:LINE: error: MESSAGE" when the text does not
//             parse (unbalanced braces, quotes or brackets, a NUL byte)
// Results:
//     true on success.  Blank lines in front of a chunk are dropped, and so
//     are comments that end the file without a command after them.  On
//     failure chunks may hold the chunks found before the error.
bool SplitScript(const std::string& text, const std::string& file,
                 std::vector<ScriptChunk>& chunks, std::string& error);

// OrderChunks --
//     Puts the chunks into table order.
// Arguments:
//     chunks  the chunks of all files, in file order
// Results:
//     All procedure chunks in their given order, then all other chunks in
//     their given order.  No side effects.
std::vector<ScriptChunk> OrderChunks(const std::vector<ScriptChunk>& chunks);

// CheckLoopLast --
//     Checks that the table ends with the per-analysis loop: when it holds
//     any top-level chunk, the last one must be a "while" command.
// Arguments:
//     table  chunks in table order
//     error  receives a message naming the offending command on failure
// Results:
//     true when the table is acceptable.  No side effects.
bool CheckLoopLast(const std::vector<ScriptChunk>& table, std::string& error);

// CxxStringLiteral --
//     Writes bytes as C++ string literal text that compiles back to exactly
//     those bytes.
// Arguments:
//     bytes   any bytes except NUL
//     indent  text put in front of every literal after the first
// Results:
//     One or more adjacent literals, a new one after each newline byte, in
//     printable ASCII only: backslash, double quote and every question mark
//     are escaped (no trigraph can form), other bytes outside printable
//     ASCII become three-digit octal escapes (a following digit can never
//     be taken into the escape).  No side effects.
std::string CxxStringLiteral(const std::string& bytes,
                             const std::string& indent);

// TableSource --
//     Makes the C++ source that defines a chunk table.
// Arguments:
//     table         chunks in table order
//     variableName  name of the array, e.g. kGuiChunks
// Results:
//     A translation unit defining
//     extern const char* const variableName[] = { ..., "" };
//     closed by the empty end marker.  No side effects.
std::string TableSource(const std::vector<ScriptChunk>& table,
                        const std::string& variableName);

// ListingText --
//     Makes the listing quengui.tcl: kChunkLineBase header comment lines,
//     then every chunk text followed by a newline, in table order, so that
//     the line number of a chunk-error report is the listing line on which
//     the failing chunk ends.
// Arguments:
//     table    chunks in table order
//     sources  the script files the table was made from, named in the
//              header
// Results:
//     The listing text.  No side effects.
std::string ListingText(const std::vector<ScriptChunk>& table,
                        const std::vector<std::string>& sources);

// ScriptText --
//     Joins the procedure chunks or the top-level chunks of a table, each
//     followed by a newline.
// Arguments:
//     table  chunks in table order
//     procs  true for the procedure chunks, false for the top-level ones
// Results:
//     The script text (empty when there is no such chunk).  No side
//     effects.
std::string ScriptText(const std::vector<ScriptChunk>& table, bool procs);

}  // namespace quengui

#endif  // QUENGUI_HOST_SCRIPTCHUNKS_H
