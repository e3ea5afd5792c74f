// file_io.cpp --
//
//     Outputs written beside their final names and renamed into place, and
//     the removal of their temporaries on SIGINT and SIGTERM: see
//     file_io.h.

#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quen {

namespace {

// The table of temporaries that exist, read by the signal handler.  A slot
// is free, claimed (its name being filled in) or armed (its name is that
// of a temporary that may exist).  Only lock-free atomics and a fixed
// buffer, so that the handler may read them.
enum SlotState : int { kFree = 0, kClaimed = 1, kArmed = 2 };
constexpr int kSlots = 32;
constexpr std::size_t kNameRoom = PATH_MAX + 32;

struct Slot {
    std::atomic<int> state{kFree};
    char name[kNameRoom];
};
Slot gSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// RemoveTemporaries --
//     The handler of SIGINT and SIGTERM: removes every recorded temporary,
//     then lets the signal end the program.  SA_RESETHAND has put back the
//     default action; the signal raised here is blocked until the handler
//     returns and then takes effect.
extern "C" void RemoveTemporaries(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) == kArmed) {
            ::unlink(slot.name);
        }
    }
    ::raise(signal);
    errno = savedErrno;
}

// InstallHandlers --
//     Installs RemoveTemporaries for SIGINT and SIGTERM, once, where their
//     action is the default one (an ignored signal stays ignored, as for a
//     program started in the background).
void InstallHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : {SIGINT, SIGTERM}) {
            struct sigaction old {};
            if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
                (old.sa_flags & SA_SIGINFO) != 0) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = RemoveTemporaries;
            sigemptyset(&action.sa_mask);
            sigaddset(&action.sa_mask, SIGINT);
            sigaddset(&action.sa_mask, SIGTERM);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

// Record --
//     Records a temporary's name.  Results: its slot, or -1 (errno set)
//     when the name is too long or the table is full.
int Record(const std::string& name) {
    if (name.size() >= kNameRoom) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (gSlots[i].state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(gSlots[i].name, name.c_str(), name.size() + 1);
            gSlots[i].state.store(kArmed, std::memory_order_release);
            return i;
        }
    }
    errno = EMFILE;
    return -1;
}

void Forget(int slot) {
    if (slot >= 0) {
        gSlots[slot].state.store(kFree, std::memory_order_release);
    }
}

// Target --
//     The file that an output under `path` replaces: the path itself, or
//     the regular file that a symbolic link there points to.
// Results:
//     false with the reason when it exists and is not a regular file.
bool Target(const std::string& path, std::string& target, std::string& why) {
    struct stat status {};
    target = path;
    if (::lstat(path.c_str(), &status) != 0) {
        return true;  // no file there yet (or none that can be seen)
    }
    if (S_ISLNK(status.st_mode)) {
        if (::stat(path.c_str(), &status) != 0) {
            return true;  // a dangling link is replaced
        }
        if (S_ISREG(status.st_mode)) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                target = resolved;
                std::free(resolved);
            }
            return true;
        }
    }
    if (S_ISREG(status.st_mode)) {
        return true;
    }
    why = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return false;
}

// TooLarge --
//     The reason given for a file of more than `limit` bytes.
std::string TooLarge(std::uint64_t limit) {
    return std::string(std::strerror(EFBIG)) + " (more than " + std::to_string(limit) + " bytes)";
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::uint64_t limit, bool whole, std::string& bytes,
                   std::string& why, bool* opened) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened != nullptr) {
        *opened = fd >= 0;
    }
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // A regular file is read into a buffer of its own size; anything else
    // (a pipe, a device) in growing pieces, up to one byte past the limit
    // so that a whole file that is too large shows.
    const bool regular = S_ISREG(status.st_mode);
    const auto size = static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0);
    if (regular && whole && size > limit) {
        why = TooLarge(limit);
        return false;
    }
    const std::uint64_t want = regular ? std::min(size, limit)
                                       : (whole && limit < UINT64_MAX ? limit + 1 : limit);
    constexpr std::uint64_t kPiece = 1 << 16;
    std::uint64_t got = 0;
    bytes.resize(static_cast<std::size_t>(regular ? want : std::min(want, kPiece)));
    while (got < want) {
        if (got == bytes.size()) {
            bytes.resize(static_cast<std::size_t>(std::min(want, 2 * got)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            bytes.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    bytes.resize(static_cast<std::size_t>(got));
    if (whole && got > limit) {
        why = TooLarge(limit);
        bytes.clear();
        return false;
    }
    return true;
}

bool CheckOutputPath(const std::string& path, std::string& why) {
    std::string target;
    return Target(path, target, why);
}

bool OutputFile::Open(const std::string& path, std::string& why) {
    Discard();
    path_ = path;
    if (!Target(path, target_, why)) {
        return false;
    }
    temporary_ = target_ + ".new." + std::to_string(::getpid());
    InstallHandlers();
    slot_ = Record(temporary_);
    if (slot_ < 0) {
        why = std::strerror(errno);
        return false;
    }
    // A temporary of an earlier run with the same process id goes first;
    // O_EXCL then never follows a link planted under the name.
    ::unlink(temporary_.c_str());
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = std::strerror(errno);
        Forget(slot_);
        slot_ = -1;
        temporary_.clear();
        return false;
    }
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string& why) {
    if (stream_ == nullptr) {
        why = std::strerror(EBADF);
        return false;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    int saved = errno != 0 ? errno : EIO;
    const bool closed = std::fclose(stream) == 0;
    if (flushed && !closed) {
        saved = errno;
    }
    bool done = flushed && closed;
    if (!done) {
        why = std::strerror(saved);
    } else {
        std::string target;
        if (!Target(target_, target, why)) {
            done = false;
        } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            why = std::strerror(errno);
            done = false;
        }
    }
    if (!done) {
        ::unlink(temporary_.c_str());
    }
    Forget(slot_);
    slot_ = -1;
    temporary_.clear();
    return done;
}

void OutputFile::Discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    Forget(slot_);
    slot_ = -1;
}

bool WriteWholeFile(const std::string& path, std::string_view text, std::string& why) {
    OutputFile out;
    if (!out.Open(path, why)) {
        return false;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size()) {
        why = std::strerror(errno);
        return false;
    }
    return out.Commit(why);
}

}  // namespace quen
