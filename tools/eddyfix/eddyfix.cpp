// eddyfix.cpp --
//
//     The eddy-current corrector: see eddyfix.h.

#include "eddyfix.h"

#include <cmath>
#include <complex>
#include <vector>

#include "preprocess.h"

namespace eddyfix {

bool ParseSettings(std::string_view text, Settings& settings, std::string& error) {
    quen::NamelistBlock block;
    if (!quen::ParseNamelist(text, "NMEDDYFIX", block, error)) {
        error = "input: " + error;
        return false;
    }
    quen::InputReader in(block);
    // A missing nunfil= becomes 0, which the check below turns into the "at least 1" error.
    settings.nunfil = in.Integer("nunfil").value_or(0);
    settings.filraw = in.Path("filraw");
    settings.filh2o = in.Path("filh2o");
    settings.filout = in.Path("filout");
    // The in.Ok() guard keeps the message of an earlier failed key instead of replacing it with
    // the count check.
    if (in.Ok() && settings.nunfil < 1) {
        in.Fail("nunfil= must be at least 1, not " + std::to_string(settings.nunfil));
    }
    if (!in.Ok()) {
        error = "input: " + in.Error();
        return false;
    }
    return true;
}

bool Correct(long long nunfil, quen::RawFile& met, const quen::RawFile& h2o, std::string& error) {
    const auto wanted = static_cast<std::size_t>(nunfil);
    // Both files must hold exactly nunfil points. For example, nunfil=2048 with 2048 data points
    // and 1024 water points fails, and the message names all three counts.
    if (met.points.size() != wanted || h2o.points.size() != wanted) {
        error = "nunfil= is " + std::to_string(nunfil) + ", but the data hold " +
                std::to_string(met.points.size()) + " points and the water reference " +
                std::to_string(h2o.points.size());
        return false;
    }
    // Only met.points are changed, in place; the water reference is left as read.
    quen::EddyCurrentCorrect(met.points, h2o.points);
    return true;
}

// HeaderText --
//     The lines of a RAW file's text before its data lines: its namelist
//     blocks exactly as written.
std::string HeaderText(std::string_view text) {
    std::vector<quen::NamelistBlock> blocks;
    // Only restLine, the line where ParseNamelists says the data begin, is used; its errors are
    // ignored. If it leaves restLine at 1, the header is empty.
    std::size_t restLine = 1;
    std::string ignored;
    quen::ParseNamelists(text, blocks, &restLine, ignored);
    std::size_t at = 0;
    for (std::size_t line = 1; line < restLine && at < text.size(); ++line) {
        const std::size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    std::string header(text.substr(0, at));
    // A last header line without a line end gets one, so that the first data line starts on its
    // own line; an empty header stays empty.
    if (!header.empty() && header.back() != '\n') {
        header += '\n';
    }
    return header;
}

bool Run(std::string_view input, std::string& error) {
    Settings settings;
    if (!ParseSettings(input, settings, error)) {
        return false;
    }
    std::string metText;
    quen::RawFile met;
    quen::RawFile h2o;
    // The text of filraw is kept, not only parsed, because HeaderText copies its header from it.
    // The water file is needed only for its points.
    if (!quen::ReadTextFile(settings.filraw, metText, error)) {
        return false;
    }
    if (!quen::ParseRaw(metText, met, error)) {
        error = settings.filraw + ": " + error;
        return false;
    }
    if (!quen::ReadRawFile(settings.filh2o, h2o, error)) {
        return false;
    }
    // Nothing is written until the correction succeeds, so any earlier failure leaves filout
    // untouched.
    if (!Correct(settings.nunfil, met, h2o, error)) {
        return false;
    }
    std::string out = HeaderText(metText);
    out.reserve(out.size() + met.points.size() * 31);
    for (const std::complex<double>& point : met.points) {
        out += quen::FormatDataLine(point);
    }
    return quen::WriteTextFile(settings.filout, out, error);
}

}  // namespace eddyfix
