// ge_test.cpp --
//
//     The GE converter on P-files built here: little-endian (revision 11 and
//     later, data offset from the header) and big-endian (revision 7, fixed
//     header size), 16- and 32-bit numbers, reference and suppressed
//     frames, several receivers, and broken files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>

#include "builders.h"
#include "convert.h"
#include "readers.h"
#include "support.h"

namespace quen::convert::test {
namespace {

using Points = std::vector<std::complex<double>>;

struct Pfile {
    bool big = false;
    float revision = 26.002f;
    int receivers = 1;
    int points = 4;
    int references = 2;   // user19
    int suppressed = 3;
    int pointSize = 4;
    float user[20] = {};

    Pfile() {
        user[8] = 20;
        user[9] = 15;
        user[10] = 10;
        user[11] = -3.5f;
        user[12] = 12;
        user[13] = 40.25f;
        user[19] = static_cast<float>(references);
    }

    // The exam, series and image headers of revisions 5.x, 7 and 8.
    bool subHeaders = true;
    std::uint16_t examNumbers[3] = {815, 815, 815};  // exam, series, image
    std::string patientId = "PAT-0042";
    std::int32_t te = 35000;   // microseconds
    std::int32_t tr = 1500000;
    std::int32_t gauss = 30000;
    std::size_t trailing = 0;  // bytes after the data
    std::string psdName = "probe-p";
    std::string description;  // a series description before the name

    std::uint64_t Offset() const {
        if (revision >= 5 && revision < 6) {
            return 39940;
        }
        if (revision >= 7 && revision < 8) {
            return 39984;
        }
        if (revision >= 8 && revision < 9) {
            return 60464;
        }
        if (revision >= 9 && revision < 10) {
            return 61464;
        }
        if (revision >= 11 && revision < 12) {
            return 66072;
        }
        return 3000;  // rdb_hdr_off_data
    }

    // FIDs of the reference and the suppressed frames, as the scanner
    // stores them, instead of the values below; receiver r then gets them
    // turned by r radians and scaled by 1 + r.
    Points referenceFid;
    Points suppressedFid;

    // The value of receiver r, frame f (1-based; the reference first),
    // point k, as stored: receiver 2 is receiver 1 turned by 90 degrees and
    // doubled.
    std::complex<double> Value(int r, int f, int k) const {
        if (!suppressedFid.empty()) {
            const Points& fid = f <= references ? referenceFid : suppressedFid;
            return fid[static_cast<std::size_t>(k)] * std::polar(1.0 + r, static_cast<double>(r));
        }
        const std::complex<double> base((f * 7 + k * 3) % 11 - 5 + 100 * (k == 0), (f + 2 * k) % 5 - 2);
        return r == 0 ? base : base * std::complex<double>(0, 2);
    }

    std::string Bytes() const {
        std::string h(Offset(), '\0');
        auto put = [&](std::size_t at, std::string value) { h.replace(at, value.size(), value); };
        std::string v;
        PutF32(v, revision, big);
        put(0, v);
        v.clear();
        PutI32(v, 4711, big);
        put(4, v);
        put(16, "05/11/104");
        put(26, "10:27");
        v.clear();
        PutU16(v, static_cast<std::uint16_t>(points), big);
        PutI16(v, static_cast<std::int16_t>(pointSize), big);
        put(80, v);
        v.clear();
        PutI16(v, static_cast<std::int16_t>(1 + references + suppressed), big);
        put(104, v);
        v.clear();
        PutI16(v, 0, big);
        PutI16(v, static_cast<std::int16_t>(receivers - 1), big);
        put(200, v);
        v.clear();
        for (float each : user) {
            PutF32(v, each, big);
        }
        put(216, v);
        v.clear();
        PutF32(v, 5000, big);
        put(368, v);
        v.clear();
        PutU32(v, 1277000000, big);  // 127.7 MHz in 0.1 Hz
        put(424, v);
        if (revision >= 12) {
            v.clear();
            PutI32(v, static_cast<std::int32_t>(Offset()), big);
            put(1468, v);
        }
        if (subHeaders && revision < 10) {
            const bool packed = revision < 6;
            const std::size_t exam = revision >= 8 ? 57352 : 36872;
            const std::size_t series = exam + (packed ? 1024 : 1040);
            const std::size_t image = series + (packed ? 1020 : revision >= 9 ? 1536 : 1028);
            v.clear();
            PutU16(v, examNumbers[0], big);
            put(exam + 8, v);
            v.clear();
            PutU16(v, examNumbers[1], big);
            PutI16(v, 3, big);
            put(series + 8, v);
            v.clear();
            PutU16(v, examNumbers[2], big);
            PutI16(v, 3, big);
            put(image + 8, v);
            v.clear();
            PutI32(v, gauss, big);
            put(exam + (packed ? 80 : 84), v);
            put(exam + (packed ? 84 : 88), patientId);
            v.clear();
            PutI32(v, tr, big);
            put(image + (packed ? 194 : 200), v);
            v.clear();
            PutI32(v, te, big);
            put(image + (packed ? 202 : 208), v);
        }
        put(1500, description);
        put(1600, psdName);
        for (int r = 0; r < receivers; ++r) {
            for (int f = 0; f <= references + suppressed; ++f) {
                for (int k = 0; k < points; ++k) {
                    const std::complex<double> value = f == 0 ? std::complex<double>(9999, -9999) : Value(r, f, k);
                    if (pointSize == 2) {
                        PutI16(h, static_cast<std::int16_t>(value.real()), big);
                        PutI16(h, static_cast<std::int16_t>(value.imag()), big);
                    } else {
                        PutI32(h, static_cast<std::int32_t>(value.real()), big);
                        PutI32(h, static_cast<std::int32_t>(value.imag()), big);
                    }
                }
            }
        }
        h.append(trailing, '\0');
        return h;
    }

    // The mean of frames [from, to] of receiver r, as the converter writes
    // it: conjugated into the RAW files' sense.
    Points Mean(int r, int from, int to) const {
        Points mean(static_cast<std::size_t>(points));
        for (int f = from; f <= to; ++f) {
            for (int k = 0; k < points; ++k) {
                mean[static_cast<std::size_t>(k)] += std::conj(Value(r, f, k)) / static_cast<double>(to - from + 1);
            }
        }
        return mean;
    }
};

void ExpectNear(const Points& got, const Points& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(std::abs(got[k] - expected[k]), 0, 1e-9) << k;
    }
}

TEST(GePfile, LittleEndianThroughTheProgramWithItsWaterReference) {
    const WorkDirectory work;
    const Pfile pfile;
    const std::string input = work.path() + "P12345.7";
    WriteFile(input, pfile.Bytes());
    const ProgramRun run = RunProgram(CONVERT_BIN "/convert_ge", {input, work.path(), "met"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
    const std::string nmid = " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n id = '" + input +
                             "'\n volume = 3\n $END\n";
    EXPECT_EQ(ReadFile(work.path() + "met/RAW"),
              " $SEQPAR\n seq= 'PRESS'\n hzpppm = 127.7\n $END\n" + nmid + DataLines(pfile.Mean(0, 3, 5)));
    EXPECT_EQ(ReadFile(work.path() + "h2o/RAW"), nmid + DataLines(pfile.Mean(0, 1, 2)));
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\n"
              "filps= '" + work.path() + "ps '\n"
              "title= '(Study 4711)  on 2004-05-11  at 10:27:  (3 mL)  '\n"
              "hzpppm= 127.7\ndeltat= 0.0002\nnunfil= 4\nndrows= 1\nndcols= 1\nndslic= 1\n"
              "filh2o= '" + work.path() + "h2o/RAW '\n");
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Patient ID\nheaderInfoName2 Run Number\n"
              "headerInfoName3 Scan Date\nheaderInfoName4 Scan Time\n"
              "headerInfo2 4711\nheaderInfo3 20040511\nheaderInfo4 1027\n"
              "seq PRESS\nhzpppm  127.7\nsingleVoxel 1\n"
              "voiPositionSag -3.5\nvoiPositionCor 12\nvoiPositionTra 40.25\n"
              "headerRevision 26.002\nrunNumber 4711\n"
              "receivers 1\nreferenceFrames 2\nsuppressedFrames 3\n");

    // An h2o run of the same file writes the reference as its own RAW.
    const WorkDirectory again;
    EXPECT_EQ(RunProgram(CONVERT_BIN "/convert_ge", {input, again.path(), "h2o"}).status, 0);
    EXPECT_NE(ReadFile(again.path() + "h2o/RAW")->find(DataLines(pfile.Mean(0, 1, 2))), std::string::npos);
    EXPECT_EQ(ReadFile(again.path() + "h2o/cpStart")->find("filh2o"), std::string::npos);
}

TEST(GePfile, BigEndianRevision7With16BitNumbersAndNoReference) {
    Pfile pfile;
    pfile.big = true;
    pfile.revision = 7;
    pfile.pointSize = 2;
    pfile.references = 0;
    pfile.user[19] = 0;
    Spectrum s;
    std::string error;
    ASSERT_TRUE(ParsePfile(pfile.Bytes(), false, s, error)) << error;
    ExpectNear(s.points, pfile.Mean(0, 1, 3));
    EXPECT_TRUE(s.water.empty());
    EXPECT_EQ(s.frequency, 127.7);
    EXPECT_EQ(s.seq, "PRESS");
}

TEST(GePfile, ReceiversCombinedWithPhasesAlignedOnTheReference) {
    Pfile pfile;
    pfile.receivers = 2;
    Spectrum s;
    std::string error;
    ASSERT_TRUE(ParsePfile(pfile.Bytes(), false, s, error)) << error;
    // Receiver 2 (twice as strong, turned by 90 degrees, -90 once
    // conjugated) keeps its phase and weight 2/3; receiver 1 is turned onto
    // it with weight 1/3.
    Points expected = pfile.Mean(0, 3, 5);
    for (auto& point : expected) {
        point *= std::complex<double>(0, -5.0 / 3.0);
    }
    ExpectNear(s.points, expected);
    EXPECT_NE(std::find(s.extraItems.begin(), s.extraItems.end(),
                        std::pair<std::string, std::string>{"receivers", "2"}),
              s.extraItems.end());
}

TEST(GePfile, BrokenFilesAndSpectrumFiles) {
    Pfile revision14;
    revision14.revision = 14.3f;
    const std::string good = revision14.Bytes();
    Spectrum s;
    std::string error;
    EXPECT_FALSE(ParsePfile(good.substr(0, good.size() - 1), false, s, error));
    EXPECT_EQ(error, "The P-file holds 191 bytes of data after its header of 3000 bytes,\n"
                     "    but its header announces 192 (revision 14.3): the file is truncated or damaged.");
    // From revision 26 on the sizes must fill the file exactly.
    const std::string revision26 =
        "The P-file has header revision 26.002, whose sizes do not stand where this converter reads them\n"
        "    (the data they announce do not fill the file): this revision is not supported.";
    const std::string good26 = Pfile().Bytes();
    EXPECT_FALSE(ParsePfile(good26.substr(0, good26.size() - 1), false, s, error));
    EXPECT_EQ(error, revision26);
    Pfile longer;
    longer.trailing = 8;
    EXPECT_FALSE(ParsePfile(longer.Bytes(), false, s, error));
    EXPECT_EQ(error, revision26);
    // Revisions that GE did not write (or that are not read here).
    for (const float unknown : {4.0f, 6.0f, 10.0f, 100.0f}) {
        Pfile other;
        other.revision = unknown;
        other.big = unknown < 9;
        other.subHeaders = false;
        EXPECT_FALSE(ParsePfile(other.Bytes(), false, s, error)) << unknown;
    }
    const std::string notPfile =
        "This is not a GE P-file of a known header revision.\n"
        "    Spectrum \"G\" files of Signa 5.x are not supported: convert the raw \"P\" file instead.";
    EXPECT_FALSE(ParsePfile(std::string(5000, '\xff'), false, s, error));
    EXPECT_EQ(error, notPfile);
    EXPECT_FALSE(ParsePfile("short", false, s, error));
    EXPECT_EQ(error, notPfile);
    Pfile noPoints = revision14;
    noPoints.points = 0;
    EXPECT_FALSE(ParsePfile(noPoints.Bytes(), false, s, error));
    EXPECT_EQ(error, "The P-file header gives impossible sizes (points 0, bytes per number 4, rows 6, receivers 1).");
    const WorkDirectory work;
    WriteFile(work.path() + "G1", std::string(100, 'G'));
    EXPECT_EQ(RunProgram(CONVERT_BIN "/convert_ge", {work.path() + "G1", work.path(), "met"}).status, 1);
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "\n*** " + work.path() + "G1:\n    " + notPfile + "\n\n");
}

// A simulated PROBE-P file of two receivers of different phase and
// strength: reference frames of water (4.65 ppm), suppressed frames of NAA
// (2.01) with a little water, stored as the scanner stores them.  The
// converted spectrum has NAA at 2.01 ppm, not at its mirror image 7.29,
// its water reference the line at 4.65, and the receivers add up in phase.
TEST(GePfile, SimulatedProbeFileHasNaaAt201Ppm) {
    const double dwell = 1.0 / 5000;  // spectral_width in the builder
    const double mhz = 127.7;
    Pfile pfile;
    pfile.receivers = 2;
    pfile.points = 1024;
    pfile.referenceFid = LineFid(1024, dwell, mhz, kCarrierPpm, true, 20000);
    pfile.suppressedFid = LineFid(1024, dwell, mhz, 2.01, true, 2000);
    const Points water = LineFid(1024, dwell, mhz, 4.40, true, 300);
    for (std::size_t k = 0; k < water.size(); ++k) {
        pfile.suppressedFid[k] += water[k];
    }
    Spectrum s;
    std::string error;
    ASSERT_TRUE(ParsePfile(pfile.Bytes(), false, s, error)) << error;
    EXPECT_NEAR(PeakPpm(s.points, dwell, mhz), 2.01, 0.02);
    EXPECT_NEAR(PeakPpm(s.water, dwell, mhz), kCarrierPpm, 0.02);
    // In phase: the first point is the weighted sum of the receivers'
    // magnitudes (1 x 1/3 + 2 x 2/3 of 2300, at the stronger one's phase).
    EXPECT_NEAR(std::abs(s.points[0]), 2300 * 5.0 / 3.0, 2);
}

// The sequence comes from the pulse-sequence name field, not from a
// description that contains a name.
TEST(GePfile, SequenceFromThePulseSequenceName) {
    const struct {
        const char* description;
        const char* psdName;
        const char* seq;
    } cases[] = {
        {"PROBE-SV STEAM,35TE", "probe-p", "PRESS"},
        {"PROBE-SV PRESS,35TE", "probe-s", "STEAM"},
        {"PROBE-SV PRESS,35TE", "", ""},
        {"", "presscsi", "PRESS"},
        {"", "probe-sl", "probe-sl"},
    };
    for (const auto& c : cases) {
        Pfile pfile;
        pfile.description = c.description;
        pfile.psdName = c.psdName;
        Spectrum s;
        std::string error;
        ASSERT_TRUE(ParsePfile(pfile.Bytes(), false, s, error)) << error;
        EXPECT_EQ(s.seq, c.seq) << c.description << " / " << c.psdName;
    }
}

// The header fields of each revision, at the places the revision gives
// them.  The exam, series and image headers are read in revisions 5.x
// (packed), 7, 8 and 9 (natural boundaries) only.
struct RevisionCase {
    const char* name;
    float revision;
    bool big;
    int pointSize;
    bool subHeaders;
};

class GeRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(GeRevision, HeaderFieldsAndData) {
    const RevisionCase& c = GetParam();
    Pfile pfile;
    pfile.revision = c.revision;
    pfile.big = c.big;
    pfile.pointSize = c.pointSize;
    Spectrum s;
    std::string error;
    ASSERT_TRUE(ParsePfile(pfile.Bytes(), false, s, error)) << error;
    ExpectNear(s.points, pfile.Mean(0, 3, 5));
    ExpectNear(s.water, pfile.Mean(0, 1, 2));
    EXPECT_EQ(s.frequency, 127.7);
    EXPECT_EQ(s.dwellTime, 1.0 / 5000);
    EXPECT_EQ(s.nunfil, 4);
    EXPECT_DOUBLE_EQ(s.volume, 3);
    EXPECT_EQ(s.voiPosition, (std::array<double, 3>{-3.5, 12, 40.25}));
    EXPECT_EQ(s.studyDate, "20040511");
    EXPECT_EQ(s.seriesTime, "1027");
    EXPECT_EQ(s.seq, "PRESS");
    if (c.subHeaders) {
        EXPECT_EQ(s.patientId, "PAT-0042");
        EXPECT_EQ(s.studyId, "815");
        EXPECT_EQ(s.itemLabels[1], "Exam Number");
        EXPECT_EQ(s.echoTime, 35);
        EXPECT_EQ(s.repetitionTime, "1500");
        EXPECT_NE(std::find(s.extraItems.begin(), s.extraItems.end(),
                            std::pair<std::string, std::string>{"seriesNumber", "3"}),
                  s.extraItems.end());
    } else {
        EXPECT_FALSE(s.patientId);
        EXPECT_EQ(s.studyId, "4711");
        EXPECT_EQ(s.itemLabels[1], "Run Number");
        EXPECT_FALSE(s.echoTime);
        EXPECT_FALSE(s.repetitionTime);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, GeRevision,
    ::testing::Values(RevisionCase{"Signa5x", 5.3f, true, 2, true}, RevisionCase{"LX7", 7, true, 2, true},
                      RevisionCase{"LX8", 8, true, 4, true}, RevisionCase{"Release11", 9, false, 2, true},
                      RevisionCase{"Release12", 11, false, 4, false},
                      RevisionCase{"HDx14", 14.3f, false, 4, false}, RevisionCase{"DV20", 20.007f, false, 4, false},
                      RevisionCase{"DV24", 24, false, 2, false}, RevisionCase{"DV26", 26.002f, false, 4, false},
                      RevisionCase{"DV28", 28.003f, false, 4, false}),
    [](const ::testing::TestParamInfo<RevisionCase>& param_info) { return std::string(param_info.param.name); });

// Exam, series and image headers that do not agree, or implausible values,
// are not used; the rest of the file still converts.
TEST(GePfile, SubHeadersThatDoNotAgreeAreNotRead) {
    Spectrum s;
    std::string error;
    Pfile otherExam;
    otherExam.revision = 7;
    otherExam.big = true;
    otherExam.examNumbers[2] = 816;
    ASSERT_TRUE(ParsePfile(otherExam.Bytes(), false, s, error)) << error;
    EXPECT_FALSE(s.patientId);
    EXPECT_FALSE(s.echoTime);
    EXPECT_EQ(s.studyId, "4711");

    Pfile noStrength = otherExam;
    noStrength.examNumbers[2] = 815;
    noStrength.gauss = 0;  // neither form: the exam number alone
    s = Spectrum();
    ASSERT_TRUE(ParsePfile(noStrength.Bytes(), false, s, error)) << error;
    EXPECT_EQ(s.studyId, "815");
    EXPECT_FALSE(s.patientId);
    EXPECT_FALSE(s.echoTime);

    Pfile odd = noStrength;
    odd.gauss = 15000;
    odd.te = 500;                    // 0.5 ms
    odd.tr = 100;                    // below TE
    odd.patientId = "ABC\x01";      // not printable
    s = Spectrum();
    ASSERT_TRUE(ParsePfile(odd.Bytes(), false, s, error)) << error;
    EXPECT_EQ(s.studyId, "815");
    EXPECT_FALSE(s.patientId);
    EXPECT_FALSE(s.echoTime);
    EXPECT_FALSE(s.repetitionTime);
}

}  // namespace
}  // namespace quen::convert::test
