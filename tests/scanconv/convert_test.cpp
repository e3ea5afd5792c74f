// convert_test.cpp --
//
//     Tests of the converter flow (scanconv/main): whole conversions of
//     files built here, run in-process through RunScanconv, with every
//     output file (RAW, the water-reference RAW, cpStart, extraInfo, error,
//     dump) compared byte for byte with its expected text.
//
//     The fixture is one Philips spectroscopy file in which every attribute
//     stands in a 64-byte slot of its own (the element, then a private
//     filler element), so the trace offsets stay the same whatever a row
//     changes in a value.  Each row changes the fixture and states how the
//     expected outputs differ from those of the unchanged fixture.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dicom_builder.h"
#include "scanconv.h"
#include "test_support.h"

namespace scanconv::test {
namespace {

// ---- The fixture ----

struct Fixture {
    // Each field feeds one attribute that Build writes into a 64-byte slot of its own. An empty
    // optional leaves that slot as filler only, so the attribute is missing but every later offset
    // stays the same.
    bool implicitVr = false;
    std::string sopClass{kMrSpectroscopyStorage};
    std::string transferSyntax;  // empty: the one of the VR mode
    std::optional<std::string> studyDate = "20240131";
    std::optional<std::string> seriesTime = "101530.12 ";
    std::optional<std::string> manufacturer = "Philips Medical Systems ";
    std::optional<std::string> patientId = "QA^PHANTOM 1";
    std::optional<std::string> sliceThickness = "20";
    std::optional<std::string> repetitionTime = "2000";
    std::optional<std::string> averages = "64";
    std::optional<std::string> protocol = "WIP PRESS TE30";
    std::optional<std::string> pulseSequence;  // in the protocol's slot
    std::optional<double> spectralWidth = 2000;
    std::optional<double> frequency = 127.7;
    std::optional<std::string> water = "NO";
    std::optional<std::string> studyId = "4711";
    std::optional<std::string> frames = "1 ";
    std::optional<std::uint16_t> rows = 1;
    std::optional<std::uint16_t> columns = 1;
    std::optional<std::string> pixelSpacing = "15\\10 ";
    std::optional<std::uint32_t> points = 128;
    std::optional<std::string> signalDomain = "TIME";
    std::optional<std::string> dataRepresentation = "COMPLEX ";
    std::optional<double> echoTime = 30;
    std::size_t dataPoints = 128;  // complex points in the Spectroscopy Data
};

// Slot k starts at kFirstSlot + 64 k; the data element stands in slot 20.
constexpr std::size_t kFirstSlot = 212;
// Slot k starts at 212 + 64 k. For example, the Manufacturer is the third text written (slot 2),
// so it starts at 212 + 128 = 340, the offset that kManufacturer expects.
constexpr std::size_t kSlot = 64;

// The data: complex points of varied sign and magnitude.
std::vector<float> SampleFloats(std::size_t points) {
    // The sign alternates: even floats (real parts) are positive and odd floats (imaginary parts)
    // are negative. The magnitude cycles through factors 1 to 9.772 (k % 13) and powers 1e-4 to
    // 1e4 (k % 9). So k = 0 gives 1e-4 and k = 1 gives -1.731e-3, which exercises the exponent of
    // the %15.6e lines.
    std::vector<float> floats;
    for (std::size_t k = 0; k < 2 * points; ++k) {
        const double magnitude = (1 + static_cast<double>(k % 13) * 0.731) *
                                 std::pow(10.0, static_cast<double>(k % 9) - 4);
        floats.push_back(static_cast<float>(k % 2 != 0 ? -magnitude : magnitude));
    }
    return floats;
}

// Build writes the file meta header, pads to the first slot, then writes each attribute at the
// start of its slot. It advances to the next slot even when the attribute is absent, so the
// offsets in the expected trace stay fixed whatever a row changes. The data element always comes
// last, in slot 20.
std::string Build(const Fixture& f) {
    const bool iv = f.implicitVr;
    DicomBuilder b(iv);
    // A row's own transferSyntax wins. Otherwise the syntax follows the VR mode, so an implicit-VR
    // fixture declares the implicit syntax.
    b.Meta(f.sopClass, !f.transferSyntax.empty() ? f.transferSyntax
                       : iv                      ? kImplicitVrLittleEndian
                                                 : kExplicitVrLittleEndian);
    // The padding before the first slot puts the Study Date at offset 212, the first offset in the
    // trace.
    b.FillTo(kFirstSlot);
    std::size_t slot = 0;
    // The pre-increment makes the lambda pad to the start of the slot after the one just written.
    // Calling it once per attribute keeps the slot count in step with the order of the calls
    // below.
    const auto next = [&] { b.FillTo(kFirstSlot + kSlot * ++slot); };
    // Writes a text attribute only when present and advances either way, so a missing value still
    // uses up its slot.
    const auto text = [&](std::uint16_t group, std::uint16_t element, const char* vr,
                          const std::optional<std::string>& value) {
        if (value) b.Element(group, element, vr, *value);
        next();
    };
    const auto fd = [&](std::uint16_t group, std::uint16_t element,
                        const std::optional<double>& value) {
        if (value) b.Element(group, element, "FD", F64(*value));
        next();
    };
    text(0x0008, 0x0020, "DA", f.studyDate);
    text(0x0008, 0x0031, "TM", f.seriesTime);
    text(0x0008, 0x0070, "LO", f.manufacturer);
    text(0x0010, 0x0020, "LO", f.patientId);
    text(0x0018, 0x0050, "DS", f.sliceThickness);
    text(0x0018, 0x0080, "DS", f.repetitionTime);
    text(0x0018, 0x0083, "DS", f.averages);
    // A Pulse Sequence Name shares the protocol's slot rather than taking one of its own. This
    // keeps slots 8 to 20, and so every later trace offset, unchanged by the pulse-sequence rows.
    if (f.pulseSequence) {
        if (f.protocol) b.Element(0x0018, 0x1030, "LO", *f.protocol);
        b.Element(0x0018, 0x9005, "SH", *f.pulseSequence);
        next();
    } else {
        text(0x0018, 0x1030, "LO", f.protocol);
    }
    fd(0x0018, 0x9052, f.spectralWidth);
    fd(0x0018, 0x9098, f.frequency);
    text(0x0018, 0x9199, "CS", f.water);
    text(0x0020, 0x0010, "SH", f.studyId);
    text(0x0028, 0x0008, "IS", f.frames);
    // Rows and Columns are binary US values, not text, so they are written directly rather than
    // through the text lambda; each still takes one slot.
    if (f.rows) b.Element(0x0028, 0x0010, "US", U16(*f.rows));
    next();
    if (f.columns) b.Element(0x0028, 0x0011, "US", U16(*f.columns));
    next();
    text(0x0028, 0x0030, "DS", f.pixelSpacing);
    if (f.points) b.Element(0x0028, 0x9002, "UL", U32(*f.points));
    next();
    text(0x0028, 0x9003, "CS", f.signalDomain);
    text(0x0028, 0x9108, "CS", f.dataRepresentation);
    // Per-frame functional groups > MR Echo Sequence > Effective Echo Time.
    if (f.echoTime) {
        // The echo time is written only inside the nested sequences. A reader must therefore
        // descend into the per-frame groups to find it, and it lands past the slot start.
        const std::string echo = EncodeElement(iv, 0x0018, 0x9082, "FD", F64(*f.echoTime));
        // Slot 19 starts at 1428. The echo element follows the headers of two nested sequences and
        // their items, which puts it at 1468 with explicit VR; the ImplicitVr row expects 1460.
        b.Raw(EncodeSequence(iv, 0x5200, 0x9230, {EncodeSequence(iv, 0x0018, 0x9114, {echo})}));
    }
    next();
    // Each complex point is two 4-byte floats, so 128 points give the 1024-byte OF value that
    // kData records. No next() follows, so nothing comes after the data.
    b.Element(0x5600, 0x0020, "OF", Floats(SampleFloats(f.dataPoints)));
    return b.bytes();
}

// ---- Expected outputs of the unchanged fixture; {W} stands for the work
//      directory, {F} for the DICOM file. ----

const std::string kRaw =
    " $SEQPAR\n"
    " seq= 'PRESS'\n"
    " echot = 30.\n"
    " hzpppm = 127.7\n"
    " $END\n"
    " $NMID\n"
    " bruker = T\n"
    " fmtdat= '(2e15.6)'\n"
    " tramp = 1.\n"
    " id = '{F}'\n"
    " volume = 3\n"
    " $END\n";

// This is the RAW header written for the water reference: the $NMID block of kRaw without the
// $SEQPAR block.
const std::string kWaterRaw =
    " $NMID\n"
    " bruker = T\n"
    " fmtdat= '(2e15.6)'\n"
    " tramp = 1.\n"
    " id = '{F}'\n"
    " volume = 3\n"
    " $END\n";

// Values derived from the fixture. The title joins the header items with blanks as underscores;
// the Patient ID's caret also becomes an underscore. The date 20240131 reads 2024-01-31, and the
// time 101530.12 reads 10:15:30. Volume is 20 × 15 × 10 / 1000 = 3 mL. deltat is 1 / 2000 Hz =
// 0.0005.
const std::string kCpStart =
    "filraw= '{W}met/RAW '\n"
    "filps= '{W}ps '\n"
    "title= 'ID: QA_PHANTOM_1  (Study 4711)  on 2024-01-31  at 10:15:30  (WIP_PRESS_TE30)  "
    "TE=30  TR=2000  (3 mL)  '\n"
    "hzpppm= 127.7\n"
    "deltat= 0.0005\n"
    "nunfil= 128\n"
    "ndrows= 1\n"
    "ndcols= 1\n"
    "ndslic= 1\n";

// extraInfo keeps the Patient ID without its caret and the time without its fraction (101530). It
// prints the echo time with two decimals, unlike the integer echot of RAW.
const std::string kExtraInfo =
    "headerInfoName1 Patient ID\n"
    "headerInfoName2 Study ID\n"
    "headerInfoName3 Study Date\n"
    "headerInfoName4 Series Time\n"
    "headerInfo1 QA_PHANTOM_1\n"
    "headerInfo2 4711\n"
    "headerInfo3 20240131\n"
    "headerInfo4 101530\n"
    "seq PRESS\n"
    "echot 30.00\n"
    "hzpppm  127.7\n";

// One trace entry per lookup, in lookup order.
const std::string kAverages = "\n$$   596    18,  83  DS  2  64";
// Each entry gives the element's offset, its group and element in hex without leading zeros, then
// its VR, its length and its value as stored, trailing blanks included. The order is the order of
// lookups: Averages, Manufacturer, Data Representation and Signal Domain come before all the
// others.
const std::string kManufacturer = "\n$$   340     8,  70  LO  24  Philips Medical Systems ";
const std::string kRepresentation = "\n$$  1364    28,9108  CS  8  COMPLEX ";
const std::string kDomain = "\n$$  1300    28,9003  CS  4  TIME";
const std::string kPatient = "\n$$   404    10,  20  LO  12  QA^PHANTOM 1";
const std::string kStudyId = "\n$$   916    20,  10  SH  4  4711";
const std::string kDate = "\n$$   212     8,  20  DA  8  20240131";
const std::string kTime = "\n$$   276     8,  31  TM  10  101530.12 ";
const std::string kProtocol = "\n$$   660    18,1030  LO  14  WIP PRESS TE30";
// Unlike the other entries, this offset is not a slot start: it lies 40 bytes into slot 19, behind
// the enclosing sequence headers.
const std::string kEcho = "\n$$  1468    18,9082  FD  8  30";
const std::string kRepetition = "\n$$   532    18,  80  DS  4  2000";
const std::string kThickness = "\n$$   468    18,  50  DS  2  20";
const std::string kSpacing = "\n$$  1172    28,  30  DS  6  15\\10 ";
const std::string kFrequency = "\n$$   788    18,9098  FD  8  127.7";
const std::string kWidth = "\n$$   724    18,9052  FD  8  2000";
const std::string kPoints = "\n$$  1236    28,9002  UL  4  128";
const std::string kFrames = "\n$$   980    28,   8  IS  2  1 ";
const std::string kRows = "\n$$  1044    28,  10  US  2  1";
const std::string kColumns = "\n$$  1108    28,  11  US  2  1";
const std::string kWater = "\n$$   852    18,9199  CS  2  NO";
// Slot 20 starts at 212 + 20 × 64 = 1492. The value of the data is not printed, only its length.
const std::string kData = "\n$$  1492  5600,  20  OF  1024  ";

// The full trace of a successful run. Failure rows cut it with DumpThrough at the last lookup made
// before the converter stopped.
const std::string kDump = kAverages + kManufacturer + kRepresentation + kDomain + kPatient +
                          kStudyId + kDate + kTime + kProtocol + kEcho + kRepetition +
                          kThickness + kSpacing + kFrequency + kWidth + kPoints + kFrames +
                          kRows + kColumns + kWater + kData;

// The dump up to and including the entry given.
std::string DumpThrough(const std::string& dump, const std::string& entry) {
    // Cuts at the first occurrence of the entry. An entry that the dump lacks fails the test but
    // lets the row go on.
    const std::size_t at = dump.find(entry);
    EXPECT_NE(at, std::string::npos) << entry;
    return dump.substr(0, at + entry.size());
}

// The defaults describe a successful met run of the unchanged fixture. Each row edits only what
// its change alters.
struct Expected {
    int status = kExitSuccess;
    std::optional<std::string> raw = kRaw;  // without the data lines
    // Points [rawFrom, rawTo) are appended to RAW as data lines, so 0 to 128 writes every point of
    // the default data.
    std::size_t rawFrom = 0;                // points written into RAW
    std::size_t rawTo = 128;
    // When unset, no water-reference RAW is expected, and the other set directory must stay empty.
    std::optional<std::string> water;       // the water-reference RAW of a met run
    std::size_t waterFrom = 0;
    std::size_t waterTo = 0;
    std::optional<std::string> cpStart = kCpStart;
    std::optional<std::string> extraInfo = kExtraInfo;
    // An empty string expects an error file that exists and is empty. std::nullopt would expect no
    // error file at all.
    std::optional<std::string> error = "";
    std::optional<std::string> dump = kDump;

    // A failure after the checks of the file: no outputs but error and dump.
    void FailEarly(const std::string& message, const std::string& dumpText) {
        status = kExitFailure;
        // RAW, cpStart and extraInfo are all expected absent: the run stops before creating them.
        raw = cpStart = extraInfo = std::nullopt;
        error = message;
        dump = dumpText;
    }
    // A failure among the dimensions: RAW without data, cpStart up to `line`.
    void FailLate(const std::string& message, const std::string& lastCpStartLine,
                  const std::string& lastEntry) {
        // Here the outputs exist, but RAW has its header and no data lines. cpStart ends with the
        // last line written before the failing dimension: for a missing NUNFIL it ends with
        // "deltat= 0.0005\n".
        status = kExitFailure;
        rawTo = 0;
        // The search runs on the unchanged cpStart, so the cut keeps that line whole and drops
        // every line after it.
        cpStart = cpStart->substr(0, cpStart->find(lastCpStartLine) + lastCpStartLine.size());
        error = message;
        dump = DumpThrough(*dump, lastEntry);
    }
};

// The expected data lines of points [from, to).
std::string Lines(const std::vector<float>& floats, std::size_t from, std::size_t to) {
    // Each point becomes one line: its real part, then its imaginary part, each in %15.6e. This
    // matches the fmtdat '(2e15.6)' that RAW declares. Point 0 gives "   1.000000e-04
    // -1.731000e-03".
    std::string text;
    // Two 15-character fields and a newline need 31 bytes; the largest sample, about 9.8e4, still
    // fits a 15-character field.
    char line[64];
    for (std::size_t k = from; k < to; ++k) {
        std::snprintf(line, sizeof line, "%15.6e%15.6e\n", static_cast<double>(floats[2 * k]),
                      static_cast<double>(floats[2 * k + 1]));
        text += line;
    }
    return text;
}

// ---- Running a conversion ----

// A work directory with met/ and h2o/, and the DICOM file beside them.
class WorkDirectory {
public:
    // The paths are joined to dir_.path() without a separator, so that path ends in a slash. The
    // input file sits beside met and h2o, not in them.
    WorkDirectory() {
        mkdir((dir_.path() + "met").c_str(), 0700);
        mkdir((dir_.path() + "h2o").c_str(), 0700);
    }
    const std::string& path() const { return dir_.path(); }
    std::string input() const { return dir_.path() + "scan.dcm"; }

    // Writes the built file, then runs the converter in-process with the same four arguments as
    // the program: its name, the input, the work directory and the set.
    int Run(const std::string& file, const char* set) const {
        WriteFile(input(), file);
        // The path is held in a local so that the pointer given in argv stays valid until
        // RunScanconv returns.
        const std::string inputPath = input();
        const char* argv[] = {"scanconv", inputPath.c_str(), path().c_str(), set};
        return RunScanconv(4, argv);
    }

    // Names of the files in a set directory.
    std::vector<std::string> Files(const std::string& set) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path() + set)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir dir_;
};

// change alters a default Fixture and expect alters a default Expected; set selects the directory
// given as the third argument, met unless stated.
struct ConvertCase {
    const char* name;
    std::function<void(Fixture&)> change;
    std::function<void(Expected&)> expect;
    const char* set = "met";
};

// Failure messages name the row.
void PrintTo(const ConvertCase& row, std::ostream* os) {
    *os << row.name;
}

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

// Each row builds its fixture and expectations from the defaults, runs one conversion, then
// compares every output file of both set directories with the expected text.
TEST_P(ConvertTest, OutputFiles) {
    const ConvertCase& row = GetParam();
    Fixture fixture;
    row.change(fixture);
    Expected expected;
    row.expect(expected);

    const WorkDirectory work;
    // The status is checked without stopping, so the output files are still compared when it
    // differs.
    const int status = work.Run(Build(fixture), row.set);
    EXPECT_EQ(status, expected.status);

    // Only texts that hold paths need the placeholders replaced; an absent expectation stays
    // absent. The dump and error texts are compared as they stand.
    const auto fill = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        return ReplaceAll(ReplaceAll(*text, "{W}", work.path()), "{F}", work.input());
    };
    // The same point count as the built file, so the expected data lines are exactly those of the
    // written data.
    const std::vector<float> floats = SampleFloats(fixture.dataPoints);
    const std::string own = work.path() + row.set + "/";
    // The directory of the set not chosen: h2o for a met run, met for an h2o run.
    const std::string other = work.path() + (std::string(row.set) == "met" ? "h2o/" : "met/");

    std::optional<std::string> raw = fill(expected.raw);
    // The header text is followed directly by the data lines of the expected point range.
    if (raw) *raw += Lines(floats, expected.rawFrom, expected.rawTo);
    std::optional<std::string> water = fill(expected.water);
    if (water) *water += Lines(floats, expected.waterFrom, expected.waterTo);

    // ReadFile yields an optional, so each comparison also checks whether the file exists at all.
    EXPECT_EQ(ReadFile(own + "RAW"), raw);
    EXPECT_EQ(ReadFile(own + "cpStart"), fill(expected.cpStart));
    EXPECT_EQ(ReadFile(own + "extraInfo"), fill(expected.extraInfo));
    EXPECT_EQ(ReadFile(own + "error"), expected.error);
    EXPECT_EQ(ReadFile(own + "dump"), expected.dump);
    // The other set directory holds at most the water-reference RAW.
    EXPECT_EQ(ReadFile(other + "RAW"), water);
    // The other directory holds exactly one file, the RAW, when a water reference is expected, and
    // nothing otherwise.
    EXPECT_EQ(work.Files(std::string(row.set) == "met" ? "h2o" : "met").size(), water ? 1u : 0u);
}

// The defaults hold for the unchanged fixture, so the base row needs no edit on either side.
const auto kUnchanged = [](Fixture&) {};
const auto kSameOutputs = [](Expected&) {};

// Removes one text from an expected output.
std::string Without(const std::string& text, const std::string& part) {
    // Edit replaces each given part, here with nothing.
    return Edit(text, {{part, ""}});
}

// Each row states only how its outputs differ from the defaults; a row whose change leaves every
// output the same passes both identity functions.
std::vector<ConvertCase> ConvertCases() {
    return {
        {"AllAttributes", kUnchanged, kSameOutputs},
        {"ImplicitVr", [](Fixture& f) { f.implicitVr = true; },
         [](Expected& e) {
             // In implicit VR only the echo offset moves, from 1468 to 1460. The implicit sequence
             // headers are shorter, and every other element still sits at its slot start.
             e.dump = Edit(*e.dump, {{kEcho, "\n$$  1460    18,9082  FD  8  30"}});
         }},

        // The water reference in the second half of the frames.
        {"WaterReferenceInMetRun",
         [](Fixture& f) {
             // Two frames of 128 points make 256 points. With the water flag set, the second frame
             // is the water reference.
             f.frames = "2 ";
             f.water = "YES ";
             f.dataPoints = 256;
         },
         [](Expected& e) {
             // In a met run, the first frame goes to met/RAW and points 128 to 256 go to h2o/RAW.
             // cpStart names the water file, and ndslic stays 1.
             e.water = kWaterRaw;
             e.waterFrom = 128;
             e.waterTo = 256;
             *e.cpStart += "filh2o= '{W}h2o/RAW '\n";
             // 256 points × 8 bytes = 2048 bytes of data.
             e.dump = Edit(*e.dump, {{kFrames, "\n$$   980    28,   8  IS  2  2 "},
                                     {kWater, "\n$$   852    18,9199  CS  4  YES "},
                                     {kData, "\n$$  1492  5600,  20  OF  2048  "}});
         }},
        {"WaterReferenceInH2oRun",
         [](Fixture& f) {
             // The same file as the met row, run as h2o.
             f.frames = "2 ";
             f.water = "YES ";
             f.dataPoints = 256;
         },
         [](Expected& e) {
             // In an h2o run, all 256 points go into h2o/RAW. No water file and no filh2o line are
             // written, and filraw points at h2o.
             e.rawTo = 256;
             e.cpStart = Edit(*e.cpStart, {{"{W}met/RAW", "{W}h2o/RAW"}});
             e.dump = Edit(*e.dump, {{kFrames, "\n$$   980    28,   8  IS  2  2 "},
                                     {kWater, "\n$$   852    18,9199  CS  4  YES "},
                                     {kData, "\n$$  1492  5600,  20  OF  2048  "}});
         },
         "h2o"},
        {"WaterSplitKeepsPointsWhole",
         [](Fixture& f) {
             // One frame of 129 points with the water flag set: the converter splits the floats
             // rather than the frames.
             f.points = 129;
             f.water = "YES ";
             f.dataPoints = 129;
         },
         [](Expected& e) {
             // 129 points: 129 floats in each half; point 64 starts in the first.
             e.rawTo = 65;
             e.water = kWaterRaw;
             e.waterFrom = 65;
             e.waterTo = 129;
             e.cpStart = Edit(*e.cpStart, {{"nunfil= 128\n", "nunfil= 129\n"},
                                           {"ndslic= 1\n", "ndslic= 0\nfilh2o= '{W}h2o/RAW '\n"}});
             e.dump = Edit(*e.dump, {{kPoints, "\n$$  1236    28,9002  UL  4  129"},
                                     {kWater, "\n$$   852    18,9199  CS  4  YES "},
                                     {kData, "\n$$  1492  5600,  20  OF  1032  "}});
         }},
        {"LowerCaseYesIsNotYes",
         [](Fixture& f) {
             // Two frames again, but with the flag in lower case.
             f.frames = "2 ";
             f.water = "yes ";
             f.dataPoints = 256;
         },
         [](Expected& e) {
             // Only upper-case YES marks a water reference. Both frames go into RAW as two slices,
             // and no water file is written.
             e.rawTo = 256;
             e.cpStart = Edit(*e.cpStart, {{"ndslic= 1\n", "ndslic= 2\n"}});
             e.dump = Edit(*e.dump, {{kFrames, "\n$$   980    28,   8  IS  2  2 "},
                                     {kWater, "\n$$   852    18,9199  CS  4  yes "},
                                     {kData, "\n$$  1492  5600,  20  OF  2048  "}});
         }},

        // Is it a Philips spectroscopy file?
        {"ManufacturerInMixedCase", [](Fixture& f) { f.manufacturer = "pHiLiPs  mEdIcAl  "; },
         [](Expected& e) {
             // The mixed-case name passes the manufacturer check: only the trace entry differs.
             e.dump = Edit(*e.dump, {{kManufacturer, "\n$$   340     8,  70  LO  18  pHiLiPs  mEdIcAl  "}});
         }},
        {"ManufacturerEndingAtNul",
         [](Fixture& f) { f.manufacturer = std::string("PHILIPS\0Medical ", 16); },
         [](Expected& e) {
             // The trace shows the value ending at the NUL while the length stays 16. The file is
             // still accepted as a Philips one.
             e.dump = Edit(*e.dump, {{kManufacturer, "\n$$   340     8,  70  LO  16  PHILIPS"}});
         }},
        {"OtherManufacturer", [](Fixture& f) { f.manufacturer = "SIEMENS Healthineers"; },
         [](Expected& e) {
             // The message shows the name in upper case with its blank as an underscore. The dump
             // stops after the manufacturer entry because the Averages lookup comes first.
             e.FailEarly("\n*** Manufacturer must be PHILIPS, not SIEMENS_HEALTHINEERS\n\n",
                         kAverages + "\n$$   340     8,  70  LO  20  SIEMENS Healthineers");
         }},
        {"ManufacturerMissing", [](Fixture& f) { f.manufacturer.reset(); },
         [](Expected& e) { e.FailEarly("\n*** Manufacturer name missing\n\n", kAverages); }},
        {"ClassicMrFile", [](Fixture& f) { f.sopClass = "1.2.840.10008.5.1.4.1.1.4.1"; },
         [](Expected& e) {
             // The SOP class is checked after the manufacturer, so the dump holds both lookups
             // before the failure.
             e.FailEarly("\n*** Not a complete spectroscopy DICOM file.\n"
                         "    Check that the Philips export configuration is\n"
                         "    set to \"Enhanced MR,\" not \"Classic MR.\"\n\n",
                         kAverages + kManufacturer);
         }},
        {"UnknownTransferSyntax", [](Fixture& f) { f.transferSyntax = "1.2.840.99999.1.2.1"; },
         [](Expected& e) {
             // The transfer syntax fails before any attribute is looked up.
             e.FailEarly("\n*** Incorrect coding of DICOM file. \n\n", "");
             // No dump file is expected at all, not an empty one.
             e.dump.reset();
         }},
        {"WithoutRepresentationAndDomain",
         [](Fixture& f) {
             // Both checks accept a file that lacks these attributes; only their trace entries
             // vanish.
             f.dataRepresentation.reset();
             f.signalDomain.reset();
         },
         [](Expected& e) { e.dump = Edit(*e.dump, {{kRepresentation, ""}, {kDomain, ""}}); }},
        {"RealData", [](Fixture& f) { f.dataRepresentation = "REAL"; },
         [](Expected& e) {
             // The representation is checked right after the manufacturer; its entry ends the
             // dump.
             e.FailEarly("\n*** Data must be complex, not REAL\n\n",
                         kAverages + kManufacturer + "\n$$  1364    28,9108  CS  4  REAL");
         }},
        {"FrequencyDomainData", [](Fixture& f) { f.signalDomain = "FREQUENCY "; },
         [](Expected& e) {
             // The domain check follows the representation check; the message drops the value's
             // trailing blank.
             e.FailEarly("\n*** Data must be in time domain, not FREQUENCY\n\n",
                         kAverages + kManufacturer + kRepresentation +
                             "\n$$  1300    28,9003  CS  10  FREQUENCY ");
         }},

        // Header items, sequence and heading.
        {"ProtocolWithPressAndSteam", [](Fixture& f) { f.protocol = "STEAM or PRESS"; },
         [](Expected& e) {
             // With both names in the protocol, PRESS is kept in RAW and extraInfo. Only the title
             // and the trace change.
             e.cpStart = Edit(*e.cpStart, {{"(WIP_PRESS_TE30)", "(STEAM_or_PRESS)"}});
             e.dump = Edit(*e.dump, {{kProtocol, "\n$$   660    18,1030  LO  14  STEAM or PRESS"}});
         }},
        {"SteamProtocol", [](Fixture& f) { f.protocol = "svs_steam_20"; },
         [](Expected& e) {
             // The lower-case "steam" in the protocol is enough to set the sequence to STEAM in
             // RAW and extraInfo.
             e.raw = Edit(*e.raw, {{" seq= 'PRESS'\n", " seq= 'STEAM'\n"}});
             e.extraInfo = Edit(*e.extraInfo, {{"seq PRESS\n", "seq STEAM\n"}});
             e.cpStart = Edit(*e.cpStart, {{"(WIP_PRESS_TE30)", "(svs_steam_20)"}});
             e.dump = Edit(*e.dump, {{kProtocol, "\n$$   660    18,1030  LO  12  svs_steam_20"}});
         }},
        // The Pulse Sequence Name speaks when the protocol does not (and
        // leaves no trace in the dump).
        {"PulseSequenceNameWhenTheProtocolSaysNothing",
         [](Fixture& f) {
             // The protocol names neither sequence, so the Pulse Sequence Name SV_STEAM decides.
             // The title still shows the protocol.
             f.protocol = "MRS_shortTE1";
             f.pulseSequence = "SV_STEAM";
         },
         [](Expected& e) {
             e.raw = Edit(*e.raw, {{" seq= 'PRESS'\n", " seq= 'STEAM'\n"}});
             e.extraInfo = Edit(*e.extraInfo, {{"seq PRESS\n", "seq STEAM\n"}});
             e.cpStart = Edit(*e.cpStart, {{"(WIP_PRESS_TE30)", "(MRS_shortTE1)"}});
             e.dump = Edit(*e.dump, {{kProtocol, "\n$$   660    18,1030  LO  12  MRS_shortTE1"}});
         }},
        {"ProtocolBeforePulseSequenceName", [](Fixture& f) { f.pulseSequence = "SV_STEAM"; },
         [](Expected&) {}},
        {"ProtocolShorterThanFive", [](Fixture& f) { f.protocol = "PRS "; },
         [](Expected& e) {
             // A four-character protocol is treated as absent: no seq line, no title piece, and
             // the trace shows its length with an empty value.
             e.raw = Without(*e.raw, " seq= 'PRESS'\n");
             e.extraInfo = Without(*e.extraInfo, "seq PRESS\n");
             e.cpStart = Without(*e.cpStart, "(WIP_PRESS_TE30)  ");
             e.dump = Edit(*e.dump, {{kProtocol, "\n$$   660    18,1030  LO  4  "}});
         }},
        {"LongProtocolAndPatientId",
         [](Fixture& f) {
             // Both values are long enough to be shortened in the title.
             f.protocol = "press_te30_water_suppressed ";
             f.patientId = "VOLUNTEER^WITH^A^RATHER^LONG^PATIENT^ID ";
         },
         [](Expected& e) {
             // extraInfo keeps the whole Patient ID, carets as underscores and trailing blank
             // dropped. The title keeps 32 characters of it (…LONG_PAT) and 16 of the protocol
             // (press_te30_water). The lower-case "press" still gives seq PRESS.
             e.extraInfo = Edit(*e.extraInfo, {{"headerInfo1 QA_PHANTOM_1\n",
                                                "headerInfo1 VOLUNTEER_WITH_A_RATHER_LONG_PATIENT_ID\n"}});
             e.cpStart = Edit(*e.cpStart, {{"ID: QA_PHANTOM_1  ", "ID: VOLUNTEER_WITH_A_RATHER_LONG_PAT  "},
                                           {"(WIP_PRESS_TE30)", "(press_te30_water)"}});
             e.dump = Edit(*e.dump,
                           {{kPatient, "\n$$   404    10,  20  LO  40  VOLUNTEER^WITH^A^RATHER^LONG^PATIENT^ID "},
                            {kProtocol, "\n$$   660    18,1030  LO  28  press_te30_water_suppressed "}});
         }},
        {"PatientIdWithLineBreak", [](Fixture& f) { f.patientId = "P1\nfilbas=xy"; },
         [](Expected& e) {
             // The line break becomes an underscore in extraInfo and the title, so "filbas=xy"
             // cannot become a line of its own. The trace keeps the raw value.
             e.extraInfo = Edit(*e.extraInfo, {{"headerInfo1 QA_PHANTOM_1\n",
                                                "headerInfo1 P1_filbas=xy\n"}});
             e.cpStart = Edit(*e.cpStart, {{"ID: QA_PHANTOM_1  ", "ID: P1_filbas=xy  "}});
             e.dump = Edit(*e.dump, {{kPatient, "\n$$   404    10,  20  LO  12  P1\nfilbas=xy"}});
         }},
        // The title stands between apostrophes in cpStart: none of its own.
        {"PatientIdWithApostrophe", [](Fixture& f) { f.patientId = "O'BRIEN1"; },
         [](Expected& e) {
             // extraInfo keeps the apostrophe, while the title replaces it with an underscore so
             // it cannot close the quoted title.
             e.extraInfo = Edit(*e.extraInfo, {{"headerInfo1 QA_PHANTOM_1\n",
                                                "headerInfo1 O'BRIEN1\n"}});
             e.cpStart = Edit(*e.cpStart, {{"ID: QA_PHANTOM_1  ", "ID: O_BRIEN1  "}});
             e.dump = Edit(*e.dump, {{kPatient, "\n$$   404    10,  20  LO  8  O'BRIEN1"}});
         }},
        {"SeriesTimeOfFourCharacters", [](Fixture& f) { f.seriesTime = "1015"; },
         [](Expected& e) {
             // With four characters the seconds are empty: "10:15:" in the title, and "1015" as it
             // stands in extraInfo.
             e.extraInfo = Edit(*e.extraInfo, {{"headerInfo4 101530\n", "headerInfo4 1015\n"}});
             e.cpStart = Edit(*e.cpStart, {{"at 10:15:30  ", "at 10:15:  "}});
             e.dump = Edit(*e.dump, {{kTime, "\n$$   276     8,  31  TM  4  1015"}});
         }},
        {"StudyDateEndingAtNul", [](Fixture& f) { f.studyDate = std::string("2024\0\0\0\0", 8); },
         [](Expected& e) {
             // The date ends at the first NUL, so "2024" leaves the month and day empty: "2024--"
             // in the title.
             e.extraInfo = Edit(*e.extraInfo, {{"headerInfo3 20240131\n", "headerInfo3 2024\n"}});
             e.cpStart = Edit(*e.cpStart, {{" on 2024-01-31  ", " on 2024--  "}});
             e.dump = Edit(*e.dump, {{kDate, "\n$$   212     8,  20  DA  8  2024"}});
         }},
        {"NoHeaderItems",
         [](Fixture& f) {
             // All five header items are absent.
             f.patientId.reset();
             f.studyId.reset();
             f.studyDate.reset();
             f.seriesTime.reset();
             f.protocol.reset();
         },
         [](Expected& e) {
             // The header names stay in extraInfo while their values, the seq lines and the whole
             // leading part of the title go.
             e.raw = Without(*e.raw, " seq= 'PRESS'\n");
             e.extraInfo = Edit(*e.extraInfo, {{"headerInfo1 QA_PHANTOM_1\n", ""},
                                               {"headerInfo2 4711\n", ""},
                                               {"headerInfo3 20240131\n", ""},
                                               {"headerInfo4 101530\n", ""},
                                               {"seq PRESS\n", ""}});
             e.cpStart = Edit(*e.cpStart,
                              {{"ID: QA_PHANTOM_1  (Study 4711)  on 2024-01-31  at 10:15:30  "
                                "(WIP_PRESS_TE30)  ",
                                ""}});
             e.dump = Edit(*e.dump, {{kPatient, ""}, {kStudyId, ""}, {kDate, ""}, {kTime, ""},
                                     {kProtocol, ""}});
         }},

        // Echo time: bounds 1 to 1000 ms, rounded to the nearest integer.
        {"EchoTimeBelowOne", [](Fixture& f) { f.echoTime = 0.5; },
         [](Expected& e) {
             // 0.5 ms lies below 1, so the echo time is dropped from RAW, extraInfo and the title.
             // The dump still shows the value found.
             e.raw = Without(*e.raw, " echot = 30.\n");
             e.extraInfo = Without(*e.extraInfo, "echot 30.00\n");
             e.cpStart = Without(*e.cpStart, "TE=30  ");
             e.dump = Edit(*e.dump, {{kEcho, "\n$$  1468    18,9082  FD  8  0.5"}});
         }},
        {"EchoTimeAboveThousand", [](Fixture& f) { f.echoTime = 1500; },
         [](Expected& e) {
             e.raw = Without(*e.raw, " echot = 30.\n");
             e.extraInfo = Without(*e.extraInfo, "echot 30.00\n");
             e.cpStart = Without(*e.cpStart, "TE=30  ");
             e.dump = Edit(*e.dump, {{kEcho, "\n$$  1468    18,9082  FD  8  1500"}});
         }},
        {"EchoTimeNotANumber", [](Fixture& f) { f.echoTime = std::numeric_limits<double>::quiet_NaN(); },
         [](Expected& e) {
             // NaN fails the bound checks like an out-of-range value.
             e.raw = Without(*e.raw, " echot = 30.\n");
             e.extraInfo = Without(*e.extraInfo, "echot 30.00\n");
             e.cpStart = Without(*e.cpStart, "TE=30  ");
             e.dump = Edit(*e.dump, {{kEcho, "\n$$  1468    18,9082  FD  8  nan"}});
         }},
        {"EchoTimeHalfRoundsUp", [](Fixture& f) { f.echoTime = 30.5; },
         [](Expected& e) {
             // 30.5 rounds up to 31 for RAW and the title, while extraInfo shows 30.50 unrounded.
             e.raw = Edit(*e.raw, {{" echot = 30.\n", " echot = 31.\n"}});
             e.extraInfo = Edit(*e.extraInfo, {{"echot 30.00\n", "echot 30.50\n"}});
             e.cpStart = Edit(*e.cpStart, {{"TE=30  ", "TE=31  "}});
             e.dump = Edit(*e.dump, {{kEcho, "\n$$  1468    18,9082  FD  8  30.5"}});
         }},
        {"EchoTimeAtLowerBound", [](Fixture& f) { f.echoTime = 1; },
         [](Expected& e) {
             // The bounds are inclusive: 1 and 1000 are both kept.
             e.raw = Edit(*e.raw, {{" echot = 30.\n", " echot = 1.\n"}});
             e.extraInfo = Edit(*e.extraInfo, {{"echot 30.00\n", "echot 1.00\n"}});
             e.cpStart = Edit(*e.cpStart, {{"TE=30  ", "TE=1  "}});
             e.dump = Edit(*e.dump, {{kEcho, "\n$$  1468    18,9082  FD  8  1"}});
         }},
        {"EchoTimeAtUpperBound", [](Fixture& f) { f.echoTime = 1000; },
         [](Expected& e) {
             e.raw = Edit(*e.raw, {{" echot = 30.\n", " echot = 1000.\n"}});
             e.extraInfo = Edit(*e.extraInfo, {{"echot 30.00\n", "echot 1000.00\n"}});
             e.cpStart = Edit(*e.cpStart, {{"TE=30  ", "TE=1000  "}});
             e.dump = Edit(*e.dump, {{kEcho, "\n$$  1468    18,9082  FD  8  1000"}});
         }},

        // Volume from Slice Thickness and Pixel Spacing.
        {"WithoutSliceThickness", [](Fixture& f) { f.sliceThickness.reset(); },
         [](Expected& e) {
             // Without the thickness, the volume is unknown: RAW gets volume 1, and the title has
             // no piece for it. Pixel Spacing is then not looked up, so its trace entry goes too.
             e.raw = Edit(*e.raw, {{" volume = 3\n", " volume = 1\n"}});
             e.cpStart = Without(*e.cpStart, "(3 mL)  ");
             e.dump = Edit(*e.dump, {{kThickness, ""}, {kSpacing, ""}});
         }},
        {"WithoutPixelSpacing", [](Fixture& f) { f.pixelSpacing.reset(); },
         [](Expected& e) {
             // Without the spacing, the volume is likewise unknown: volume 1 and no title piece.
             e.raw = Edit(*e.raw, {{" volume = 3\n", " volume = 1\n"}});
             e.cpStart = Without(*e.cpStart, "(3 mL)  ");
             e.dump = Edit(*e.dump, {{kSpacing, ""}});
         }},
        {"UnreadableSliceThickness", [](Fixture& f) { f.sliceThickness = "thin"; },
         [](Expected& e) {
             // "thin" cannot be read as a number, so the volume is unknown as when the thickness
             // is missing.
             e.raw = Edit(*e.raw, {{" volume = 3\n", " volume = 1\n"}});
             e.cpStart = Without(*e.cpStart, "(3 mL)  ");
             // Pixel Spacing is not looked up at all.
             e.dump = Edit(*e.dump, {{kThickness, "\n$$   468    18,  50  DS  4  thin"}, {kSpacing, ""}});
         }},
        {"PixelSpacingOfOneNumber", [](Fixture& f) { f.pixelSpacing = "15"; },
         [](Expected& e) {
             // One spacing value is not enough for the volume.
             e.raw = Edit(*e.raw, {{" volume = 3\n", " volume = 1\n"}});
             e.cpStart = Without(*e.cpStart, "(3 mL)  ");
             e.dump = Edit(*e.dump, {{kSpacing, "\n$$  1172    28,  30  DS  2  15"}});
         }},
        {"PixelSpacingWithBlanksAroundBackslash", [](Fixture& f) { f.pixelSpacing = "15 \\ 10 "; },
         [](Expected& e) {
             // Blanks around the backslash still read as two numbers, so the volume stays 3 and
             // only the trace entry changes.
             e.dump = Edit(*e.dump, {{kSpacing, "\n$$  1172    28,  30  DS  8  15 \\ 10 "}});
         }},
        {"VolumeInSinglePrecision",
         [](Fixture& f) {
             // ((1.7f * 15) * 15) / 1000 rounded after each step is 0.38249999;
             // computed in double, even if rounded to float at the end, it is
             // 0.38250001, which gives 0.383.
             f.sliceThickness = "1.7";
             f.pixelSpacing = "15\\15 ";
         },
         [](Expected& e) {
             // The single-precision result 0.38249999 gives 0.382 in both RAW and the title.
             e.raw = Edit(*e.raw, {{" volume = 3\n", " volume = 0.382\n"}});
             e.cpStart = Edit(*e.cpStart, {{"(3 mL)  ", "(0.382 mL)  "}});
             e.dump = Edit(*e.dump, {{kThickness, "\n$$   468    18,  50  DS  3  1.7"},
                                     {kSpacing, "\n$$  1172    28,  30  DS  6  15\\15 "}});
         }},
        // A volume beyond the largest float is not known: the heading has
        // no piece for it and the RAW file's volume is 1, never "inf".
        {"VolumeBeyondTheLargestFloat",
         [](Fixture& f) {
             // In single precision, 1e38 × 10 = 1e39 already exceeds the largest float, about
             // 3.4e38, although the final 1e38 / 10 would fit.
             f.sliceThickness = "1e38";
             f.pixelSpacing = "10\\10 ";
         },
         [](Expected& e) {
             e.raw = Edit(*e.raw, {{" volume = 3\n", " volume = 1\n"}});
             e.cpStart = Without(*e.cpStart, "(3 mL)  ");
             e.dump = Edit(*e.dump, {{kThickness, "\n$$   468    18,  50  DS  4  1e38"},
                                     {kSpacing, "\n$$  1172    28,  30  DS  6  10\\10 "}});
         }},
        {"WithoutFrequencyAndSpectralWidth",
         [](Fixture& f) {
             // The frequency gives the hzpppm lines and the spectral width gives deltat (1 / 2000
             // = 0.0005), so both go.
             f.frequency.reset();
             f.spectralWidth.reset();
         },
         [](Expected& e) {
             e.raw = Without(*e.raw, " hzpppm = 127.7\n");
             e.extraInfo = Without(*e.extraInfo, "hzpppm  127.7\n");
             e.cpStart = Edit(*e.cpStart, {{"hzpppm= 127.7\n", ""}, {"deltat= 0.0005\n", ""}});
             e.dump = Edit(*e.dump, {{kFrequency, ""}, {kWidth, ""}});
         }},

        // The dimensions, required.
        {"NunfilMissing", [](Fixture& f) { f.points.reset(); },
         [](Expected& e) {
             // The point count is the first dimension. cpStart ends after deltat, and the dump
             // ends at the spectral width because the missing attribute leaves no entry.
             e.FailLate("\n*** NUNFIL (no. of FID points) missing.\n\n", "deltat= 0.0005\n", kWidth);
         }},
        {"NunfilBelowBound", [](Fixture& f) { f.points = 127; },
         [](Expected& e) {
             // 127 points is below the bound and gets the same message as a missing count, but its
             // entry does appear in the dump.
             e.FailLate("\n*** NUNFIL (no. of FID points) missing.\n\n", "deltat= 0.0005\n", kWidth);
             *e.dump += "\n$$  1236    28,9002  UL  4  127";
         }},
        {"FramesMissing", [](Fixture& f) { f.frames.reset(); },
         [](Expected& e) {
             // The frame count follows the point count: cpStart keeps nunfil, and the dump ends at
             // the point count.
             e.FailLate("\n*** Number of frames missing.\n\n", "nunfil= 128\n", kPoints);
         }},
        {"NoFrames", [](Fixture& f) { f.frames = "0 "; },
         [](Expected& e) {
             // A frame count of 0 is refused like a missing one.
             e.FailLate("\n*** Number of frames missing.\n\n", "nunfil= 128\n", kPoints);
             *e.dump += "\n$$   980    28,   8  IS  2  0 ";
         }},
        {"RowsZero", [](Fixture& f) { f.rows = 0; },
         [](Expected& e) {
             // Rows come after frames. ndrows is not written, and the dump ends with the rows
             // entry after the frames entry.
             e.FailLate("\n*** NDROWS = Number of rows missing.\n\n", "nunfil= 128\n", kFrames);
             *e.dump += "\n$$  1044    28,  10  US  2  0";
         }},
        {"RowsAboveBound", [](Fixture& f) { f.rows = 129; },
         [](Expected& e) {
             // 129 rows is refused, while 128 rows passes in ExpectedSizeBeyond32Bits.
             e.FailLate("\n*** NDROWS = Number of rows missing.\n\n", "nunfil= 128\n", kFrames);
             *e.dump += "\n$$  1044    28,  10  US  2  129";
         }},
        {"ColumnsMissing", [](Fixture& f) { f.columns.reset(); },
         [](Expected& e) {
             // Columns come after rows, so cpStart keeps ndrows, and the dump ends at the rows
             // entry.
             e.FailLate("\n*** NDCOLS = Number of columns missing.\n\n", "ndrows= 1\n", kRows);
         }},

        // The data size check.
        {"DataShorterThanAnyAcceptable", [](Fixture& f) { f.dataPoints = 127; },
         [](Expected& e) {
             // 127 points make 1016 bytes. The message reports the data size as 0, not 1016,
             // against the expected 128 × 8 = 1024. cpStart and extraInfo are complete, and RAW
             // has its header only.
             e.status = kExitFailure;
             e.rawTo = 0;
             e.error = "\n*** Inconsistency in data array sizes: 0 != 1024\n\n";
             e.dump = Edit(*e.dump, {{kData, "\n$$  1492  5600,  20  OF  1016  "}});
         }},
        {"DataLengthDiffers", [](Fixture& f) { f.dataPoints = 130; },
         [](Expected& e) {
             // 130 points make 1040 bytes, against the expected 1024.
             e.status = kExitFailure;
             e.rawTo = 0;
             e.error = "\n*** Inconsistency in data array sizes: 1040 != 1024\n\n";
             e.dump = Edit(*e.dump, {{kData, "\n$$  1492  5600,  20  OF  1040  "}});
         }},
        {"ExpectedSizeBeyond32Bits",
         [](Fixture& f) {
             // Every dimension is within its bounds, yet their product of bytes exceeds 32 bits.
             f.points = 128000;
             f.frames = "999";
             f.rows = 128;
             f.columns = 128;
         },
         [](Expected& e) {
             e.status = kExitFailure;
             e.rawTo = 0;
             e.cpStart = Edit(*e.cpStart, {{"nunfil= 128\n", "nunfil= 128000\n"},
                                           {"ndrows= 1\n", "ndrows= 128\n"},
                                           {"ndcols= 1\n", "ndcols= 128\n"},
                                           {"ndslic= 1\n", "ndslic= 999\n"}});
             // 128000 × 999 × 128 × 128 × 8 = 16760438784000. The message shows the full value, so
             // the product is computed wider than 32 bits.
             e.error = "\n*** Inconsistency in data array sizes: 1024 != 16760438784000\n\n";
             e.dump = Edit(*e.dump, {{kPoints, "\n$$  1236    28,9002  UL  4  128000"},
                                     {kFrames, "\n$$   980    28,   8  IS  3  999"},
                                     {kRows, "\n$$  1044    28,  10  US  2  128"},
                                     {kColumns, "\n$$  1108    28,  11  US  2  128"}});
         }},
    };
}

// Each test takes its row's name, so failures and filters name the case.
INSTANTIATE_TEST_SUITE_P(Rows, ConvertTest, ::testing::ValuesIn(ConvertCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Files that are not DICOM ----

struct NotDicomCase {
    // A file body and the extra sentence expected in the error file; an empty kind means no extra
    // sentence.
    const char* name;
    std::string file;
    std::string kind;  // what the error file says the file is
};

// Failure messages name the row.
void PrintTo(const NotDicomCase& row, std::ostream* os) {
    *os << row.name;
}

class NotDicomTest : public ::testing::TestWithParam<NotDicomCase> {};

// Status 99 and only the error file, which says what the file is where
// its kind is known.
TEST_P(NotDicomTest, StatusNinetyNineAndOnlyTheErrorFile) {
    // kExitNotDicom is status 99, checked directly by ExitStatusOfSuccessFailureAndNotDicom.
    const WorkDirectory work;
    EXPECT_EQ(work.Run(GetParam().file, "met"), kExitNotDicom);
    // Only the error file is created in met; no dump appears for a file that is not DICOM.
    EXPECT_EQ(work.Files("met"), std::vector<std::string>{"error"});
    EXPECT_EQ(ReadFile(work.path() + "met/error"),
              "\n*** " + work.input() + " is neither a Philips DICOM file nor an SDAT file.\n" +
                  (GetParam().kind.empty() ? "" : "    " + GetParam().kind + "\n") + "\n");
    EXPECT_TRUE(work.Files("h2o").empty());
}

// Empty, 131-byte, cut-short and lower-case rows all fail the check for DICM at offset 128;
// "SdatLikeText" is 2048 bytes of text. The RDA, SPAR and gzip rows also get a sentence naming the
// kind of file. The gzip row starts with the gzip signature.
INSTANTIATE_TEST_SUITE_P(
    Rows, NotDicomTest,
    ::testing::Values(NotDicomCase{"Empty", "", ""},
                      NotDicomCase{"ShorterThanMarker", std::string(131, '\0'), ""},
                      NotDicomCase{"MarkerCutShort", std::string(128, '\0') + "DIC", ""},
                      NotDicomCase{"SdatLikeText", std::string(2048, 'S'), ""},
                      NotDicomCase{"MarkerInWrongCase", std::string(128, '\0') + "dicm" +
                                                            std::string(64, '\0'), ""},
                      NotDicomCase{"SiemensRda", ">>> Begin of header <<<\r\nVectorSize: 4\r\n",
                                   "It is a Siemens RDA file: choose the data type Siemens."},
                      NotDicomCase{"SparText", "examination_name : x\nscan_id : PRESS\nsamples : 4\n",
                                   "It is a Philips SPAR file, which holds only the parameters: choose the "
                                   "SDAT file of the same name beside it."},
                      NotDicomCase{"GzipData", "\x1f\x8b\x08" + std::string(20, '\0'),
                                   "It is a gzip-compressed file: uncompress it (gunzip) and choose the file "
                                   "it holds."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- The program itself: command line, exit status, standard error ----

// RunScanconvProgram --
//     Runs the scanconv program with arguments, standard output discarded.
ProgramRun RunScanconvProgram(const std::vector<std::string>& arguments) {
    // Runs the built program as a separate process, so its exit status and standard error can be
    // checked.
    return RunProgram(SCANCONV_PROGRAM, arguments);
}

// Both zero and four arguments get status 1 and this message on standard error.
TEST(Program, WrongNumberOfArguments) {
    for (const auto& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "met", "d"}}) {
        const ProgramRun run = RunScanconvProgram(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standardError, "\n*** Internal error in filename.\n\n");
    }
}

// "water" is refused before any file is created in met, while
// WholeThirdArgumentNamesTheSetDirectory shows "met2" accepted.
TEST(Program, ThirdArgumentNeitherMetNorH2o) {
    const WorkDirectory work;
    const ProgramRun run = RunScanconvProgram({work.input(), work.path(), "water"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "\n*** 3rd argument must be 'met' or 'h2o'.\n\n");
    EXPECT_TRUE(work.Files("met").empty());
}

// When the error file itself cannot be opened, the message can only go to standard error.
TEST(Program, ErrorFileCannotBeCreated) {
    const WorkDirectory work;
    const ProgramRun run = RunScanconvProgram({work.input(), work.path() + "missing/", "met"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "\n*** Cannot open file: " + work.path() +
                                     "missing/met/error; No such file or directory\n\n");
}

// Once the error file exists, failures go into it and standard error stays empty.
TEST(Program, DataFileCannotBeOpened) {
    const WorkDirectory work;
    const ProgramRun run = RunScanconvProgram({work.path() + "absent.dcm", work.path(), "h2o"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReadFile(work.path() + "h2o/error"),
              "\n*** Cannot open Philips data file: " + work.path() +
                  "absent.dcm: No such file or directory\n\n");
    EXPECT_EQ(work.Files("h2o"), std::vector<std::string>{"error"});
}

// Although the error file exists and stays empty, the failure to open the dump is reported on
// standard error.
TEST(Program, DumpCannotBeCreated) {
    const WorkDirectory work;
    WriteFile(work.input(), Build(Fixture{}));
    mkdir((work.path() + "met/dump").c_str(), 0700);
    const ProgramRun run = RunScanconvProgram({work.input(), work.path(), "met"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError,
              "\n*** Cannot open file: " + work.path() + "met/dump; Is a directory\n\n");
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
}

// A RAW that is a directory cannot be opened, and the message goes into the error file.
TEST(Program, OutputCannotBeCreated) {
    const WorkDirectory work;
    WriteFile(work.input(), Build(Fixture{}));
    mkdir((work.path() + "met/RAW").c_str(), 0700);
    const ProgramRun run = RunScanconvProgram({work.input(), work.path(), "met"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReadFile(work.path() + "met/error"),
              "\n*** Cannot open file: " + work.path() + "met/RAW; Is a directory\n\n");
    // cpStart and extraInfo were created before RAW, and stay empty.
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"), "");
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"), "");
}

// An output name that stands for a device is refused, never written
// through or replaced.
TEST(Program, OutputsThatAreNotRegularFilesAreRefused) {
    // Both device links are refused as not regular files, for the one that discards writes and the
    // one that fails them.
    for (const char* device : {"/dev/null", "/dev/full"}) {
        const WorkDirectory work;
        WriteFile(work.input(), Build(Fixture{}));
        ASSERT_EQ(symlink(device, (work.path() + "met/RAW").c_str()), 0);
        const ProgramRun run = RunScanconvProgram({work.input(), work.path(), "met"});
        EXPECT_EQ(run.status, 1) << device;
        EXPECT_EQ(ReadFile(work.path() + "met/error"),
                  "\n*** Cannot open file: " + work.path() + "met/RAW; Not a regular file\n\n")
            << device;
        // The link itself stays, and the run still creates the other four names.
        EXPECT_EQ(work.Files("met"),
                  (std::vector<std::string>{"RAW", "cpStart", "dump", "error", "extraInfo"}));
    }
}

// On a full disk the message reaches standard error (the error file cannot
// take it either), and the outputs of an earlier run stay as they were:
// nothing empty or truncated takes their place, no temporary is left.
TEST(Program, FullDiskSaysSoAndLeavesTheOldOutputs) {
    // The seed directory holds earlier outputs, each file saying "earlier" and its name. The run's
    // outcome is read back from the result directory.
    const TempDir outside;
    const std::string mount = outside.path() + "work/";
    const std::string seed = outside.path() + "seed/";
    const std::string result = outside.path() + "result/";
    for (const std::string& directory : {mount, seed, seed + "met/", seed + "h2o/", result}) {
        mkdir(directory.c_str(), 0700);
    }
    for (const char* name : {"RAW", "cpStart", "extraInfo", "dump", "error"}) {
        WriteFile(seed + "met/" + name, std::string("earlier ") + name + "\n");
    }
    const std::string input = outside.path() + "scan.dcm";
    WriteFile(input, Build(Fixture{}));
    const std::optional<ProgramRun> run =
        RunOnFullDisk(mount, seed, result, SCANCONV_PROGRAM, {input, mount, "met"});
    // RunOnFullDisk yields nothing when no memory file system can be mounted, and the test is
    // skipped rather than failed.
    if (!run) {
        GTEST_SKIP() << "no memory file system can be mounted here";
    }
    EXPECT_EQ(run->status, 1);
    // The message goes into the error file when the space that the dropped
    // outputs freed takes it, else onto standard error.
    const std::string message =
        "\n*** Cannot write file: " + mount + "met/RAW; No space left on device\n\n";
    const std::string error = ReadFile(result + "met/error").value_or("?");
    // The message goes to exactly one of the two places, never both and never neither.
    EXPECT_TRUE((error == message && run->standardError.empty()) ||
                (error.empty() && run->standardError == message))
        << "error file: " << error << "\nstandard error: " << run->standardError;
    EXPECT_EQ(FileNames(result + "met"),
              (std::vector<std::string>{"RAW", "cpStart", "dump", "error", "extraInfo"}));
    // Every earlier output except the error file must survive unchanged.
    for (const char* name : {"RAW", "cpStart", "extraInfo", "dump"}) {
        EXPECT_EQ(ReadFile(result + "met/" + name), std::string("earlier ") + name + "\n") << name;
    }
}

// Of a file without the DICOM marker only its beginning is read: a file of
// gigabytes gets its answer (99) without the memory to hold it.  A DICOM
// file larger than any spectroscopy file is refused with a message.
TEST(Program, LargeFilesAreNotReadWhole) {
    // The 3 GiB file lacks the marker and must get status 99. The 1.5 GiB file has the marker and
    // is refused because it exceeds the 1073741824-byte limit.
    struct Case {
        const char* name;
        bool marker;
        std::uint64_t size;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"NotDicom", false, std::uint64_t{3} << 30, 99,
         "\n*** {F} is neither a Philips DICOM file nor an SDAT file.\n"},
        {"DicomTooLarge", true, (std::uint64_t{3} << 29),
         1, "\n*** Philips data file too large: {F}: 1610612736 bytes, more than 1073741824\n\n"},
    };
    for (const Case& c : cases) {
        const WorkDirectory work;
        // 128 zero bytes, then DICM at offset 128 for the marker case.
        std::string head(132, '\0');
        if (c.marker) {
            head.replace(128, 4, "DICM");
        }
        WriteFile(work.input(), head);
        // truncate extends the 132-byte head to the full size without writing its contents.
        ASSERT_EQ(truncate(work.input().c_str(), static_cast<off_t>(c.size)), 0);
        // 256 MB of address space: reading the file whole would fail.
        const ProgramRun run = RunProgram(
            "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", SCANCONV_PROGRAM,
                        work.input(), work.path(), "met"});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.standardError, "") << c.name;
        // rfind from position 0 tests whether the error file starts with the expected text.
        EXPECT_EQ(ReadFile(work.path() + "met/error").value_or("").rfind(
                      ReplaceAll(c.error, "{F}", work.input()), 0),
                  0u)
            << c.name << ": " << ReadFile(work.path() + "met/error").value_or("");
    }
}

// Status 0 for success, 1 for a failed conversion and 99 for a file that is not DICOM; standard
// error stays empty in each case.
TEST(Program, ExitStatusOfSuccessFailureAndNotDicom) {
    const WorkDirectory work;
    WriteFile(work.input(), Build(Fixture{}));
    ProgramRun run = RunScanconvProgram({work.input(), work.path(), "met"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");

    Fixture withoutManufacturer;
    withoutManufacturer.manufacturer.reset();
    WriteFile(work.input(), Build(withoutManufacturer));
    run = RunScanconvProgram({work.input(), work.path(), "met"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "");

    // 200 bytes cannot hold the marker at offset 128, so the file is not DICOM.
    WriteFile(work.input(), std::string(200, 'x'));
    run = RunScanconvProgram({work.input(), work.path(), "h2o"});
    EXPECT_EQ(run.status, 99);
    EXPECT_EQ(run.standardError, "");

    // A SPAR file chosen where its SDAT is wanted.
    WriteFile(work.path() + "svs.SPAR", "examination_name : x\nsamples : 4\n");
    // The message names the SDAT file beside the given SPAR file, svs.SDAT, built from its own
    // name.
    run = RunScanconvProgram({work.path() + "svs.SPAR", work.path(), "met"});
    EXPECT_EQ(run.status, 99);
    EXPECT_EQ(ReadFile(work.path() + "met/error"),
              "\n*** " + work.path() + "svs.SPAR is neither a Philips DICOM file nor an SDAT file.\n"
              "    It is a Philips SPAR file, which holds only the parameters: choose the data file svs.SDAT "
              "beside it.\n\n");
}

// "met2" is taken as the set directory, not cut back to met: cpStart names met2/RAW, and met stays
// empty.
TEST(Program, WholeThirdArgumentNamesTheSetDirectory) {
    const WorkDirectory work;
    WriteFile(work.input(), Build(Fixture{}));
    mkdir((work.path() + "met2").c_str(), 0700);
    const ProgramRun run = RunScanconvProgram({work.input(), work.path(), "met2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(work.path() + "met2/cpStart"),
              Edit(ReplaceAll(kCpStart, "{W}", work.path()),
                   {{"met/RAW", "met2/RAW"}}));
    EXPECT_EQ(work.Files("met2"),
              (std::vector<std::string>{"RAW", "cpStart", "dump", "error", "extraInfo"}));
    EXPECT_TRUE(work.Files("met").empty());
}

// ---- The conversion in memory ----

// ConvertInMemory writes, byte for byte, what RunScanconv writes into the
// files, for successes and failures alike.
TEST(Memory, SameOutputsAsTheFiles) {
    // The rows cover success, a water split, an early failure, a size mismatch and a file that is
    // not DICOM.
    const std::vector<std::pair<std::string, std::function<void(Fixture&)>>> rows = {
        {"Default", [](Fixture&) {}},
        {"WaterReference", [](Fixture& f) {
             f.water = "YES ";
             f.frames = "2 ";
             f.dataPoints = 256;
         }},
        {"NoManufacturer", [](Fixture& f) { f.manufacturer.reset(); }},
        {"SizeMismatch", [](Fixture& f) { f.dataPoints = 100; }},
        {"NotDicom", [](Fixture&) {}},
    };
    for (const auto& [name, change] : rows) {
        Fixture fixture;
        change(fixture);
        // The NotDicom row replaces the built file with 300 bytes of 'x'.
        const std::string file = name == "NotDicom" ? std::string(300, 'x') : Build(fixture);
        // Each row is run as met and as h2o, first through the files, then in memory.
        for (const char* set : {"met", "h2o"}) {
            const WorkDirectory work;
            const int fileStatus = work.Run(file, set);
            // The in-memory run gets the same paths and set as the file run, plus the file's
            // bytes; its outputs map is keyed by full path.
            MemoryConversion run;
            run.dataPath = work.input();
            run.workDir = work.path();
            run.set = set;
            run.data = file;
            // The status must match the one of the file run.
            EXPECT_EQ(ConvertInMemory(run), fileStatus) << name << " " << set;
            EXPECT_EQ(run.standardError, "") << name << " " << set;
            std::map<std::string, std::string> written;
            for (const char* directory : {"met/", "h2o/"}) {
                // Collects every file of both set directories, so a file written in only one of
                // the two runs makes the maps differ.
                for (const std::string& output : FileNames(work.path() + directory)) {
                    written[work.path() + directory + output] =
                        ReadFile(work.path() + directory + output).value_or("");
                }
            }
            EXPECT_EQ(run.outputs, written) << name << " " << set;
        }
    }
}

// ---- Names that a line or its quotes cannot carry ----

// The data file's name goes into the RAW's id= as it stands, only made fit
// for its line and its quotes: a line break became a line of its own (and
// the RAW unreadable), an apostrophe followed by a comma an assignment of
// its own.  Nothing else of the outputs depends on the name.
TEST(Names, DataFileNameNeverBreaksTheIdLine) {
    // id holds what is expected between the apostrophes of id= for a data file in that directory.
    struct Row {
        const char* name;
        std::string directory;
        std::string id;  // what stands between the apostrophes of id=
    };
    const Row rows[] = {
        {"LineBreak", "a'\n lprint= 6\n title= 'b", "a'_ lprint= 6_ title= 'b"},
        {"CarriageReturn", "a\rb", "a_b"},
        {"ApostropheComma", "a', hzpppm= 300, x= 'b", "a'', hzpppm= 300, x= ''b"},
        {"QuotesAndEquals", "it's \"q\" a=b & $END", "it's \"q\" a=b & $END"},
    };
    for (const Row& row : rows) {
        const WorkDirectory work;
        const std::string directory = work.path() + row.directory;
        // The directory name itself holds the line break, apostrophe or quotes.
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0) << row.name;
        const std::string input = directory + "/scan.dcm";
        WriteFile(input, Build(Fixture{}));
        const char* argv[] = {"scanconv", input.c_str(), work.path().c_str(), "met"};
        EXPECT_EQ(RunScanconv(4, argv), kExitSuccess) << row.name;
        const std::string raw = ReadFile(work.path() + "met/RAW").value_or("");
        // The expected id is the work path, the row's id and /scan.dcm.
        const std::string expected = ReplaceAll(kRaw, "{F}", work.path() + row.id + "/scan.dcm");
        // Only the header part is compared; the data lines follow it.
        EXPECT_EQ(raw.substr(0, expected.size()), expected) << row.name;
        // cpStart and extraInfo must not depend on the input's name.
        EXPECT_EQ(ReadFile(work.path() + "met/cpStart"), ReplaceAll(kCpStart, "{W}", work.path()))
            << row.name;
        EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"), kExtraInfo) << row.name;
    }
}

// A work directory with a line break: cpStart keeps one line per value.
TEST(Names, WorkDirectoryNeverBreaksCpStart) {
    // The work directory's name holds a line break followed by a text that looks like a cpStart
    // line.
    const TempDir top;
    const std::string workDir = top.path() + "w\nfilbas= 'x'/";
    ASSERT_EQ(mkdir(workDir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((workDir + "met").c_str(), 0700), 0);
    const std::string input = top.path() + "scan.dcm";
    WriteFile(input, Build(Fixture{}));
    const char* argv[] = {"scanconv", input.c_str(), workDir.c_str(), "met"};
    EXPECT_EQ(RunScanconv(4, argv), kExitSuccess);
    // The line break becomes an underscore in filraw and filps, so "filbas" stays inside the paths
    // and never starts a line of its own.
    EXPECT_EQ(ReadFile(workDir + "met/cpStart"),
              ReplaceAll(kCpStart, "{W}", top.path() + "w_filbas= 'x'/"));
}

}  // namespace
}  // namespace scanconv::test
