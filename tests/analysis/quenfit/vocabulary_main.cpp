// vocabulary_main.cpp --
//
//     Prints quenfit's control vocabulary, one line "NAME TYPE" per name
//     (TYPE c, l or n), for the test that compares it with the front
//     end's list.

#include <cstdio>

#include "control.h"

int main() {
    for (const auto& [name, type] : quen::ControlVocabulary()) {
        std::printf("%.*s %c\n", static_cast<int>(name.size()), name.data(), type);
    }
    return 0;
}
