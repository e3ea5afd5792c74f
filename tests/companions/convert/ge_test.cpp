// ge_test.cpp --
//
//     The GE converter on P-files built here: little-endian (revision 11 and
//     later, data offset from the header) and big-endian (revision 7, fixed
//     header size), 16- and 32-bit numbers, reference and suppressed
//     frames, several receivers, and broken files.

#include <gtest/gtest.h>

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

// Builds a GE P-file in memory. The defaults give a little-endian revision-26.002 file with one
// receiver, 4 points per frame, 2 reference and 3 suppressed frames, and 4-byte numbers. Tests
// change fields before calling Bytes().
struct Pfile {
    bool big = false;
    float revision = 26.002f;
    int receivers = 1;
    int points = 4;
    int references = 2;   // user19
    int suppressed = 3;
    int pointSize = 4;
    float user[20] = {};

    // user[11..13] come back as the sagittal, coronal and transverse voxel position in extraInfo.
    // user[19] copies references only here, so a test that changes references afterwards must set
    // user[19] itself.
    Pfile() {
        user[8] = 20;
        user[9] = 15;
        user[10] = 10;
        user[11] = -3.5f;
        user[12] = 12;
        user[13] = 40.25f;
        user[19] = static_cast<float>(references);
    }

    // The header size is also where the data start. Revision 11 or later gives 2048, which Bytes()
    // also writes into the header. Revision 7.x gives 39984, and any other revision gives 39940.
    std::uint64_t Offset() const { return revision >= 11 ? 2048 : revision >= 7 && revision < 8 ? 39984 : 39940; }

    // The value of receiver r, frame f (1-based; the reference first),
    // point k: receiver 2 is receiver 1 turned by 90 degrees and doubled.
    std::complex<double> Value(int r, int f, int k) const {
        // Whole-number values survive the 16- and 32-bit casts in Bytes() unchanged. For f = 1, k
        // = 0 the real part is 7 % 11 - 5 + 100 = 102 and the imaginary part is 1 % 5 - 2 = -1.
        // Receiver 2 then gets (102 - 1i)·2i = 2 + 204i.
        const std::complex<double> base((f * 7 + k * 3) % 11 - 5 + 100 * (k == 0), (f + 2 * k) % 5 - 2);
        return r == 0 ? base : base * std::complex<double>(0, 2);
    }

    // The header is zero-filled and fields are overwritten at fixed byte positions; replace keeps
    // its length. The data are appended after it receiver by receiver, each receiver holding every
    // frame.
    std::string Bytes() const {
        std::string h(Offset(), '\0');
        auto put = [&](std::size_t at, std::string value) { h.replace(at, value.size(), value); };
        std::string v;
        PutF32(v, revision, big);
        put(0, v);
        v.clear();
        PutI32(v, 4711, big);
        put(4, v);
        put(16, "05/11/04");
        put(26, "10:27");
        v.clear();
        PutU16(v, static_cast<std::uint16_t>(points), big);
        PutI16(v, static_cast<std::int16_t>(pointSize), big);
        put(80, v);
        v.clear();
        // The row count includes frame 0, so the default header announces 1 + 2 + 3 = 6 rows.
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
        // 5000 is the spectral width, which the converter turns into deltat = 1/5000 = 0.0002 s.
        PutI32(v, 1277000000, big);  // 127.7 MHz in 0.1 Hz
        PutI32(v, 0, big);
        PutF32(v, 5000, big);
        put(424, v);
        // Only revisions from 11 on store the data offset in the header. Older ones rely on the
        // fixed size from Offset().
        if (revision >= 11) {
            v.clear();
            PutI32(v, static_cast<std::int32_t>(Offset()), big);
            put(1468, v);
        }
        put(1600, "probe-p");
        for (int r = 0; r < receivers; ++r) {
            for (int f = 0; f <= references + suppressed; ++f) {
                for (int k = 0; k < points; ++k) {
                    // Frame 0 holds 9999 - 9999i, far from any Value. If the converter averaged it
                    // in, every expected mean would be wrong.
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
        return h;
    }

    // The mean of frames [from, to] of receiver r.
    Points Mean(int r, int from, int to) const {
        // Each frame is divided by the frame count as it is added. With the defaults, Mean(r, 1,
        // 2) is the water reference and Mean(r, 3, 5) the suppressed data.
        Points mean(static_cast<std::size_t>(points));
        for (int f = from; f <= to; ++f) {
            for (int k = 0; k < points; ++k) {
                mean[static_cast<std::size_t>(k)] += Value(r, f, k) / static_cast<double>(to - from + 1);
            }
        }
        return mean;
    }
};

// Points match when the magnitude of their complex difference is within 1e-9, so rounding in the
// averaging does not fail the test.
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
    // The volume 3 matches 20 × 15 × 10 = 3000 from user[8..10], read as cubic millimetres.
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
              "receivers 1\nreferenceFrames 2\nsuppressedFrames 3\n");

    // An h2o run of the same file writes the reference as its own RAW.
    const WorkDirectory again;
    // A run with "h2o" writes the reference frames as its RAW. Its cpStart does not point to a
    // separate water file.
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
    // The constructor already copied references = 2 into user[19], so both fields are zeroed. All
    // three non-skipped frames are then suppressed data, hence Mean(0, 1, 3).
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
    // Receiver 2 (twice as strong, turned by 90 degrees) keeps its phase
    // and weight 2/3; receiver 1 is turned onto it with weight 1/3.
    Points expected = pfile.Mean(0, 3, 5);
    // Receiver 2 is 2i·base and gets weight 2/3. Receiver 1 is turned by i onto it and gets weight
    // 1/3. The sum is i·base·(1/3 + 4/3), that is the receiver-1 mean times 5i/3.
    for (auto& point : expected) {
        point *= std::complex<double>(0, 5.0 / 3.0);
    }
    ExpectNear(s.points, expected);
    EXPECT_EQ(s.extraItems.front(), (std::pair<std::string, std::string>{"receivers", "2"}));
}

TEST(GePfile, BrokenFilesAndSpectrumFiles) {
    const std::string good = Pfile().Bytes();
    Spectrum s;
    std::string error;
    // Dropping the last byte leaves 191 of the 1 × 6 × 4 × 2 × 4 = 192 data bytes the header
    // announces.
    EXPECT_FALSE(ParsePfile(good.substr(0, good.size() - 1), false, s, error));
    EXPECT_EQ(error, "The P-file holds 191 bytes of data after its header of 2048 bytes,\n"
                     "    but its header announces 192 (revision 26.002): the file is truncated or damaged.");
    const std::string notPfile =
        "This is not a GE P-file of a known header revision.\n"
        "    Spectrum \"G\" files of Signa 5.x are not supported: convert the raw \"P\" file instead.";
    // 5000 bytes of 0xff hold no revision the parser accepts. "short" is smaller than any header.
    // Both give the same message.
    EXPECT_FALSE(ParsePfile(std::string(5000, '\xff'), false, s, error));
    EXPECT_EQ(error, notPfile);
    EXPECT_FALSE(ParsePfile("short", false, s, error));
    EXPECT_EQ(error, notPfile);
    Pfile noPoints;
    noPoints.points = 0;
    // Zero points per frame is rejected as an impossible size rather than read as an empty
    // spectrum.
    EXPECT_FALSE(ParsePfile(noPoints.Bytes(), false, s, error));
    EXPECT_EQ(error, "The P-file header gives impossible sizes (points 0, bytes per number 4, rows 6, receivers 1).");
    const WorkDirectory work;
    WriteFile(work.path() + "G1", std::string(100, 'G'));
    // Through the program, a file that is not a P-file gives exit status 1. The message, headed by
    // the file's path, goes to met/error.
    EXPECT_EQ(RunProgram(CONVERT_BIN "/convert_ge", {work.path() + "G1", work.path(), "met"}).status, 1);
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "\n*** " + work.path() + "G1:\n    " + notPfile + "\n\n");
}

}  // namespace
}  // namespace quen::convert::test
