// run.h --
//
//     Running one program of the check as a child process: in a given
//     directory, with its standard output and error collected, while the
//     caller is called back every 100 ms (to write progress), and with a
//     time limit, so that a program that hangs never keeps the check from
//     finishing.

#ifndef QUEN_SELFCHECK_RUN_H
#define QUEN_SELFCHECK_RUN_H

#include <functional>
#include <string>
#include <vector>

namespace quen {

struct ChildRun {
    bool started = false;      // false: the program could not be started
    bool finished = false;     // false: killed at the time limit
    int status = -1;           // exit status when it exited
    int signal = 0;            // the signal that ended it, if one did
    double seconds = 0.0;
    std::string output;        // standard output and error, at most 64 KiB
    std::string error;         // why it could not be started

    // Whether it ran and exited with status 0.
    bool succeeded() const { return started && finished && signal == 0 && status == 0; }
    // One line: "exit status 0", "killed by signal 11", ...
    std::string Outcome() const;
};

// RunChild --
//     Runs a program and waits for it.
// Arguments:
//     argv       the program (a path, or a name looked up in PATH when
//                `searchPath`) and its arguments
//     directory  the working directory of the child
//     searchPath whether argv[0] is looked up in PATH
//     limit      seconds after which the child is killed
//     tick       called about every 100 ms with the seconds since the
//                start; may be empty
// Results:
//     What happened.  Standard input is /dev/null.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& directory,
                  bool searchPath, double limit, const std::function<void(double)>& tick);

}  // namespace quen

#endif  // QUEN_SELFCHECK_RUN_H
