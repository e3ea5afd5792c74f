// control_test.cpp --
//
//     The control-file reader on control files as the front end writes
//     them.

#include <gtest/gtest.h>

#include "control.h"
#include "linetext.h"

namespace {

// A control file in the front end's form: keys in decreasing order, paths
// with a blank before the closing apostrophe, a title with a doubled
// apostrophe, a path with a single inner one, both logical forms,
// subscripted names, a d exponent.
const char* const kFrontEnd =
    " $QUENFT\n"
    " title= 'Patient''s scan (Study 1)  TE=32'\n"
    " srcraw= '/data/it's here/scan.dcm'\n"
    " ppmst= 4.0\n"
    " ppmend= 0.2\n"
    " nunfil= 1024\n"
    " ltable= 7\n"
    " lps= 8\n"
    " hzpppm= 63.8957\n"
    " filtab= '/tmp/w/table'\n"
    " filraw= '/tmp/w/it's/RAW '\n"
    " filps= '/tmp/w/ps '\n"
    " filh2o= '/tmp/w/h2o/RAW '\n"
    " filbas= '/home/u/.quenfit/basis-sets/press_te32_1.5t.basis'\n"
    " echot= 32.\n"
    " dows= T\n"
    " doecc= .true.\n"
    " deltat= 1.0d-3\n"
    " degzer= -30.5\n"
    " chomit(3)= 'Lip21'\n"
    " chomit(2)= 'Lip13'\n"
    " chomit(1)= 'Lip09'\n"
    " nomit= 2\n"
    " $END\n";

TEST(Control, FrontEndFile) {
    quen::Control c;
    std::string error;
    ASSERT_TRUE(quen::ParseControl(kFrontEnd, c, error)) << error;
    EXPECT_EQ(c.title, "Patient's scan (Study 1)  TE=32");
    EXPECT_EQ(c.filraw, "/tmp/w/it's/RAW");
    EXPECT_EQ(c.filh2o, "/tmp/w/h2o/RAW");
    EXPECT_EQ(c.filbas, "/home/u/.quenfit/basis-sets/press_te32_1.5t.basis");
    EXPECT_TRUE(c.ps.on);
    EXPECT_EQ(c.ps.path, "/tmp/w/ps");
    EXPECT_TRUE(c.table.on);
    EXPECT_EQ(c.table.path, "/tmp/w/table");
    EXPECT_FALSE(c.csv.on);
    EXPECT_EQ(c.csv.path, "/tmp/w/spreadsheet.csv");
    EXPECT_FALSE(c.coord.on);
    EXPECT_TRUE(c.dows);
    EXPECT_TRUE(c.doecc);
    EXPECT_DOUBLE_EQ(c.deltat, 1e-3);
    EXPECT_DOUBLE_EQ(c.hzpppm, 63.8957);
    EXPECT_EQ(c.nunfil, 1024);
    EXPECT_TRUE(c.degzerGiven);
    EXPECT_DOUBLE_EQ(c.degzer, -30.5);
    EXPECT_EQ(c.omit, (std::vector<std::string>{"Lip13", "Lip09"}));
    EXPECT_EQ(c.icolen, 1);
    EXPECT_EQ(c.irowen, 1);
}

// Every name of the vocabulary is accepted with a value of its type, and
// the reader gives each name the type the vocabulary lists it with.  The
// names are the program's own list (ControlVocabulary), which the
// vocabulary test compares with the front end's.
TEST(Control, EveryNameOfTheVocabularyIsAccepted) {
    std::string text = " $QUENFT\n filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n";
    int count = 0;
    for (const auto& [view, listed] : quen::ControlVocabulary()) {
        const std::string name(view);
        if (name == "filraw" || name == "filbas" || name == "deltat") {
            continue;
        }
        const char type = quen::ControlNameType(name);
        ASSERT_NE(type, 0) << name;
        EXPECT_EQ(type, listed) << name;
        ++count;
        // Values that keep the control valid: the checked ones get sane
        // numbers, the others any value of their type.
        std::string value = type == 'c' ? "'x'" : type == 'l' ? "F" : "1";
        if (name == "ppmst") value = "4.0";
        if (name == "ppmend") value = "0.2";
        if (name == "ppmcen") value = "4.65";
        if (name == "hzpppm") value = "63.9";
        text += " " + name + "= " + value + "\n";
    }
    text += " $END\n";
    EXPECT_EQ(count, 307 - 3);  // filraw, filbas and deltat stand first
    quen::Control c;
    std::string error;
    EXPECT_TRUE(quen::ParseControl(text, c, error)) << error;
}

TEST(Control, Failures) {
    struct Row {
        const char* name;
        const char* body;
        const char* expected;
    };
    const Row rows[] = {
        {"no block", "", "no $QUENFT"},
        {"unknown name", " filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n colour= 2\n", "unknown control parameter colour"},
        {"bad logical", " filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n doecc= maybe\n", "doecc= must be T or F"},
        {"bad number", " filraw= 'R'\n filbas= 'B'\n deltat= fast\n", "deltat= must be a number"},
        {"no data", " filbas= 'B'\n deltat= 1e-3\n", "filraw="},
        {"no deltat", " filraw= 'R'\n filbas= 'B'\n", "deltat="},
        {"window", " filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n ppmst= 0.2\n ppmend= 4.0\n", "ppmst="},
        {"selection", " filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n ndrows= 4\n irowen= 5\n", "voxel selection"},
        {"water", " filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n dows= T\n", "filh2o="},
        {"ps without path", " filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n lps= 8\n", "filps="},
    };
    for (const Row& row : rows) {
        const std::string text = row.body[0] ? std::string(" $QUENFT\n") + row.body + " $END\n" : "";
        quen::Control c;
        std::string error;
        EXPECT_FALSE(quen::ParseControl(text, c, error)) << row.name;
        EXPECT_NE(error.find(row.expected), std::string::npos) << row.name << ": " << error;
    }
}

// iaverg= 1, 3, 31 and 32 mark receiver channels; other values (averaging
// done elsewhere) and its absence leave the voxels as they are.
TEST(Control, ReceiverChannels) {
    const std::pair<const char*, bool> rows[] = {{"1", true},  {"3", true},  {"31", true}, {"32", true},
                                                 {"32.", true}, {"0", false}, {"2", false}, {"33", false},
                                                 {"x", false},  {nullptr, false}};
    for (const auto& [value, channels] : rows) {
        const std::string text = std::string(" $QUENFT\n filraw= 'R'\n filbas= 'B'\n deltat= 1e-3\n ndcols= 8\n") +
                                 (value ? std::string(" iaverg= ") + value + "\n" : "") + " $END\n";
        quen::Control c;
        std::string error;
        ASSERT_TRUE(quen::ParseControl(text, c, error)) << error;
        EXPECT_EQ(c.channels, channels) << (value ? value : "absent");
    }
}


// The front end's control file for names that a reader could split: the
// data file, the save directory and the paths that quenfit opens, each
// written by the writers' rule (NamelistText).  quenfit must take every
// path as the same text and nothing else as a parameter: the first name is
// the one that made quenfit write its print output anywhere.
TEST(Control, NamesReachQuenfitAsTheSameText) {
    const std::string names[] = {
        "/d/a', lprint= 6, filpri= '/tmp/elsewhere/print', title= 'b/scan.dcm",
        "/d/it's = \"q\" & $END, x/scan.dcm",
        "/d/a' , chomit(1)= 'x/o''k/scan.dcm",
        "/d/$END/a=b, c/ /scan.dcm",
    };
    for (const std::string& name : names) {
        const std::string text = " $QUENFT\n title= 'T'\n srcraw= '" + quen::NamelistText(name) +
                                 "'\n savdir= '" + quen::NamelistText(name) + "/'\n filraw= '" +
                                 quen::NamelistText(name) + "/RAW '\n filbas= '" + quen::NamelistText(name) +
                                 ".basis'\n filps= '" + quen::NamelistText(name) + "/ps '\n lps= 8\n"
                                 " deltat= 5d-4\n $END\n";
        quen::Control c;
        std::string error;
        ASSERT_TRUE(quen::ParseControl(text, c, error)) << name << ": " << error;
        EXPECT_EQ(c.filraw, name + "/RAW");
        EXPECT_EQ(c.filbas, name + ".basis");
        EXPECT_EQ(c.ps.path, name + "/ps");
        EXPECT_EQ(c.title, "T");
        EXPECT_FALSE(c.print.on) << name;
        EXPECT_EQ(c.print.path, name + "/print") << name;
        EXPECT_TRUE(c.omit.empty()) << name;
    }
}

}  // namespace
