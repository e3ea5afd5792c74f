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
//     reference writes it into WORKDIR/h2o/RAW as well.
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
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "dicom.h"
#include "filekind.h"
#include "format.h"
#include "linetext.h"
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

// The lines that open the $NMID block.
constexpr const char* kNmidHead = " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n";
constexpr const char* kNmidTail = " tramp = 1.\n id = '%s'\n volume = %.3g\n $END\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// CloseChecked --
//     Flushes and closes an output file.  Results: false when any write to
//     it failed; errno tells why.
bool CloseChecked(File& file) {
    std::FILE* raw = file.release();
    if (raw == nullptr) {
        return true;
    }
    const bool written = std::ferror(raw) == 0;
    const int savedErrno = errno;
    const bool closed = std::fclose(raw) == 0;
    if (!written && closed) {
        errno = savedErrno != 0 ? savedErrno : EIO;
    }
    return written && closed;
}

// Printf --
//     The text that printf would write for a format and its arguments.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Characters from position pos on, at most n of them, as far as they exist.
std::string Slice(const std::string& text, std::size_t pos, std::size_t n) {
    return pos < text.size() ? text.substr(pos, n) : std::string();
}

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

// SequenceWord --
//     "PRESS" or "STEAM" when a protocol or sequence name contains the word
//     (in any case; PRESS first), else empty.
std::string SequenceWord(const std::string& name) {
    const std::string upper = UpperCase(name);
    if (Contains(upper, "PRESS")) {
        return "PRESS";
    }
    return Contains(upper, "STEAM") ? "STEAM" : "";
}

// Conversion --
//     One run of the converter, from the opened error file on.  Every
//     failure goes through Fail, which writes the message into the error
//     file and gives the failure status.
class Conversion {
public:
    Conversion(const char* dataPath, std::string workDir, std::string setDir, bool forH2o,
               File error)
        : dataPath_(dataPath), workDir_(std::move(workDir)), setDir_(std::move(setDir)),
          forH2o_(forH2o), error_(std::move(error)) {}

    int Run();

private:
    __attribute__((format(printf, 2, 3))) int Fail(const char* format, ...);
    int FailOpen(const std::string& path) {
        return Fail("\n*** Cannot open file: %s; %s\n\n", path.c_str(), std::strerror(errno));
    }
    int FailWrite(const std::string& path) {
        return Fail("\n*** Cannot write file: %s; %s\n\n", path.c_str(), std::strerror(errno));
    }

    int ReadInput();
    std::int32_t Lookup(Attribute attribute) { return index_->Lookup(attribute, reader_); }
    const std::string& Text() const { return reader_.result.text; }
    float Volume();
    int WriteData(std::int32_t frames, std::uint32_t nunfil, std::uint16_t rows,
                  std::uint16_t columns, bool withWater);
    int CloseOutputs();

    const char* dataPath_;
    std::string workDir_;
    std::string setDir_;
    bool forH2o_;

    File error_;
    File dump_;
    File cpStart_;
    File extraInfo_;
    File raw_;
    File water_;

    std::unique_ptr<unsigned char[]> bytes_;
    DicomReader reader_;
    std::unique_ptr<ElementIndex> index_;
    float volume_ = 0;
};

int Conversion::Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(error_.get(), format, args);
    va_end(args);
    return kExitFailure;
}

// Conversion::ReadInput --
//     Reads the whole DICOM file into one buffer (one byte larger than the
//     file).  Results: kExitSuccess, or the status of the failure reported.
int Conversion::ReadInput() {
    const int fd = ::open(dataPath_, O_RDONLY);
    if (fd < 0) {
        return Fail("\n*** Cannot open Philips data file: %s: %s\n\n", dataPath_,
                    std::strerror(errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat status {};
    const int statResult = ::fstat(fd, &status);
    if (statResult != 0) {
        return Fail("\n*** Cannot get Philips data file info; status: %d; %s\n\n", statResult,
                    std::strerror(errno));
    }
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    bytes_.reset(new (std::nothrow) unsigned char[size + 1]);
    if (!bytes_) {
        return Fail("\n*** Cannot allocate memory for input data\n    Bytes required =%lld",
                    static_cast<long long>(size));
    }

    // One read normally brings the whole file; go on reading when the
    // system hands it over in pieces.
    std::uint64_t got = 0;
    errno = 0;
    while (got < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - got, 1u << 30));
        const ssize_t n = ::read(fd, bytes_.get() + got, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    if (got < size) {
        return Fail("\n*** errno = %d\n    Cannot read data file: %s\n", errno, dataPath_);
    }
    bytes_[size] = 0;
    reader_.bytes = bytes_.get();
    reader_.size = size;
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
    // 1. The file into memory; no "DICM" marker: status 99, nothing written.
    if (const int status = ReadInput(); status != kExitSuccess) {
        return status;
    }
    if (reader_.size < 132 || std::memcmp(reader_.bytes + 128, "DICM", 4) != 0) {
        // An SDAT file with its SPAR beside it converts here (sdat.h).
        if (IsSdatPath(dataPath_)) {
            return ConvertSdat(dataPath_, workDir_, setDir_, reader_.bytes, reader_.size, error_.get());
        }
        const std::string kind = quen::DescribeFile(
            dataPath_,
            std::string_view(reinterpret_cast<const char*>(reader_.bytes), std::min<std::uint64_t>(reader_.size, 4096)),
            "Philips");
        std::fprintf(error_.get(), "\n*** %s is neither a Philips DICOM file nor an SDAT file.\n%s%s\n", dataPath_,
                     kind.empty() ? "" : "    ", kind.empty() ? "" : (kind + "\n").c_str());
        return kExitNotDicom;
    }

    // 2. The transfer syntax: any transfer-syntax UID begins with the
    //    implicit one.
    if (FindPattern(kImplicitVrUid, reader_) == 0) {
        return Fail("\n*** Incorrect coding of DICOM file. \n\n");
    }
    reader_.implicitVr = FindPattern(kExplicitVrUid, reader_) == 0;

    // 3. The trace, and all candidates of all attributes in one pass.
    const std::string dumpPath = setDir_ + "dump";
    dump_.reset(std::fopen(dumpPath.c_str(), "w"));
    if (!dump_) {
        std::fprintf(stderr, "\n*** Cannot open file: %s; %s\n\n", dumpPath.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }
    reader_.dump = dump_.get();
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
    cpStart_.reset(std::fopen(cpStartPath.c_str(), "w"));
    if (!cpStart_) {
        return FailOpen(cpStartPath);
    }
    extraInfo_.reset(std::fopen(extraInfoPath.c_str(), "w"));
    if (!extraInfo_) {
        return FailOpen(extraInfoPath);
    }
    raw_.reset(std::fopen(rawPath.c_str(), "w"));
    if (!raw_) {
        return FailOpen(rawPath);
    }
    std::FILE* const raw = raw_.get();
    std::FILE* const cpStart = cpStart_.get();
    std::FILE* const extraInfo = extraInfo_.get();

    std::fputs(" $SEQPAR\n", raw);
    std::fprintf(cpStart, "filraw= '%s '\n", quen::LineText(rawPath).c_str());
    std::fprintf(cpStart, "filps= '%s '\n", quen::LineText(workDir_ + "ps").c_str());
    std::string title;
    std::fputs("headerInfoName1 Patient ID\n"
               "headerInfoName2 Study ID\n"
               "headerInfoName3 Study Date\n"
               "headerInfoName4 Series Time\n",
               extraInfo);

    // 6. Header items and the heading.
    if (Lookup(kPatientId) != 0) {
        std::fprintf(extraInfo, "headerInfo1 %s\n", Text().c_str());
        title += "ID: " + Slice(Text(), 0, 32) + "  ";
    }
    if (Lookup(kStudyId) != 0) {
        std::fprintf(extraInfo, "headerInfo2 %s\n", Text().c_str());
        title += "(Study " + Text() + ") ";
    }
    if (Lookup(kStudyDate) != 0) {
        std::fprintf(extraInfo, "headerInfo3 %s\n", Text().c_str());
        title += " on " + Slice(Text(), 0, 4) + "-" + Slice(Text(), 4, 2) + "-" +
                 Slice(Text(), 6, 2) + "  ";
    }
    if (Lookup(kSeriesTime) != 0) {
        std::fprintf(extraInfo, "headerInfo4 %s\n", Slice(Text(), 0, 6).c_str());
        title += "at " + Slice(Text(), 0, 2) + ":" + Slice(Text(), 2, 2) + ":" +
                 Slice(Text(), 4, 2) + "  ";
    }
    std::string sequence;
    if (Lookup(kProtocolName) != 0) {
        title += "(" + Slice(Text(), 0, 16) + ")  ";
        sequence = SequenceWord(Text());
    }
    if (sequence.empty()) {
        // Most protocol names do not say; the Pulse Sequence Name may.  It
        // is looked up without a trace, so that the dump of a file whose
        // protocol names the sequence is what it always was.
        std::FILE* const dump = std::exchange(reader_.dump, nullptr);
        if (Lookup(kPulseSequenceName) != 0) {
            sequence = SequenceWord(Text());
        }
        reader_.dump = dump;
    }
    if (!sequence.empty()) {
        std::fprintf(raw, " seq= '%s'\n", sequence.c_str());
        std::fprintf(extraInfo, "seq %s\n", sequence.c_str());
    }
    if (Lookup(kEffectiveEchoTime) != 0) {
        const double echoTime = reader_.result.f64;
        const int te = static_cast<int>(echoTime + 0.5);
        title += Printf("TE=%d", te) + "  ";
        std::fprintf(extraInfo, "echot %.2f\n", echoTime);
        std::fprintf(raw, " echot = %d.\n", te);
    }
    if (Lookup(kRepetitionTime) != 0) {
        title += "TR=" + Text() + "  ";
    }
    volume_ = Volume();
    if (volume_ > 0) {
        title += "(" + Printf("%.3g", static_cast<double>(volume_)) + " mL)  ";
    }
    std::fprintf(cpStart, "title= '%s'\n", quen::TitleText(title).c_str());

    // 7. Frequency, the $NMID block, sampling.
    if (Lookup(kTransmitterFrequency) != 0) {
        const double frequency = reader_.result.f64;
        std::fprintf(extraInfo, "hzpppm  %.6g\n", frequency);
        std::fprintf(raw, " hzpppm = %.6g\n", frequency);
        std::fprintf(cpStart, "hzpppm= %.6g\n", frequency);
    }
    std::fputs(" $END\n", raw);
    std::fputs(kNmidHead, raw);
    if (!(volume_ > 0)) {
        volume_ = 1;
    }
    // The data file's name as it stands, made fit for its line and quotes.
    const std::string id = quen::NamelistText(dataPath_);
    std::fprintf(raw, kNmidTail, id.c_str(), static_cast<double>(volume_));
    if (Lookup(kSpectralWidth) != 0) {
        std::fprintf(cpStart, "deltat= %.6g\n", 1.0 / reader_.result.f64);
    }

    // 8. The dimensions of the data.
    if (Lookup(kDataPointColumns) == 0) {
        return Fail("\n*** NUNFIL (no. of FID points) missing.\n\n");
    }
    const std::uint32_t nunfil = reader_.result.u32;
    std::fprintf(cpStart, "nunfil= %d\n", static_cast<int>(nunfil));
    // A file of no frames has no data to convert.
    if (Lookup(kNumberOfFrames) == 0 || reader_.result.s32 < 1) {
        return Fail("\n*** Number of frames missing.\n\n");
    }
    const std::int32_t frames = reader_.result.s32;
    if (Lookup(kRows) == 0) {
        return Fail("\n*** NDROWS = Number of rows missing.\n\n");
    }
    const std::uint16_t rows = reader_.result.u16;
    std::fprintf(cpStart, "ndrows= %d\n", rows);
    if (Lookup(kColumns) == 0) {
        return Fail("\n*** NDCOLS = Number of columns missing.\n\n");
    }
    const std::uint16_t columns = reader_.result.u16;
    std::fprintf(cpStart, "ndcols= %d\n", columns);

    // 9. With the water reference in the second half of the frames.
    std::int32_t ndslic = frames;
    bool withWater = false;
    if (Lookup(kWaterReferencedPhaseCorrection) != 0 && Text().starts_with("YES")) {
        ndslic = frames / 2;
        withWater = !forH2o_;
    }
    std::fprintf(cpStart, "ndslic= %d\n", ndslic);
    if (withWater) {
        const std::string waterPath = workDir_ + "h2o/RAW";
        std::fprintf(cpStart, "filh2o= '%s '\n", quen::LineText(waterPath).c_str());
        water_.reset(std::fopen(waterPath.c_str(), "w"));
        if (!water_) {
            return FailOpen(waterPath);
        }
        std::fputs(kNmidHead, water_.get());
        std::fprintf(water_.get(), kNmidTail, id.c_str(), static_cast<double>(volume_));
    }

    // 10. The data.
    if (const int status = WriteData(frames, nunfil, rows, columns, withWater);
        status != kExitSuccess) {
        return status;
    }
    return CloseOutputs();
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
    if (!WriteDataLines(raw_.get(), data, rawPoints)) {
        return FailWrite(setDir_ + "RAW");
    }
    if (withWater && !WriteDataLines(water_.get(), data + rawPoints * 8, points - rawPoints)) {
        return FailWrite(workDir_ + "h2o/RAW");
    }
    return kExitSuccess;
}

// Conversion::CloseOutputs --
//     Closes the output files, so that a full disk does not pass for a
//     success.
int Conversion::CloseOutputs() {
    const std::pair<File*, std::string> outputs[] = {
        {&raw_, setDir_ + "RAW"},
        {&water_, workDir_ + "h2o/RAW"},
        {&cpStart_, setDir_ + "cpStart"},
        {&extraInfo_, setDir_ + "extraInfo"},
    };
    for (const auto& [file, path] : outputs) {
        if (!CloseChecked(*file)) {
            return FailWrite(path);
        }
    }
    if (!CloseChecked(dump_)) {
        std::fprintf(stderr, "\n*** Cannot write file: %s; %s\n\n", (setDir_ + "dump").c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

int RunScanconv(int argc, const char* const* argv) {
    if (argc != 4) {
        std::fputs("\n*** Internal error in filename.\n\n", stderr);
        return kExitFailure;
    }
    const std::string set = argv[3];
    bool forH2o = false;
    if (set.starts_with("met")) {
        forH2o = false;
    } else if (set.starts_with("h2o")) {
        forH2o = true;
    } else {
        std::fputs("\n*** 3rd argument must be 'met' or 'h2o'.\n\n", stderr);
        return kExitFailure;
    }
    const std::string workDir = argv[2];
    const std::string setDir = workDir + set + "/";
    const std::string errorPath = setDir + "error";
    File error(std::fopen(errorPath.c_str(), "w"));
    if (!error) {
        std::fprintf(stderr, "\n*** Cannot open file: %s; %s\n\n", errorPath.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }
    return Conversion(argv[1], workDir, setDir, forH2o, std::move(error)).Run();
}

}  // namespace scanconv

#ifndef SCANCONV_NO_MAIN
int main(int argc, char** argv) {
    return scanconv::RunScanconv(argc, argv);
}
#endif
