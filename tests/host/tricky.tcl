# Test script whose chunks are hard to write as C++ string literals: the
# test compares the table compiled from it with this file split at run
# time, byte for byte.
proc Quotes {} {
    return "a \"quoted\" word, a back\\slash, a tab:	end"
}
# Trigraph look-alikes ??= ??/ ??' and a question mark at the end?
proc Trigraphs {} {
    return {??= ??( ??) ??/ ??' ??< ??> ??! ??-}
}
proc NonAscii {} {
    # Multibyte characters followed by digits: é1 µ23 → 4
    return "é1 µ23 → 4 \x41\x4142"
}
  # An indented comment; the next command is continued over two lines.
proc Continued {a \
        b} {
    return [list $a \
        $b]
}


# A comment with an open brace { and close-braces }} and a "quote
set text "braces { inside } a string"; set other {a "b}
set hex \x41\x4142 ;# a trailing comment belongs to the next command
while {0} {
}
# A last comment that precedes no command.
