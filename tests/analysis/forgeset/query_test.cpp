// query_test.cpp --
//
//     Which basis set fits which data (basismatch.h), and forgeset's
//     --describe, --data and --make answers for the front end (query.h).

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "basis.h"
#include "basismatch.h"
#include "query.h"

namespace {

using quen::SequenceFamily;

// Makes a fresh directory under /tmp for one test and deletes it with everything inside when the
// object goes out of scope, so tests never see each other's files.
class TempDir {
public:
    TempDir() {
        // The pattern is a writable array because mkdtemp rewrites the six X characters in place
        // with the unique part of the name.
        char pattern[] = "/tmp/forgeset_query.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    // remove_all deletes the whole tree, including every basis file a test wrote or RunQuery made
    // there.
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    // Joins a file name onto the directory, so dir / "a.basis" gives "<dir>/a.basis"; the tests
    // use this both for paths and for expected output text.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void Write(const std::string& path, const std::string& text) {
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // any later read of the file; binary mode keeps the text byte for byte.
    std::ofstream(path, std::ios::binary) << text;
}

// The header of a basis set, with one component so that it is complete.
std::string BasisText(double hzpppm, const std::string& sequence, double echot) {
    // FormatBasis turns this in-memory set into file text, so the header written carries exactly
    // the field, sequence and echo time passed in.
    quen::BasisSet basis;
    basis.hzpppm = hzpppm;
    basis.sequence = sequence;
    basis.echoTimeMs = echot;
    quen::BasisComponent naa;
    naa.name = "NAA";
    naa.lines = {{2.008, {3.0, 0.0}}};
    basis.components = {naa};
    return quen::FormatBasis(basis);
}

// The 1.5 T value is exactly half the 3 T one; the describe test shows 63.8662 reported as tesla
// 1.5, and ConventionalBasisName turns 127.7324 into "3t".
constexpr double k3T = 127.7324;
constexpr double k15T = 63.8662;

// DataSequence ignores case and surrounding blanks. A name that only names the probe, such as
// "PROBE-SV", stays Unknown unless a PRESS or STEAM hint follows it. The empty string and "*" are
// Unknown too.
TEST(BasisMatch, SequenceNamesOfScanners) {
    struct Row {
        const char* name;
        SequenceFamily family;
    };
    const Row rows[] = {
        {"PRESS", SequenceFamily::Press},
        {"  Steam ", SequenceFamily::Steam},
        {"eja_svs_press", SequenceFamily::Press},
        {"*svs_se", SequenceFamily::Press},
        {"svs_st_vapor", SequenceFamily::Steam},
        {"PROBE-P", SequenceFamily::Press},
        {"probe-s", SequenceFamily::Steam},
        {"PROBE-SV PRESS,35TE", SequenceFamily::Press},
        {"PROBE-SV", SequenceFamily::Unknown},
        {"se_spin_echo", SequenceFamily::Unknown},
        {"", SequenceFamily::Unknown},
        {"*", SequenceFamily::Unknown},
    };
    // The quotes in the failure message make leading and trailing blanks in the name visible.
    for (const Row& row : rows) {
        EXPECT_EQ(quen::DataSequence(row.name), row.family) << "\"" << row.name << "\"";
    }
}

// BasisKindOfName reads the sequence_teN_Ft.basis convention without caring about case. A tesla of
// 0 expects hzpppm 0 and an echo time of -1 expects none, which is how BasisKind marks what a name
// does not give.
TEST(BasisMatch, FileNamesByTheConvention) {
    struct Row {
        const char* name;
        double tesla;        // 0: none
        double echot;        // -1: none
        SequenceFamily family;
    };
    const Row rows[] = {
        {"press_te30_3t.basis", 3, 30, SequenceFamily::Press},
        {"steam_te20_1.5t.basis", 1.5, 20, SequenceFamily::Steam},
        {"PRESS_TE144_7T.Basis", 7, 144, SequenceFamily::Press},
        // The echo time is never read from the last part.
        {"press_3t_te30.basis", 3, -1, SequenceFamily::Press},
        {"nopress_te30_x.basis", 0, 30, SequenceFamily::Press},
        {"mine.basis", 0, -1, SequenceFamily::Unknown},
        {"press_te3o_3.t.basis", 0, -1, SequenceFamily::Press},
        {"press_te30_9.4t_v2.basis", 9.4, 30, SequenceFamily::Press},
    };
    for (const Row& row : rows) {
        const quen::BasisKind kind = quen::BasisKindOfName(row.name);
        // An absent field gives 0 * kProtonMHzPerTesla = 0. The tolerance absorbs rounding in
        // tesla times the constant, for example 9.4 T.
        EXPECT_NEAR(kind.hzpppm, row.tesla * quen::kProtonMHzPerTesla, 1e-9) << row.name;
        EXPECT_EQ(kind.echoTimeMs, row.echot) << row.name;
        EXPECT_EQ(kind.sequence, row.family) << row.name;
        // A kind read from a name alone is never marked as coming from a header.
        EXPECT_FALSE(kind.fromHeader);
    }
}

// JudgeBasis gives three separate verdicts. These rows show where the limits fall: 123.2 MHz on a
// 127.7324 set (about 3.5 % low) fits while 6 % off does not; 3 ms off at TE 20 fits, 3.5 ms off
// at TE 30 does not, and 28.8 ms off at TE 288 (10 %) fits. A STEAM set fits data of unknown
// sequence, but a Pulse or Unknown set never does.
TEST(BasisMatch, TheRule) {
    struct Row {
        const char* name;
        double basisMHz, basisEchot;
        SequenceFamily basisSequence;
        double dataMHz, dataEchot;
        const char* dataSequence;
        bool field, echot, sequence;
    };
    const Row rows[] = {
        {"same kind", k3T, 30, SequenceFamily::Press, k3T, 30, "PRESS", true, true, true},
        {"2.89 T Siemens on a 3 T set", k3T, 30, SequenceFamily::Press, 123.2, 30, "", true, true,
         true},
        {"field 6 % off", k3T, 30, SequenceFamily::Press, k3T * 1.06, 30, "", false, true, true},
        {"1.5 T data, 3 T set", k3T, 32, SequenceFamily::Press, k15T, 32, "", false, true, true},
        {"TE 3 ms off at TE 20", k3T, 20, SequenceFamily::Steam, k3T, 23, "STEAM", true, true,
         true},
        {"TE 3.5 ms off at TE 30", k3T, 30, SequenceFamily::Press, k3T, 33.5, "", true, false,
         true},
        {"TE 10 % off at TE 288", k15T, 288, SequenceFamily::Press, k15T, 316.8, "", true, true,
         true},
        {"TE 32 set for TE 288", k15T, 32, SequenceFamily::Press, k15T, 288, "", true, false, true},
        {"STEAM set, PRESS data", k3T, 30, SequenceFamily::Steam, k3T, 30, "PRESS", true, true,
         false},
        {"STEAM set, unknown data", k3T, 30, SequenceFamily::Steam, k3T, 30, "", true, true, true},
        {"pulse set, unknown data", k3T, 30, SequenceFamily::Pulse, k3T, 30, "x", true, true,
         false},
        {"set of unknown sequence", k3T, 30, SequenceFamily::Unknown, k3T, 30, "", true, true,
         false},
        {"set of unknown field and TE", 0, -1, SequenceFamily::Press, k3T, 30, "", false, false,
         true},
    };
    for (const Row& row : rows) {
        quen::BasisKind basis;
        basis.hzpppm = row.basisMHz;
        basis.echoTimeMs = row.basisEchot;
        basis.sequence = row.basisSequence;
        const quen::BasisJudgement judgement =
            quen::JudgeBasis(basis, {row.dataMHz, row.dataEchot, row.dataSequence});
        // Every row gives the data a field and an echo time, so every row must come back judged.
        EXPECT_TRUE(judgement.judged) << row.name;
        EXPECT_EQ(judgement.fieldFits, row.field) << row.name;
        EXPECT_EQ(judgement.echoTimeFits, row.echot) << row.name;
        EXPECT_EQ(judgement.sequenceFits, row.sequence) << row.name;
    }
    // Without the data's field or echo time nothing is judged to fit.
    quen::BasisKind press{k3T, SequenceFamily::Press, 30, true};
    // A data field of 0 or an echo time of -1 stands for unknown, and either one alone is enough
    // to stop a fit.
    EXPECT_FALSE(quen::JudgeBasis(press, {0, 30, "PRESS"}).Fits());
    EXPECT_FALSE(quen::JudgeBasis(press, {k3T, -1, "PRESS"}).Fits());
}

// A lower rank is better, and ranks are compared only between sets that fit.
TEST(BasisMatch, RankAmongFittingSets) {
    const quen::DataKind unknown{k3T, 30, ""};
    const quen::DataKind steam{k3T, 30, "STEAM"};
    const quen::BasisKind pressHeader{k3T, SequenceFamily::Press, 30, true};
    const quen::BasisKind steamHeader{k3T, SequenceFamily::Steam, 30, true};
    const quen::BasisKind pressName{k3T, SequenceFamily::Press, 30, false};
    const quen::BasisKind pressTe32{k3T, SequenceFamily::Press, 32, true};
    const quen::BasisKind press29T{123.2, SequenceFamily::Press, 30, true};
    // The lambda also checks that each set fits, so a rank is never read from a rejected set.
    auto rank = [](const quen::BasisKind& basis, const quen::DataKind& data) {
        const quen::BasisJudgement judgement = quen::JudgeBasis(basis, data);
        EXPECT_TRUE(judgement.Fits());
        return judgement.rank;
    };
    // Unknown sequence: PRESS first, even a farther PRESS before a STEAM.
    EXPECT_LT(rank(pressTe32, unknown), rank(steamHeader, unknown));
    // A known STEAM sequence takes only STEAM.
    EXPECT_FALSE(quen::JudgeBasis(pressHeader, steam).Fits());
    // A header before a name alone; the closer echo time, then field.
    EXPECT_LT(rank(pressHeader, unknown), rank(pressName, unknown));
    // A header outranks a name alone; the closer echo time decides next.
    EXPECT_LT(rank(pressHeader, unknown), rank(pressTe32, unknown));
    EXPECT_LT(rank(pressHeader, unknown), rank(press29T, unknown));
    // The exact echo time at 2.9 T beats the exact field at TE 32, so echo time is weighed before
    // field.
    EXPECT_LT(rank(press29T, unknown), rank(pressTe32, unknown));
}

// Echo times are rounded to whole milliseconds (20.4 gives 20 and 144.5 gives 145). The field is
// written as tesla with one decimal, dropped when it is zero, so 123.2 MHz gives "2.9t".
TEST(BasisMatch, ConventionalNames) {
    EXPECT_EQ(quen::ConventionalBasisName(SequenceFamily::Press, 32, k15T), "press_te32_1.5t.basis");
    EXPECT_EQ(quen::ConventionalBasisName(SequenceFamily::Steam, 20.4, k3T), "steam_te20_3t.basis");
    EXPECT_EQ(quen::ConventionalBasisName(SequenceFamily::Press, 144.5, 123.2),
              "press_te145_2.9t.basis");
    // Every name made is read back to its own kind.
    const quen::BasisKind kind =
        quen::BasisKindOfName(quen::ConventionalBasisName(SequenceFamily::Press, 288, k15T));
    EXPECT_EQ(kind.sequence, SequenceFamily::Press);
    EXPECT_EQ(kind.echoTimeMs, 288);
    // The name carries only "1.5t", so the field read back is compared with FieldsAgree and not
    // for exact equality with k15T.
    EXPECT_TRUE(quen::FieldsAgree(kind.hzpppm, k15T));
}

// DescribeBasisFile takes the header wherever it has something to say and falls back on the name
// where it is silent. In the second file the field comes from the header but TE 20 and STEAM come
// from the name, and the kind is still marked fromHeader.
TEST(BasisMatch, HeaderBeforeNameAndNameWhereTheHeaderIsSilent) {
    TempDir dir;
    // Named for 3 T, TE 30, but made for 1.5 T STEAM TE 20.
    Write(dir / "press_te30_3t.basis", BasisText(k15T, "STEAM", 20));
    // A header that names no sequence and no echo time.
    Write(dir / "steam_te20_3t.basis", BasisText(k3T, "", 0));
    // No basis file at all: the name alone.
    Write(dir / "press_te35_3t.basis", "not a basis\n");
    // A header cut off after its field: the name alone.
    Write(dir / "press_te144_3t.basis", "QUENFIT-BASIS 1\nhzpppm 63.8\n");
    // A truncated header is thrown away entirely: its 63.8 field is ignored and the 3 T from the
    // name is used instead.
    struct Row {
        const char* name;
        double hzpppm, echot;
        SequenceFamily family;
        bool fromHeader;
    };
    const Row rows[] = {
        {"press_te30_3t.basis", k15T, 20, SequenceFamily::Steam, true},
        {"steam_te20_3t.basis", k3T, 20, SequenceFamily::Steam, true},
        {"press_te35_3t.basis", 3 * quen::kProtonMHzPerTesla, 35, SequenceFamily::Press, false},
        {"press_te144_3t.basis", 3 * quen::kProtonMHzPerTesla, 144, SequenceFamily::Press, false},
        {"missing_file.basis", 0, -1, SequenceFamily::Unknown, false},
    };
    for (const Row& row : rows) {
        const quen::BasisKind kind = quen::DescribeBasisFile(dir / row.name);
        EXPECT_NEAR(kind.hzpppm, row.hzpppm, 1e-9) << row.name;
        EXPECT_EQ(kind.echoTimeMs, row.echot) << row.name;
        EXPECT_EQ(kind.sequence, row.family) << row.name;
        EXPECT_EQ(kind.fromHeader, row.fromHeader) << row.name;
    }
}

// --describe writes one line per file, in argument order, with the fields fits, rank, hzpppm,
// tesla, sequence, echot, from and mismatch. Here "--seq=" gives an empty data sequence, so PRESS
// sets still fit. The empty file is known only by its name and fails on field, because it is 3 T
// against 1.5 T data. The missing file gives dashes and fails on every count.
TEST(ForgesetQuery, DescribeLines) {
    TempDir dir;
    Write(dir / "a.basis", BasisText(k15T, "PRESS", 32));
    Write(dir / "press_te30_3t.basis", "");
    std::string output, error;
    EXPECT_EQ(quen::RunQuery({"--describe", "--hzpppm=63.87", "--echot=32", "--seq=",
                              dir / "a.basis", dir / "press_te30_3t.basis", dir / "none"},
                             "", output, error),
              0)
        << error;
    EXPECT_EQ(output,
              "fits 1 rank 0 hzpppm 63.8662 tesla 1.5 sequence PRESS echot 32 from header "
              "mismatch -\n"
              "fits 0 rank - hzpppm 127.732 tesla 3 sequence PRESS echot 30 from name "
              "mismatch field\n"
              "fits 0 rank - hzpppm - tesla - sequence - echot - from none "
              "mismatch field,echot,sequence\n");
    // Without --hzpppm and --echot nothing is judged, so fits and rank print "-". "--" ends the
    // options, so the rest are files.
    EXPECT_EQ(quen::RunQuery({"--describe", "--", dir / "a.basis"}, "", output, error), 0);
    EXPECT_EQ(output,
              "fits - rank - hzpppm 63.8662 tesla 1.5 sequence PRESS echot 32 from header "
              "mismatch -\n");
}

// --data describes the data alone. svs_se maps to PRESS, "made" is the family a new set would
// have, and "name" is the conventional file name for it.
TEST(ForgesetQuery, DataLine) {
    std::string output, error;
    EXPECT_EQ(quen::RunQuery({"--data", "--hzpppm=63.87", "--echot=288", "--seq=svs_se"}, "",
                             output, error),
              0)
        << error;
    EXPECT_EQ(output,
              "hzpppm 63.87 tesla 1.5 echot 288 sequence PRESS made PRESS name "
              "press_te288_1.5t.basis\n");
    // With no --seq the sequence prints as "-", but a PRESS set would still be made.
    EXPECT_EQ(quen::RunQuery({"--data", "--hzpppm=127.7", "--echot=20"}, "", output, error), 0);
    EXPECT_EQ(output,
              "hzpppm 127.7 tesla 3 echot 20 sequence - made PRESS name press_te20_3t.basis\n");
}

// press_te35_3t.basis is already taken, so --make adds "_2" instead of overwriting it. The
// trailing slash on the directory is accepted, and the full path of the new file is written to
// output.
TEST(ForgesetQuery, MakeWritesAFittingSetUnderAFreeConventionalName) {
    TempDir dir;
    Write(dir / "press_te35_3t.basis", "taken\n");
    std::string output, error;
    ASSERT_EQ(quen::RunQuery({"--make", dir.path() + "/", "--hzpppm=127.7", "--echot=35",
                              "--seq=PROTOCOL X"},
                             SPIN_TABLE, output, error),
              0)
        << error;
    EXPECT_EQ(output, dir / "press_te35_3t_2.basis\n");
    // The file made fits the data it was made for, by its header.
    const quen::BasisKind kind = quen::DescribeBasisFile(dir / "press_te35_3t_2.basis");
    EXPECT_TRUE(kind.fromHeader);
    EXPECT_TRUE(quen::JudgeBasis(kind, {127.7, 35, ""}).Fits());
    quen::BasisSet basis;
    ASSERT_TRUE(quen::ReadBasisFile(dir / "press_te35_3t_2.basis", basis, error)) << error;
    // The set made holds far more components than the one-line headers written by BasisText.
    EXPECT_GT(basis.components.size(), 10u);
    // A STEAM sequence with its mixing time.
    ASSERT_EQ(quen::RunQuery({"--make", dir.path(), "--hzpppm=63.9", "--echot=20",
                              "--seq=svs_st", "--tm=12"},
                             SPIN_TABLE, output, error),
              0)
        << error;
    ASSERT_EQ(output, dir / "steam_te20_1.5t.basis\n");
    ASSERT_TRUE(quen::ReadBasisHeaderFile(dir / "steam_te20_1.5t.basis", basis, error)) << error;
    EXPECT_EQ(basis.sequence, "STEAM");
    EXPECT_EQ(basis.mixingTimeMs, 12);
}

// Command-line mistakes return 2 and name the problem in the error text. A failure while carrying
// out a valid request, such as a missing target directory, returns 1.
TEST(ForgesetQuery, WrongCommandLinesAndFailures) {
    TempDir dir;
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const Row rows[] = {
        {"no files", {"--describe", "--hzpppm=63.9", "--echot=30"}, 2, "usage"},
        {"field without echo time", {"--describe", "--hzpppm=63.9", "x"}, 2, "both"},
        {"bad field", {"--describe", "--hzpppm=abc", "--echot=30", "x"}, 2, "--hzpppm="},
        {"negative echo time", {"--data", "--hzpppm=63.9", "--echot=-1"}, 2, "--echot="},
        {"unknown option", {"--describe", "--colour=red", "x"}, 2, "unknown option"},
        {"make without data", {"--make", dir.path()}, 2, "usage"},
        {"make into no directory",
         {"--make", dir / "none", "--hzpppm=63.9", "--echot=30"},
         1,
         "does not exist"},
    };
    for (const Row& row : rows) {
        std::string output, error;
        EXPECT_EQ(quen::RunQuery(row.arguments, SPIN_TABLE, output, error), row.status)
            << row.name;
        // Only a key phrase is searched for, so the wording of the rest of the message can change
        // without breaking the test.
        EXPECT_NE(error.find(row.message), std::string::npos) << row.name << ": " << error;
    }
}

}  // namespace
