// control.cpp --
//
//     Reading the control file.  The namelist syntax is the shared
//     library's (raw.h); here the names are checked against the vocabulary
//     and the values quenfit uses are taken over with their defaults.

#include "control.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "raw.h"

namespace quen {

namespace {

// Character parameters.
const char* const kCharacterNames[] = {
    "chbcal", "chcali", "chcol", "chcomb", "chcom2", "chext2", "chgam", "chgrsh", "chkeep",
    "chless", "chlsha", "chmore", "chnols", "chnot1", "chnot2", "chomit", "chpmet", "chrato",
    "chrow", "chsdsh", "chsdt2", "chsimu", "chslic", "chuse1", "filbas", "filcoo", "filcor",
    "filcsv", "filh2o", "filpri", "filps", "filraw", "filtab", "nameac", "namrel", "norato",
    "pgnorm", "savdir", "sptype", "srch2o", "srcraw", "synus1", "title", "wsmet",
    nullptr};
// Logical parameters.
const char* const kLogicalNames[] = {
    "absval", "accept_alpbmn", "accept_step2", "areaba_orig_basisf", "asymlp", "badref",
    "bascal", "basout", "ccntrl", "chksim", "conc3f", "doecc", "dofull", "dorefs", "dowatr",
    "dows", "dozero", "eccdon", "endpha", "fixshf", "forecc", "gauss_rt2", "gshgua", "landsc",
    "ldump", "nobase", "nobasi", "onlyco", "quick", "reflac", "roomt", "scasim", "sidump",
    "sitayl", "skip_step3", "smtail", "subbas", "unsupr", "useany", "useglc", "usemxb",
    "usinfl", "year4d", "vitro",
    nullptr};
// Numeric parameters.
const char* const kNumericNames[] = {
    "iareaw", "iauto", "iaverg", "icolen", "icolsk", "icolst", "idgppm", "idump", "ietcou",
    "imethd", "incsmx", "ipage2", "ipdump", "ipowph", "ipowrg", "irowen", "irowsk", "irowst",
    "isdbol", "islice", "iter_dump", "lbasis", "lcoord", "lcoraw", "lcsv", "lh2o", "lprint",
    "lps", "lraw", "ltable", "mdalpb", "mdegp3", "mermes", "mfndal", "minter", "miter",
    "mnsamp", "mpower", "mrepha", "n1hmet", "nback", "nbas_ccf", "nbckmn", "ncalib", "nchgam",
    "nchles", "nchlin", "ncombi", "ndcols", "ndegz", "ndgppm", "ndrows", "ndslic", "neach",
    "next2", "ngrsh", "nkeep", "nlshap", "nnolsh", "nnorat", "nnot1", "nnot2", "nomit",
    "nratio", "nrefpk", "nrf2mn", "nsdsh", "nsdt2", "nshift", "nsidmn", "nsidmx", "nsimul",
    "nsubtk", "ntitle", "nunfil", "nuse1", "nvoxsk", "nwsend", "nwsst", "alext2", "alpbmn",
    "alpbmx", "alpbpn", "alpbst", "alphab_dump", "alphas_dump", "alpsmn", "alpsmx", "alpsst",
    "alsdsh", "alsdt2", "atth2o", "attmet", "bwtolr", "conrel", "cosmin", "ddegp3", "ddgpmq",
    "ddgzmq", "deext2", "degmax", "degppm", "degzer", "deltat", "desdsh", "desdt2", "dfldmq",
    "dgppmn", "dgppmx", "dkngam", "dkntmn", "drt2mq", "dshfmq", "dshpat", "echot", "exrt2",
    "fcalib", "fcsum", "fh2omx", "fmain_power", "fother_power", "frepha", "fstpmq", "fwhh2o",
    "fwhmba", "fwhmmn", "fwhmmx", "fwhmsm", "fwhmst", "hifmm", "hwdwat", "hzpgam", "hzpppm",
    "hzref", "pageht", "pagewd", "pmqst", "pmqstl", "pnalpb", "power", "ppmbas", "ppmcen",
    "ppmend", "ppmend_phalip", "ppmgap", "ppmh2o", "ppmmet", "ppmpos", "ppmref", "ppmsep",
    "ppmshf", "ppmsig", "ppmst", "ppmst_phalip", "ppm_truncate_max", "ppm_truncate_min",
    "ppm_water_range", "ppm_water_tol", "prmnmx", "ptlabl", "ptoutp", "pttitl", "ralimn",
    "ralinc", "r_areaba", "ratipm", "rbackg", "rbasmx", "rconvr", "rdalpb", "rfwbas", "rfwhcc",
    "rfwhm", "rfwhmst_ccf", "rfwhst", "rgbbol", "rgberr", "rgblin", "rgbrat", "rhlabl",
    "rhoutp", "rhtitl", "rhvers", "rincrs", "rincsh", "rlesmo", "rlrntz", "rmqdec", "rmqinc",
    "rpenmx", "rpmqmn", "rpowmq", "rrt2mq", "rsdgp3", "rsdsam", "rshfmq", "rstpmn", "rstpmx",
    "rwfont", "sddegp", "sddegz", "sdgrsh", "sdmshf", "sdshmn", "sdshmx", "sdsmoo", "shifmn",
    "shifmx", "temm", "thrlin", "wconc", "wdline", "wsppm", "xleft", "xright", "xstep",
    "xtrpmx", "ybott", "ytop",
    nullptr};

// Linear search of a list ended by a null pointer; each name is compared as a whole, so a prefix
// of a listed name does not match.
bool InList(const char* const* list, std::string_view name) {
    for (; *list != nullptr; ++list) {
        if (name == *list) {
            return true;
        }
    }
    return false;
}

// A character value as Fortran reads it: the text between the apostrophes,
// doubled apostrophes made single, with blanks at both ends removed (the
// front end writes paths with a trailing blank inside the apostrophes).
std::string CharacterValue(const std::string& value) {
    // Example: a value written as 'it''s ' comes back as "it's".
    return std::string(Trim(Undouble(ToText(value))));
}

// Reads typed values from one parsed namelist block into the caller's variables. A name that is
// absent leaves the variable untouched, so it keeps its default. Each accessor returns false on a
// bad value, and the error string holds the first failure only.
class Reader {
public:
    Reader(const NamelistBlock& block, std::string& error) : block_(block), error_(error) {}

    // Gives the unconverted value text of a name, or a null pointer when the block lacks it; every
    // accessor below keys off that null to keep defaults.
    const std::string* Raw(const char* name) const { return block_.Value(name); }

    // Character values never fail: any text is accepted once apostrophes and blanks are handled.
    void Text(const char* name, std::string& out) const {
        if (const std::string* value = Raw(name)) {
            out = CharacterValue(*value);
        }
    }
    bool Number(const char* name, double& out) {
        if (const std::string* value = Raw(name)) {
            const std::optional<double> number = ToNumber(*value);
            if (!number) {
                return Fail(std::string(name) + "= must be a number, not " + *value);
            }
            out = *number;
        }
        return true;
    }
    bool Integer(const char* name, int& out) {
        if (const std::string* value = Raw(name)) {
            const std::optional<long long> number = ToInteger(*value);
            // The bounds keep the later cast to int within range, so a huge value is reported
            // rather than wrapped.
            if (!number || *number < -1000000000LL || *number > 1000000000LL) {
                return Fail(std::string(name) + "= must be a whole number, not " + *value);
            }
            out = static_cast<int>(*number);
        }
        return true;
    }
    bool Logical(const char* name, bool& out) {
        if (const std::string* value = Raw(name)) {
            const std::optional<bool> logical = ToLogical(*value);
            if (!logical) {
                return Fail(std::string(name) + "= must be T or F, not " + *value);
            }
            out = *logical;
        }
        return true;
    }
    // Reads an output's switch and path together. The switch turns the output on only for a
    // positive unit number.
    bool Output(const char* switchName, const char* pathName, const std::string& defaultName,
                const std::string& directory, OutputRequest& out) {
        int unit = 0;
        if (!Integer(switchName, unit)) {
            return false;
        }
        out.on = unit > 0;
        Text(pathName, out.path);
        // The default path is filled in even when the output is off. Example: with
        // filps='/out/run.ps' and no filtab=, the table goes to "/out/table".
        if (out.path.empty()) {
            out.path = directory + defaultName;
        }
        return true;
    }
    // Returns false so callers can return it directly. It never overwrites an earlier message, so
    // the first problem found is the one reported.
    bool Fail(const std::string& message) {
        if (error_.empty()) {
            error_ = "control file: " + message;
        }
        return false;
    }

private:
    const NamelistBlock& block_;
    std::string& error_;
};

}  // namespace

// Gives 'c', 'l' or 'n' for character, logical or numeric names, and 0 for a name in no list;
// ParseControl treats 0 as unknown.
char ControlNameType(std::string_view name) {
    if (InList(kCharacterNames, name)) {
        return 'c';
    }
    if (InList(kLogicalNames, name)) {
        return 'l';
    }
    if (InList(kNumericNames, name)) {
        return 'n';
    }
    return 0;
}

// Collects every known name with its type code: the character names first, then the logical, then
// the numeric, each in list order.
std::vector<std::pair<std::string_view, char>> ControlVocabulary() {
    std::vector<std::pair<std::string_view, char>> names;
    for (const auto& [list, type] : {std::pair{kCharacterNames, 'c'}, std::pair{kLogicalNames, 'l'},
                                     std::pair{kNumericNames, 'n'}}) {
        for (const char* const* name = list; *name != nullptr; ++name) {
            names.emplace_back(*name, type);
        }
    }
    return names;
}

bool ParseControl(std::string_view text, Control& control, std::string& error) {
    // Resetting first means no value from an earlier call survives, and every parameter not in the
    // file takes its default.
    control = Control();
    error.clear();
    NamelistBlock block;
    // Only the namelist block named quenft is read.
    if (!ParseNamelist(text, "quenft", block, error)) {
        error = "control file: " + error;
        return false;
    }
    for (const NamelistEntry& entry : block.entries) {
        // Subscripts are stripped before the name is checked, so "chomit(3)" is checked as
        // "chomit". A name without '(' is kept whole, because find returns npos.
        const std::string base = entry.name.substr(0, entry.name.find('('));
        // Every name is checked before any value is read, so a misspelt parameter fails the whole
        // file instead of being ignored silently.
        if (ControlNameType(base) == 0) {
            error = "control file line " + std::to_string(entry.line) +
                    ": unknown control parameter " + entry.name;
            return false;
        }
    }
    Reader in(block, error);
    // The title is undoubled but not trimmed, so blanks inside its apostrophes are kept, unlike
    // other character values.
    if (const std::string* title = in.Raw("title")) {
        control.title = Undouble(ToText(*title));
    }
    in.Text("filraw", control.filraw);
    in.Text("srcraw", control.srcraw);
    in.Text("filbas", control.filbas);
    in.Text("filh2o", control.filh2o);
    in.Text("filps", control.ps.path);
    // Outputs without a path of their own go beside the PostScript file.
    std::string directory;
    if (!control.ps.path.empty()) {
        // The directory keeps a trailing slash so a default name can be appended directly; a bare
        // file name gives an empty directory, and outputs then go to the current directory.
        const std::filesystem::path parent = std::filesystem::path(control.ps.path).parent_path();
        directory = parent.empty() ? std::string() : parent.string() + "/";
    }
    int lps = 0;
    // ok threads through the remaining reads: && stops at the first failure, so later values are
    // left unread and the error names the first bad one.
    bool ok = in.Integer("lps", lps);
    control.ps.on = lps > 0;
    ok = ok && in.Output("ltable", "filtab", "table", directory, control.table);
    ok = ok && in.Output("lcoord", "filcoo", "coord", directory, control.coord);
    ok = ok && in.Output("lcoraw", "filcor", "coraw", directory, control.coraw);
    ok = ok && in.Output("lprint", "filpri", "print", directory, control.print);
    ok = ok && in.Output("lcsv", "filcsv", "spreadsheet.csv", directory, control.csv);
    // These values need no further handling here; each keeps its default when absent.
    ok = ok && in.Integer("nunfil", control.nunfil) && in.Number("deltat", control.deltat) &&
         in.Number("hzpppm", control.hzpppm) && in.Number("echot", control.echot) &&
         in.Number("ppmst", control.ppmst) && in.Number("ppmend", control.ppmend) &&
         in.Number("ppmcen", control.ppmcen) && in.Number("dkntmn", control.dkntmn) &&
         in.Logical("nobase", control.nobase) && in.Logical("basout", control.plotComponents) &&
         in.Logical("doecc", control.doecc) &&
         in.Logical("dows", control.dows) && in.Integer("ndcols", control.ndcols) &&
         in.Integer("ndrows", control.ndrows) && in.Integer("ndslic", control.ndslic) &&
         in.Integer("icolst", control.icolst) && in.Integer("icolen", control.icolen) &&
         in.Integer("irowst", control.irowst) && in.Integer("irowen", control.irowen) &&
         in.Integer("islice", control.islice) && in.Number("degppm", control.degppm) &&
         in.Number("wconc", control.wconc) && in.Number("atth2o", control.atth2o) &&
         in.Number("attmet", control.attmet);
    // iaverg= is read apart from the ok chain. A value that is not a whole number does not fail
    // the file; it just leaves channels false.
    if (const std::string* value = in.Raw("iaverg")) {
        // Other values of iaverg= concern averaging done before quenfit.
        const std::optional<long long> mode = ToInteger(*value);
        control.channels = mode && (*mode == 1 || *mode == 3 || *mode == 31 || *mode == 32);
    }
    // degzerGiven records that the value was written explicitly, which a default could not show.
    if (ok && in.Raw("degzer") != nullptr) {
        ok = in.Number("degzer", control.degzer);
        control.degzerGiven = true;
    }
    if (!ok) {
        return false;
    }
    // Metabolites left out: chomit(1..nomit), or every chomit when nomit
    // is absent.
    int nomit = -1;
    // -1 marks nomit= as absent: every chomit entry is then taken.
    if (!in.Integer("nomit", nomit)) {
        return false;
    }
    for (const NamelistEntry& entry : block.entries) {
        // Matches both the plain name and any subscripted form.
        if (entry.name == "chomit" || entry.name.rfind("chomit(", 0) == 0) {
            int index = 1;
            if (entry.name != "chomit") {
                // The subscript is the text between "chomit(" and the last character. Example:
                // "chomit(12)" has 10 characters, so substr(7, 2) gives "12".
                const std::optional<long long> subscript =
                    ToInteger(entry.name.substr(7, entry.name.size() - 8));
                if (!subscript || entry.name.back() != ')') {
                    error = "control file line " + std::to_string(entry.line) +
                            ": bad subscript in " + entry.name;
                    return false;
                }
                // Clamping keeps the cast to int within range; a subscript below 1 or above nomit
                // then simply fails the range test that follows.
                index = static_cast<int>(std::clamp<long long>(*subscript, -1, 1000000));
            }
            const std::string name = CharacterValue(entry.value);
            // With nomit=3, chomit(4) is skipped. A given nomit=0 omits nothing, and blank names
            // are never added.
            if ((nomit < 0 || (index >= 1 && index <= nomit)) && !name.empty()) {
                control.omit.push_back(name);
            }
        }
    }
    // Checks of what is needed and possible.
    if (control.filraw.empty()) {
        // The checks run only after every value has been read, so each compares final values,
        // defaults included.
        return in.Fail("filraw= (the data file) is missing");
    }
    // The negated test also rejects NaN, which would pass a plain deltat <= 0 test; the same form
    // recurs below.
    if (!(control.deltat > 0.0) || control.deltat > 1.0) {
        return in.Fail("deltat= (the time between data points, in s) is missing or impossible");
    }
    // Zero passes this check; only negative values or values above 2000 fail.
    if (control.hzpppm < 0.0 || control.hzpppm > 2000.0) {
        return in.Fail("hzpppm= (MHz) is impossible");
    }
    if (control.nunfil < 0) {
        return in.Fail("nunfil= must not be negative");
    }
    // Equal limits fail too: the window must span a positive range, with ppmst= the larger value.
    if (!(control.ppmst > control.ppmend)) {
        return in.Fail("ppmst= must be greater than ppmend=");
    }
    // Closer knots fit the noise and cost time and memory without end
    // (dkntmn= 1d-4 ran out of memory).
    if (!(control.dkntmn >= kMinKnotSpacingPpm)) {
        return in.Fail("dkntmn= (the knot spacing of the baseline, ppm) must be at least " +
                       FormatNumber("%g", kMinKnotSpacingPpm));
    }
    if (control.ndcols < 1 || control.ndrows < 1 || control.ndslic < 1) {
        return in.Fail("ndcols=, ndrows= and ndslic= must be at least 1");
    }
    // A zero end index stands for the last column or row, so it is replaced before the selection
    // is checked.
    if (control.icolen == 0) {
        control.icolen = control.ndcols;
    }
    if (control.irowen == 0) {
        control.irowen = control.ndrows;
    }
    // Selections are 1-based and inclusive: each start must lie between 1 and its end, and each
    // end must not exceed the data size.
    if (control.icolst < 1 || control.icolst > control.icolen || control.icolen > control.ndcols ||
        control.irowst < 1 || control.irowst > control.irowen || control.irowen > control.ndrows ||
        control.islice < 1 || control.islice > control.ndslic) {
        return in.Fail("the voxel selection (icolst=, icolen=, irowst=, irowen=, islice=) lies "
                       "outside the data (ndcols=, ndrows=, ndslic=)");
    }
    // When both switches are set, the message names doecc=.
    if ((control.doecc || control.dows) && control.filh2o.empty()) {
        return in.Fail(std::string(control.doecc ? "doecc" : "dows") +
                       "= T needs the water reference filh2o=");
    }
    // These three enter the water scaling as factors, so each must be strictly positive.
    if (control.dows && (!(control.wconc > 0.0) || !(control.atth2o > 0.0) || !(control.attmet > 0.0))) {
        return in.Fail("wconc=, atth2o= and attmet= must be positive");
    }
    if (control.ps.on && control.ps.path.empty()) {
        return in.Fail("lps= asks for PostScript output but filps= is missing");
    }
    // Reaching here means every value was read without error and every check above passed.
    return true;
}

}  // namespace quen
