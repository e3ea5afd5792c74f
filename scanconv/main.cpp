// main.cpp --
//
//     scanconv: converts a Philips DICOM spectroscopy file (Enhanced MR, MR
//     Spectroscopy Storage) into the files that the front end reads.
//
//         scanconv FILE WORKDIR/ met|h2o
//
//     Into WORKDIR/met/ or WORKDIR/h2o/ it writes RAW (the sequence
//     parameters, the $NMID block and one line per complex point), cpStart
//     (starting control parameters), extraInfo (header items), dump (the
//     trace of the DICOM lookups) and error (empty, or the message of the
//     first failure).  A met run of a file that also carries the water
//     reference writes it into WORKDIR/h2o/RAW as well.  The lines of RAW,
//     cpStart and extraInfo come from the one writer of every converter
//     (converter_outputs.h); the data lines from format.h.
//
//     Every output is written beside its final name and renamed into place
//     when complete (file_io.h); a failed check keeps what was written
//     before it, a failed write (a full disk) puts nothing half-written in
//     place, and a message that the error file cannot take goes to standard
//     error.  Of a file without the DICOM marker only the first 132 bytes
//     are read.
//
//     Exit status: 0 on success, 1 on failure, 99 when the file has no DICOM
//     marker and is not an SDAT file with its SPAR beside it (sdat.h); the
//     error file then says what the file is, as far as its kind is known
//     (filekind.h), and what to choose instead.

#include "scanconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dicom.h"
#include "file_io.h"
#include "filekind.h"
#include "format.h"
#include "converter_outputs.h"
#include "sdat.h"

namespace scanconv {

namespace {

// The attributes in lookup order; the enumerators index kAttributes.
enum Attribute {
    kNumberOfAverages,
    kManufacturer,
    kDataRepresentation,
    kSignalDomainColumns,
    kPatientId,
    kStudyId,
    kStudyDate,
    kSeriesTime,
    kProtocolName,
    kEffectiveEchoTime,
    kRepetitionTime,
    kSliceThickness,
    kPixelSpacing,
    kTransmitterFrequency,
    kSpectralWidth,
    kDataPointColumns,
    kNumberOfFrames,
    kRows,
    kColumns,
    kWaterReferencedPhaseCorrection,
    kSpectroscopyData,
    kPulseSequenceName,
    kResonantNucleus,
};

constexpr ElementQuery kAttributes[] = {
    {0x0018, 0x0083, "DS", 1, 16, 0, 0},              // Number of Averages (trace only)
    {0x0008, 0x0070, "LO", 1, 64, 0, 0},              // Manufacturer
    {0x0028, 0x9108, "CS", 1, 16, 0, 0},              // Data Representation
    {0x0028, 0x9003, "CS", 1, 16, 0, 0},              // Signal Domain Columns
    {0x0010, 0x0020, "LO", 1, 64, 0, 0},              // Patient ID
    {0x0020, 0x0010, "SH", 1, 16, 0, 0},              // Study ID
    {0x0008, 0x0020, "DA", 8, 8, 0, 0},               // Study Date
    {0x0008, 0x0031, "TM", 4, 16, 0, 0},              // Series Time
    {0x0018, 0x1030, "LO", 5, 64, 0, 0},              // Protocol Name
    {0x0018, 0x9082, "FD", 1, 8, 1, 1000},            // Effective Echo Time, ms
    {0x0018, 0x0080, "DS", 3, 8, 0, 0},               // Repetition Time
    {0x0018, 0x0050, "DS", 1, 8, 0, 0},               // Slice Thickness, mm
    {0x0028, 0x0030, "DS", 1, 12, 0, 0},              // Pixel Spacing, mm
    {0x0018, 0x9098, "FD", 3, 8, 10, 1000},           // Transmitter Frequency, MHz
    {0x0018, 0x9052, "FD", 3, 8, 10, 100000},         // Spectral Width, Hz
    {0x0028, 0x9002, "UL", 3, 7, 128, 128000},        // Data Point Columns
    {0x0028, 0x0008, "IS", 1, 3, 0, 0},               // Number of Frames
    {0x0028, 0x0010, "US", 2, 2, 1, 128},             // Rows
    {0x0028, 0x0011, "US", 2, 2, 1, 128},             // Columns
    {0x0018, 0x9199, "CS", 1, 16, 0, 0},              // Water Referenced Phase Correction
    {0x5600, 0x0020, "OF", 1024, 268435456, 0, 0},    // Spectroscopy Data
    {0x0018, 0x9005, "SH", 5, 16, 0, 0},              // Pulse Sequence Name
    {0x0018, 0x9100, "CS", 1, 16, 0, 0},              // Resonant Nucleus
};
static_assert(std::size(kAttributes) == kResonantNucleus + 1);

// Transfer syntax UIDs and the SOP class UID searched for in the file.
constexpr std::string_view kImplicitVrUid = "1.2.840.10008.1.2";
constexpr std::string_view kExplicitVrUid = "1.2.840.10008.1.2.1";
constexpr std::string_view kSpectroscopyStorageUid = "1.2.840.10008.5.1.4.1.1.4.2";

// The end of the preamble and the "DICM" marker.
constexpr std::size_t kMarkerEnd = 132;
// All that is read of a file before it is known to be DICOM: the marker,
// and enough to tell what else the file is (filekind.h).
constexpr std::size_t kHeadBytes = 4096;

// Sink --
//     Where the outputs of a conversion go: files, each written beside its
//     final name and renamed into place (FileSink), or texts in memory
//     (MemorySink).  The conversion writes through stdio streams either way.
class Sink {
public:
    virtual ~Sink() = default;
    // Open --
    //     A stream for the output `path`; null with the reason in `why`.
    virtual std::FILE* Open(const std::string& path, std::string& why) = 0;
    // Commit --
    //     Completes the output opened as `path`.  Results: false with the
    //     reason (the output is then dropped).
    virtual bool Commit(const std::string& path, std::string& why) = 0;
    // Discard --
    //     Drops the output opened as `path`; what stood under its name stays.
    virtual void Discard(const std::string& path) = 0;
    // WriteWhole --
    //     Writes the output `path` with the text given.
    virtual bool WriteWhole(const std::string& path, std::string_view text, std::string& why) = 0;
    // StandardError --
    //     A message for standard error.
    virtual void StandardError(const std::string& text) = 0;
};

class FileSink final : public Sink {
public:
    std::FILE* Open(const std::string& path, std::string& why) override {
        auto file = std::make_unique<quen::OutputFile>();
        if (!file->Open(path, why)) {
            return nullptr;
        }
        std::FILE* stream = file->stream();
        files_[path] = std::move(file);
        return stream;
    }
    bool Commit(const std::string& path, std::string& why) override {
        const auto found = files_.find(path);
        const bool done = found != files_.end() && found->second->Commit(why);
        files_.erase(path);
        return done;
    }
    void Discard(const std::string& path) override { files_.erase(path); }
    bool WriteWhole(const std::string& path, std::string_view text, std::string& why) override {
        return quen::WriteWholeFile(path, text, why);
    }
    void StandardError(const std::string& text) override { std::fputs(text.c_str(), stderr); }

private:
    std::map<std::string, std::unique_ptr<quen::OutputFile>> files_;
};

class MemorySink final : public Sink {
public:
    MemorySink(std::map<std::string, std::string>& outputs, std::string& standardError)
        : outputs_(outputs), standardError_(standardError) {}
    ~MemorySink() override {
        for (auto& [path, buffer] : open_) {
            std::fclose(buffer.stream);
            std::free(buffer.text);
        }
    }
    std::FILE* Open(const std::string& path, std::string& why) override {
        Discard(path);
        Buffer& buffer = open_[path];
        buffer.stream = open_memstream(&buffer.text, &buffer.size);
        if (buffer.stream == nullptr) {
            why = std::strerror(errno);
            open_.erase(path);
            return nullptr;
        }
        return buffer.stream;
    }
    bool Commit(const std::string& path, std::string& why) override {
        const auto found = open_.find(path);
        if (found == open_.end()) {
            why = std::strerror(EBADF);
            return false;
        }
        Buffer& buffer = found->second;
        const bool written = std::ferror(buffer.stream) == 0;
        std::fclose(buffer.stream);
        if (written) {
            outputs_[path].assign(buffer.text, buffer.size);
        } else {
            why = std::strerror(EIO);
        }
        std::free(buffer.text);
        open_.erase(found);
        return written;
    }
    void Discard(const std::string& path) override {
        const auto found = open_.find(path);
        if (found != open_.end()) {
            std::fclose(found->second.stream);
            std::free(found->second.text);
            open_.erase(found);
        }
    }
    bool WriteWhole(const std::string& path, std::string_view text, std::string&) override {
        outputs_[path] = text;
        return true;
    }
    void StandardError(const std::string& text) override { standardError_ += text; }

private:
    struct Buffer {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* stream = nullptr;
    };
    std::map<std::string, Buffer> open_;
    std::map<std::string, std::string>& outputs_;
    std::string& standardError_;
};

std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool Contains(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

// Conversion --
//     One run of the converter, from the created error file on.  Every
//     failure of a check goes through Fail, which completes the outputs
//     written so far and writes the message into the error file; a failed
//     write of an output goes through FailWrite, which drops the outputs
//     not yet in place.  A message that the error file cannot take goes to
//     standard error.
class Conversion {
public:
    // The input is the file dataPath names, or, when `memory` is given,
    // those bytes (and `spar` the SPAR text beside an SDAT file).
    Conversion(const char* dataPath, std::string workDir, std::string setDir, bool forH2o,
               Sink& sink, const std::string_view* memory = nullptr,
               const std::string* spar = nullptr)
        : dataPath_(dataPath), workDir_(std::move(workDir)), setDir_(std::move(setDir)),
          forH2o_(forH2o), sink_(sink), memory_(memory), memorySpar_(spar) {}
    ~Conversion() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int Run();

private:
    // The outcome of reading the first bytes of the input.
    enum class Input { kDicom, kOther, kFailed };

    __attribute__((format(printf, 2, 3))) int Fail(const char* format, ...);
    int FailOpen(const std::string& path, const std::string& why) {
        return Fail("\n*** Cannot open file: %s; %s\n\n", path.c_str(), why.c_str());
    }
    int FailWrite(const std::string& path, const std::string& why);
    void WriteError(const std::string& message);

    std::FILE* Open(const std::string& path, std::string& why);
    Input ReadInput();
    std::string_view Head() const;
    void WriteNotDicom();
    bool ReadRest(unsigned char* into, std::uint64_t from, std::uint64_t to);
    int ConvertSdat();
    std::int32_t Lookup(Attribute attribute) { return index_->Lookup(attribute, reader_); }
    const std::string& Text() const { return reader_.result.text; }
    float Volume();
    // Where the run writes, for the writer of the outputs.
    quen::convert::Run OutputRun() const { return {dataPath_, workDir_, setDir_, forH2o_}; }
    int WriteData(std::int32_t frames, std::uint32_t nunfil, std::uint16_t rows,
                  std::uint16_t columns, bool withWater);
    int CommitOutputs();

    const char* dataPath_;
    std::string workDir_;
    std::string setDir_;
    bool forH2o_;
    Sink& sink_;
    const std::string_view* memory_;
    const std::string* memorySpar_;

    // The outputs opened, in order, and the streams of those written to.
    std::vector<std::string> opened_;
    std::FILE* dump_ = nullptr;
    std::FILE* cpStart_ = nullptr;
    std::FILE* extraInfo_ = nullptr;
    std::FILE* raw_ = nullptr;
    std::FILE* water_ = nullptr;

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    unsigned char head_[kHeadBytes] = {};
    std::uint64_t headSize_ = 0;
    std::unique_ptr<unsigned char[]> bytes_;
    DicomReader reader_;
    std::unique_ptr<ElementIndex> index_;
};

int Conversion::Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);
    // What was written so far stays, as for any failed check.
    for (const std::string& path : opened_) {
        std::string ignored;
        sink_.Commit(path, ignored);
    }
    opened_.clear();
    WriteError(message);
    return kExitFailure;
}

int Conversion::FailWrite(const std::string& path, const std::string& why) {
    // Nothing half-written takes the place of a file.
    for (const std::string& open : opened_) {
        sink_.Discard(open);
    }
    opened_.clear();
    WriteError("\n*** Cannot write file: " + path + "; " + why + "\n\n");
    return kExitFailure;
}

// Conversion::WriteError --
//     Puts the message into the error file; when the file cannot take it
//     (a full disk), onto standard error.
void Conversion::WriteError(const std::string& message) {
    std::string why;
    if (!sink_.WriteWhole(setDir_ + "error", message, why)) {
        sink_.StandardError(message);
    }
}

std::FILE* Conversion::Open(const std::string& path, std::string& why) {
    std::FILE* stream = sink_.Open(path, why);
    if (stream != nullptr) {
        opened_.push_back(path);
    }
    return stream;
}

// Conversion::ReadInput --
//     Reads the first 132 bytes of the input and, when the "DICM" marker
//     stands in them, the whole file into one buffer (one byte larger than
//     the file).  Nothing more is read of a file of another kind.
// Results:
//     kDicom (reader_ holds the file), kOther, or kFailed after the
//     failure was reported.
Conversion::Input Conversion::ReadInput() {
    const auto isDicom = [](const unsigned char* bytes, std::uint64_t size) {
        return size >= kMarkerEnd && std::memcmp(bytes + 128, "DICM", 4) == 0;
    };
    if (memory_ != nullptr) {
        reader_.bytes = reinterpret_cast<const unsigned char*>(memory_->data());
        reader_.size = memory_->size();
        fileSize_ = memory_->size();
        return isDicom(reader_.bytes, reader_.size) ? Input::kDicom : Input::kOther;
    }
    fd_ = ::open(dataPath_, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        Fail("\n*** Cannot open Philips data file: %s: %s\n\n", dataPath_, std::strerror(errno));
        return Input::kFailed;
    }
    struct stat status {};
    const int statResult = ::fstat(fd_, &status);
    if (statResult != 0) {
        Fail("\n*** Cannot get Philips data file info; status: %d; %s\n\n", statResult,
             std::strerror(errno));
        return Input::kFailed;
    }
    fileSize_ = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    headSize_ = std::min<std::uint64_t>(fileSize_, kHeadBytes);
    if (!ReadRest(head_, 0, headSize_)) {
        return Input::kFailed;
    }
    if (!isDicom(head_, headSize_)) {
        return Input::kOther;
    }
    if (fileSize_ > quen::kMaxInputBytes) {
        Fail("\n*** Philips data file too large: %s: %llu bytes, more than %llu\n\n", dataPath_,
             static_cast<unsigned long long>(fileSize_),
             static_cast<unsigned long long>(quen::kMaxInputBytes));
        return Input::kFailed;
    }
    bytes_.reset(new (std::nothrow) unsigned char[fileSize_ + 1]);
    if (!bytes_) {
        Fail("\n*** Cannot allocate memory for input data\n    Bytes required =%lld",
             static_cast<long long>(fileSize_));
        return Input::kFailed;
    }
    std::memcpy(bytes_.get(), head_, headSize_);
    if (!ReadRest(bytes_.get(), headSize_, fileSize_)) {
        return Input::kFailed;
    }
    bytes_[fileSize_] = 0;
    reader_.bytes = bytes_.get();
    reader_.size = fileSize_;
    return Input::kDicom;
}

// The first bytes of the input, as far as they were read.
std::string_view Conversion::Head() const {
    if (memory_ != nullptr) {
        return memory_->substr(0, kHeadBytes);
    }
    return std::string_view(reinterpret_cast<const char*>(head_), headSize_);
}

// Conversion::WriteNotDicom --
//     The message of a file that is neither DICOM nor SDAT: what it is, as
//     far as its first bytes tell (filekind.h).
void Conversion::WriteNotDicom() {
    const std::string kind = quen::DescribeFile(dataPath_, Head(), "Philips");
    WriteError("\n*** " + std::string(dataPath_) +
               " is neither a Philips DICOM file nor an SDAT file.\n" +
               (kind.empty() ? "" : "    " + kind + "\n") + "\n");
}

// Conversion::ReadRest --
//     Reads the bytes [from, to) of the input file into `into` + from (one
//     read normally brings them all; it goes on when the system hands them
//     over in pieces).  Results: false after reporting a short read.
bool Conversion::ReadRest(unsigned char* into, std::uint64_t from, std::uint64_t to) {
    std::uint64_t got = from;
    errno = 0;
    while (got < to) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(to - got, 1u << 30));
        const ssize_t n = ::pread(fd_, into + got, want, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    if (got < to) {
        Fail("\n*** errno = %d\n    Cannot read data file: %s\n", errno, dataPath_);
        return false;
    }
    return true;
}

// Conversion::ConvertSdat --
//     A file without the DICOM marker named *.SDAT, with its SPAR beside
//     it (sdat.h): the SPAR first, then exactly the data size it declares.
// Results:
//     kExitNotDicom (the error file says what is missing) without a SPAR;
//     else the status of the conversion.
int Conversion::ConvertSdat() {
    std::string spar;
    std::string sparPath;
    const auto noSpar = [this] {
        const std::string path = dataPath_;
        WriteError("\n*** " + path + " has no SPAR file beside it (" +
                   path.substr(0, path.size() - 4) + "SPAR), which holds its parameters:\n"
                   "    copy it into the same directory.\n\n");
        return kExitNotDicom;
    };
    if (memory_ != nullptr) {
        if (memorySpar_ == nullptr) {
            return noSpar();
        }
        spar = *memorySpar_;
        sparPath = SparPathCandidates(dataPath_).front();
    } else {
        const std::optional<std::string> found = FindSparPath(dataPath_);
        if (!found) {
            return noSpar();
        }
        sparPath = *found;
        std::string why;
        if (!quen::ReadFileBytes(sparPath, quen::kMaxParameterBytes, true, spar, why)) {
            return Fail("\n*** Cannot read SPAR file: %s: %s\n\n", sparPath.c_str(), why.c_str());
        }
    }
    std::string message;
    quen::convert::Spectrum spectrum;
    if (!CheckSdatSize(spar, fileSize_, message)) {
        return Fail("\n*** %s\n    (%s)\n\n", message.c_str(), sparPath.c_str());
    }
    const unsigned char* data = reader_.bytes;
    if (memory_ == nullptr) {
        if (fileSize_ > quen::kMaxInputBytes) {
            return Fail("\n*** Philips data file too large: %s: %llu bytes, more than %llu\n\n",
                        dataPath_, static_cast<unsigned long long>(fileSize_),
                        static_cast<unsigned long long>(quen::kMaxInputBytes));
        }
        bytes_.reset(new (std::nothrow) unsigned char[fileSize_ + 1]);
        if (!bytes_) {
            return Fail("\n*** Cannot allocate memory for input data\n    Bytes required =%lld",
                        static_cast<long long>(fileSize_));
        }
        std::memcpy(bytes_.get(), head_, headSize_);
        if (!ReadRest(bytes_.get(), headSize_, fileSize_)) {
            return kExitFailure;
        }
        data = bytes_.get();
    }
    if (!ParseSdat(spar, data, fileSize_, spectrum, message)) {
        return Fail("\n*** %s\n    (%s)\n\n", message.c_str(), sparPath.c_str());
    }
    const quen::convert::Outputs out = quen::convert::Format(spectrum, OutputRun());
    const std::pair<std::string, const std::string*> files[] = {
        {setDir_ + "cpStart", &out.cpStart},
        {setDir_ + "extraInfo", &out.extraInfo},
        {setDir_ + "RAW", &out.raw},
    };
    for (const auto& [file, text] : files) {
        std::string why;
        if (!sink_.WriteWhole(file, *text, why)) {
            return FailWrite(file, why);
        }
    }
    return kExitSuccess;
}

// Conversion::Volume --
//     The voxel volume in mL from Slice Thickness and Pixel Spacing, in
//     32-bit arithmetic; 0 when either is missing or unreadable.
float Conversion::Volume() {
    if (Lookup(kSliceThickness) == 0) {
        return 0;
    }
    float thickness = 0;
    if (std::sscanf(Text().c_str(), "%f", &thickness) != 1) {
        return 0;
    }
    if (Lookup(kPixelSpacing) == 0) {
        return 0;
    }
    // Cleaning turned the blanks around the backslash into underscores.
    std::string spacing = Text();
    std::replace(spacing.begin(), spacing.end(), '_', ' ');
    float rowSpacing = 0;
    float columnSpacing = 0;
    if (std::sscanf(spacing.c_str(), "%f \\%f", &rowSpacing, &columnSpacing) != 2) {
        return 0;
    }
    float volume = thickness * rowSpacing;
    volume = volume * columnSpacing;
    volume = volume / 1000.0f;
    return volume;
}

int Conversion::Run() {
    // 1. The file into memory; no "DICM" marker: status 99, only the error
    //    file written.
    switch (ReadInput()) {
    case Input::kFailed:
        return kExitFailure;
    case Input::kOther:
        // An SDAT file with its SPAR beside it converts here (sdat.h).
        if (IsSdatPath(dataPath_)) {
            return ConvertSdat();
        }
        WriteNotDicom();
        return kExitNotDicom;
    case Input::kDicom:
        break;
    }

    // 2. The transfer syntax: any transfer-syntax UID begins with the
    //    implicit one.
    if (FindPattern(kImplicitVrUid, reader_) == 0) {
        return Fail("\n*** Incorrect coding of DICOM file. \n\n");
    }
    reader_.implicitVr = FindPattern(kExplicitVrUid, reader_) == 0;

    // 3. The trace, and all candidates of all attributes in one pass.
    const std::string dumpPath = setDir_ + "dump";
    std::string why;
    dump_ = Open(dumpPath, why);
    if (dump_ == nullptr) {
        sink_.StandardError("\n*** Cannot open file: " + dumpPath + "; " + why + "\n\n");
        return kExitFailure;
    }
    reader_.dump = dump_;
    index_ = std::make_unique<ElementIndex>(reader_, kAttributes);

    // 4. Is it Philips spectroscopy data?
    Lookup(kNumberOfAverages);
    if (Lookup(kManufacturer) == 0) {
        return Fail("\n*** Manufacturer name missing\n\n");
    }
    const std::string manufacturer = UpperCase(Text());
    if (!Contains(manufacturer, "PHILIPS")) {
        return Fail("\n*** Manufacturer must be PHILIPS, not %s\n\n", manufacturer.c_str());
    }
    if (FindPattern(kSpectroscopyStorageUid, reader_) == 0) {
        return Fail("\n*** Not a complete spectroscopy DICOM file.\n"
                    "    Check that the Philips export configuration is\n"
                    "    set to \"Enhanced MR,\" not \"Classic MR.\"\n\n");
    }
    if (Lookup(kDataRepresentation) != 0 && !Contains(Text(), "COMPLEX")) {
        return Fail("\n*** Data must be complex, not %s\n\n", Text().c_str());
    }
    if (Lookup(kSignalDomainColumns) != 0 && !Contains(Text(), "TIME")) {
        return Fail("\n*** Data must be in time domain, not %s\n\n", Text().c_str());
    }
    {
        // The analysis fits proton spectra.  Looked up without a trace, as
        // the Pulse Sequence Name below.
        std::FILE* const dump = std::exchange(reader_.dump, nullptr);
        const bool other = Lookup(kResonantNucleus) != 0 && !quen::IsProton(Text());
        reader_.dump = dump;
        if (other) {
            return Fail("\n*** %s\n\n", quen::OtherNucleusMessage(Text()).c_str());
        }
    }

    // 5. The output files.
    const std::string cpStartPath = setDir_ + "cpStart";
    const std::string extraInfoPath = setDir_ + "extraInfo";
    const std::string rawPath = setDir_ + "RAW";
    cpStart_ = Open(cpStartPath, why);
    if (cpStart_ == nullptr) {
        return FailOpen(cpStartPath, why);
    }
    extraInfo_ = Open(extraInfoPath, why);
    if (extraInfo_ == nullptr) {
        return FailOpen(extraInfoPath, why);
    }
    raw_ = Open(rawPath, why);
    if (raw_ == nullptr) {
        return FailOpen(rawPath, why);
    }
    std::FILE* const raw = raw_;
    std::FILE* const cpStart = cpStart_;
    std::FILE* const extraInfo = extraInfo_;

    // 6. Header items and the heading, into the spectrum that the one
    //    writer of the outputs takes (converter_outputs.h).
    quen::convert::Spectrum spectrum;
    if (Lookup(kPatientId) != 0) {
        spectrum.patientId = Text();
    }
    if (Lookup(kStudyId) != 0) {
        spectrum.studyId = Text();
    }
    if (Lookup(kStudyDate) != 0) {
        spectrum.studyDate = Text();
    }
    if (Lookup(kSeriesTime) != 0) {
        spectrum.seriesTime = Text();
    }
    if (Lookup(kProtocolName) != 0) {
        spectrum.protocol = Text();
        spectrum.seq = quen::convert::SequenceOf(Text());
    }
    if (spectrum.seq.empty()) {
        // Most protocol names do not say; the Pulse Sequence Name may.  It
        // is looked up without a trace, so that the dump of a file whose
        // protocol names the sequence is what it always was.
        std::FILE* const dump = std::exchange(reader_.dump, nullptr);
        if (Lookup(kPulseSequenceName) != 0) {
            spectrum.seq = quen::convert::SequenceOf(Text());
        }
        reader_.dump = dump;
    }
    if (Lookup(kEffectiveEchoTime) != 0) {
        spectrum.echoTime = reader_.result.f64;
    }
    if (Lookup(kRepetitionTime) != 0) {
        spectrum.repetitionTime = Text();
    }
    spectrum.volume = static_cast<double>(Volume());

    // 7. Frequency and sampling; then everything but the voxel grid is
    //    known: extraInfo whole, RAW up to its data, cpStart up to nunfil=.
    if (Lookup(kTransmitterFrequency) != 0) {
        spectrum.frequency = reader_.result.f64;
    }
    if (Lookup(kSpectralWidth) != 0) {
        spectrum.dwellTime = 1.0 / reader_.result.f64;
    }
    const quen::convert::Run run = OutputRun();
    std::fputs(quen::convert::ExtraInfoText(spectrum).c_str(), extraInfo);
    std::fputs(quen::convert::RawHeader(spectrum, run).c_str(), raw);
    std::fputs(quen::convert::CpStartHead(spectrum, run).c_str(), cpStart);

    // 8. The dimensions of the data, each written as soon as it is found.
    if (Lookup(kDataPointColumns) == 0) {
        return Fail("\n*** NUNFIL (no. of FID points) missing.\n\n");
    }
    const std::uint32_t nunfil = reader_.result.u32;
    std::fputs(quen::convert::CpStartCount("nunfil", nunfil).c_str(), cpStart);
    // A file of no frames has no data to convert.
    if (Lookup(kNumberOfFrames) == 0 || reader_.result.s32 < 1) {
        return Fail("\n*** Number of frames missing.\n\n");
    }
    const std::int32_t frames = reader_.result.s32;
    if (Lookup(kRows) == 0) {
        return Fail("\n*** NDROWS = Number of rows missing.\n\n");
    }
    const std::uint16_t rows = reader_.result.u16;
    std::fputs(quen::convert::CpStartCount("ndrows", rows).c_str(), cpStart);
    if (Lookup(kColumns) == 0) {
        return Fail("\n*** NDCOLS = Number of columns missing.\n\n");
    }
    const std::uint16_t columns = reader_.result.u16;
    std::fputs(quen::convert::CpStartCount("ndcols", columns).c_str(), cpStart);

    // 9. With the water reference in the second half of the frames.
    std::int32_t ndslic = frames;
    bool withWater = false;
    if (Lookup(kWaterReferencedPhaseCorrection) != 0 && Text().starts_with("YES")) {
        ndslic = frames / 2;
        withWater = !forH2o_;
    }
    std::fputs(quen::convert::CpStartCount("ndslic", ndslic).c_str(), cpStart);
    if (withWater) {
        const std::string waterPath = workDir_ + "h2o/RAW";
        std::fputs(quen::convert::CpStartWater(run).c_str(), cpStart);
        water_ = Open(waterPath, why);
        if (water_ == nullptr) {
            return FailOpen(waterPath, why);
        }
        std::fputs(quen::convert::WaterRawHeader(spectrum, run).c_str(), water_);
    }

    // 10. The data.
    if (const int status = WriteData(frames, nunfil, rows, columns, withWater);
        status != kExitSuccess) {
        return status;
    }
    return CommitOutputs();
}

// Conversion::WriteData --
//     Checks the length of the Spectroscopy Data against the dimensions and
//     writes one line per complex point: all into RAW, or with the water
//     reference the points whose first float lies in the first half of the
//     floats into RAW and the others into the water-reference RAW.
int Conversion::WriteData(std::int32_t frames, std::uint32_t nunfil, std::uint16_t rows,
                          std::uint16_t columns, bool withWater) {
    // 64-bit: within the bounds the product reaches some 10^13 bytes.
    const std::int64_t expected = std::int64_t{nunfil} * frames * rows * columns * 8;
    const std::int32_t length = Lookup(kSpectroscopyData);
    if (length != expected) {
        return Fail("\n*** Inconsistency in data array sizes: %d != %lld\n\n", length,
                    static_cast<long long>(expected));
    }
    const unsigned char* data = reader_.bytes + reader_.result.valueOffset;
    const auto points = static_cast<std::uint64_t>(expected / 8);
    const std::uint64_t rawPoints = withWater ? (points + 1) / 2 : points;
    if (!WriteDataLines(raw_, data, rawPoints)) {
        return FailWrite(setDir_ + "RAW", std::strerror(errno));
    }
    if (withWater && !WriteDataLines(water_, data + rawPoints * 8, points - rawPoints)) {
        return FailWrite(workDir_ + "h2o/RAW", std::strerror(errno));
    }
    return kExitSuccess;
}

// Conversion::CommitOutputs --
//     Puts the complete outputs in place; a failed write (a full disk)
//     leaves none of them half-written.
int Conversion::CommitOutputs() {
    const std::string outputs[] = {setDir_ + "RAW", workDir_ + "h2o/RAW", setDir_ + "cpStart",
                                   setDir_ + "extraInfo"};
    for (const std::string& path : outputs) {
        const auto found = std::find(opened_.begin(), opened_.end(), path);
        if (found == opened_.end()) {
            continue;
        }
        opened_.erase(found);
        if (std::string why; !sink_.Commit(path, why)) {
            return FailWrite(path, why);
        }
    }
    const std::string dumpPath = setDir_ + "dump";
    opened_.clear();
    if (std::string why; !sink_.Commit(dumpPath, why)) {
        sink_.StandardError("\n*** Cannot write file: " + dumpPath + "; " + why + "\n\n");
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

namespace {

// CheckArguments --
//     The checks of the command line shared by both entries.  Results:
//     false with the message for standard error.
bool CheckArguments(const std::string& set, bool& forH2o, std::string& message) {
    if (set.starts_with("met")) {
        forH2o = false;
    } else if (set.starts_with("h2o")) {
        forH2o = true;
    } else {
        message = "\n*** 3rd argument must be 'met' or 'h2o'.\n\n";
        return false;
    }
    return true;
}

// Convert --
//     Creates the error file empty, then runs the conversion.
int Convert(const char* dataPath, const std::string& workDir, const std::string& set, Sink& sink,
            const std::string_view* memory, const std::string* spar) {
    bool forH2o = false;
    std::string message;
    if (!CheckArguments(set, forH2o, message)) {
        sink.StandardError(message);
        return kExitFailure;
    }
    const std::string setDir = workDir + set + "/";
    const std::string errorPath = setDir + "error";
    if (std::string why; !sink.WriteWhole(errorPath, "", why)) {
        sink.StandardError("\n*** Cannot open file: " + errorPath + "; " + why + "\n\n");
        return kExitFailure;
    }
    return Conversion(dataPath, workDir, setDir, forH2o, sink, memory, spar).Run();
}

}  // namespace

int RunScanconv(int argc, const char* const* argv) {
    if (argc != 4) {
        std::fputs("\n*** Internal error in filename.\n\n", stderr);
        return kExitFailure;
    }
    FileSink sink;
    return Convert(argv[1], argv[2], argv[3], sink, nullptr, nullptr);
}

int ConvertInMemory(MemoryConversion& run) {
    run.outputs.clear();
    run.standardError.clear();
    MemorySink sink(run.outputs, run.standardError);
    return Convert(run.dataPath.c_str(), run.workDir, run.set, sink, &run.data,
                   run.spar ? &*run.spar : nullptr);
}

}  // namespace scanconv

#ifndef SCANCONV_NO_MAIN
int main(int argc, char** argv) {
    return scanconv::RunScanconv(argc, argv);
}
#endif
