// siemens_test.cpp --
//
//     The Siemens converter on files built here: RDA (single voxel and
//     CSI), classic spectroscopy DICOM with CSA headers, MR Spectroscopy
//     Storage objects (explicit and implicit VR, sequences of defined and
//     undefined length), and broken files of each.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "builders.h"
#include "convert.h"
#include "readers.h"
#include "support.h"

namespace quen::convert::test {
namespace {

// ---- RDA ----

struct Rda {
    // Header items are written in this order. The defaults describe one voxel (CSIMatrixSize
    // 1×1×1) of 4 points, and the tests change them through Set.
    std::vector<std::pair<std::string, std::string>> header = {
        {"PatientName", "Doe^Jane"},
        {"PatientID", "QA 42"},
        {"StudyDate", "20230405"},
        {"StudyTime", "101010.000000"},
        {"SeriesTime", "101530.250000"},
        {"ProtocolName", "svs_se_30 hippo"},
        {"SequenceName", "*svs_se"},
        {"TR", "2000.000000"},
        {"TE", "30.000000"},
        {"DwellTime", "833.000000"},
        {"MRFrequency", "123.255493"},
        {"Nucleus", "1H"},
        {"VectorSize", "4"},
        {"CSIMatrixSize[0]", "1"},
        {"CSIMatrixSize[1]", "1"},
        {"CSIMatrixSize[2]", "1"},
        {"VOIPositionSag", "-1.250000"},
        {"VOIPositionCor", "20.5"},
        {"VOIPositionTra", "3.000000"},
        {"VOIThickness", "20.000000"},
        {"VOIPhaseFOV", "15.000000"},
        {"VOIReadoutFOV", "10.000000"},
        {"PixelSpacingRow", "10.000000"},
        {"PixelSpacingCol", "10.000000"},
        {"PixelSpacing3D", "15.000000"},
    };
    // points feeds SamplePoints when data is empty. For a CSI grid it must be VectorSize times the
    // voxel count, for example 4×6 = 24 for a 3×2×1 grid.
    std::size_t points = 4;
    // When data is non-empty, points is ignored, so VectorSize must be set to match it by hand.
    std::vector<std::complex<double>> data;  // instead of SamplePoints(points)

    // Set keeps an existing key in its place and appends a new one at the end. Setting "" keeps
    // the key with an empty value, which is how a missing VectorSize is written.
    void Set(const std::string& key, const std::string& value) {
        for (auto& [k, v] : header) {
            if (k == key) {
                v = value;
                return;
            }
        }
        header.emplace_back(key, value);
    }
    // Each header line ends in CR LF, and the data follow the end marker directly as
    // ComplexDoubles, 16 bytes per point as the size messages below count them.
    std::string Bytes() const {
        std::string text = ">>> Begin of header <<<\r\n";
        for (const auto& [key, value] : header) {
            text += key + ": " + value + "\r\n";
        }
        text += ">>> End of header <<<\r\n";
        return text + ComplexDoubles(data.empty() ? SamplePoints(points) : data);
    }
};

// The fixed path "/d/f" starts every expected message. EXPECT rather than ASSERT lets a failed
// parse still return the default Spectrum, with the parser's error printed.
Spectrum ParseOk(const std::string& bytes) {
    Spectrum spectrum;
    std::string error;
    EXPECT_TRUE(ParseSiemens(bytes, "/d/f", spectrum, error)) << error;
    return spectrum;
}

std::string ParseError(const std::string& bytes) {
    Spectrum spectrum;
    std::string error;
    EXPECT_FALSE(ParseSiemens(bytes, "/d/f", spectrum, error));
    return error;
}

// The default RDA goes through the program: *svs_se gives PRESS, and 123.255493 is written as
// 123.255. DwellTime 833 µs becomes deltat 0.000833 s, and the 20×15×10 mm VOI, 3000 mm³, gives
// volume 3 mL. The data come out conjugated.
TEST(SiemensRda, SingleVoxelThroughTheProgram) {
    const WorkDirectory work;
    const std::string input = work.path() + "svs.rda";
    WriteFile(input, Rda().Bytes());
    const ProgramRun run = RunProgram(CONVERT_BIN "/convert_siemens", {input, work.path(), "met"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
    EXPECT_EQ(ReadFile(work.path() + "met/RAW"),
              " $SEQPAR\n seq= 'PRESS'\n echot = 30.\n hzpppm = 123.255\n $END\n"
              " $NMID\n bruker = T\n fmtdat= '(2e15.6)'\n tramp = 1.\n id = '" + input + "'\n"
              " volume = 3\n $END\n" + DataLines(Conjugated(SamplePoints(4))));
    // In the title, the patient ID's space becomes an underscore and the date is reformatted. The
    // series time 101530.250000 is cut to 10:15:30, and TE and TR lose their decimals. The
    // patient's name appears in no output.
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\n"
              "filps= '" + work.path() + "ps '\n"
              "title= 'ID: QA_42   on 2023-04-05  at 10:15:30  (svs_se_30_hippo)  TE=30  TR=2000  (3 mL)  '\n"
              "hzpppm= 123.255\n"
              "deltat= 0.000833\n"
              "nunfil= 4\nndrows= 1\nndcols= 1\nndslic= 1\n");
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Patient ID\nheaderInfoName2 Study ID\n"
              "headerInfoName3 Study Date\nheaderInfoName4 Series Time\n"
              "headerInfo1 QA_42\nheaderInfo3 20230405\nheaderInfo4 101530\n"
              "seq PRESS\necho" "t 30.00\nhzpppm  123.255\nsingleVoxel 1\n"
              "voiPositionSag -1.25\nvoiPositionCor 20.5\nvoiPositionTra 3\nnucleus 1H\n");
}

// For a grid, CSIMatrixSize[0] gives the columns and [1] the rows. The volume of 1.5 mL is the
// pixel spacings 10×10×15 mm = 1500 mm³, not the 3 mL VOI, and *csi_st gives STEAM.
TEST(SiemensRda, CsiGridAndVoxelSize) {
    Rda rda;
    rda.Set("CSIMatrixSize[0]", "3");
    rda.Set("CSIMatrixSize[1]", "2");
    rda.Set("CSIMatrixSize[2]", "1");
    rda.Set("SequenceName", "*csi_st");
    rda.Set("ProtocolName", "csi");
    rda.points = 4 * 6;
    const Spectrum s = ParseOk(rda.Bytes());
    EXPECT_EQ(s.ndcols, 3);
    EXPECT_EQ(s.ndrows, 2);
    EXPECT_EQ(s.ndslic, 1);
    EXPECT_EQ(s.nunfil, 4);
    EXPECT_EQ(s.singleVoxel, false);
    EXPECT_EQ(s.seq, "STEAM");
    EXPECT_DOUBLE_EQ(s.volume, 1.5);
    EXPECT_EQ(s.points, Conjugated(SamplePoints(24)));
}

// The sequence: PRESS or STEAM where the names say so, else the sequence's
// own name, which semi-LASER names are even when they begin as svs_se does.
TEST(SiemensRda, SequenceNames) {
    // The protocol name counts as well: *svs_fid with a protocol that names press gives PRESS.
    // Other names are kept without their leading '*'.
    const struct {
        const char* sequenceName;
        const char* protocol;
        const char* seq;
    } cases[] = {
        {"*svs_se", "hippo", "PRESS"},
        {"*svs_st", "hippo", "STEAM"},
        {"*svs_fid", "press localiser", "PRESS"},
        {"*svs_slaser_dkd", "slaser te28", "svs_slaser_dkd"},
        {"*svs_semilaser", "semi", "svs_semilaser"},
        {"*fid", "unnamed", "fid"},
    };
    for (const auto& c : cases) {
        Rda rda;
        rda.Set("SequenceName", c.sequenceName);
        rda.Set("ProtocolName", c.protocol);
        EXPECT_EQ(ParseOk(rda.Bytes()).seq, c.seq) << c.sequenceName;
    }
    // A name other than PRESS and STEAM goes to extraInfo, not into RAW.
    Rda rda;
    rda.Set("SequenceName", "*svs_slaser");
    // Format turns the parsed Spectrum into the three output texts without running the program.
    const Outputs out = Format(ParseOk(rda.Bytes()), convert::Run{"/d/f", "/w/", "/w/met/", false});
    EXPECT_NE(out.extraInfo.find("\nseq svs_slaser\n"), std::string::npos);
    EXPECT_EQ(out.raw.find("seq="), std::string::npos);
}

// Lines may end in LF alone, and VectorSize is the only item needed. The data {1,2},{3,4} come out
// conjugated as {1,-2},{3,-4}, while every other item stays unset, with volume 0 and seq empty.
TEST(SiemensRda, LineEndsOfOneCharacterAndMissingItems) {
    std::string bytes = ">>> Begin of header <<<\nVectorSize: 2\n>>> End of header <<<\n" +
                        ComplexDoubles({{1, 2}, {3, 4}});
    const Spectrum s = ParseOk(bytes);
    EXPECT_EQ(s.points, (std::vector<std::complex<double>>{{1, -2}, {3, -4}}));
    EXPECT_FALSE(s.patientId || s.echoTime || s.frequency || s.dwellTime || s.voiPosition);
    EXPECT_EQ(s.volume, 0);
    EXPECT_EQ(s.seq, "");
}

TEST(SiemensRda, BrokenFiles) {
    const std::string good = Rda().Bytes();
    // Four points in one voxel at 16 bytes each announce 64 bytes of data. One byte less gives 63
    // and one byte more gives 65, and both are refused.
    EXPECT_EQ(ParseError(good.substr(0, good.size() - 1)),
              "/d/f:\n    The RDA file holds 63 bytes of data, but its header\n"
              "    announces 64 (VectorSize 4 x 1 voxels x 16): the file is truncated or damaged.");
    EXPECT_EQ(ParseError(good + "x"),
              "/d/f:\n    The RDA file holds 65 bytes of data, but its header\n"
              "    announces 64 (VectorSize 4 x 1 voxels x 16): the file is truncated or damaged.");
    // The first 200 bytes end inside the header, before its end marker.
    EXPECT_EQ(ParseError(good.substr(0, 200)),
              "/d/f:\n    The RDA header has no end (\">>> End of header <<<\"):\n"
              "    the file is truncated or damaged.");
    Rda noSize;
    noSize.Set("VectorSize", "");
    EXPECT_EQ(ParseError(noSize.Bytes()), "/d/f:\n    The RDA header gives no number of points (VectorSize).");
    Rda badMatrix;
    badMatrix.Set("CSIMatrixSize[1]", "0");
    EXPECT_EQ(ParseError(badMatrix.Bytes()), "/d/f:\n    The RDA header gives a wrong CSIMatrixSize[1]: 0");
    // 4096×4096 voxels of 10000000 points each announce vastly more bytes than the file holds. The
    // parse still ends with the size-mismatch message.
    Rda huge;
    huge.Set("CSIMatrixSize[0]", "4096");
    huge.Set("CSIMatrixSize[1]", "4096");
    huge.Set("VectorSize", "10000000");
    EXPECT_NE(ParseError(huge.Bytes()).find("truncated or damaged"), std::string::npos);
}

TEST(SiemensRda, NotANumberInTheDataFailsTheRun) {
    const WorkDirectory work;
    std::string bytes = Rda().Bytes();
    const double nan = std::nan("");
    // The last 8 bytes are the imaginary part of the last point, and a NaN there alone makes the
    // program exit with status 1.
    std::memcpy(bytes.data() + bytes.size() - 8, &nan, 8);
    WriteFile(work.path() + "x.rda", bytes);
    EXPECT_EQ(RunProgram(CONVERT_BIN "/convert_siemens", {work.path() + "x.rda", work.path(), "met"}).status, 1);
    EXPECT_EQ(ReadFile(work.path() + "met/error"),
              "\n*** The data of " + work.path() + "x.rda hold values that are not numbers;\n"
              "    the file is damaged or not of this type.\n\n");
}

// Input that matches neither form, whether non-text bytes or nothing at all, gets one message that
// names both accepted forms.
TEST(Siemens, VisionRawAndOtherFilesAreNamedUnsupported) {
    const std::string message =
        "/d/f is neither a Siemens RDA file nor a Siemens\n"
        "    spectroscopy DICOM file.  Vision \"raw\" files of the old Numaris 3 console\n"
        "    are not supported: export the spectrum as an RDA or DICOM file.";
    EXPECT_EQ(ParseError(std::string(6144, '\x01')), message);
    EXPECT_EQ(ParseError(""), message);
}

// ---- DICOM ----

std::vector<std::pair<std::string, std::vector<std::string>>> ClassicCsa() {
    // Tests edit these entries by position: front() is DataPointColumns, [0] after it is erased is
    // Rows, and back() is SignalDomainColumns. RealDwellTime 500000 gives deltat 0.0005, and the
    // 20×20×20 mm VOI gives 8 mL.
    return {
        {"DataPointColumns", {"4"}},
        {"Rows", {"1"}},
        {"Columns", {"1"}},
        {"NumberOfFrames", {"1"}},
        {"RealDwellTime", {"500000"}},
        {"ImagingFrequency", {"123.2"}},
        {"EchoTime", {"135"}},
        {"RepetitionTime", {"1700"}},
        {"SequenceName", {"*svs_st"}},
        {"VoiPosition", {"1.5", "-2.5", "10"}},
        {"VoiThickness", {"20"}},
        {"VoiPhaseFoV", {"20"}},
        {"VoiReadoutFoV", {"20"}},
        {"DataRepresentation", {"COMPLEX"}},
        {"SignalDomainColumns", {"TIME"}},
    };
}

// Elements are written in ascending tag order. Each private creator reserves the block that holds,
// in turn, the CSA header and the data as complex floats at 8 bytes per point. points differs from
// DataPointColumns only where a test wants a size mismatch.
std::string ClassicDicom(bool implicitVr,
                         const std::vector<std::pair<std::string, std::vector<std::string>>>& csa,
                         std::size_t points = 4, const std::string& maker = "SIEMENS",
                         const std::vector<std::complex<double>>& data = {}) {
    DicomWriter w(implicitVr, false);
    w.Text(0x0008, 0x0016, "UI", "1.3.12.2.1107.5.9.1");
    w.Text(0x0008, 0x0020, "DA", "20220101");
    w.Text(0x0008, 0x0031, "TM", "093000.5");
    w.Text(0x0008, 0x0070, "LO", maker);
    w.Text(0x0010, 0x0020, "LO", "P^7");
    w.Text(0x0018, 0x1030, "LO", "svs_st te135");
    w.Text(0x0020, 0x0010, "SH", "11");
    w.Text(0x0029, 0x0011, "LO", "SIEMENS CSA NON-IMAGE");
    w.Element(0x0029, 0x1110, "OB", Csa(csa));
    w.Text(0x7FE1, 0x0010, "LO", "SIEMENS CSA NON-IMAGE");
    w.Element(0x7FE1, 0x1010, "OB", ComplexFloats(data.empty() ? SamplePoints(points) : data));
    return w.File();
}

class SiemensClassic : public ::testing::TestWithParam<bool> {};

// Both VR modes must give the same outputs. The series time 093000.5 is cut to 093000, "P^7"
// becomes P_7, and only the RAW's data lines are compared, taken from its end.
TEST_P(SiemensClassic, EveryParameterFromTheCsaHeader) {
    const Spectrum s = ParseOk(ClassicDicom(GetParam(), ClassicCsa()));
    const Outputs out = Format(s, convert::Run{"/d/f", "/w/", "/w/met/", false});
    EXPECT_EQ(out.cpStart,
              "filraw= '/w/met/RAW '\nfilps= '/w/ps '\n"
              "title= 'ID: P_7  (Study 11)  on 2022-01-01  at 09:30:00  (svs_st_te135)  TE=135  TR=1700  (8 mL)  '\n"
              "hzpppm= 123.2\ndeltat= 0.0005\nnunfil= 4\nndrows= 1\nndcols= 1\nndslic= 1\n");
    EXPECT_EQ(out.extraInfo,
              "headerInfoName1 Patient ID\nheaderInfoName2 Study ID\n"
              "headerInfoName3 Study Date\nheaderInfoName4 Series Time\n"
              "headerInfo1 P_7\nheaderInfo2 11\nheaderInfo3 20220101\nheaderInfo4 093000\n"
              "seq STEAM\necho" "t 135.00\nhzpppm  123.2\nsingleVoxel 1\n"
              "voiPositionSag 1.5\nvoiPositionCor -2.5\nvoiPositionTra 10\n");
    const std::string lines = DataLines(Conjugated(SamplePoints(4)));
    EXPECT_EQ(out.raw.substr(out.raw.size() - lines.size()), lines);
}

INSTANTIATE_TEST_SUITE_P(VrModes, SiemensClassic, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return std::string(param_info.param ? "Implicit" : "Explicit");
                         });

TEST(SiemensClassicBroken, Messages) {
    // Three points written are 3×8 = 24 bytes, while DataPointColumns 4 announces 32.
    EXPECT_EQ(ParseError(ClassicDicom(false, ClassicCsa(), 3)),
              "/d/f:\n    Inconsistency in data array sizes: 24 != 32");
    EXPECT_EQ(ParseError(ClassicDicom(false, ClassicCsa(), 4, "GE MEDICAL SYSTEMS")),
              "/d/f:\n    Manufacturer must be SIEMENS, not GE_MEDICAL_SYSTEMS");
    auto noPoints = ClassicCsa();
    noPoints.front().second = {"0"};
    EXPECT_EQ(ParseError(ClassicDicom(false, noPoints)),
              "/d/f:\n    The number of points (Data Point Columns) is missing or wrong.");
    // Without Data Point Columns (syngo MR 2002B) a single spectrum's data
    // element gives the count; a grid's does not.
    noPoints.erase(noPoints.begin());
    // Without DataPointColumns, the data element's 2048 points give nunfil 2048, because there is
    // only one voxel.
    EXPECT_EQ(ParseOk(ClassicDicom(false, noPoints, 2048)).nunfil, 2048);
    auto grid = noPoints;
    // With two rows the file describes a grid, and the data element's 8 points no longer settle
    // the count.
    grid[0].second = {"2"};  // Rows
    EXPECT_EQ(ParseError(ClassicDicom(false, grid, 8)),
              "/d/f:\n    The number of points (Data Point Columns) is missing or wrong.");
    auto spectrum = ClassicCsa();
    spectrum.back().second = {"FREQUENCY"};
    EXPECT_EQ(ParseError(ClassicDicom(false, spectrum)),
              "/d/f:\n    Data must be in time domain, not FREQUENCY");
    const std::string good = ClassicDicom(false, ClassicCsa());
    // Cutting five bytes from the data element leaves its declared length longer than what
    // remains.
    EXPECT_EQ(ParseError(good.substr(0, good.size() - 5)),
              "/d/f:\n    A DICOM element runs past the end of the file.");
    // A file with only a manufacturer element has neither data element.
    DicomWriter image(false, false);
    image.Text(0x0008, 0x0070, "LO", "SIEMENS");
    EXPECT_EQ(ParseError(image.File()),
              "/d/f:\n    This DICOM file holds no spectroscopy data (neither Spectroscopy\n"
              "    Data (5600,0020) nor Siemens' spectroscopy data (7FE1,1010)).");
}

// The standard object: attributes inside functional groups, the voxel as
// three slabs.
std::string StandardDicom(bool implicitVr, bool undefinedLengths, std::size_t points = 8,
                          const std::vector<std::complex<double>>& data = {}) {
    // The second flag writes sequences and items with undefined length, closed by delimiters
    // instead of counts.
    DicomWriter w(implicitVr, undefinedLengths);
    w.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.4.2");
    w.Text(0x0008, 0x0020, "DA", "20240229");
    w.Text(0x0008, 0x0031, "TM", "235959");
    w.Text(0x0008, 0x0070, "LO", "Siemens Healthineers");
    w.Text(0x0010, 0x0020, "LO", "XA1");
    w.Text(0x0018, 0x0080, "DS", "2000");
    w.Text(0x0018, 0x1030, "LO", "press_30");
    w.Text(0x0020, 0x0010, "SH", "5");
    // Two frames of points/2 each come out as ndslic 2, with nunfil the per-frame count, 4 for the
    // default 8 points.
    w.Text(0x0028, 0x0008, "IS", "2");
    w.U16(0x0028, 0x0010, 1);
    w.U16(0x0028, 0x0011, 1);
    w.U32(0x0028, 0x9001, 1);
    w.U32(0x0028, 0x9002, static_cast<std::uint32_t>(points / 2));
    // Shared functional groups hold the parameters. Spectral width (0018,9052) of 2000 Hz gives
    // dwell 1/2000 = 0.0005 s, and transmitter frequency (0018,9098) gives 123.25.
    w.BeginSequence(0x5200, 0x9229);
    w.BeginItem();
    w.BeginSequence(0x0018, 0x9112);
    w.BeginItem();
    w.Doubles(0x0018, 0x9052, {2000});
    w.Doubles(0x0018, 0x9098, {123.25});
    w.EndItem();
    w.EndSequence();
    w.BeginSequence(0x0018, 0x9114);
    w.BeginItem();
    w.Doubles(0x0018, 0x9082, {30});
    w.EndItem();
    w.EndSequence();
    w.BeginSequence(0x0018, 0x9126);
    // Volume localization (0018,9126) gets three slabs along the axes. Each slab has a thickness,
    // an orientation and a mid-slab position.
    const double normals[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double thickness[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        w.BeginItem();
        w.Doubles(0x0018, 0x9104, {thickness[i]});
        w.Doubles(0x0018, 0x9105, {normals[i][0], normals[i][1], normals[i][2]});
        // Each slab's mid plane through a different point of the centre's plane.
        const double centre[3] = {4, -5, 6};
        // For slab i only coordinate i equals the centre, so slab 0's point is (4,-8,7), on the
        // plane x=4. Intersecting the three planes gives (4,-5,6), while the mean of the points
        // would be about (8.67,-7,6.67).
        double point[3] = {centre[0] + 7, centre[1] - 3, centre[2] + 1};
        point[i] = centre[i];
        w.Doubles(0x0018, 0x9106, {point[0], point[1], point[2]});
        w.EndItem();
    }
    w.EndSequence();
    w.EndItem();
    w.EndSequence();
    // Spectroscopy Data (5600,0020) is written last, as 32-bit floats.
    w.Element(0x5600, 0x0020, "OF", ComplexFloats(data.empty() ? SamplePoints(points) : data));
    return w.File();
}

struct StandardCase {
    const char* name;
    bool implicitVr;
    bool undefinedLengths;
};

class SiemensStandard : public ::testing::TestWithParam<StandardCase> {};

TEST_P(SiemensStandard, ParametersFromTheFunctionalGroups) {
    // All four encodings must yield the same parameters.
    const Spectrum s = ParseOk(StandardDicom(GetParam().implicitVr, GetParam().undefinedLengths));
    EXPECT_EQ(s.nunfil, 4);
    EXPECT_EQ(s.ndslic, 2);
    EXPECT_EQ(s.singleVoxel, false);
    EXPECT_EQ(s.seq, "PRESS");
    EXPECT_EQ(s.echoTime, 30);
    EXPECT_EQ(s.frequency, 123.25);
    EXPECT_EQ(s.dwellTime, 0.0005);
    // repetitionTime keeps the text of (0018,0080), "2000", rather than a number.
    EXPECT_EQ(s.repetitionTime, "2000");
    EXPECT_EQ(s.patientId, "XA1");
    EXPECT_EQ(s.studyId, "5");
    EXPECT_EQ(s.studyDate, "20240229");
    EXPECT_EQ(s.seriesTime, "235959");
    ASSERT_TRUE(s.voiPosition);
    EXPECT_NEAR((*s.voiPosition)[0], 4, 1e-12);
    EXPECT_NEAR((*s.voiPosition)[1], -5, 1e-12);
    EXPECT_NEAR((*s.voiPosition)[2], 6, 1e-12);
    // Points come out as stored, not conjugated, since this form already keeps the RAW files'
    // sense.
    EXPECT_EQ(s.points, SamplePoints(8));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SiemensStandard,
    ::testing::Values(StandardCase{"ExplicitDefined", false, false},
                      StandardCase{"ExplicitUndefined", false, true},
                      StandardCase{"ImplicitDefined", true, false},
                      StandardCase{"ImplicitUndefined", true, true}),
    [](const ::testing::TestParamInfo<StandardCase>& param_info) { return std::string(param_info.param.name); });

// Spectra of another nucleus are refused with a message that says so.
TEST(Siemens, OtherNucleiAreRefused) {
    Rda rda;
    // The nucleus is read from the RDA's Nucleus item and from the CSA's ImagedNucleus.
    rda.Set("Nucleus", "31P");
    EXPECT_EQ(ParseError(rda.Bytes()),
              "/d/f:\n    This is a 31P spectrum (nucleus 31P): the analysis expects proton (1H) spectra.");
    auto csa = ClassicCsa();
    csa.emplace_back("ImagedNucleus", std::vector<std::string>{"13C"});
    EXPECT_EQ(ParseError(ClassicDicom(false, csa)),
              "/d/f:\n    This is a 13C spectrum (nucleus 13C): the analysis expects proton (1H) spectra.");
    // With 1H the same file parses; ParseOk's own EXPECT is the check.
    csa.back().second = {"1H"};
    ParseOk(ClassicDicom(false, csa));
}

// A line at 2.01 ppm, stored in each form's own sense, comes out at 2.01
// ppm and not at its mirror image about the carrier (7.29): RDA and the
// classic DICOM form store the FID conjugated, MR Spectroscopy Storage
// objects in the RAW files' sense.
TEST(Siemens, NaaLineStandsAt201Ppm) {
    const std::size_t n = 1024;
    const double dwell = 0.0005;
    const double mhz = 123.2;
    Rda rda;
    rda.Set("VectorSize", "1024");
    // Each form states dwell and frequency in its own units: the RDA gives DwellTime 500 µs for a
    // dwell of 0.0005 s.
    rda.Set("DwellTime", "500");
    rda.Set("MRFrequency", "123.2");
    rda.data = LineFid(n, dwell, mhz, 2.01, true);
    auto csa = ClassicCsa();
    csa[0].second = {"1024"};
    // The classic form gets the same conjugated FID as the RDA.
    const std::vector<std::complex<double>> mirrored = LineFid(n, dwell, mhz, 2.01, true);
    // The standard object gets the FID unconjugated and repeated, giving two frames of n points,
    // 2n in all, so that its Data Point Columns is n.
    std::vector<std::complex<double>> twoFrames = LineFid(n, dwell, mhz, 2.01, false);
    twoFrames.insert(twoFrames.end(), twoFrames.begin(), twoFrames.end());
    const struct {
        const char* form;
        std::string bytes;
    } forms[] = {
        {"RDA", rda.Bytes()},
        {"classic DICOM", ClassicDicom(false, csa, n, "SIEMENS", mirrored)},
        {"MR Spectroscopy Storage", StandardDicom(false, false, 2 * n, twoFrames)},
    };
    for (const auto& form : forms) {
        const Spectrum s = ParseOk(form.bytes);
        ASSERT_TRUE(s.dwellTime && s.frequency) << form.form;
        // Only the first voxel, the first n points, is checked, and its peak must lie within 0.02
        // ppm of 2.01.
        const std::vector<std::complex<double>> voxel(s.points.begin(), s.points.begin() + n);
        EXPECT_NEAR(PeakPpm(voxel, *s.dwellTime, *s.frequency), 2.01, 0.02) << form.form;
    }
}

TEST(SiemensStandardBroken, UnclosedSequenceAndTruncation) {
    // With undefined lengths the parser has only delimiters to find where a sequence ends, so
    // losing them gives the sequence message.
    const std::string good = StandardDicom(false, true);
    // Cut inside the functional groups: the sequence is never closed.
    EXPECT_EQ(ParseError(good.substr(0, good.size() - 90)),
              "/d/f:\n    A DICOM sequence is not closed before the end of the file.");
    // With defined lengths, the shortened file instead leaves the last element's declared length
    // running past the end.
    const std::string defined = StandardDicom(true, false);
    EXPECT_EQ(ParseError(defined.substr(0, defined.size() - 4)),
              "/d/f:\n    A DICOM element runs past the end of the file.");
}

}  // namespace
}  // namespace quen::convert::test
