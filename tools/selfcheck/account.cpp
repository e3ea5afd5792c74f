// account.cpp --
//
//     The running account and its progress lines: see account.h.

#include "account.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quen {

namespace {

// Every progress line is this long, line end included.
constexpr std::size_t kLineBytes = 80;

}  // namespace

Account::Account(const std::string& path) {
    // O_TRUNC empties an old account so that size_, starting at 0, equals the file's size.
    // O_APPEND keeps every write at the end.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // On failure fd_ stays -1, ok() is false, and Write and FillTo do nothing.
        error_ = "cannot write " + path + ": " + std::strerror(errno);
    }
}

Account::~Account() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Account::Write(std::string_view text) {
    if (fd_ < 0) {
        return;
    }
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        // An interrupted write is retried.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A failed or zero-byte write stops the loop; only the first error is kept, and bytes
        // written before it stay counted.
        if (written <= 0) {
            if (error_.empty()) {
                error_ = std::string("writing the account failed: ") + std::strerror(errno);
            }
            return;
        }
        size_ += static_cast<std::size_t>(written);
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void Account::FillTo(std::size_t target, std::string_view label, double seconds) {
    char head[64];
    // The label is cut to 20 characters.
    std::snprintf(head, sizeof head, "  . %.20s %6.2f s ", std::string(label).c_str(), seconds);
    std::string text;
    std::size_t size = size_;
    // Lines are 80 bytes, and the last one is shorter. For example, size_ 100 and target 250 give
    // lines of 80 and 70 bytes. A 1-byte remainder is a bare line end.
    while (size < target) {
        const std::size_t length = std::min(kLineBytes, target - size);
        std::string line = std::string(head).substr(0, length - 1);
        line.resize(length - 1, '.');
        line += '\n';
        text += line;
        size += length;
    }
    Write(text);
}

std::size_t StepProgress(std::size_t begin, std::size_t end, double seconds, double expected) {
    if (end <= begin) {
        return begin;
    }
    // With expected <= 0 the fraction is 1, which the clamp lowers to 0.98. At seconds == expected
    // it is 1-exp(-2), about 0.865.
    double fraction = expected > 0.0 ? 1.0 - std::exp(-2.0 * seconds / expected) : 1.0;
    fraction = std::clamp(fraction, 0.0, 0.98);
    return begin + static_cast<std::size_t>(fraction * static_cast<double>(end - begin));
}

}  // namespace quen
