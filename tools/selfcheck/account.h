// account.h --
//
//     The self-check's running account, output/test.dump.  Besides telling
//     what happened, its size is the progress signal that quengui's meter
//     reads: the complete account is kTotalBytes long.  Each step of the
//     check owns a share of those bytes; while a step waits for a program,
//     progress lines fill its share in proportion to the time it has run
//     against the time it usually takes, so that the file grows steadily,
//     and the rest of the share is filled when the step ends.

#ifndef QUEN_SELFCHECK_ACCOUNT_H
#define QUEN_SELFCHECK_ACCOUNT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace quen {

// The size of the complete account, as the front end expects it.
constexpr std::size_t kTotalBytes = 120000;

class Account {
public:
    // Opens (creating or emptying) the account file.
    explicit Account(const std::string& path);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Whether the file could be opened; the error otherwise.
    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    // Write --
    //     Appends text.  Write failures are remembered, not reported: the
    //     check goes on and says so in its report.
    void Write(std::string_view text);

    // FillTo --
    //     Appends progress lines ("  . LABEL  1.25 s ....") until the
    //     account is `target` bytes long; nothing when it is that long
    //     already.
    void FillTo(std::size_t target, std::string_view label, double seconds);

    // The bytes written so far.
    std::size_t size() const { return size_; }

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    std::string error_;
};

// StepProgress --
//     The byte count that a step has reached after running `seconds` of
//     its usual `expected`: from `begin` towards `end`, 1 - exp(-2 t / T)
//     of the way (86 % at the usual time, still moving after it), never
//     past 98 % of the share.
std::size_t StepProgress(std::size_t begin, std::size_t end, double seconds, double expected);

}  // namespace quen

#endif  // QUEN_SELFCHECK_ACCOUNT_H
