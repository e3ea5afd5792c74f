// alignframes.cpp --
//
//     Averages the frames of a converted dynamic series of one voxel after
//     aligning their frequency and phase (frames.h), so that the analysis
//     fits one spectrum rather than one per frame:
//
//         alignframes WORKDIR/
//
//     Reads WORKDIR/met/cpStart (nunfil=, ndrows=, ndcols=, ndslic=,
//     deltat=) and WORKDIR/met/RAW, whose ndslic frames of nunfil points
//     (one row, one column) are aligned and averaged; the RAW file keeps its
//     namelist blocks and gets the average as its data, cpStart gets
//     "ndslic= 1", and extraInfo the lines "averagedFrames N" and
//     "frameShiftsHz" (the shift taken off each frame).  A water reference
//     WORKDIR/h2o/RAW of the same number of frames is averaged the same way
//     (aligned on itself).  Each file is written beside its final name and
//     renamed over it.
//
//     Exit status 0 on success; 1 with one message on standard error.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "convert.h"
#include "frames.h"
#include "raw.h"

namespace {

using quen::convert::AlignAndAverage;
using quen::convert::AlignedAverage;
using quen::convert::FormatNumber;

// The "name= value" lines of a cpStart file.
std::map<std::string, std::string> ReadCpStart(const std::string& text) {
    std::map<std::string, std::string> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            entries[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    return entries;
}

bool Count(const std::map<std::string, std::string>& cp, const std::string& key, long long& value) {
    const auto found = cp.find(key);
    if (found == cp.end()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoll(found->second.c_str(), &end, 10);
    return end != found->second.c_str() && value >= 1;
}

// Replace --
//     Writes `text` beside `path` and renames it over `path`
//     (WriteTextFile: never over a file that is not a regular one, and no
//     temporary left by an interrupt).
bool Replace(const std::string& path, const std::string& text, std::string& error) {
    return quen::WriteTextFile(path, text, error);
}

// AverageRaw --
//     The RAW text at `path` with its `frames` frames of `points` points
//     replaced by their aligned average.
bool AverageRaw(const std::string& path, long long points, long long frames, double dwell, std::string& text,
                AlignedAverage& result, std::string& error) {
    std::string original;
    if (!quen::ReadTextFile(path, original, error)) {
        return false;
    }
    quen::RawFile raw;
    if (!quen::ParseRaw(original, raw, error)) {
        error = path + ": " + error;
        return false;
    }
    if (static_cast<long long>(raw.points.size()) != points * frames) {
        error = path + " holds " + std::to_string(raw.points.size()) + " points, not " +
                std::to_string(frames) + " frames of " + std::to_string(points);
        return false;
    }
    std::vector<std::vector<std::complex<double>>> fids(static_cast<std::size_t>(frames));
    for (long long f = 0; f < frames; ++f) {
        fids[static_cast<std::size_t>(f)].assign(raw.points.begin() + f * points, raw.points.begin() + (f + 1) * points);
    }
    result = AlignAndAverage(fids, dwell);
    // The blocks as they stand, then the average.
    std::vector<quen::NamelistBlock> blocks;
    std::size_t rest = 1;
    if (!quen::ParseNamelists(original, blocks, &rest, error)) {
        return false;
    }
    std::size_t at = 0;
    for (std::size_t line = 1; line < rest && at < original.size(); ++line) {
        const std::size_t end = original.find('\n', at);
        at = end == std::string::npos ? original.size() : end + 1;
    }
    text = original.substr(0, at);
    for (const std::complex<double>& point : result.average) {
        text += quen::FormatDataLine(point);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: alignframes WORKDIR/\n", stderr);
        return 1;
    }
    const std::string work = argv[1];
    const std::string met = work + "met/";
    std::string error;
    std::string cpText;
    if (!quen::ReadTextFile(met + "cpStart", cpText, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::map<std::string, std::string> cp = ReadCpStart(cpText);
    long long points = 0, rows = 0, columns = 0, frames = 0;
    const auto dwellText = cp.find("deltat=");
    const double dwell = dwellText == cp.end() ? 0 : std::strtod(dwellText->second.c_str(), nullptr);
    if (!Count(cp, "nunfil=", points) || !Count(cp, "ndrows=", rows) || !Count(cp, "ndcols=", columns) ||
        !Count(cp, "ndslic=", frames) || !(dwell > 0)) {
        std::fprintf(stderr, "%scpStart gives no nunfil, ndrows, ndcols, ndslic or deltat\n", met.c_str());
        return 1;
    }
    if (rows != 1 || columns != 1 || frames < 2) {
        std::fprintf(stderr, "The data are not a series of frames of one voxel (%lld x %lld voxels, %lld frames).\n",
                     rows, columns, frames);
        return 1;
    }

    // 1. The data, and the water reference when it has the same frames.
    std::string metText;
    AlignedAverage metResult;
    if (!AverageRaw(met + "RAW", points, frames, dwell, metText, metResult, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string waterText;
    AlignedAverage waterResult;
    const std::string waterPath = work + "h2o/RAW";
    bool water = false;
    if (std::FILE* file = std::fopen(waterPath.c_str(), "r")) {
        std::fclose(file);
        quen::RawFile raw;
        std::string text;
        if (quen::ReadTextFile(waterPath, text, error) && quen::ParseRaw(text, raw, error) &&
            static_cast<long long>(raw.points.size()) == points * frames) {
            if (!AverageRaw(waterPath, points, frames, dwell, waterText, waterResult, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            water = true;
        }
    }

    // 2. The new files.
    std::string newCp;
    std::size_t at = 0;
    while (at < cpText.size()) {
        std::size_t end = cpText.find('\n', at);
        end = end == std::string::npos ? cpText.size() : end + 1;
        const std::string line = cpText.substr(at, end - at);
        newCp += line.starts_with("ndslic=") ? "ndslic= 1\n" : line;
        at = end;
    }
    std::string info;
    quen::ReadTextFile(met + "extraInfo", info, error);  // none: the lines below alone
    if (!info.empty() && info.back() != '\n') {
        info += '\n';
    }
    info += "averagedFrames " + std::to_string(frames) + "\nframeShiftsHz";
    for (const double shift : metResult.shiftsHz) {
        info += FormatNumber(" %.2f", shift);
    }
    info += "\n";
    if (!Replace(met + "RAW", metText, error) || (water && !Replace(waterPath, waterText, error)) ||
        !Replace(met + "cpStart", newCp, error) || !Replace(met + "extraInfo", info, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
