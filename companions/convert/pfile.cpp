// pfile.cpp --
//
//     GE Signa P-files of the PROBE single-voxel sequences (Signa 5.x "P"
//     files, LX and later "P*.7" files).  The file begins with the raw-data
//     header (rdb_hdr_rec); the data follow at a size fixed by the header
//     revision (read from the header itself from revision 11 on):
//
//         offset  field
//              0  revision (float)        rdb_hdr_rdbm_rev
//              4  run number (int)        rdb_hdr_run_int
//             16  scan date, "MM/DD/YY"   rdb_hdr_scan_date[10]
//             26  scan time, "HH:MM"      rdb_hdr_scan_time[8]
//             72  averages (short)        rdb_hdr_navs
//             80  points per frame        rdb_hdr_frame_size (unsigned short)
//             82  bytes per number, 2 / 4 rdb_hdr_point_size
//            104  frames per receiver + 1 rdb_hdr_da_yres (row 0 is a baseline)
//            200  first, last receiver    rdb_hdr_dab[0].start_rcv, stop_rcv
//       216+4 n   user variables 0..19    rdb_hdr_user0.. (floats): user8..10
//                                         voxel size, user11..13 voxel
//                                         position (mm), user19 number of
//                                         reference frames
//            424  frequency, 0.1 Hz       rdb_hdr_ps_mps_freq (int)
//            432  spectral width, Hz      rdb_hdr_spectral_width (float)
//           1468  data offset             rdb_hdr_off_data (revision >= 11)
//
//     Files written on the older workstations are big-endian, newer ones
//     little-endian; the revision tells which.  The data are, for each
//     receiver, da_yres rows of frame_size complex integers (real,
//     imaginary): a baseline row, then the unsuppressed reference frames,
//     then the water-suppressed frames.  Each set of frames is averaged; the
//     receivers are combined with the phases and weights of their reference
//     signal (its first point), so that a single receiver passes unchanged.
//     The sequence is read from the sequence name in the header ("probe-p"
//     is PRESS, "probe-s" STEAM); echo time and patient items stand in
//     revision-dependent parts of the header that are not read.

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "bytes.h"
#include "readers.h"

namespace quen::convert {

namespace {

struct Layout {
    bool bigEndian = false;
    float revision = 0;
};

// Plausible revisions are those GE used, from 4 to below 100.
bool PlausibleRevision(float revision) {
    return std::isfinite(revision) && revision >= 4 && revision < 100;
}

// HeaderSize --
//     Where the data begin, by revision; 0 when unknown.
std::uint64_t HeaderSize(const Bytes& file, const Layout& layout) {
    const float rev = layout.revision;
    if (rev >= 11) {
        const std::int32_t offset = file.Get<std::int32_t>(1468, 0, layout.bigEndian);
        return offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
    }
    if (rev >= 9) {
        return 61464;
    }
    if (rev >= 8) {
        return 60464;
    }
    if (rev >= 7) {
        return 39984;
    }
    return 39940;  // Signa 5.x
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// ScanDate --
//     "MM/DD/YY" (or a three-digit year counted from 1900) as YYYYMMDD.
std::optional<std::string> ScanDate(std::string_view text) {
    int month = 0;
    int day = 0;
    int year = 0;
    const std::string value(text.substr(0, text.find('\0')));
    if (std::sscanf(value.c_str(), "%d/%d/%d", &month, &day, &year) != 3 || month < 1 || month > 12 ||
        day < 1 || day > 31 || year < 0) {
        return std::nullopt;
    }
    if (year < 70) {
        year += 2000;
    } else if (year < 1000) {
        year += 1900;
    }
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", year % 10000, month, day);
    return std::string(date);
}

// ScanTime --
//     "HH:MM" as HHMM.
std::optional<std::string> ScanTime(std::string_view text) {
    int hour = 0;
    int minute = 0;
    const std::string value(text.substr(0, text.find('\0')));
    if (std::sscanf(value.c_str(), "%d:%d", &hour, &minute) != 2 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59) {
        return std::nullopt;
    }
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d", hour, minute);
    return std::string(time);
}

// Combine --
//     The receivers' averaged signals as one: each rotated onto the phase
//     of the strongest receiver's reference point and weighted by its
//     strength, the weights summing to 1.
std::vector<std::complex<double>> Combine(const std::vector<std::vector<std::complex<double>>>& signals,
                                          const std::vector<std::complex<double>>& references) {
    if (signals.size() == 1) {
        return signals.front();
    }
    std::size_t strongest = 0;
    double total = 0;
    for (std::size_t r = 0; r < references.size(); ++r) {
        total += std::abs(references[r]);
        if (std::abs(references[r]) > std::abs(references[strongest])) {
            strongest = r;
        }
    }
    std::vector<std::complex<double>> combined(signals.front().size());
    for (std::size_t r = 0; r < signals.size(); ++r) {
        std::complex<double> weight(1.0 / static_cast<double>(signals.size()), 0);
        if (total > 0 && std::abs(references[r]) > 0) {
            weight = std::polar(std::abs(references[r]) / total,
                                std::arg(references[strongest]) - std::arg(references[r]));
        }
        for (std::size_t k = 0; k < combined.size(); ++k) {
            combined[k] += weight * signals[r][k];
        }
    }
    return combined;
}

}  // namespace

bool ParsePfile(std::string_view bytes, bool forH2o, Spectrum& spectrum, std::string& error) {
    const Bytes file(bytes);
    const char* const notPfile =
        "This is not a GE P-file of a known header revision.\n"
        "    Spectrum \"G\" files of Signa 5.x are not supported: convert the raw \"P\" file instead.";
    if (!file.Has(0, 1472)) {
        error = notPfile;
        return false;
    }
    Layout layout;
    for (const bool big : {false, true}) {
        const float revision = file.Get<float>(0, 0, big);
        if (PlausibleRevision(revision)) {
            layout = {big, revision};
            break;
        }
    }
    if (layout.revision == 0) {
        error = notPfile;
        return false;
    }
    const bool be = layout.bigEndian;
    const auto points = static_cast<std::uint64_t>(file.Get<std::uint16_t>(80, 0, be));
    const std::int16_t pointSize = file.Get<std::int16_t>(82, 0, be);
    const std::int16_t rows = file.Get<std::int16_t>(104, 0, be);
    const std::int16_t firstReceiver = file.Get<std::int16_t>(200, 0, be);
    const std::int16_t lastReceiver = file.Get<std::int16_t>(202, 0, be);
    const int receivers = lastReceiver - firstReceiver + 1;
    if (points == 0 || (pointSize != 2 && pointSize != 4) || rows < 2 || receivers < 1 || receivers > 1024) {
        error = "The P-file header gives impossible sizes (points " + std::to_string(points) +
                ", bytes per number " + std::to_string(pointSize) + ", rows " + std::to_string(rows) +
                ", receivers " + std::to_string(receivers) + ").";
        return false;
    }
    const std::uint64_t offset = HeaderSize(file, layout);
    const std::uint64_t rowBytes = points * 2 * static_cast<std::uint64_t>(pointSize);
    const std::uint64_t needed = rowBytes * static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(receivers);
    if (offset == 0 || !file.Has(offset, needed)) {
        error = "The P-file holds " + std::to_string(offset < bytes.size() ? bytes.size() - offset : 0) +
                " bytes of data after its header of " + std::to_string(offset) + " bytes,\n"
                "    but its header announces " + std::to_string(needed) + " (revision " +
                FormatNumber("%g", layout.revision) + "): the file is truncated or damaged.";
        return false;
    }

    // 1. The frames: per receiver, the reference and the suppressed averages.
    const int frames = rows - 1;
    const float user19 = file.Get<float>(216 + 4 * 19, 0, be);
    const int references = std::isfinite(user19) && user19 >= 1 && user19 < frames &&
                                   user19 == std::floor(user19)
                               ? static_cast<int>(user19)
                               : 0;
    auto number = [&](std::uint64_t at) -> double {
        return pointSize == 2 ? file.Get<std::int16_t>(at, 0, be) : file.Get<std::int32_t>(at, 0, be);
    };
    std::vector<std::vector<std::complex<double>>> water(static_cast<std::size_t>(receivers));
    std::vector<std::vector<std::complex<double>>> suppressed(static_cast<std::size_t>(receivers));
    std::vector<std::complex<double>> weights(static_cast<std::size_t>(receivers));
    for (int r = 0; r < receivers; ++r) {
        auto& ref = water[static_cast<std::size_t>(r)];
        auto& met = suppressed[static_cast<std::size_t>(r)];
        ref.assign(points, {});
        met.assign(points, {});
        for (int f = 1; f <= frames; ++f) {
            const std::uint64_t row = offset + rowBytes * (static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(rows) +
                                                           static_cast<std::uint64_t>(f));
            auto& target = f <= references ? ref : met;
            for (std::uint64_t k = 0; k < points; ++k) {
                const std::uint64_t at = row + k * 2 * static_cast<std::uint64_t>(pointSize);
                target[k] += std::complex<double>(number(at), number(at + static_cast<std::uint64_t>(pointSize)));
            }
        }
        for (std::uint64_t k = 0; k < points; ++k) {
            if (references > 0) {
                ref[k] /= references;
            }
            met[k] /= frames - references;
        }
        weights[static_cast<std::size_t>(r)] = references > 0 ? ref[0] : met[0];
    }
    const std::vector<std::complex<double>> metSignal = Combine(suppressed, weights);
    if (references > 0) {
        std::vector<std::complex<double>> waterSignal = Combine(water, weights);
        if (forH2o) {
            spectrum.points = std::move(waterSignal);
        } else {
            spectrum.points = metSignal;
            spectrum.water = std::move(waterSignal);
        }
    } else {
        spectrum.points = metSignal;
    }
    spectrum.nunfil = static_cast<long long>(points);
    spectrum.singleVoxel = true;
    spectrum.extraItems.emplace_back("receivers", std::to_string(receivers));
    spectrum.extraItems.emplace_back("referenceFrames", std::to_string(references));
    spectrum.extraItems.emplace_back("suppressedFrames", std::to_string(frames - references));

    // 2. The header items.
    spectrum.itemLabels[1] = "Run Number";
    spectrum.itemLabels[2] = "Scan Date";
    spectrum.itemLabels[3] = "Scan Time";
    if (const std::int32_t run = file.Get<std::int32_t>(4, 0, be); run > 0) {
        spectrum.studyId = std::to_string(run);
    }
    spectrum.studyDate = ScanDate(file.Text(16, 10));
    spectrum.seriesTime = ScanTime(file.Text(26, 8));
    const std::int32_t frequency = file.Get<std::int32_t>(424, 0, be);
    if (frequency >= 100000000) {  // from 10 MHz on
        spectrum.frequency = frequency / 1e7;  // 0.1 Hz to MHz
    }
    const float width = file.Get<float>(432, 0, be);
    if (std::isfinite(width) && width >= 100 && width <= 1e6) {
        spectrum.dwellTime = 1.0 / width;
    }
    double volume = 1;
    for (int n = 8; n <= 10; ++n) {
        const float size = file.Get<float>(216 + 4 * static_cast<std::uint64_t>(n), 0, be);
        volume = std::isfinite(size) && size > 0 && size < 1000 ? volume * size : 0;
    }
    spectrum.volume = volume / 1000;
    std::array<double, 3> position{};
    bool positioned = true;
    for (int n = 11; n <= 13; ++n) {
        const float at = file.Get<float>(216 + 4 * static_cast<std::uint64_t>(n), 0, be);
        positioned = positioned && std::isfinite(at) && std::fabs(at) < 10000;
        position[static_cast<std::size_t>(n - 11)] = at;
    }
    if (positioned) {
        spectrum.voiPosition = position;
    }
    const std::string header = Upper(bytes.substr(0, offset));
    if (header.find("PROBE-S") != std::string::npos) {
        spectrum.seq = "STEAM";
    } else if (header.find("PROBE-P") != std::string::npos || header.find("PRESS") != std::string::npos) {
        spectrum.seq = "PRESS";
    }
    return true;
}

bool ReadGe(const Run& run, Spectrum& spectrum, std::string& error) {
    std::string bytes;
    if (!ReadBinaryFile(run.dataPath, "GE data file", bytes, error)) {
        return false;
    }
    std::string why;
    if (!ParsePfile(bytes, run.forH2o, spectrum, why)) {
        error = run.dataPath + ":\n    " + why;
        return false;
    }
    return true;
}

}  // namespace quen::convert
