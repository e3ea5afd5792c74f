// file_io.h --
//
//     How every program reads its input files and writes its output files.
//
//     Inputs are read with a limit: no more than the format needs, so that
//     a device (/dev/zero), a pipe or a huge file of another kind costs
//     neither unbounded time nor memory, and a whole file is read into one
//     buffer of its own size.
//
//     An output is written into
//     a temporary file beside its final name (NAME.new.PID, in the same
//     directory, so on the same file system) and renamed into place only
//     when all of it has reached the file, so that a full disk, a failed
//     write or an interrupt never leaves an empty or truncated file where a
//     good one stood.
//
//     The temporaries that exist are recorded in a fixed table; SIGINT and
//     SIGTERM remove them (an async-signal-safe unlink of the recorded
//     names) before the program ends as the signal asks.  The handlers are
//     installed with the first temporary, for signals that are not ignored.
//
//     A final name that exists and is not a regular file - a device such as
//     /dev/null, a directory, a pipe - is never replaced: the write fails
//     with "Not a regular file" ("Is a directory" for a directory).  A
//     symbolic link to a regular file stays a link: the file it points to
//     is replaced.
//
//     Standard library and POSIX only, so that scanconv, which uses nothing
//     else, shares it with the companion programs.

#ifndef QUEN_FILE_IO_H
#define QUEN_FILE_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quen {

// The most bytes read of a data file (a scanner file, a RAW file): more
// than the largest spectroscopy data set (a Philips DICOM file holds at
// most 256 MiB of data; its RAW text is some four times that).
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 30;
// The most bytes read of a file of parameters (a control file, a procpar,
// acqp, method or SPAR file), which hold some kilobytes.
inline constexpr std::uint64_t kMaxParameterBytes = std::uint64_t{16} << 20;

// ReadFileBytes --
//     Reads a file's bytes, at most `limit` of them.
// Arguments:
//     path    the file (a regular file, or anything that read() reads)
//     limit   the most bytes read
//     whole   true: the whole file is wanted, and a file of more than
//             `limit` bytes is an error ("File too large (more than N
//             bytes)"); false: its first `limit` bytes are wanted (a
//             header), and a shorter file gives what it holds
//     bytes   receives the bytes
//     why     receives the reason of a failure (the system's text)
//     opened  when not null, tells whether the file could be opened
// Results:
//     true on success.
bool ReadFileBytes(const std::string& path, std::uint64_t limit, bool whole, std::string& bytes,
                   std::string& why, bool* opened = nullptr);

// OutputFile --
//     One output being written.  Open, write through stream(), then Commit;
//     an output that is not committed is removed with its temporary when
//     the object goes (or by Discard).
//
//         OutputFile out;
//         std::string why;
//         if (!out.Open(path, why)) { report "cannot open PATH: why" }
//         std::fputs(text, out.stream());
//         if (!out.Commit(why)) { report "cannot write PATH: why" }
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Open --
    //     Creates the temporary of the output `path`.
    // Results:
    //     false with the system's reason in `why` when the final name is
    //     not a regular file or the temporary cannot be created.
    bool Open(const std::string& path, std::string& why);

    // The stream of the temporary (buffered; errors show in Commit).
    std::FILE* stream() const { return stream_; }
    // The final name as given to Open.
    const std::string& path() const { return path_; }
    bool is_open() const { return stream_ != nullptr; }

    // Commit --
    //     Flushes and closes the temporary and renames it to the final
    //     name.
    // Results:
    //     false with the reason in `why` when a write failed, the final
    //     name is no longer a regular file, or the rename failed; the
    //     temporary is then removed and the final name left as it was.
    bool Commit(std::string& why);

    // Discard --
    //     Closes and removes the temporary, if any; the final name stays as
    //     it was.
    void Discard();

private:
    std::string path_;       // as given
    std::string target_;     // the file renamed over: path_, or a link's target
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    int slot_ = -1;          // its entry in the table of temporaries
};

// WriteWholeFile --
//     An output of known contents through an OutputFile.
// Results:
//     false with the reason in `why` (without the path).
bool WriteWholeFile(const std::string& path, std::string_view text, std::string& why);

// CheckOutputPath --
//     Whether an output may be written under `path`: it does not exist, or
//     it is a regular file (directly or through a symbolic link).
// Results:
//     false with "Is a directory" or "Not a regular file" in `why`.
bool CheckOutputPath(const std::string& path, std::string& why);

}  // namespace quen

#endif  // QUEN_FILE_IO_H
