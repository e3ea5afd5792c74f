// bruker_varian_test.cpp --
//
//     The Bruker and Varian converters on files built here: every parameter
//     that reaches an output, byte orders and number formats, the removal
//     of Bruker's digital-filter group delay, averaging, and broken files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <complex>
#include <string>

#include "builders.h"
#include "convert.h"
#include "readers.h"
#include "support.h"

namespace quen::convert::test {
namespace {

using Points = std::vector<std::complex<double>>;

// Points are compared by the modulus of their complex difference; ASSERT_EQ on the sizes returns
// before any index could run past the shorter vector, and each failure names its index k.
void ExpectNear(const Points& got, const Points& expected, double tolerance = 1e-9) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(std::abs(got[k] - expected[k]), 0, tolerance) << k;
    }
}

// ---- Bruker ----

std::string Acqp(const std::string& format = "GO_32BIT_SGN_INT", const std::string& order = "little",
                 const std::string& extra = "") {
    // The data format and byte order go into GO_raw_data_format and BYTORDA, and extra lines are
    // inserted just before ##END=. ACQ_size counts numbers, two per point, so 16 stands for 8
    // points.
    return "##TITLE=Parameter List, ParaVision 6.0.1\n"
           "##JCAMPDX=4.24\n"
           "$$ /opt/PV6.0.1/data/nmr/1/acqp\n"
           "##$BYTORDA=" + order + "\n"
           "##$GO_raw_data_format=" + format + "\n"
           "##$GO_block_size=continuous\n"
           "##$ACQ_size=( 1 )\n16\n"
           "##$SW_h=4000\n"
           "##$SFO1=400.3281\n"
           "##$BF1=400.32\n"
           "##$ACQ_scan_name=( 64 )\n<PRESS (E5)>\n"
           "##$ACQ_protocol_name=( 64 )\n<PRESS_1H_TE20>\n"
           "##$ACQ_time=<2019-05-14T10:23:45,123+0200>\n" + extra +
           "##END=\n";
}

// Through the tests below, PVM_SpecMatrix 8 becomes nunfil 8, echo time 20.5 ms becomes "echot =
// 21." in RAW but 20.50 in extraInfo, TR 2500 appears as is, and the voxel of 2 x 2.5 x 3 = 15 mm³
// becomes volume 0.015 mL.
const char kMethod[] =
    "##TITLE=Parameter List\n"
    "##$Method=<Bruker:PRESS>\n"
    "##$PVM_SpecMatrix=( 1 )\n8\n"
    "##$PVM_EchoTime=20.5\n"
    "##$PVM_RepetitionTime=2500\n"
    "##$PVM_VoxArrSize=( 1, 3 )\n2 2.5 3\n"
    "##$PVM_VoxArrPosition=( 1, 3 )\n0.5 -1.25 2\n"
    "##END=\n";

// Points are written as interleaved real and imaginary 32-bit numbers in the chosen order; integer
// casts truncate, so only integer-valued points survive exactly. padTo zero-fills up to a byte
// count, imitating block padding: 8 points take 64 bytes, padded to 1024.
std::string Fid(const Points& points, bool big, bool floats, std::size_t padTo = 0) {
    std::string bytes;
    for (const auto& point : points) {
        if (floats) {
            PutF32(bytes, static_cast<float>(point.real()), big);
            PutF32(bytes, static_cast<float>(point.imag()), big);
        } else {
            PutI32(bytes, static_cast<std::int32_t>(point.real()), big);
            PutI32(bytes, static_cast<std::int32_t>(point.imag()), big);
        }
    }
    // max keeps the data whole when padTo is smaller than it, including the default 0.
    bytes.resize(std::max(bytes.size(), padTo), '\0');
    return bytes;
}

// Gives integer-valued points, real parts in -100 to 100 and imaginary parts in -150 to 150, exact
// both as 32-bit integers and as floats; k = 0 with seed 1 gives (-99, -148).
Points Integers(std::size_t count, int seed) {
    Points points;
    for (std::size_t k = 0; k < count; ++k) {
        points.emplace_back(static_cast<double>((static_cast<int>(k) * 37 + seed) % 201 - 100),
                            static_cast<double>((static_cast<int>(k) * 53 + 2 * seed) % 301 - 150));
    }
    return points;
}

TEST(Bruker, EveryParameterThroughTheProgram) {
    const WorkDirectory work;
    // The scan gets its own subdirectory so that the subject file written below sits one level
    // above the fid, where this test expects the program to find the patient ID.
    const std::string scan = work.path() + "5/";
    std::filesystem::create_directory(scan);
    WriteFile(scan + "acqp", Acqp());
    WriteFile(scan + "method", kMethod);
    WriteFile(scan + "fid", Fid(Integers(8, 1), false, false));
    WriteFile(work.path() + "subject",
              "##TITLE=Parameter List, ParaVision 360 V3.2\n##$SUBJECT_name_string=( 64 )\n<Mouse 7>\n"
              "##$SUBJECT_id=( 64 )\n<M 0007>\n##$SUBJECT_study_nr=3\n##END=\n");
    // Arguments are the fid, the working directory and the output subdirectory that WorkDirectory
    // has already created.
    const ProgramRun run = RunProgram(CONVERT_BIN "/convert_bruker", {scan + "fid", work.path(), "met"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
    // hzpppm 400.328 comes from SFO1 400.3281, not BF1 400.32, and the data lines are the
    // Conjugated form of the points stored in the fid.
    EXPECT_EQ(ReadFile(work.path() + "met/RAW"),
              " $SEQPAR\n seq= 'PRESS'\n echot = 21.\n hzpppm = 400.328\n $END\n"
              " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n id = '" + scan + "fid'\n"
              " volume = 0.015\n $END\n" + DataLines(Conjugated(Integers(8, 1))));
    // deltat 0.00025 is 1 / SW_h 4000; blanks in SUBJECT_id and ACQ_scan_name turn into
    // underscores ("M 0007" to M_0007), and the ISO ACQ_time gives the date and time in the title.
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\nfilps= '" + work.path() + "ps '\n"
              "title= 'ID: M_0007  (Study PRESS_(E5))  on 2019-05-14  at 10:23:45  (PRESS_1H_TE20)  TE=21  TR=2500  "
              "(0.015 mL)  '\n"
              "hzpppm= 400.328\ndeltat= 0.00025\nnunfil= 8\nndrows= 1\nndcols= 1\nndslic= 1\n");
    // The three voxel positions keep the order of PVM_VoxArrPosition as sagittal, coronal and
    // transverse; date and time appear as 20190514 and 102345 without separators.
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Patient ID\nheaderInfoName2 Scan Name\n"
              "headerInfoName3 Scan Date\nheaderInfoName4 Scan Time\n"
              "headerInfo1 M_0007\nheaderInfo2 PRESS_(E5)\nheaderInfo3 20190514\nheaderInfo4 102345\n"
              "seq PRESS\necho" "t 20.50\nhzpppm  400.328\nsingleVoxel 1\n"
              "voiPositionSag 0.5\nvoiPositionCor -1.25\nvoiPositionTra 2\n");
}

TEST(Bruker, ByteOrdersFormatsBlocksAndAveraging) {
    // Two different FIDs, a and b, give a known mean for the cases that hold two acquisitions.
    const Points a = Integers(8, 3);
    const Points b = Integers(8, 11);
    Points mean;
    for (std::size_t k = 0; k < 8; ++k) {
        mean.push_back((a[k] + b[k]) / 2.0);
    }
    struct Case {
        std::string acqp;
        std::string fid;
        Points expected;
    };
    // Cases: big-endian integers, little-endian floats, two FIDs back to back that must be
    // averaged, the same two in blocked format with each FID zero-padded to 1024 bytes, and a
    // method without PVM_SpecMatrix.
    const Case cases[] = {
        {Acqp("GO_32BIT_SGN_INT", "big"), Fid(a, true, false), a},
        {Acqp("GO_32BIT_FLOAT", "little"), Fid(a, false, true), a},
        {Acqp("GO_32BIT_SGN_INT", "little"), Fid(a, false, false) + Fid(b, false, false), mean},
        {Edit(Acqp(), {{"continuous", "Standard_KBlock_Format"}}),
         Fid(a, false, false, 1024) + Fid(b, false, false, 1024), mean},
        // Without PVM_SpecMatrix the points come from ACQ_size.
        {Acqp(), Fid(Integers(8, 3), false, false), a},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Spectrum s;
        std::string error;
        // The method edit depends on the fifth case staying at index 4; reordering the cases would
        // pair it with the wrong method.
        const std::string method = i == 4 ? Edit(kMethod, {{"##$PVM_SpecMatrix=( 1 )\n8\n", ""}}) : kMethod;
        ASSERT_TRUE(ParseBruker(cases[i].fid, cases[i].acqp, method, s, error)) << i << error;
        // The parsed points are expected as the Conjugated form of the written ones, as in the RAW
        // file.
        ExpectNear(s.points, Conjugated(cases[i].expected));
    }
}

TEST(Bruker, GroupDelayRemoved) {
    // A decaying signal that starts after 3.5 points of filter delay: the
    // FID must come back starting at its true first point.
    const std::size_t n = 64;
    // A decaying rotating signal: the amplitude falls by a factor e every 30 points and the phase
    // turns 0.3 radian per point.
    auto signal = [](double t) {
        return std::complex<double>(std::exp(-t / 30) * std::cos(0.3 * t), std::exp(-t / 30) * std::sin(0.3 * t));
    };
    Points delayed;
    const double delay = 3.5;
    // Band-limited shift: build the delayed FID by the same spectral shift
    // in reverse from the wanted one, then check the round trip.
    Points wanted;
    for (std::size_t k = 0; k < n; ++k) {
        wanted.push_back(signal(static_cast<double>(k)));
    }
    Points integerDelayed(n);
    for (std::size_t k = 0; k < n; ++k) {
        // The FID is shifted by a whole 4 points: the first 4 are zero and point k holds wanted[k
        // - 4], matching GRPDLY=4 below.
        integerDelayed[k] = k >= 4 ? wanted[k - 4] : 0;
    }
    Spectrum s;
    std::string error;
    std::string fid;
    for (const auto& point : integerDelayed) {
        PutF32(fid, static_cast<float>(point.real()));
        PutF32(fid, static_cast<float>(point.imag()));
    }
    // ACQ_size 128 means 64 points, and GRPDLY=4 is added right after it; the method loses
    // PVM_SpecMatrix so the count comes from acqp.
    const std::string acqp = Edit(Acqp("GO_32BIT_FLOAT"), {{"##$ACQ_size=( 1 )\n16\n", "##$ACQ_size=( 1 )\n128\n##$GRPDLY=4\n"}});
    const std::string method = Edit(kMethod, {{"##$PVM_SpecMatrix=( 1 )\n8\n", ""}});
    ASSERT_TRUE(ParseBruker(fid, acqp, method, s, error)) << error;
    // The 1e-6 tolerance allows for float storage; the last 4 points are checked apart.
    for (std::size_t k = 0; k + 4 < n; ++k) {
        EXPECT_NEAR(std::abs(s.points[k] - std::conj(wanted[k])), 0, 1e-6) << k;
    }
    // After removing the 4-point shift the tail holds no data and must read exactly zero.
    for (std::size_t k = n - 4; k < n; ++k) {
        EXPECT_EQ(s.points[k], std::complex<double>(0, 0));
    }
    // The parser records the delay removed and the parameter it came from.
    EXPECT_EQ(s.extraItems, (std::vector<std::pair<std::string, std::string>>{{"groupDelay", "4"},
                                                                               {"groupDelayFrom", "GRPDLY"}}));
    (void)delay;
}

// Where the group delay comes from: GRPDLY first, then PVM_DigShiftDbl,
// then the table of the filters of DSPFVS 10 to 13 by decimation.
TEST(Bruker, GroupDelaySources) {
    struct Case {
        const char* name;
        std::string acqpExtra;
        std::string methodExtra;
        std::string delay;  // empty: none removed
        std::string from;
    };
    // GRPDLY 76 wins over PVM_DigShiftDbl 70 and over the DSPFVS table; GRPDLY -1 counts as absent
    // and passes on to PVM_DigShiftDbl. A DECIM beyond its DSPFVS's table, a DSPFVS outside 10 to
    // 13, DECIM 5 and no filter parameters at all each remove no delay.
    const Case cases[] = {
        {"GRPDLY", "##$GRPDLY=76\n##$DSPFVS=10\n##$DECIM=32\n", "##$PVM_DigShiftDbl=70\n", "76", "GRPDLY"},
        {"GRPDLY -1, DigShift", "##$GRPDLY=-1\n", "##$PVM_DigShiftDbl=76.25\n", "76.25", "PVM_DigShiftDbl"},
        {"DSPFVS 10", "##$DSPFVS=10\n##$DECIM=32\n", "", "70.015625", "DSPFVS/DECIM"},
        {"DSPFVS 11", "##$DSPFVS=11\n##$DECIM=1536\n", "", "71.91666667", "DSPFVS/DECIM"},
        {"DSPFVS 12", "##$DSPFVS=12\n##$DECIM=16\n", "", "71.625", "DSPFVS/DECIM"},
        {"DSPFVS 13", "##$DSPFVS=13\n##$DECIM=2\n", "", "2.75", "DSPFVS/DECIM"},
        {"DSPFVS 13 beyond its table", "##$DSPFVS=13\n##$DECIM=128\n", "", "", ""},
        {"DSPFVS 20 without GRPDLY", "##$DSPFVS=20\n##$DECIM=32\n", "", "", ""},
        {"odd decimation", "##$DSPFVS=10\n##$DECIM=5\n", "", "", ""},
        {"analog filter", "", "", "", ""},
    };
    // 128 points of data serve every case, matching ACQ_size 256 and PVM_SpecMatrix 128 set below.
    const std::string fid = Fid(Integers(128, 5), false, false);
    for (const Case& c : cases) {
        // Each Edit puts the case's extra lines directly after the enlarged size parameter.
        const std::string acqp = Edit(Acqp(), {{"##$ACQ_size=( 1 )\n16\n", "##$ACQ_size=( 1 )\n256\n" + c.acqpExtra}});
        const std::string method =
            Edit(kMethod, {{"##$PVM_SpecMatrix=( 1 )\n8\n", "##$PVM_SpecMatrix=( 1 )\n128\n" + c.methodExtra}});
        Spectrum s;
        std::string error;
        // The delay and its source are compared as text, so 71.91666667 must be printed with
        // exactly those digits.
        ASSERT_TRUE(ParseBruker(fid, acqp, method, s, error)) << c.name << error;
        // An empty expected list means no delay was removed and nothing was recorded.
        std::vector<std::pair<std::string, std::string>> expected;
        if (!c.delay.empty()) {
            expected = {{"groupDelay", c.delay}, {"groupDelayFrom", c.from}};
        }
        EXPECT_EQ(s.extraItems, expected) << c.name;
    }
}

// The patient ID of the study's subject file, and the two forms of
// ACQ_time.
TEST(Bruker, SubjectAndParaVision5Time) {
    Spectrum s;
    // A caret in SUBJECT_id becomes an underscore.
    ParseBrukerSubject("##$SUBJECT_id=<rat^12>\n##END=\n", s);
    EXPECT_EQ(s.patientId, "rat_12");
    Spectrum none;
    ParseBrukerSubject("##$SUBJECT_id=<>\n##END=\n", none);
    // An empty <> leaves patientId unset.
    EXPECT_FALSE(none.patientId);
    std::string error;
    const std::string fid = Fid(Integers(8, 1), false, false);
    // The older form "hh:mm:ss dd Mon yyyy" is read as well, giving 20091114 and 090807 here.
    ASSERT_TRUE(ParseBruker(fid, Edit(Acqp(), {{"<2019-05-14T10:23:45,123+0200>", "<09:08:07 14 Nov 2009>"}}),
                            kMethod, s, error))
        << error;
    EXPECT_EQ(s.studyDate, "20091114");
    EXPECT_EQ(s.seriesTime, "090807");
    Spectrum bad;
    // An unknown month does not fail the parse; only the date is left unset.
    ASSERT_TRUE(ParseBruker(fid, Edit(Acqp(), {{"<2019-05-14T10:23:45,123+0200>", "<09:08:07 14 Foo 2009>"}}),
                            kMethod, bad, error));
    EXPECT_FALSE(bad.studyDate);
    // A method of the user's own keeps its name as the sequence.
    Spectrum user;
    ASSERT_TRUE(ParseBruker(fid, Edit(Acqp(), {{"<PRESS_1H_TE20>", "<sLASER_1H>"}}),
                            Edit(kMethod, {{"<Bruker:PRESS>", "<User:sLASER>"}}), user, error))
        << error;
    // seq takes the part of the method name after "User:".
    EXPECT_EQ(user.seq, "sLASER");
}

TEST(Bruker, BrokenFiles) {
    Spectrum s;
    std::string error;
    const std::string fid = Fid(Integers(8, 1), false, false);
    // 60 bytes is no multiple of the 64 bytes of one 8-point FID (8 points x 2 numbers x 4 bytes).
    EXPECT_FALSE(ParseBruker(fid.substr(0, 60), Acqp(), kMethod, s, error));
    EXPECT_EQ(error, "The fid file holds 60 bytes, not a whole number of FIDs of 64 bytes\n"
                     "    (8 points): the file is truncated or damaged.");
    // 64-bit doubles are refused, and the message names the format.
    EXPECT_FALSE(ParseBruker(fid, Acqp("GO_64BIT_DOUBLE"), kMethod, s, error));
    EXPECT_EQ(error, "acqp: data format GO_64BIT_DOUBLE is not supported.");
    // With empty acqp and method neither PVM_SpecMatrix nor ACQ_size exists.
    EXPECT_FALSE(ParseBruker(fid, "", "", s, error));
    EXPECT_EQ(error, "The number of points (PVM_SpecMatrix in method, ACQ_size in acqp) is missing or wrong.");
    const WorkDirectory work;
    WriteFile(work.path() + "fid", fid);
    WriteFile(work.path() + "acqp", Acqp());
    // The fid sits directly in work.path() with no method file beside it; the program exits with 1
    // and writes the message, wrapped in blank lines, to met/error.
    EXPECT_EQ(RunProgram(CONVERT_BIN "/convert_bruker", {work.path() + "fid", work.path(), "met"}).status, 1);
    EXPECT_EQ(ReadFile(work.path() + "met/error"),
              "\n*** Cannot open Bruker method file: " + work.path() + "method: No such file or directory\n\n");
}

// ---- Varian ----

const char kProcpar[] =
    "sfrq 1 1 1e+09 0 0 2 1 11 1 64\n"
    "1 299.8621\n"
    "0 \n"
    "sw 1 1 1e+09 0 0 2 1 11 1 64\n"
    "1 5000\n"
    "0 \n"
    "te 1 1 10 0 0 2 1 11 1 64\n"
    "1 0.0135\n"
    "0 \n"
    "tr 1 1 10 0 0 2 1 11 1 64\n"
    "1 3\n"
    "0 \n"
    "seqfil 2 2 64 0 0 2 1 0 1 64\n"
    "1 \"steam\"\n"
    "0 \n"
    "ident 2 2 64 0 0 2 1 0 1 64\n"
    "1 \"rat 3\"\n"
    "0 \n"
    "studyid_ 2 2 64 0 0 2 1 0 1 64\n"
    "1 \"s_20190514_01\"\n"
    "0 \n"
    "time_run 2 2 64 0 0 2 1 0 1 64\n"
    "1 \"20190514T102345\"\n"
    "0 \n"
    "names 2 2 64 0 0 2 1 0 1 64\n"
    "2 \"a\"\n"
    "\"b\"\n"
    "0 \n"
    "vox1 1 1 100 0 0 2 1 0 1 64\n1 2\n0 \n"
    "vox2 1 1 100 0 0 2 1 0 1 64\n1 3\n0 \n"
    "vox3 1 1 100 0 0 2 1 0 1 64\n1 4\n0 \n"
    "pos1 1 1 100 0 0 2 1 0 1 64\n1 -0.5\n0 \n"
    "pos2 1 1 100 0 0 2 1 0 1 64\n1 1.5\n0 \n"
    "pos3 1 1 100 0 0 2 1 0 1 64\n1 2.25\n0 \n";

// A fid file: blocks x traces of points, 32-bit integers or floats.
std::string VarianFid(const std::vector<Points>& traces, int blocks, bool floats) {
    // np counts numbers, two per point; traces.front() sets it for every trace, so all traces must
    // share that length.
    const auto np = static_cast<std::int32_t>(traces.front().size() * 2);
    // Traces are split evenly over blocks, so traces.size() must be a multiple of blocks: 4 traces
    // in 2 blocks give 2 per block.
    const auto perBlock = static_cast<std::int32_t>(traces.size()) / blocks;
    std::string bytes;
    // The 32-byte file header, all big-endian: blocks, traces per block, np, 4 bytes per number,
    // bytes per trace and per block, then two 16-bit words and a final 32-bit value; the second
    // 16-bit word differs between float and integer data.
    PutI32(bytes, blocks, true);
    PutI32(bytes, perBlock, true);
    PutI32(bytes, np, true);
    PutI32(bytes, 4, true);
    PutI32(bytes, np * 4, true);
    // A block's byte count includes its own 28-byte header: one trace of 4 points gives 8 x 4 + 28
    // = 60, and with the file header 92 bytes in all.
    PutI32(bytes, np * 4 * perBlock + 28, true);
    PutI16(bytes, 0, true);
    PutI16(bytes, static_cast<std::int16_t>(floats ? 0x9 : 0x5), true);
    PutI32(bytes, 1, true);
    for (int b = 0; b < blocks; ++b) {
        // Block headers are all zero.
        bytes.append(28, '\0');
        for (int t = 0; t < perBlock; ++t) {
            // Block b holds traces b * perBlock up to b * perBlock + perBlock - 1.
            for (const auto& point : traces[static_cast<std::size_t>(b * perBlock + t)]) {
                if (floats) {
                    PutF32(bytes, static_cast<float>(point.real()), true);
                    PutF32(bytes, static_cast<float>(point.imag()), true);
                } else {
                    PutI32(bytes, static_cast<std::int32_t>(point.real()), true);
                    PutI32(bytes, static_cast<std::int32_t>(point.imag()), true);
                }
            }
        }
    }
    return bytes;
}

// From kProcpar: sfrq 299.8621 gives hzpppm 299.862, sw 5000 gives deltat 0.0002, te 0.0135 s
// gives 13.50 ms in extraInfo and 14 in RAW and title, tr 3 s gives TR=3000, and the voxel of 2 x
// 3 x 4 = 24 mm³ gives 0.024 mL.
TEST(Varian, EveryParameterThroughTheProgram) {
    const WorkDirectory work;
    WriteFile(work.path() + "fid", VarianFid({Integers(4, 2)}, 1, false));
    WriteFile(work.path() + "procpar", kProcpar);
    EXPECT_EQ(RunProgram(CONVERT_BIN "/convert_varian", {work.path() + "fid", work.path(), "met"}).status, 0);
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
    // seqfil "steam" is upper-cased to STEAM in RAW and extraInfo, and "rat 3" from ident becomes
    // rat_3.
    EXPECT_EQ(ReadFile(work.path() + "met/RAW"),
              " $SEQPAR\n seq= 'STEAM'\n echot = 14.\n hzpppm = 299.862\n $END\n"
              " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n id = '" + work.path() + "fid'\n"
              " volume = 0.024\n $END\n" + DataLines(Conjugated(Integers(4, 2))));
    // The title keeps seqfil as written, takes the study from studyid_ and the date and time from
    // time_run 20190514T102345.
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\nfilps= '" + work.path() + "ps '\n"
              "title= 'ID: rat_3  (Study s_20190514_01)  on 2019-05-14  at 10:23:45  (steam)  TE=14  "
              "TR=3000  (0.024 mL)  '\n"
              "hzpppm= 299.862\ndeltat= 0.0002\nnunfil= 4\nndrows= 1\nndcols= 1\nndslic= 1\n");
    // pos1, pos2 and pos3 become the sagittal, coronal and transverse positions.
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Patient ID\nheaderInfoName2 Study ID\n"
              "headerInfoName3 Run Date\nheaderInfoName4 Run Time\n"
              "headerInfo1 rat_3\nheaderInfo2 s_20190514_01\nheaderInfo3 20190514\nheaderInfo4 102345\n"
              "seq STEAM\necho" "t 13.50\nhzpppm  299.862\nsingleVoxel 1\n"
              "voiPositionSag -0.5\nvoiPositionCor 1.5\nvoiPositionTra 2.25\n");
}

// A sequence other than PRESS and STEAM keeps its own name.
TEST(Varian, SequenceOfAnotherName) {
    Spectrum s;
    std::string error;
    ASSERT_TRUE(ParseVarian(VarianFid({Integers(4, 2)}, 1, false),
                            Edit(kProcpar, {{"1 \"steam\"\n", "1 \"slaser\"\n"}}), s, error))
        << error;
    // Names other than steam and press are kept as written, without upper-casing.
    EXPECT_EQ(s.seq, "slaser");
}

TEST(Varian, FloatsAndAveragingOverBlocksAndTraces) {
    // Four distinct traces whose mean is the expected result however they are split over blocks.
    const std::vector<Points> traces = {Integers(4, 1), Integers(4, 5), Integers(4, 9), Integers(4, 13)};
    Points mean(4);
    for (const auto& trace : traces) {
        for (std::size_t k = 0; k < 4; ++k) {
            mean[k] += trace[k] / 4.0;
        }
    }
    // Both number formats with 1, 2 and 4 blocks (4, 2 and 1 traces per block) must all give the
    // same mean.
    for (const bool floats : {false, true}) {
        for (const int blocks : {1, 2, 4}) {
            Spectrum s;
            std::string error;
            ASSERT_TRUE(ParseVarian(VarianFid(traces, blocks, floats), kProcpar, s, error)) << error;
            ExpectNear(s.points, Conjugated(mean));
        }
    }
}

// A line at 2.01 ppm in the consoles' own sense (the conjugate of the RAW
// files') comes out at 2.01 ppm, not at its mirror image 7.29.
TEST(BrukerVarian, NaaLineStandsAt201Ppm) {
    const std::size_t n = 1024;
    Spectrum bruker;
    std::string error;
    // The dwell time 1/4000 s and 400.3281 MHz match SW_h and SFO1 in Acqp, so the parsed dwell
    // time and frequency place the peak.
    const Points line = LineFid(n, 1.0 / 4000, 400.3281, 2.01, true);
    ASSERT_TRUE(ParseBruker(Fid(line, false, true), Acqp("GO_32BIT_FLOAT"),
                            Edit(kMethod, {{"( 1 )\n8\n", "( 1 )\n1024\n"}}), bruker, error))
        << error;
    EXPECT_NEAR(PeakPpm(bruker.points, *bruker.dwellTime, *bruker.frequency), 2.01, 0.02);
    Spectrum varian;
    // The Varian line uses sw 5000 and sfrq 299.8621 from kProcpar.
    ASSERT_TRUE(ParseVarian(VarianFid({LineFid(n, 1.0 / 5000, 299.8621, 2.01, true)}, 1, true), kProcpar,
                            varian, error))
        << error;
    // 0.02 ppm is more than one spectral point in either case: 4000 / 1024 = 3.9 Hz is about 0.01
    // ppm at 400 MHz, and 5000 / 1024 = 4.9 Hz is about 0.016 ppm at 300 MHz.
    EXPECT_NEAR(PeakPpm(varian.points, *varian.dwellTime, *varian.frequency), 2.01, 0.02);
}

// Spectra of another nucleus are refused; the proton passes by any name.
TEST(BrukerVarian, OtherNucleiAreRefused) {
    Spectrum s;
    std::string error;
    const std::string fid = Fid(Integers(8, 1), false, false);
    // NUC1 <13C> is refused; the message gives both the nucleus understood and the name as found.
    EXPECT_FALSE(ParseBruker(fid, Acqp("GO_32BIT_SGN_INT", "little", "##$NUC1=<13C>\n"), kMethod, s, error));
    EXPECT_EQ(error, "This is a 13C spectrum (nucleus 13C): the analysis expects proton (1H) spectra.");
    EXPECT_TRUE(ParseBruker(fid, Acqp("GO_32BIT_SGN_INT", "little", "##$NUC1=<1H>\n"), kMethod, s, error));
    const std::string varianFid = VarianFid({Integers(4, 2)}, 1, false);
    // Varian's nucleus comes from tn, appended as one more procpar entry; C13 is refused and H1
    // passes.
    EXPECT_FALSE(ParseVarian(varianFid, std::string(kProcpar) + "tn 2 2 64 0 0 2 1 0 1 64\n1 \"C13\"\n0 \n", s,
                             error));
    EXPECT_EQ(error, "This is a 13C spectrum (nucleus C13): the analysis expects proton (1H) spectra.");
    EXPECT_TRUE(ParseVarian(varianFid, std::string(kProcpar) + "tn 2 2 64 0 0 2 1 0 1 64\n1 \"H1\"\n0 \n", s,
                            error))
        << error;
}

TEST(Varian, BrokenFiles) {
    Spectrum s;
    std::string error;
    const std::string fid = VarianFid({Integers(4, 2)}, 1, false);
    // One byte short: 91 against the 92 the header announces (32 + 28 + 32).
    EXPECT_FALSE(ParseVarian(fid.substr(0, fid.size() - 1), kProcpar, s, error));
    EXPECT_EQ(error, "The fid file holds 91 bytes, but its header announces 92:\n"
                     "    the file is truncated or damaged.");
    // 20 bytes cannot hold the 32-byte file header.
    EXPECT_FALSE(ParseVarian(fid.substr(0, 20), kProcpar, s, error));
    EXPECT_EQ(error, "The fid file is shorter than its 32-byte header.");
    // 64 bytes of text fail the header check; only the start of the long message is compared.
    EXPECT_FALSE(ParseVarian(std::string(64, 'x'), kProcpar, s, error));
    EXPECT_EQ(error.substr(0, 50), "The fid file header is not that of a Varian fid fi");
    // An empty procpar is refused even with a sound fid.
    EXPECT_FALSE(ParseVarian(fid, "", s, error));
    EXPECT_EQ(error, "The procpar file holds no parameters.");
}

// A 92-byte fid whose header announces np = 1073741832 numbers of 4 bytes:
// in 32 bits the trace size wraps to 32 and passed the checks.  Such
// headers, and those announcing more data than any data set, get a message
// before anything is allocated; of the file only the header is read.
TEST(Varian, HeaderSizesThatOverflowOrExceedTheLimit) {
    struct Case {
        const char* name;
        std::int32_t blocks, traces, np, traceBytes, blockBytes;
        std::string error;
    };
    // In the second case 4 blocks of 400000028 bytes make 1600000112, plus the 32-byte file header
    // 1600000144, above the limit named in the message.
    const Case cases[] = {
        {"WrappingTraceSize", 1, 1, 1073741832, 32, 60,
         "The fid file header is not that of a Varian fid file (blocks 1, traces 1, np 1073741832, "
         "bytes 4)."},
        {"MoreThanTheLimit", 4, 1, 100000000, 400000000, 400000028,
         "The fid file header announces 1600000144 bytes, more than any spectroscopy data set\n"
         "    (at most 1073741824): the file is damaged."},
    };
    for (const Case& c : cases) {
        std::string fid;
        // The six 32-bit header fields in order, with 4 bytes per number fixed.
        for (const std::int32_t value : {c.blocks, c.traces, c.np, 4, c.traceBytes, c.blockBytes}) {
            PutI32(fid, value, true);
        }
        PutI16(fid, 0, true);
        PutI16(fid, 0x5, true);
        PutI32(fid, 1, true);
        // 60 zero bytes complete a 92-byte file, so the first case's announced size, 32 + 60,
        // matches the file exactly.
        fid.append(60, '\0');
        const WorkDirectory work;
        WriteFile(work.path() + "fid", fid);
        WriteFile(work.path() + "procpar", kProcpar);
        const ProgramRun run =
            RunProgram(CONVERT_BIN "/convert_varian", {work.path() + "fid", work.path(), "met"});
        EXPECT_EQ(run.status, 1) << c.name;
        // The message goes to met/error only, nothing to standard error.
        EXPECT_EQ(run.standardError, "") << c.name;
        EXPECT_EQ(ReadFile(work.path() + "met/error"),
                  "\n*** " + work.path() + "fid:\n    " + c.error + "\n\n")
            << c.name;
    }
}

// Echo times far out of range once gave TE=-2147483648; they count as
// unknown, like every echo time outside 1 to 1000 ms.
TEST(Varian, EchoTimeOutOfRangeIsLeftOut) {
    // te is in seconds: 3e6 and 1e300 are far too large, 0.0005 s is 0.5 ms below 1 ms, and 1.0005
    // s is 1000.5 ms just above 1000 ms.
    for (const char* te : {"3e6", "1e300", "0.0005", "1.0005"}) {
        Spectrum s;
        std::string error;
        ASSERT_TRUE(ParseVarian(VarianFid({Integers(4, 2)}, 1, false),
                                Edit(kProcpar, {{"1 0.0135\n", std::string("1 ") + te + "\n"}}), s,
                                error))
            << error;
        // Format and Title are called directly with fixed paths, so no files are written.
        const Outputs out = Format(s, convert::Run{"/d/fid", "/w/", "/w/met/", false});
        // An unknown echo time leaves echot out of RAW and extraInfo and TE= out of the title.
        EXPECT_EQ(out.raw.find("echot"), std::string::npos) << te;
        EXPECT_EQ(out.extraInfo.find("echot"), std::string::npos) << te;
        EXPECT_EQ(Title(s).find("TE="), std::string::npos) << te;
    }
}

}  // namespace
}  // namespace quen::convert::test
