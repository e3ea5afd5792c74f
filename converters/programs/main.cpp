// main.cpp --
//
//     The main of one converter program; the build compiles it once per
//     program with QUEN_READER naming the reader (readers.h) and
//     QUEN_TYPE_WORD its data type word:
//
//         <converter> FILE WORKDIR/ met|h2o
//
//     Exit status 0 on success, 1 on failure (the message is in the set
//     directory's error file).

#include "convert.h"
#include "readers.h"

int main(int argc, char** argv) {
    return quen::convert::RunConverter(argc, argv, quen::convert::QUEN_READER, QUEN_TYPE_WORD);
}
