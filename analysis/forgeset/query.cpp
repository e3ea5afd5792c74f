// query.cpp --
//
//     forgeset --describe and --make (query.h).

#include "query.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "basis.h"
#include "forgeset.h"
#include "raw.h"

namespace quen {

namespace {

// Compares at most prefix.size() characters from the start, so a text shorter than the prefix is
// unequal rather than out of range; "--tm" does not start with "--tm=".
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A finite number spanning the whole text.
bool ParseNumber(const std::string& text, double& value) {
    // errno is cleared first so that a range error left by an earlier call is not taken for this
    // one's.
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The emptiness test is needed because for "" strtod stops at the start, which is also the
    // end. isfinite refuses "inf" and "nan", which strtod accepts without setting errno. Trailing
    // text such as "30ms" leaves end short of the end and is refused.
    return !text.empty() && end == text.c_str() + text.size() && errno == 0 &&
           std::isfinite(value);
}

// Gives the "-" that --describe prints for an unknown value; a known value goes through
// FormatNumber with the given printf format.
std::string Known(double value, const char* format, bool known) {
    return known ? FormatNumber(format, value) : std::string("-");
}

// The DATA options and --tm=, up to the first other argument or "--".
struct Options {
    DataKind data;
    // The have flags record which options were seen, since the DataKind fields carry no such mark;
    // a repeated option keeps its last value.
    bool haveField = false, haveEchoTime = false, haveSequence = false;
    // Negative means no --tm= was given, which MakeBasisForData reads as forgeset's default mixing
    // time.
    double mixingTimeMs = -1.0;
    bool haveMixingTime = false;
    std::size_t next = 0;   // index of the first argument after them
};

// Scans from `first` while arguments start with "--". A plain argument ends the scan without being
// consumed; "--" ends it after being consumed, so file names after it may begin with "--".
// Example: {"--describe", "--hzpppm=123.2", "--echot=30", "a.basis"} scanned from 1 leaves next at
// 3. An unknown "--x" fails at once, with options partly filled.
bool ParseOptions(const std::vector<std::string>& arguments, std::size_t first, Options& options,
                  std::string& error) {
    std::size_t i = first;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        double value = 0.0;
        if (argument == "--") {
            ++i;
            break;
        }
        if (StartsWith(argument, "--hzpppm=")) {
            // The offsets 9, 8, 6 and 5 are the lengths of the option prefixes. The field must lie
            // in (0, 2000] MHz, written as !(value > 0.0) so that a NaN fails too; the echo time
            // must lie in [0, 2000] ms and the mixing time in [0, 5000] ms.
            if (!ParseNumber(argument.substr(9), value) || !(value > 0.0) || value > 2000.0) {
                error = "--hzpppm= must be a frequency in MHz, not " + argument.substr(9);
                return false;
            }
            options.data.hzpppm = value;
            options.haveField = true;
        } else if (StartsWith(argument, "--echot=")) {
            if (!ParseNumber(argument.substr(8), value) || value < 0.0 || value > 2000.0) {
                error = "--echot= must be an echo time in ms, not " + argument.substr(8);
                return false;
            }
            options.data.echoTimeMs = value;
            options.haveEchoTime = true;
        } else if (StartsWith(argument, "--seq=")) {
            // Any text is taken, including the empty text of "--seq=", without checking it against
            // a known sequence.
            options.data.sequenceName = argument.substr(6);
            options.haveSequence = true;
        } else if (StartsWith(argument, "--tm=")) {
            if (!ParseNumber(argument.substr(5), value) || value < 0.0 || value > 5000.0) {
                error = "--tm= must be a mixing time in ms, not " + argument.substr(5);
                return false;
            }
            options.mixingTimeMs = value;
            options.haveMixingTime = true;
        } else if (StartsWith(argument, "--")) {
            error = "unknown option " + argument;
            return false;
        } else {
            // A non-option argument stops the scan without advancing i, so next points at it.
            break;
        }
    }
    options.next = i;
    return true;
}

// The text returned as the error of every malformed query, with status 2.
const char* kUsage =
    "usage: forgeset [INPUT]\n"
    "       forgeset --describe [--hzpppm=MHZ --echot=MS [--seq=NAME]] FILE...\n"
    "       forgeset --data --hzpppm=MHZ --echot=MS [--seq=NAME]\n"
    "       forgeset --make DIRECTORY --hzpppm=MHZ --echot=MS [--seq=NAME] [--tm=MS]";

}  // namespace

// Only the first argument decides, so "--describe" later in the line does not make a query.
bool IsQuery(const std::vector<std::string>& arguments) {
    return !arguments.empty() &&
           (arguments[0] == "--describe" || arguments[0] == "--data" || arguments[0] == "--make");
}

std::string DescribeLine(const std::string& path, const DataKind* data) {
    // The kind comes from the file itself. With data, JudgeBasis decides fits, and rank stays "-"
    // for a set that does not fit. Mismatch collects the failing parts in the fixed order field,
    // echot, sequence (for example "field,sequence"). It stays "-" when every part fits or no data
    // was given.
    const BasisKind kind = DescribeBasisFile(path);
    std::string fits = "-", rank = "-", mismatch = "-";
    if (data != nullptr) {
        const BasisJudgement judgement = JudgeBasis(kind, *data);
        fits = judgement.Fits() ? "1" : "0";
        if (judgement.Fits()) {
            rank = std::to_string(judgement.rank);
        }
        std::string list;
        for (const auto& [fitsPart, word] : {std::pair{judgement.fieldFits, "field"},
                                             std::pair{judgement.echoTimeFits, "echot"},
                                             std::pair{judgement.sequenceFits, "sequence"}}) {
            if (!fitsPart) {
                list += (list.empty() ? "" : ",") + std::string(word);
            }
        }
        if (!list.empty()) {
            mismatch = list;
        }
    }
    // A field of zero or less and a negative echo time count as unknown and print as "-". The
    // tesla value is the field divided by kProtonMHzPerTesla, printed with three significant
    // digits.
    const bool haveField = kind.hzpppm > 0.0;
    const std::string sequence = SequenceWord(kind.sequence);
    std::string from = "header";
    // When the header was not read, "from" is "name" if some value was still found and "none" if
    // nothing was.
    if (!kind.fromHeader) {
        from = haveField || kind.echoTimeMs >= 0.0 || kind.sequence != SequenceFamily::Unknown
                   ? "name"
                   : "none";
    }
    return "fits " + fits + " rank " + rank + " hzpppm " + Known(kind.hzpppm, "%.6g", haveField) +
           " tesla " + Known(kind.hzpppm / kProtonMHzPerTesla, "%.3g", haveField) +
           " sequence " + (sequence.empty() ? std::string("-") : sequence) + " echot " +
           Known(kind.echoTimeMs, "%.6g", kind.echoTimeMs >= 0.0) + " from " + from +
           " mismatch " + mismatch;
}

// The sequence column is the family of the scanner's name. Made and name use MadeSequence, the
// family --make would simulate, so --data and --make follow one rule.
std::string DataLine(const DataKind& data) {
    const std::string sequence = SequenceWord(DataSequence(data.sequenceName));
    const SequenceFamily made = MadeSequence(data);
    return "hzpppm " + FormatNumber("%.6g", data.hzpppm) + " tesla " +
           FormatNumber("%.3g", data.hzpppm / kProtonMHzPerTesla) + " echot " +
           FormatNumber("%.6g", data.echoTimeMs) + " sequence " +
           (sequence.empty() ? std::string("-") : sequence) + " made " + SequenceWord(made) +
           " name " + ConventionalBasisName(made, data.echoTimeMs, data.hzpppm);
}

// Fails when the directory is missing, when every name up to _99 is taken, or when MakeBasis or
// the write fails.
bool MakeBasisForData(const std::string& directory, const DataKind& data, double mixingTimeMs,
                      const std::string& defaultSpins, std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    if (!fs::is_directory(directory, code)) {
        error = "the basis directory " + directory + " does not exist";
        return false;
    }
    // 1. The name by the convention, one not yet taken.
    const SequenceFamily sequence = MadeSequence(data);
    const std::string name = ConventionalBasisName(sequence, data.echoTimeMs, data.hzpppm);
    std::string base = directory;
    // Trailing slashes are stripped but a lone "/" is kept: "dir///" becomes "dir/", and "/" or
    // "///" becomes "/". The result is never an empty base or a doubled slash.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base != "/") {
        base += "/";
    }
    // Drops the six characters of ".basis" from the end, so the suffix goes before the extension:
    // press_te32_1.5t.basis, then press_te32_1.5t_2.basis, and so on.
    const std::string stem = name.substr(0, name.size() - std::string(".basis").size());
    path = base + name;
    // symlink_status makes a dangling symbolic link count as a taken name. Suffixes 2 to 99 are
    // tried in order, and the first free name wins.
    for (int suffix = 2; fs::exists(fs::symlink_status(path, code)); ++suffix) {
        if (suffix > 99) {
            error = "every name from " + name + " to " + stem + "_99.basis is taken in " +
                    directory;
            return false;
        }
        path = base + stem + "_" + std::to_string(suffix) + ".basis";
    }
    // 2. The set, as forgeset makes it from an input of these values; the
    //    output path is not part of the input, so that no path needs
    //    quoting in it.
    std::string input = " $FORGESET\n filbas= 'made.basis'\n";
    // Values are printed with ten significant digits, so the namelist carries the data's field and
    // echo time almost unrounded.
    input += " hzpppm= " + FormatNumber("%.10g", data.hzpppm) + "\n";
    input += " seq= '" + std::string(SequenceWord(sequence)) + "'\n";
    input += " echot= " + FormatNumber("%.10g", data.echoTimeMs) + "\n";
    // A mixing time goes into the namelist only for STEAM and only when one was given; otherwise
    // MakeBasis applies its own default.
    if (sequence == SequenceFamily::Steam && mixingTimeMs >= 0.0) {
        input += " tm= " + FormatNumber("%.10g", mixingTimeMs) + "\n";
    }
    input += " $END\n";
    BasisSet basis;
    std::string ignored;
    // `ignored` receives the placeholder filbas from the namelist; the file goes to the path
    // chosen above instead.
    if (!MakeBasis(input, defaultSpins, basis, ignored, error)) {
        return false;
    }
    return WriteBasisFile(path, basis, error);
}

int RunQuery(const std::vector<std::string>& arguments, const std::string& defaultSpins,
             std::string& output, std::string& error) {
    // Output is cleared first, so on any failure nothing is printed but the error.
    output.clear();
    if (!IsQuery(arguments)) {
        error = kUsage;
        return 2;
    }
    Options options;
    if (arguments[0] == "--describe") {
        if (!ParseOptions(arguments, 1, options, error)) {
            return 2;
        }
        // DATA is all or nothing for judging: --seq= alone, or a field without an echo time, is
        // refused rather than judged in part.
        const bool anyData = options.haveField || options.haveEchoTime || options.haveSequence;
        if (anyData && !(options.haveField && options.haveEchoTime)) {
            error = "--describe needs both --hzpppm= and --echot= to judge the files";
            return 2;
        }
        // --tm= has no meaning for --describe, and at least one FILE must follow the options.
        if (options.haveMixingTime || options.next >= arguments.size()) {
            error = kUsage;
            return 2;
        }
        for (std::size_t i = options.next; i < arguments.size(); ++i) {
            // One line per file in the given order; the judgement is left out when no DATA was
            // given.
            output += DescribeLine(arguments[i], anyData ? &options.data : nullptr) + "\n";
        }
        return 0;
    }
    if (arguments[0] == "--data") {
        if (!ParseOptions(arguments, 1, options, error)) {
            return 2;
        }
        // --data needs the field and the echo time, and refuses --tm= and any argument after the
        // options.
        if (!options.haveField || !options.haveEchoTime || options.haveMixingTime ||
            options.next != arguments.size()) {
            error = kUsage;
            return 2;
        }
        output = DataLine(options.data) + "\n";
        return 0;
    }
    // --make DIRECTORY DATA
    if (arguments.size() < 2 || StartsWith(arguments[1], "--")) {
        error = kUsage;
        return 2;
    }
    if (!ParseOptions(arguments, 2, options, error)) {
        return 2;
    }
    // Unlike --describe and --data, --make accepts --tm=; nothing may follow the options.
    if (!options.haveField || !options.haveEchoTime || options.next != arguments.size()) {
        error = kUsage;
        return 2;
    }
    std::string path;
    if (!MakeBasisForData(arguments[1], options.data, options.mixingTimeMs, defaultSpins, path,
                          error)) {
        // Status 1, not 2: the command line was well formed but making the set failed.
        return 1;
    }
    // The chosen path, with any _N suffix, so the caller learns which name was taken.
    output = path + "\n";
    return 0;
}

}  // namespace quen
