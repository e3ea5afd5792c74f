// quality_test.cpp --
//
//     The quality flags of a basis set that does not match the data, and
//     the words of the flags.

#include <gtest/gtest.h>

#include <algorithm>

#include "quality.h"
#include "quenfit.h"

namespace {

struct BasisCase {
    const char* name;
    double basisMHz, basisTe;
    const char* basisSequence;
    double dataMHz, dataTe;
    const char* dataSequence;
    const char* words;
};

class BasisFlagTest : public ::testing::TestWithParam<BasisCase> {};

TEST_P(BasisFlagTest, NamesWhatDiffers) {
    const BasisCase& c = GetParam();
    quen::DataDescription data;
    data.hzpppm = c.dataMHz;
    data.echoTimeMs = c.dataTe;
    data.sequence = c.dataSequence;
    EXPECT_EQ(quen::FlagWords(quen::BasisFlags(c.basisMHz, c.basisTe, c.basisSequence, data)), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Mismatches, BasisFlagTest,
    ::testing::Values(
        BasisCase{"matching", 127.732, 30, "PRESS", 127.732, 30, "PRESS", ""},
        BasisCase{"sequence_in_other_case", 127.732, 30, "PRESS", 127.732, 30, " press ", ""},
        // 2.89 T against a 3 T basis set: 3.5 % apart, within 5 %.
        BasisCase{"field_within_five_percent", 127.732, 30, "PRESS", 123.2, 30, "PRESS", ""},
        BasisCase{"field_seven_percent_off", 127.732, 30, "PRESS", 119.0, 30, "PRESS", "field"},
        BasisCase{"echo_time_near", 127.732, 30, "PRESS", 127.732, 32, "PRESS", ""},
        BasisCase{"echo_time_four_ms_off", 127.732, 30, "PRESS", 127.732, 34, "PRESS", "echotime"},
        // Sequences by family: a scanner's own name for PRESS, a name that
        // says nothing.
        BasisCase{"sequence_of_the_scanner", 127.732, 30, "PRESS", 127.732, 30, "svs_se", ""},
        BasisCase{"sequence_scanner_steam", 127.732, 30, "PRESS", 127.732, 30, "svs_st", "sequence"},
        BasisCase{"sequence_name_unknown", 127.732, 30, "PRESS", 127.732, 30, "csi_slaser", ""},
        BasisCase{"echo_time_far", 127.732, 32, "PRESS", 127.732, 288, "PRESS", "echotime"},
        BasisCase{"echo_time_unknown", 127.732, 30, "PRESS", 127.732, -1, "PRESS", ""},
        BasisCase{"sequence", 127.732, 20, "STEAM", 127.732, 20, "PRESS", "sequence"},
        BasisCase{"sequence_unknown", 127.732, 30, "PRESS", 127.732, 30, "", ""},
        BasisCase{"everything", 63.9, 20, "STEAM", 58.0, 144, "PRESS", "field echotime sequence"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The words of a voxel's flags: each once, in order.
TEST(FlagWords, EachWordOnceInOrder) {
    const std::vector<quen::QualityFlag> flags = {
        {"echotime", "a"}, {"mirrored", "b"}, {"echotime", "c"}, {"low-snr", "d"}};
    EXPECT_EQ(quen::FlagWords(flags), "echotime mirrored low-snr");
    EXPECT_EQ(quen::FlagWords({}), "");
}

// A shift just beyond the limit reads as beyond it: with two decimals
// -0.201 ppm was printed as "-0.20 ppm (more than 0.2 ppm)".
TEST(FitFlagTexts, ShiftJustBeyondTheLimitReadsBeyondIt) {
    quen::FitResult fit;
    fit.shiftPpm = -0.201;
    const std::vector<quen::QualityFlag> flags = quen::FitFlags(fit, {});
    const auto shift = std::find_if(flags.begin(), flags.end(),
                                    [](const quen::QualityFlag& flag) { return flag.word == "shift"; });
    ASSERT_NE(shift, flags.end());
    EXPECT_NE(shift->text.find("moved by -0.201 ppm"), std::string::npos) << shift->text;
}

// Data that hold about as much signal as their water reference are not
// water-suppressed; suppressed data hold some 0.1-1 % of it.
TEST(UnsuppressedWater, ByTheShareOfTheWaterReference) {
    struct Case {
        double dataArea, waterArea;
        bool flagged;
    };
    const Case cases[] = {
        {0.0025, 3.1, false},  // the Philips sample's data and reference
        {0.05, 3.1, false},    // poorly suppressed, still no water reference
        {3.1, 3.1, true},      // the water reference given as the data
        {0.4, 3.1, true},
        {3.1, 0.0, false},     // no water reference
    };
    for (const Case& c : cases) {
        quen::QualityFlag flag;
        EXPECT_EQ(quen::UnsuppressedWater(c.dataArea, c.waterArea, flag), c.flagged) << c.dataArea;
        if (c.flagged) {
            EXPECT_EQ(flag.word, "water");
            EXPECT_NE(flag.text.find("choose the water-suppressed data file"), std::string::npos) << flag.text;
        }
    }
}

// The mirror image of a stored-mirrored spectrum is an ordinary spectrum.
// Water that dominates the data is fitted, mirrored or not, with broad
// lines; that mirror image fitting "better" is no sign of a reversed axis.
TEST(MirroredFlag, OnlyWhenTheMirrorImageIsSound) {
    struct Case {
        const char* name;
        double snr, mirroredSnr;
        std::vector<quen::QualityFlag> mirroredFlags;
        bool flagged;
    };
    const Case cases[] = {
        {"mirrored spectrum", 2.1, 86.0, {}, true},
        {"mirror image not much better", 30.0, 60.0, {}, false},
        {"mirror image fails too", 2.0, 40.0, {{"residual", ""}}, false},
        {"water-dominated", 156.0, 550.0, {{"poor-sd", ""}, {"linewidth", ""}}, false},
        {"mirror image noisy", 0.5, 3.0, {}, false},
    };
    for (const Case& c : cases) {
        quen::FitResult fit, mirrored;
        fit.snr = c.snr;
        mirrored.snr = c.mirroredSnr;
        quen::QualityFlag flag;
        EXPECT_EQ(quen::MirroredFlag(fit, mirrored, c.mirroredFlags, flag), c.flagged) << c.name;
    }
}

}  // namespace
