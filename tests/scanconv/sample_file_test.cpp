// sample_file_test.cpp --
//
//     A real scanner export through the converter: a Philips Achieva
//     single-voxel PRESS export (Enhanced MR, explicit VR) with two frames of
//     1024 points, the water reference in frame 2 (Water Referenced Phase
//     Correction YES), the echo time only inside the per-frame functional
//     groups, an empty Patient ID and the Transmitter Frequency twice.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "scanconv.h"
#include "test_support.h"

namespace scanconv::test {
namespace {

// SCANCONV_SAMPLE_DIR is a string literal joined to the file name at compile time.
const std::string kSampleFile = SCANCONV_SAMPLE_DIR "/svs_shortte_with_water.dcm";

// The Spectroscopy Data value starts here and holds 2 x 1024 points.
constexpr std::size_t kDataOffset = 11544;
// 2048 = 2 frames of 1024 points, and each point is two 4-byte floats, so the data is 16384 bytes.
// 11544 is 11532, where the trace puts the 5600,0020 element, plus its 12-byte header.
constexpr std::size_t kPoints = 2048;

// Expected parameter blocks of the RAW files; Fill replaces {F} with the input path.
const std::string kSeqPar =
    " $SEQPAR\n"
    " echot = 32.\n"
    " hzpppm = 63.8957\n"
    " $END\n";

const std::string kNmid =
    " $NMID\n"
    " bruker = T\n"
    " fmtdat= '(2e15.6)'\n"
    " tramp = 1.\n"
    " id = '{F}'\n"
    " volume = 9.38\n"
    " $END\n";

const std::string kExtraInfo =
    "headerInfoName1 Patient ID\n"
    "headerInfoName2 Study ID\n"
    "headerInfoName3 Study Date\n"
    "headerInfoName4 Series Time\n"
    "headerInfo2 584813338\n"
    "headerInfo3 20180717\n"
    "headerInfo4 162228\n"
    "echot 31.91\n"
    "hzpppm  63.8957\n";

const std::string kTitle =
    "title= '(Study 584813338)  on 2018-07-17  at 16:22:28  (MRS-shortTE-LN)  TE=32  TR=2000  "
    "(9.38 mL)  '\n";

// The trace lines follow the order of the lookups, not file order, so the offsets jump. 10,0020 is
// traced with length 0 for the empty Patient ID. 18,9098 appears once, at 2802.
const std::string kDump =
    "\n$$  9918    18,  83  DS  2  1 "
    "\n$$   734     8,  70  LO  24  Philips Medical Systems "
    "\n$$  3582    28,9108  CS  8  COMPLEX "
    "\n$$  3570    28,9003  CS  4  TIME"
    "\n$$  2116    10,  20  LO  0  "
    "\n$$  3292    20,  10  SH  10  584813338 "
    "\n$$   586     8,  20  DA  8  20180717"
    "\n$$   676     8,  31  TM  12  162228.23000"
    "\n$$  2244    18,1030  LO  14  MRS-shortTE-LN"
    "\n$$ 10676    18,9082  FD  8  31.9136"
    "\n$$ 10396    18,  80  DS  4  2000"
    "\n$$  7808    18,  50  DS  2  15"
    "\n$$  7858    28,  30  DS  6  25\\25 "
    "\n$$  2802    18,9098  FD  8  63.8957"
    "\n$$  2578    18,9052  FD  8  1000"
    "\n$$  3558    28,9002  UL  4  1024"
    "\n$$  3476    28,   8  IS  2  2 "
    "\n$$  3486    28,  10  US  2  1"
    "\n$$  3496    28,  11  US  2  1"
    "\n$$  3108    18,9199  CS  4  YES "
    "\n$$ 11532  5600,  20  OF  16384  ";

// The data lines of points [from, to), decoded here from the file bytes.
std::string Lines(const std::string& file, std::size_t from, std::size_t to) {
    // Decodes one float straight from the file bytes, byte 3 being the most significant, apart
    // from the converter's own decoding.
    const auto floatAt = [&file](std::size_t offset) {
        std::uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) {
            bits = (bits << 8) | static_cast<unsigned char>(file.at(offset + static_cast<std::size_t>(i)));
        }
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return static_cast<double>(value);
    };
    std::string text;
    char line[64];
    for (std::size_t k = from; k < to; ++k) {
        // Point k starts 8*k bytes into the data, and its two floats form one line.
        const std::size_t at = kDataOffset + 8 * k;
        std::snprintf(line, sizeof line, "%15.6e%15.6e\n", floatAt(at), floatAt(at + 4));
        text += line;
    }
    return text;
}

class SampleFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> file = ReadFile(kSampleFile);
        ASSERT_TRUE(file.has_value()) << kSampleFile;
        file_ = *file;
        // The file must end exactly where the data ends, which the offsets in Lines rely on.
        ASSERT_EQ(file_.size(), kDataOffset + 8 * kPoints);
        // Output directories for both runs; names are appended to the work path directly, as in
        // the {W}met/RAW of the expected text.
        mkdir((work_.path() + "met").c_str(), 0700);
        mkdir((work_.path() + "h2o").c_str(), 0700);
    }

    int Run(const char* set) {
        // Program name, input file, work directory and the set to convert, hence argc 4.
        const char* argv[] = {"scanconv", kSampleFile.c_str(), work_.path().c_str(), set};
        return RunScanconv(4, argv);
    }

    std::string Fill(const std::string& text) const {
        // {W} becomes the work path and {F} the sample file path.
        return ReplaceAll(ReplaceAll(text, "{W}", work_.path()), "{F}", kSampleFile);
    }

    std::optional<std::string> Output(const std::string& name) const {
        return ReadFile(work_.path() + name);
    }

    std::string file_;
    TempDir work_;
};

TEST_F(SampleFileTest, MetRunSplitsOffTheWaterReference) {
    ASSERT_EQ(Run("met"), kExitSuccess);
    // The met run writes the first frame under met with both parameter blocks, and the second
    // frame under h2o with only the $NMID block.
    EXPECT_EQ(Output("met/RAW"), Fill(kSeqPar + kNmid) + Lines(file_, 0, 1024));
    EXPECT_EQ(Output("h2o/RAW"), Fill(kNmid) + Lines(file_, 1024, 2048));
    // Only the met control file names the water file, through filh2o.
    EXPECT_EQ(Output("met/cpStart"), Fill("filraw= '{W}met/RAW '\n"
                                          "filps= '{W}ps '\n" +
                                          kTitle +
                                          "hzpppm= 63.8957\n"
                                          "deltat= 0.001\n"
                                          "nunfil= 1024\n"
                                          "ndrows= 1\n"
                                          "ndcols= 1\n"
                                          "ndslic= 1\n"
                                          "filh2o= '{W}h2o/RAW '\n"));
    EXPECT_EQ(Output("met/extraInfo"), kExtraInfo);
    EXPECT_EQ(Output("met/error"), "");
    EXPECT_EQ(Output("met/dump"), kDump);
    // The met run writes no control file for h2o.
    EXPECT_EQ(Output("h2o/cpStart"), std::nullopt);
}

TEST_F(SampleFileTest, H2oRunKeepsBothFrames) {
    ASSERT_EQ(Run("h2o"), kExitSuccess);
    // The h2o run keeps all 2048 points in one RAW file, and its control file has no filh2o line.
    EXPECT_EQ(Output("h2o/RAW"), Fill(kSeqPar + kNmid) + Lines(file_, 0, 2048));
    EXPECT_EQ(Output("h2o/cpStart"), Fill("filraw= '{W}h2o/RAW '\n"
                                          "filps= '{W}ps '\n" +
                                          kTitle +
                                          "hzpppm= 63.8957\n"
                                          "deltat= 0.001\n"
                                          "nunfil= 1024\n"
                                          "ndrows= 1\n"
                                          "ndcols= 1\n"
                                          "ndslic= 1\n"));
    EXPECT_EQ(Output("h2o/extraInfo"), kExtraInfo);
    EXPECT_EQ(Output("h2o/error"), "");
    EXPECT_EQ(Output("h2o/dump"), kDump);
    // Nothing is written under met in the h2o run.
    EXPECT_EQ(Output("met/RAW"), std::nullopt);
}

}  // namespace
}  // namespace scanconv::test
