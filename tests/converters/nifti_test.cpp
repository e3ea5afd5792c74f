// nifti_test.cpp --
//
//     The NIfTI-MRS converter on files written here with the NIfTI library
//     by the rules of the format: NIfTI-1 and NIfTI-2, .nii and .nii.gz,
//     single and complex double data, the time units, voxel grids, the
//     further dimensions (coils, dynamics, editing conditions) and files it
//     must refuse; the alignment and average of dynamic series, and the
//     alignframes program that averages a converted series.

#include <gtest/gtest.h>

#include <nifti/nifti2_io.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builders.h"
#include "convert.h"
#include "frames.h"
#include "raw.h"
#include "readers.h"
#include "support.h"

namespace quen::convert::test {
namespace {

using Points = std::vector<std::complex<double>>;

constexpr double kDwell = 0.0005;
constexpr double kMhz = 123.2;
constexpr std::size_t kPoints = 1024;

// A NIfTI-MRS file as the format's rules lay it out.  `value(voxel, k,
// extra)` gives the stored point k of a voxel (x fastest) at the index
// `extra` of the dimensions from 5 on (in NIfTI order, the first fastest).
struct NiftiMrs {
    std::vector<std::int64_t> dims{1, 1, 1, static_cast<std::int64_t>(kPoints)};
    int datatype = NIFTI_TYPE_COMPLEX64;
    bool nifti2 = true;
    double dwell = kDwell;  // in timeUnits
    int timeUnits = NIFTI_UNITS_SEC;
    bool extension = true;
    nlohmann::json header = {{"SpectrometerFrequency", {kMhz}},
                             {"ResonantNucleus", {"1H"}},
                             {"EchoTime", 0.03},
                             {"RepetitionTime", 2.0},
                             {"SequenceName", "svs_se"},
                             {"ProtocolName", "press te30"},
                             {"PatientID", "NII 7"}};
    // By default one line at 2.01 ppm in the format's sense (the mirror of
    // the RAW files').
    std::function<std::complex<double>(std::int64_t voxel, std::size_t k, std::int64_t extra)> value =
        [](std::int64_t, std::size_t k, std::int64_t) {
            static const Points line = LineFid(kPoints, kDwell, kMhz, 2.01, true);
            return line[k];
        };

    void Write(const std::string& path) const {
        int64_t shape[8] = {static_cast<int64_t>(dims.size()), 1, 1, 1, 1, 1, 1, 1};
        for (std::size_t d = 0; d < dims.size(); ++d) {
            shape[d + 1] = dims[d];
        }
        nifti_image* image = nifti_make_new_nim(shape, datatype, 1);
        ASSERT_NE(image, nullptr);
        image->nifti_type = nifti2 ? NIFTI_FTYPE_NIFTI2_1 : NIFTI_FTYPE_NIFTI1_1;
        ASSERT_EQ(nifti_set_filenames(image, path.c_str(), 0, 1), 0);
        image->pixdim[1] = image->dx = 20;
        image->pixdim[2] = image->dy = 15;
        image->pixdim[3] = image->dz = 10;
        image->pixdim[4] = image->dt = dwell;
        image->xyz_units = NIFTI_UNITS_MM;
        image->time_units = timeUnits;
        std::strncpy(image->intent_name, "mrs_v0_2", sizeof image->intent_name - 1);
        image->sform_code = 1;
        image->sto_xyz = nifti_dmat44{{{1, 0, 0, -12.5}, {0, 1, 0, 30}, {0, 0, 1, 4.25}, {0, 0, 0, 1}}};
        const std::int64_t voxels = shape[1] * shape[2] * shape[3];
        const std::int64_t extras = image->nvox / (voxels * shape[4]);
        for (std::int64_t e = 0; e < extras; ++e) {
            for (std::int64_t k = 0; k < shape[4]; ++k) {
                for (std::int64_t v = 0; v < voxels; ++v) {
                    const std::int64_t at = v + voxels * (k + shape[4] * e);
                    const std::complex<double> point = value(v, static_cast<std::size_t>(k), e);
                    if (datatype == NIFTI_TYPE_COMPLEX64) {
                        const float pair[2] = {static_cast<float>(point.real()), static_cast<float>(point.imag())};
                        std::memcpy(static_cast<char*>(image->data) + 8 * at, pair, 8);
                    } else if (datatype == NIFTI_TYPE_COMPLEX128) {
                        const double pair[2] = {point.real(), point.imag()};
                        std::memcpy(static_cast<char*>(image->data) + 16 * at, pair, 16);
                    }
                }
            }
        }
        if (extension) {
            const std::string json = header.dump();
            nifti_add_extension(image, json.c_str(), static_cast<int>(json.size()), 44);
        }
        nifti_image_write(image);
        nifti_image_free(image);
    }
};

Spectrum Read(const NiftiMrs& file, const std::string& name = "x.nii.gz") {
    const WorkDirectory work;
    file.Write(work.path() + name);
    Spectrum spectrum;
    std::string error;
    EXPECT_TRUE(ReadNiftiFile(work.path() + name, spectrum, error)) << error;
    return spectrum;
}

std::string ReadError(const NiftiMrs& file, const std::string& name = "x.nii") {
    const WorkDirectory work;
    file.Write(work.path() + name);
    Spectrum spectrum;
    std::string error;
    EXPECT_FALSE(ReadNiftiFile(work.path() + name, spectrum, error));
    return error;
}

std::string Note(const Spectrum& s) {
    for (const auto& [key, value] : s.extraItems) {
        if (key == "conversionNote") {
            return value;
        }
    }
    return "";
}

TEST(Nifti, SingleVoxelThroughTheProgram) {
    const WorkDirectory work;
    const std::string input = work.path() + "svs.nii.gz";
    NiftiMrs().Write(input);
    const ProgramRun run = RunProgram(CONVERT_BIN "/convert_nifti", {input, work.path(), "met"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReadFile(work.path() + "met/error"), "");
    const std::string raw = *ReadFile(work.path() + "met/RAW");
    EXPECT_EQ(raw.substr(0, raw.find(" $NMID")), " $SEQPAR\n seq= 'PRESS'\n echot = 30.\n hzpppm = 123.2\n $END\n");
    EXPECT_NEAR(PeakPpm(RawPoints(raw), kDwell, kMhz), 2.01, 0.02);
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"),
              "filraw= '" + work.path() + "met/RAW '\nfilps= '" + work.path() + "ps '\n"
              "title= 'ID: NII_7  (press_te30)  TE=30  TR=2000  (3 mL)  '\n"
              "hzpppm= 123.2\ndeltat= 0.0005\nnunfil= 1024\nndrows= 1\nndcols= 1\nndslic= 1\n");
    EXPECT_EQ(ReadFile(work.path() + "met/extraInfo"),
              "headerInfoName1 Patient ID\nheaderInfoName2 Study ID\n"
              "headerInfoName3 Study Date\nheaderInfoName4 Series Time\n"
              "headerInfo1 NII_7\nseq PRESS\necho" "t 30.00\nhzpppm  123.2\nsingleVoxel 1\n"
              "voiPositionSag -12.5\nvoiPositionCor 30\nvoiPositionTra 4.25\nnucleus 1H\n");
}

// The container's forms: NIfTI-1 and -2, compressed or not, single or
// double precision, the dwell time in any time unit.
TEST(Nifti, FormsOfTheContainer) {
    const struct {
        const char* name;
        bool nifti2;
        const char* file;
        int datatype;
        double dwell;
        int units;
    } cases[] = {
        {"NIfTI-1 .nii", false, "a.nii", NIFTI_TYPE_COMPLEX64, kDwell, NIFTI_UNITS_SEC},
        {"NIfTI-2 .nii.gz", true, "a.nii.gz", NIFTI_TYPE_COMPLEX64, kDwell, NIFTI_UNITS_SEC},
        {"complex double", true, "a.nii", NIFTI_TYPE_COMPLEX128, kDwell, NIFTI_UNITS_SEC},
        {"milliseconds", false, "a.nii.gz", NIFTI_TYPE_COMPLEX64, 0.5, NIFTI_UNITS_MSEC},
        {"microseconds", true, "a.nii", NIFTI_TYPE_COMPLEX64, 500, NIFTI_UNITS_USEC},
    };
    for (const auto& c : cases) {
        NiftiMrs file;
        file.nifti2 = c.nifti2;
        file.datatype = c.datatype;
        file.dwell = c.dwell;
        file.timeUnits = c.units;
        const Spectrum s = Read(file, c.file);
        ASSERT_TRUE(s.dwellTime) << c.name;
        EXPECT_NEAR(*s.dwellTime, kDwell, 1e-10) << c.name;  // pixdim is single precision
        EXPECT_EQ(s.nunfil, 1024) << c.name;
        EXPECT_NEAR(PeakPpm(s.points, kDwell, kMhz), 2.01, 0.02) << c.name;
    }
}

// A grid of 2 x 3 voxels: the RAW file holds them x (column) fastest.
TEST(Nifti, VoxelGrid) {
    NiftiMrs file;
    file.dims = {2, 3, 1, 8};
    file.value = [](std::int64_t voxel, std::size_t k, std::int64_t) {
        return std::complex<double>(static_cast<double>(voxel), static_cast<double>(k) + 1);
    };
    const Spectrum s = Read(file);
    EXPECT_EQ(s.ndcols, 2);
    EXPECT_EQ(s.ndrows, 3);
    EXPECT_EQ(s.ndslic, 1);
    EXPECT_EQ(s.singleVoxel, false);
    ASSERT_EQ(s.points.size(), 48u);
    for (std::size_t v = 0; v < 6; ++v) {
        for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(s.points[v * 8 + k], std::complex<double>(static_cast<double>(v), -(static_cast<double>(k) + 1)));
        }
    }
}

// Coils are combined in phase, dynamics (shifted in frequency and phase)
// averaged after alignment: the line keeps its place and its height.
TEST(Nifti, CoilsCombinedAndDynamicsAlignedAndAveraged) {
    NiftiMrs file;
    file.dims = {1, 1, 1, static_cast<std::int64_t>(kPoints), 3, 4};
    file.header["dim_5"] = "DIM_COIL";
    file.header["dim_6"] = "DIM_DYN";
    file.value = [](std::int64_t, std::size_t k, std::int64_t extra) {
        const int coil = static_cast<int>(extra % 3);
        const int dynamic = static_cast<int>(extra / 3);
        const double shiftHz = (dynamic - 1.5) * 2;
        const double t = static_cast<double>(k) * kDwell;
        static const Points line = LineFid(kPoints, kDwell, kMhz, 2.01, true);
        // The mirror of a shift of shiftHz, a coil phase and strength.
        return line[k] * std::polar(1.0 + coil, -2 * M_PI * shiftHz * t + 0.7 * coil + 0.3 * dynamic);
    };
    const Spectrum s = Read(file);
    EXPECT_NEAR(PeakPpm(s.points, kDwell, kMhz), 2.01, 0.02);
    // Weighted by strength: (1 + 4 + 9) / 6 of one coil's line.
    EXPECT_NEAR(std::abs(s.points[0]), 1000 * 14.0 / 6.0, 5);
    EXPECT_EQ(Note(s), "The converter combined 3 receiver coils and averaged 4 transients (dynamics) "
                       "after frequency and phase alignment.");
}

// Editing conditions are never averaged: the one named OFF is kept, else
// the first.
TEST(Nifti, OneEditingConditionKept) {
    NiftiMrs file;
    file.dims = {1, 1, 1, 8, 2};
    file.header["dim_5"] = "DIM_EDIT";
    file.value = [](std::int64_t, std::size_t, std::int64_t extra) { return std::complex<double>(10.0 + extra, 0); };
    Spectrum s = Read(file);
    EXPECT_EQ(s.points.front(), std::complex<double>(10, 0));
    EXPECT_EQ(Note(s), "The converter kept the first of 2 editing conditions (the file does not name them); "
                       "the others are not averaged in.");
    file.header["dim_5_header"] = {{"EditCondition", {"ON", "OFF"}}};
    s = Read(file);
    EXPECT_EQ(s.points.front(), std::complex<double>(11, 0));
    EXPECT_EQ(Note(s), "The converter kept the editing condition OFF (2 of 2); edited spectra are not averaged in.");
}

TEST(Nifti, FilesThatAreRefused) {
    NiftiMrs carbon;
    carbon.header["ResonantNucleus"] = {"13C"};
    EXPECT_EQ(ReadError(carbon), "This is a 13C spectrum (nucleus 13C): the analysis expects proton (1H) spectra.");
    NiftiMrs indirect;
    indirect.dims = {1, 1, 1, 8, 1, 1, 4};
    EXPECT_EQ(ReadError(indirect), "The file has a dimension DIM_INDIRECT_0 of 4 entries, which cannot be made into "
                                   "one spectrum\n    for this analysis: split the file into single spectra first.");
    NiftiMrs real;
    real.datatype = NIFTI_TYPE_FLOAT32;
    EXPECT_EQ(ReadError(real), "The NIfTI-MRS data must be complex (COMPLEX64 or COMPLEX128), not of NIfTI data type 16.");
    NiftiMrs image;
    image.extension = false;
    EXPECT_EQ(ReadError(image), "This NIfTI file has no NIfTI-MRS header extension (code 44 with a JSON text):\n"
                                "    it is not a spectroscopy file.");
    NiftiMrs noFrequency;
    noFrequency.header.erase("SpectrometerFrequency");
    EXPECT_EQ(ReadError(noFrequency), "The NIfTI-MRS header gives no SpectrometerFrequency.");
    const WorkDirectory work;
    // A header that declares more data than the file holds (a NIfTI-1
    // header whose dim[4], the points, an int16 at byte 48, is made 32767)
    // is refused before anything of that size is allocated.
    NiftiMrs small;
    small.nifti2 = false;
    small.Write(work.path() + "big.nii");
    std::string bytes = ReadFile(work.path() + "big.nii").value_or("");
    ASSERT_GT(bytes.size(), 56u);
    const std::int16_t most = 32767;
    std::memcpy(&bytes[48], &most, sizeof most);
    WriteFile(work.path() + "big.nii", bytes);
    Spectrum big;
    std::string bigError;
    EXPECT_FALSE(ReadNiftiFile(work.path() + "big.nii", big, bigError));
    EXPECT_EQ(bigError, "The data of the NIfTI file cannot be read: the file is truncated or damaged.");
    WriteFile(work.path() + "x.nii", std::string(400, 'x'));
    Spectrum s;
    std::string error;
    EXPECT_FALSE(ReadNiftiFile(work.path() + "x.nii", s, error));
    EXPECT_EQ(error, "This is not a NIfTI file (.nii or .nii.gz) that can be read.");
}

// ---- Dynamic series ----

// Frames of one line shifted by known frequencies and phases come back
// with those shifts, and their average is the line itself.
TEST(Frames, AlignmentFindsShiftsAndPhases) {
    const Points line = LineFid(kPoints, kDwell, kMhz, 2.01, false);
    const double shifts[] = {-7.3, 0, 4.1, 11.6};
    const double phases[] = {40, -10, 95, 0};
    std::vector<Points> frames;
    for (int f = 0; f < 4; ++f) {
        Points frame(kPoints);
        for (std::size_t k = 0; k < kPoints; ++k) {
            const double t = static_cast<double>(k) * kDwell;
            frame[k] = line[k] * std::polar(1.0, 2 * M_PI * shifts[f] * t + phases[f] * M_PI / 180);
        }
        frames.push_back(frame);
    }
    const AlignedAverage result = AlignAndAverage(frames, kDwell);
    // The common part of shift and phase goes into the reference: the
    // differences between the frames are what alignment restores.
    for (int f = 1; f < 4; ++f) {
        EXPECT_NEAR(result.shiftsHz[f] - result.shiftsHz[0], shifts[f] - shifts[0], 0.05) << f;
        const double phase = std::remainder(result.phasesDeg[f] - result.phasesDeg[0] - (phases[f] - phases[0]), 360);
        EXPECT_NEAR(phase, 0, 1) << f;
    }
    EXPECT_NEAR(std::abs(result.average[0]), 1000, 1);
}

// A dwell time so small that the alignment window holds more points than
// any integer can count uses the whole frame and still averages.
TEST(Frames, TinyDwellTimeUsesTheWholeFrame) {
    const std::vector<Points> frames(2, Points(8, {1, 0}));
    const AlignedAverage result = AlignAndAverage(frames, 1e-40);
    ASSERT_EQ(result.average.size(), 8u);
    EXPECT_NEAR(std::abs(result.average[0]), 1, 1e-9);
}

// alignframes replaces a converted series of four frames by its aligned
// average, in the data and in the water reference, and says so.
TEST(Frames, AlignframesAveragesAConvertedSeries) {
    const WorkDirectory work;
    const Points line = LineFid(kPoints, kDwell, kMhz, 2.01, false);
    const Points water = LineFid(kPoints, kDwell, kMhz, kCarrierPpm, false, 30000);
    std::string data;
    std::string reference;
    for (int f = 0; f < 4; ++f) {
        for (std::size_t k = 0; k < kPoints; ++k) {
            const std::complex<double> drift = std::polar(1.0, 2 * M_PI * f * 1.5 * static_cast<double>(k) * kDwell);
            data += FormatDataLine(line[k] * drift);
            reference += FormatDataLine(water[k] * drift);
        }
    }
    const std::string head = " $SEQPAR\n seq= 'PRESS'\n $END\n $NMID\n id= 'x'\n $END\n";
    WriteFile(work.path() + "met/RAW", head + data);
    WriteFile(work.path() + "h2o/RAW", " $NMID\n id= 'x'\n $END\n" + reference);
    WriteFile(work.path() + "met/cpStart", "filraw= 'x '\nhzpppm= 123.2\ndeltat= 0.0005\nnunfil= 1024\n"
                                           "ndrows= 1\nndcols= 1\nndslic= 4\n");
    WriteFile(work.path() + "met/extraInfo", "seq PRESS\n");
    const ProgramRun run = RunProgram(CONVERT_BIN "/alignframes", {work.path()});
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(ReadFile(work.path() + "met/cpStart"), "filraw= 'x '\nhzpppm= 123.2\ndeltat= 0.0005\nnunfil= 1024\n"
                                                     "ndrows= 1\nndcols= 1\nndslic= 1\n");
    const std::string raw = *ReadFile(work.path() + "met/RAW");
    EXPECT_EQ(raw.substr(0, head.size()), head);
    const Points average = RawPoints(raw);
    ASSERT_EQ(average.size(), kPoints);
    // The frames are aligned onto their mean, which drifted 2.25 Hz.
    EXPECT_NEAR(PeakPpm(average, kDwell, kMhz), 2.01 + 2.25 / kMhz, 0.02);
    // Aligned, the average keeps the height of one frame (unaligned, the
    // drift of up to 4.5 Hz would lower it).
    EXPECT_NEAR(std::abs(average[0]), 1000, 2);
    EXPECT_EQ(RawPoints(*ReadFile(work.path() + "h2o/RAW")).size(), kPoints);
    const std::string info = *ReadFile(work.path() + "met/extraInfo");
    EXPECT_EQ(info.substr(0, 27), "seq PRESS\naveragedFrames 4\n");
    EXPECT_NE(info.find("\nframeShiftsHz "), std::string::npos);

    // A series of several voxels is not one for it.
    WriteFile(work.path() + "met/cpStart", "deltat= 0.0005\nnunfil= 1024\nndrows= 2\nndcols= 1\nndslic= 4\n");
    EXPECT_EQ(RunProgram(CONVERT_BIN "/alignframes", {work.path()}).status, 1);
}

// The dynamic series end to end: a Philips DICOM file of 32 frames (16
// water-suppressed frames that drift, 16 reference frames) converted by
// scanconv into 16 "slices", then averaged by alignframes into one
// spectrum and one water reference.
TEST(Frames, PhilipsSeriesOf32FramesAveraged) {
    const WorkDirectory work;
    DicomWriter w(false, false);
    w.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.4.2");
    w.Text(0x0008, 0x0070, "LO", "Philips Medical Systems");
    w.Text(0x0018, 0x1030, "LO", "PRESS dynamic");
    w.Doubles(0x0018, 0x9052, {1 / kDwell});
    w.Doubles(0x0018, 0x9098, {kMhz});
    w.Text(0x0018, 0x9199, "CS", "YES");
    w.Text(0x0028, 0x0008, "IS", "32");
    w.U16(0x0028, 0x0010, 1);
    w.U16(0x0028, 0x0011, 1);
    w.U32(0x0028, 0x9002, kPoints);
    Points data;
    for (int f = 0; f < 32; ++f) {
        const Points line = f < 16 ? LineFid(kPoints, kDwell, kMhz, 2.01, false)
                                   : LineFid(kPoints, kDwell, kMhz, kCarrierPpm, false, 30000);
        for (std::size_t k = 0; k < kPoints; ++k) {
            const double drift = 0.4 * (f % 16) - 3;  // Hz
            data.push_back(line[k] * std::polar(1.0, 2 * M_PI * drift * static_cast<double>(k) * kDwell));
        }
    }
    w.Element(0x5600, 0x0020, "OF", ComplexFloats(data));
    WriteFile(work.path() + "series.dcm", w.File());
    ASSERT_EQ(RunProgram(SCANCONV_PROGRAM, {work.path() + "series.dcm", work.path(), "met"}).status, 0);
    ASSERT_EQ(ReadFile(work.path() + "met/error"), "");
    ASSERT_NE(ReadFile(work.path() + "met/cpStart")->find("ndslic= 16\n"), std::string::npos);
    const ProgramRun run = RunProgram(CONVERT_BIN "/alignframes", {work.path()});
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_NE(ReadFile(work.path() + "met/cpStart")->find("ndslic= 1\n"), std::string::npos);
    const Points met = RawPoints(*ReadFile(work.path() + "met/RAW"));
    const Points water = RawPoints(*ReadFile(work.path() + "h2o/RAW"));
    ASSERT_EQ(met.size(), kPoints);
    ASSERT_EQ(water.size(), kPoints);
    EXPECT_NEAR(PeakPpm(met, kDwell, kMhz), 2.01, 0.02);
    EXPECT_NEAR(PeakPpm(water, kDwell, kMhz), kCarrierPpm, 0.02);
    EXPECT_NEAR(std::abs(met[0]), 1000, 2);
    EXPECT_NE(ReadFile(work.path() + "met/extraInfo")->find("\naveragedFrames 16\n"), std::string::npos);
}

}  // namespace
}  // namespace quen::convert::test
