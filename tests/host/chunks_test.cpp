// chunks_test.cpp --
//
//     Tests of the chunk table: how genchunks splits and orders script
//     files, how it writes chunk texts as C++ literals, the line-number rule
//     of the chunk-error report, and the generated GUI table and listing.

#include "host.h"
#include "scriptchunks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Both tables end with an empty string, and every loop over them in this file stops at that entry
// rather than taking a size from elsewhere.
extern const char* const kTrickyChunks[];  // generated from tricky.tcl
extern const char* const kGuiChunks[];     // generated from gui/*.tcl

namespace quengui {
namespace {

// Test rows print as their names in failure messages.
template <typename Row>
    requires requires(const Row& row) { row.name; }
// The requires clause lets only types with a name member match. Because it sits in the same
// namespace as the row structs, gtest finds it by argument-dependent lookup.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::string ReadWholeFile(const std::string& path) {
    // Binary mode returns the bytes unchanged. If the file cannot be opened, the EXPECT records a
    // failure and the iterators yield an empty string, so the test goes on.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
}

// Splits a script that must parse, failing the test otherwise.
std::vector<ScriptChunk> Split(const std::string& script,
                               const std::string& file = "t.tcl") {
    std::vector<ScriptChunk> chunks;
    std::string error;
    // EXPECT rather than ASSERT, so a parse failure is reported and the caller still gets whatever
    // chunks SplitScript left in the vector.
    EXPECT_TRUE(SplitScript(script, file, chunks, error)) << error;
    return chunks;
}

// Splits on '\n' and drops the separators; a final newline adds no empty last line, but an inner
// blank line does. For "a\n\nb\n", start moves 0→2→3→5, which gives {"a", "", "b"}; an empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type newline = text.find('\n', start);
        if (newline == std::string::npos) {
            // With no newline left, the rest is the last line, and start becomes size + 1, which
            // ends the loop.
            newline = text.size();
        }
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    return lines;
}

// Checks that a listing opens with kChunkLineBase comment lines and then
// holds every chunk of the table, each ending on the line that the
// chunk-error report gives for it, and nothing else.
void ExpectListingMatchesTable(const std::string& listing,
                               const char* const chunks[]) {
    std::vector<std::string> lines = Lines(listing);
    // Guards the header loop below against indexing past a short listing.
    ASSERT_GE(lines.size(), static_cast<std::size_t>(kChunkLineBase));
    for (int line = 0; line < kChunkLineBase; ++line) {
        EXPECT_EQ(lines[line].substr(0, 1), "#") << "header line " << line + 1;
    }
    // ChunkErrorLine gives a 1-based line number, so lines[previousEnd] up to lines[end - 1] are
    // exactly the 1-based lines previousEnd + 1 to end, the lines of the current chunk.
    int previousEnd = kChunkLineBase;
    for (int index = 0; chunks[index][0] != '\0'; ++index) {
        int end = ChunkErrorLine(chunks, index);
        // Stops before lines[line] would read past the listing.
        ASSERT_LE(end, static_cast<int>(lines.size())) << "chunk " << index;
        std::string text;
        for (int line = previousEnd; line < end; ++line) {
            // Rejoins the chunk's lines with '\n' between them. The chunk's own newlines come
            // back, and the newline that separates it from the next chunk is left out.
            text += (line > previousEnd ? "\n" : "") + lines[line];
        }
        EXPECT_EQ(text, chunks[index]) << "chunk " << index;
        previousEnd = end;
    }
    // Nothing may follow the last chunk. Since Lines drops only one final newline, a trailing
    // blank line in the listing would count as an extra line here.
    EXPECT_EQ(static_cast<int>(lines.size()), previousEnd);
}

// ---------------------------------------------------------------------------
// Splitting one file.

struct SplitCase {
    // Becomes the test-name suffix through the lambda in each instantiation, so it must hold only
    // letters, digits and underscores, as gtest requires.
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, bool>> chunks;  // text, is a proc
};

class SplitScriptTest : public ::testing::TestWithParam<SplitCase> {};

// Only text and isProc are compared; each chunk's file and line are not checked here.
TEST_P(SplitScriptTest, GivesCompleteCommandsWithTheirComments) {
    std::vector<std::pair<std::string, bool>> got;
    for (const ScriptChunk& chunk : Split(GetParam().script)) {
        got.emplace_back(chunk.text, chunk.isProc);
    }
    EXPECT_EQ(got, GetParam().chunks);
}

// A chunk keeps the comments and inner blank lines before its command, but leading blank lines and
// comments after the last command are dropped. After ';' the text keeps its spaces, and ";#"
// starts a comment that joins the next command. A proc is a literal first word "proc", even when
// followed by backslash-newline; the braced "{proc}" is not one.
INSTANTIATE_TEST_SUITE_P(
    Host, SplitScriptTest,
    ::testing::Values(
        SplitCase{"CommentsAttachToFollowingCommand",
                  "# first\n# second\nset a 1\n# third\nset b 2\n",
                  {{"# first\n# second\nset a 1", false},
                   {"# third\nset b 2", false}}},
        SplitCase{"BlankLinesBeforeChunkDropped",
                  "\n\n  # indented\n\n  set a 1\n\n\nset b 2\n",
                  {{"  # indented\n\n  set a 1", false}, {"set b 2", false}}},
        SplitCase{"TrailingCommentsDropped",
                  "set a 1\n# the end\n\n# really\n",
                  {{"set a 1", false}}},
        SplitCase{"OnlyComments", "# nothing\n# here\n", {}},
        SplitCase{"NoNewlineAtEnd", "set a 1\nset b 2",
                  {{"set a 1", false}, {"set b 2", false}}},
        SplitCase{"BracesInComments",
                  "# open { only\nset a 1\n# close } only }}\nset b 2\n",
                  {{"# open { only\nset a 1", false},
                   {"# close } only }}\nset b 2", false}}},
        SplitCase{"BracesAndQuotesInStrings",
                  "set a \"x { y\"\nset b {a \"b}\nset c \"}\"\n",
                  {{"set a \"x { y\"", false},
                   {"set b {a \"b}", false},
                   {"set c \"}\"", false}}},
        SplitCase{"NewlinesInsideBracesStayInCommand",
                  "if {1} {\n    # { balanced }\n    set a 1\n}\nset b 2\n",
                  {{"if {1} {\n    # { balanced }\n    set a 1\n}", false},
                   {"set b 2", false}}},
        SplitCase{"BackslashNewlineContinuesCommand",
                  "set a \\\n    1\nset b 2\n",
                  {{"set a \\\n    1", false}, {"set b 2", false}}},
        SplitCase{"SemicolonEndsCommand",
                  "set a 1; set b 2 ;# note\nset c 3\n",
                  {{"set a 1", false},
                   {" set b 2 ", false},
                   {"# note\nset c 3", false}}},
        SplitCase{"EmptyCommandsDropped", "set a 1;;\n;\nset b 2\n",
                  {{"set a 1", false}, {"set b 2", false}}},
        SplitCase{"ProcRecognisedByLiteralFirstWord",
                  "proc A {} {\n    return 1\n}\nset proc 1\n{proc} B {} {}\n"
                  "proc\\\n C {} {}\n",
                  {{"proc A {} {\n    return 1\n}", true},
                   {"set proc 1", false},
                   {"{proc} B {} {}", false},
                   {"proc\\\n C {} {}", true}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct SplitErrorCase {
    const char* name;
    std::string script;
    // The full message as file:line: error: text, where the line is the one holding the unclosed
    // opener, not the end of the script.
    std::string error;
};

class SplitScriptErrorTest : public ::testing::TestWithParam<SplitErrorCase> {
};

TEST_P(SplitScriptErrorTest, NamesFileAndLine) {
    std::vector<ScriptChunk> chunks;
    std::string error;
    // The file name is fixed as "t.tcl" so the expected messages can spell it out.
    EXPECT_FALSE(SplitScript(GetParam().script, "t.tcl", chunks, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Host, SplitScriptErrorTest,
    ::testing::Values(
        SplitErrorCase{
            "UnclosedBrace", "set a 1\nproc A {} {\n    set b 2\n",
            "t.tcl:2: error: missing close-brace for the open brace on this "
            "line"},
        SplitErrorCase{"ExtraAfterCloseBrace", "set a 1\nset b {c}d\n",
                       "t.tcl:2: error: extra characters after close-brace"},
        SplitErrorCase{
            "UnclosedQuote", "set a 1\n\nset b \"abc\n",
            "t.tcl:3: error: missing \" for the open quote on this line"},
        SplitErrorCase{
            "UnclosedBracket", "set a [list 1\nset b 2\n",
            "t.tcl:1: error: missing close-bracket for the open bracket on "
            "this line"},
        SplitErrorCase{"NulByte", std::string("set a 1\nset b \0\n", 16),
                       "t.tcl:2: error: NUL byte in script text"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Table order and the loop-last rule.

TEST(OrderChunksTest, ProcsOfAllFilesFirstThenTopLevelInFileOrder) {
    std::vector<ScriptChunk> chunks =
        Split("set a 1\n# about A\nproc A {} {}\nset b 2\n", "one.tcl");
    for (ScriptChunk& chunk :
         Split("proc B {} {}\nwhile 1 {}\n\nproc C {} {}\n", "two.tcl")) {
        chunks.push_back(chunk);
    }
    std::vector<std::string> got;
    for (const ScriptChunk& chunk : OrderChunks(chunks)) {
        got.push_back(chunk.file + ":" + std::to_string(chunk.line) + " " +
                      chunk.text);
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "one.tcl:3 # about A\nproc A {} {}",
                       "two.tcl:1 proc B {} {}",
                       "two.tcl:4 proc C {} {}",
                       "one.tcl:1 set a 1",
                       "one.tcl:4 set b 2",
                       "two.tcl:2 while 1 {}",
                   }));
}

struct LoopCase {
    const char* name;
    std::string script;
    std::string error;  // empty when the table is accepted
};

class CheckLoopLastTest : public ::testing::TestWithParam<LoopCase> {};

// A table is accepted exactly when no error is expected, and acceptance must leave the error
// string empty.
TEST_P(CheckLoopLastTest, AcceptsOnlyALoopAsLastTopLevelCommand) {
    std::string error;
    bool accepted = CheckLoopLast(OrderChunks(Split(GetParam().script)), error);
    EXPECT_EQ(accepted, GetParam().error.empty());
    EXPECT_EQ(error, GetParam().error);
}

// A table with no top-level command passes. A proc written after the loop passes too, because
// OrderChunks moves procs before all top-level commands. The message quotes the first word as
// written, braces included.
INSTANTIATE_TEST_SUITE_P(
    Host, CheckLoopLastTest,
    ::testing::Values(
        LoopCase{"NoTopLevelCommand", "proc A {} {}\n", ""},
        LoopCase{"LoopLast", "proc A {} {}\nset a 1\nwhile 1 {A}\n", ""},
        LoopCase{"ProcAfterLoop", "while 1 {A}\nproc A {} {}\n", ""},
        LoopCase{"CommandAfterLoop", "while 1 {A}\n\nset a 1\n",
                 "t.tcl:3: error: top-level command \"set\" follows the "
                 "per-analysis loop at t.tcl:1; the loop must be the last "
                 "top-level command"},
        LoopCase{"NoLoop", "proc A {} {}\nA\n",
                 "t.tcl:2: error: the last top-level command must be the "
                 "per-analysis loop, a \"while\" command, but it is \"A\""},
        LoopCase{"BracedWhileIsNoLoop", "{while} 1 {}\n",
                 "t.tcl:1: error: the last top-level command must be the "
                 "per-analysis loop, a \"while\" command, but it is "
                 "\"{while}\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Chunk texts as C++ literals.

// Reads back adjacent C++ string literals as the compiler would, for the
// escapes CxxStringLiteral may write; anything else fails the test.
std::string DecodeLiterals(const std::string& text) {
    std::string bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        // Spaces and newlines between literals are skipped, so the indent and line breaks
        // CxxStringLiteral writes join adjacent literals the way the compiler concatenates them.
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        if (text[i] != '"') {
            ADD_FAILURE() << "unexpected character outside literals at " << i;
            return bytes;
        }
        // text.at throws std::out_of_range on an unterminated literal, which gtest reports as a
        // failure instead of reading past the end.
        for (++i; text.at(i) != '"'; ++i) {
            if (text[i] != '\\') {
                bytes += text[i];
                continue;
            }
            char escape = text.at(++i);
            // Like C++, an octal escape takes at most three digits, so "\3771" decodes to byte
            // 0377 and then '1'. The loop leaves i past the last digit, and --i lets the for's ++i
            // land on the next character.
            if (escape >= '0' && escape <= '7') {
                int value = 0;
                int digits = 0;
                while (digits < 3 && text.at(i) >= '0' && text.at(i) <= '7') {
                    value = value * 8 + (text[i++] - '0');
                    ++digits;
                }
                --i;
                bytes += static_cast<char>(value);
            } else if (escape == 'n') {
                bytes += '\n';
            } else if (escape == 't') {
                bytes += '\t';
            } else if (escape == '\\' || escape == '"' || escape == '?') {
                bytes += escape;
            } else {
                ADD_FAILURE() << "unexpected escape \\" << escape;
            }
        }
        ++i;
    }
    return bytes;
}

// Byte values run from 1 to 255; the string has no zero byte.
TEST(CxxStringLiteralTest, EveryByteRoundTripsInPrintableAscii) {
    std::string bytes;
    for (int byte = 1; byte < 256; ++byte) {
        bytes += static_cast<char>(byte);
    }
    // Trigraph look-alikes and an octal escape followed by digits.
    bytes += "?\?=?\?/ \377" "123\n\n";
    std::string literal = CxxStringLiteral(bytes, "    ");
    for (char c : literal) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f))
            << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(literal.find("??"), std::string::npos);
    EXPECT_EQ(DecodeLiterals(literal), bytes);
    // An empty text gives a bare "" with no indent added.
    EXPECT_EQ(CxxStringLiteral("", "    "), "\"\"");
}

// The table compiled from tricky.tcl holds exactly the texts that
// splitting the file gives now: the escaping survived the C++ compiler.
TEST(ChunkTableTest, CompiledTextsEqualTheSource) {
    std::string source = ReadWholeFile(TRICKY_SCRIPT);
    std::vector<ScriptChunk> table = OrderChunks(Split(source, "tricky.tcl"));
    // ASSERT, because the loop indexes kTrickyChunks by this count and the sentinel check below
    // uses it.
    ASSERT_EQ(table.size(), 8u);
    for (std::size_t index = 0; index < table.size(); ++index) {
        EXPECT_EQ(kTrickyChunks[index], table[index].text) << "chunk " << index;
        // Each chunk must be a contiguous piece of the source: splitting cuts and trims but never
        // rewrites text.
        EXPECT_NE(source.find(table[index].text), std::string::npos)
            << "chunk " << index << " is not a piece of the source";
    }
    EXPECT_STREQ(kTrickyChunks[table.size()], "");
}

// ---------------------------------------------------------------------------
// The line-number rule and the listing.

struct LineCase {
    const char* name;
    std::vector<std::string> chunks;
    int failingIndex;
    int line;
};

class ChunkErrorLineTest : public ::testing::TestWithParam<LineCase> {};

// The pointers come from the parameter's strings, which live for the whole test.
TEST_P(ChunkErrorLineTest, CountsNewlinesPlusOneUpToTheFailingChunk) {
    std::vector<const char*> table;
    for (const std::string& chunk : GetParam().chunks) {
        table.push_back(chunk.c_str());
    }
    // The empty-string entry ends the table, as in the generated tables.
    table.push_back("");
    EXPECT_EQ(ChunkErrorLine(table.data(), GetParam().failingIndex),
              GetParam().line);
}

// Expected lines fit 98 plus all newlines in chunks 0 to failingIndex plus failingIndex + 1. For
// MiddleChunk that is 98 + (1 + 0 + 2) + 3 = 104, and for LastChunk 98 + 4 + 4 = 106.
INSTANTIATE_TEST_SUITE_P(
    Host, ChunkErrorLineTest,
    ::testing::Values(
        LineCase{"SevenNewlinesFirst", {"\n\n\n\n\n\n\n", "x\ny"}, 0, 106},
        LineCase{"OneLineFirst", {"error a"}, 0, 99},
        LineCase{"MiddleChunk", {"a\nb", "c", "d\n\ne", "f\n"}, 2, 104},
        LineCase{"LastChunk", {"a\nb", "c", "d\n\ne", "f\n"}, 3, 106}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ListingTest, ReportedLineIsLastLineOfFailingChunk) {
    std::vector<ScriptChunk> table =
        OrderChunks(Split(ReadWholeFile(TRICKY_SCRIPT), "tricky.tcl"));
    // The listing is built in memory from the freshly split file but checked against the compiled
    // table, so the two must agree line for line.
    ExpectListingMatchesTable(ListingText(table, {"tricky.tcl"}),
                              kTrickyChunks);
}

// The real GUI table: one command per chunk, procedures first, the loop
// last, the listing and the two partial scripts made from it.
TEST(GuiTableTest, MatchesListingAndEndsWithTheLoop) {
    // An empty first entry means the table holds only its sentinel.
    if (kGuiChunks[0][0] == '\0') {
        GTEST_SKIP() << "no GUI script files yet";
    }
    ExpectListingMatchesTable(ReadWholeFile(GUI_SCRIPT_DIR "/quengui.tcl"),
                              kGuiChunks);

    std::string procs;
    std::string topLevel;
    std::string lastTopLevelWord;
    for (int index = 0; kGuiChunks[index][0] != '\0'; ++index) {
        // Splitting a chunk on its own must give back exactly that chunk, so every chunk is one
        // self-contained command.
        std::vector<ScriptChunk> pieces = Split(kGuiChunks[index], "chunk");
        ASSERT_EQ(pieces.size(), 1u) << "chunk " << index;
        EXPECT_EQ(pieces[0].text, kGuiChunks[index]);
        if (pieces[0].isProc) {
            // Any proc after a top-level chunk fails, so every procedure precedes all top-level
            // commands.
            EXPECT_TRUE(topLevel.empty()) << "procedure after top level, "
                                          << "chunk " << index;
            // Each text is followed by one newline, so procs.tcl and toplevel.tcl must be exactly
            // the chunk texts in table order, one newline after each.
            procs += pieces[0].text + "\n";
        } else {
            topLevel += pieces[0].text + "\n";
            lastTopLevelWord = pieces[0].firstWord;
        }
    }
    // With no top-level chunk there is no loop to check, as in the NoTopLevelCommand case;
    // firstWord is compared as written.
    if (!topLevel.empty()) {
        EXPECT_EQ(lastTopLevelWord, "while");
    }
    EXPECT_EQ(ReadWholeFile(GUI_SCRIPT_DIR "/procs.tcl"), procs);
    EXPECT_EQ(ReadWholeFile(GUI_SCRIPT_DIR "/toplevel.tcl"), topLevel);
}

}  // namespace
}  // namespace quengui
