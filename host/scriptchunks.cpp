// scriptchunks.cpp --
//
//     Splits GUI script files into chunks with Tcl_ParseCommand and writes
//     the generated texts.  See scriptchunks.h.

#include "scriptchunks.h"

#include "host.h"

#include <tcl.h>

#include <algorithm>
#include <cstddef>

namespace quengui {

namespace {

// EnsureTclReady --
//     Initialises the Tcl library's subsystems (memory, encodings) once, so
//     that the parser can be used without an interpreter.
// Arguments:
//     None.
// Results:
//     None.  Side effects: calls Tcl_FindExecutable on first use.
void EnsureTclReady() {
    static const bool ready = [] {
        Tcl_FindExecutable(nullptr);
        return true;
    }();
    (void)ready;
}

// LineOf --
//     Gives the line number of a position in a text.
// Arguments:
//     text      the whole text
//     position  a pointer into it
// Results:
//     1 for the first line, plus one for every newline before position.
int LineOf(const std::string& text, const char* position) {
    std::ptrdiff_t offset = position - text.data();
    return 1 + static_cast<int>(
                   std::count(text.data(), text.data() + offset, '\n'));
}

// ParseMessage --
//     Describes why Tcl_ParseCommand failed.
// Arguments:
//     errorType  the parser's error type
// Results:
//     A message in the words Tcl uses for the same failure, saying which
//     place the reported line points at.
std::string ParseMessage(int errorType) {
    switch (errorType) {
        case TCL_PARSE_QUOTE_EXTRA:
            return "extra characters after close-quote";
        case TCL_PARSE_BRACE_EXTRA:
            return "extra characters after close-brace";
        case TCL_PARSE_MISSING_BRACE:
            return "missing close-brace for the open brace on this line";
        case TCL_PARSE_MISSING_BRACKET:
            return "missing close-bracket for the open bracket on this line";
        case TCL_PARSE_MISSING_PAREN:
            return "missing ) for the array index on this line";
        case TCL_PARSE_MISSING_QUOTE:
            return "missing \" for the open quote on this line";
        case TCL_PARSE_MISSING_VAR_BRACE:
            return "missing close-brace for the variable name on this line";
        default:
            return "syntax error";
    }
}

// BaseName --
//     Gives the last component of a path, made safe for a C++ line comment
//     (no backslash that could continue the comment, no control byte).
// Arguments:
//     path  a file path
// Results:
//     The file name.
std::string BaseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (char& c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\') {
            c = '_';
        }
    }
    return name;
}

// Location --
//     Names a chunk's place for messages.
// Arguments:
//     chunk  a chunk
// Results:
//     "FILE:LINE".
std::string Location(const ScriptChunk& chunk) {
    return chunk.file + ":" + std::to_string(chunk.line);
}

}  // namespace

bool SplitScript(const std::string& text, const std::string& file,
                 std::vector<ScriptChunk>& chunks, std::string& error) {
    EnsureTclReady();
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        error = file + ":" + std::to_string(LineOf(text, text.data() + nul)) +
                ": error: NUL byte in script text";
        return false;
    }

    const char* position = text.data();
    const char* end = text.data() + text.size();
    while (position < end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, position,
                             static_cast<int>(end - position), 0,
                             &parse) != TCL_OK) {
            // The parser has freed its own storage.  For the unclosed
            // cases term points at the opening brace, bracket or quote.
            error = file + ":" + std::to_string(LineOf(text, parse.term)) +
                    ": error: " + ParseMessage(parse.errorType);
            return false;
        }
        const char* next = parse.commandStart + parse.commandSize;

        // A command without words is either an empty command (";;") or the
        // comments and white space at the end of the file: neither makes a
        // chunk, and comments in front of it are dropped with it.
        if (parse.numWords > 0) {
            // The chunk starts on the line of its first comment or of the
            // command itself, with the indentation of that line but without
            // the blank lines before it.
            const char* start =
                parse.commentSize > 0 ? parse.commentStart : parse.commandStart;
            while (start > position && (start[-1] == ' ' || start[-1] == '\t')) {
                --start;
            }
            // term is the terminating newline or semicolon, which stays out
            // of the chunk, or the end of the text.
            const char* stop = parse.term;

            const Tcl_Token& word = parse.tokenPtr[0];
            ScriptChunk chunk;
            chunk.text.assign(start, stop);
            chunk.firstWord.assign(word.start, static_cast<std::size_t>(word.size));
            chunk.isProc = chunk.firstWord == "proc";
            chunk.file = file;
            chunk.line = LineOf(text, parse.commandStart);
            chunks.push_back(std::move(chunk));
        }
        Tcl_FreeParse(&parse);
        if (next <= position) {
            break;
        }
        position = next;
    }
    return true;
}

std::vector<ScriptChunk> OrderChunks(const std::vector<ScriptChunk>& chunks) {
    std::vector<ScriptChunk> table = chunks;
    std::stable_partition(table.begin(), table.end(),
                          [](const ScriptChunk& chunk) { return chunk.isProc; });
    return table;
}

bool CheckLoopLast(const std::vector<ScriptChunk>& table, std::string& error) {
    const ScriptChunk* last = nullptr;
    const ScriptChunk* lastLoop = nullptr;
    for (const ScriptChunk& chunk : table) {
        if (chunk.isProc) {
            continue;
        }
        last = &chunk;
        if (chunk.firstWord == "while") {
            lastLoop = &chunk;
        }
    }
    if (last == nullptr || last == lastLoop) {
        return true;
    }
    if (lastLoop != nullptr) {
        error = Location(*last) + ": error: top-level command \"" +
                last->firstWord + "\" follows the per-analysis loop at " +
                Location(*lastLoop) +
                "; the loop must be the last top-level command";
    } else {
        error = Location(*last) +
                ": error: the last top-level command must be the "
                "per-analysis loop, a \"while\" command, but it is \"" +
                last->firstWord + "\"";
    }
    return false;
}

std::string CxxStringLiteral(const std::string& bytes,
                             const std::string& indent) {
    static const char kOctal[] = "01234567";
    std::string literal = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\' || byte == '"' || byte == '?') {
            literal += '\\';
            literal += static_cast<char>(byte);
        } else if (byte == '\n') {
            literal += "\\n";
            if (i + 1 < bytes.size()) {
                literal += "\"\n" + indent + "\"";
            }
        } else if (byte == '\t') {
            literal += "\\t";
        } else if (byte < 0x20 || byte >= 0x7f) {
            literal += '\\';
            literal += kOctal[(byte >> 6) & 7];
            literal += kOctal[(byte >> 3) & 7];
            literal += kOctal[byte & 7];
        } else {
            literal += static_cast<char>(byte);
        }
    }
    literal += '"';
    return literal;
}

std::string TableSource(const std::vector<ScriptChunk>& table,
                        const std::string& variableName) {
    std::string source =
        "// Chunk table " + variableName +
        " of quengui's script host, generated by genchunks.\n"
        "// Do not edit: edit the script files and rebuild.\n"
        "\n"
        "extern const char* const " + variableName + "[];\n"
        "\n"
        "extern const char* const " + variableName + "[] = {\n";
    for (std::size_t index = 0; index < table.size(); ++index) {
        const ScriptChunk& chunk = table[index];
        source += "    // " + std::to_string(index) + ": " +
                  BaseName(chunk.file) + ":" + std::to_string(chunk.line) +
                  (chunk.isProc ? " procedure" : " top-level command") + "\n";
        source += "    " + CxxStringLiteral(chunk.text, "    ") + ",\n";
    }
    source += "    // End marker.\n    \"\",\n};\n";
    return source;
}

std::string ListingText(const std::vector<ScriptChunk>& table,
                        const std::vector<std::string>& sources) {
    std::vector<std::string> header = {
        "# quengui.tcl --",
        "#",
        "#     Listing of the GUI script of quengui as it is compiled into the",
        "#     program.  Generated by genchunks when quengui is built; do not",
        "#     edit it: edit the script files named below and rebuild.",
        "#",
        "#     quengui evaluates its GUI script as a table of chunks, one after",
        "#     the other: first one chunk per procedure definition, then one",
        "#     chunk per top-level command, the last of which is the",
        "#     per-analysis loop.  The comment lines in front of a command",
        "#     belong to its chunk.  After these header lines this listing holds",
        "#     every chunk in table order, each followed by one newline.",
        "#",
        "#     When an error escapes a chunk, quengui writes the error trace to",
        "#     standard error; its last line reads",
        "#         ( Error in file: \"quengui\", line: N)",
        "#     Line N of this listing is the last line of the chunk that failed,",
        "#     so the procedure or command that failed is the one ending on",
        "#     line N.",
        "#",
        "#     Made from:",
    };
    for (const std::string& source : sources) {
        header.push_back("#         " + BaseName(source));
    }
    // The header always has exactly kChunkLineBase lines; a list of
    // sources too long for it is cut short.
    if (header.size() > static_cast<std::size_t>(kChunkLineBase)) {
        header.resize(kChunkLineBase - 1);
        header.push_back("#         ...");
    }
    while (header.size() < static_cast<std::size_t>(kChunkLineBase)) {
        header.push_back("#");
    }

    std::string listing;
    for (const std::string& line : header) {
        listing += line + "\n";
    }
    for (const ScriptChunk& chunk : table) {
        listing += chunk.text + "\n";
    }
    return listing;
}

std::string ScriptText(const std::vector<ScriptChunk>& table, bool procs) {
    std::string script;
    for (const ScriptChunk& chunk : table) {
        if (chunk.isProc == procs) {
            script += chunk.text + "\n";
        }
    }
    return script;
}

}  // namespace quengui
