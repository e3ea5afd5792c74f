// main.cpp --
//
//     selfcheck: checks an installation of quengui's analysis programs by
//     running them on known test data (README.md).
//
//         selfcheck [DIRECTORY]
//
//     DIRECTORY is the per-user directory; without it, the directory above
//     the one that holds this program (~/.quenfit for ~/.quenfit/bin/
//     selfcheck).  quengui starts it without arguments, in the background,
//     and waits for test/output/done.  Exit status 0 when the installation
//     passed, 1 otherwise; the report says why.

#include <cstdio>
#include <filesystem>
#include <string>

#include "selfcheck.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: selfcheck [DIRECTORY]\n");
        return 2;
    }
    quen::SelfCheckOptions options;
    if (argc == 2) {
        options.directory = argv[1];
    } else {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            std::fprintf(stderr, "selfcheck: cannot find its own directory: %s\n",
                         error.message().c_str());
            return 1;
        }
        options.directory = self.parent_path().parent_path().string();
    }
    std::string message;
    const int status = quen::RunSelfCheck(options, message);
    if (status != 0) {
        std::fprintf(stderr, "selfcheck: %s\n", message.c_str());
    }
    return status;
}
