// pfile.cpp --
//
//     GE Signa P-files of the PROBE single-voxel sequences (Signa 5.x "P"
//     files, LX and later "P*.7" files).
//
//     A P-file is the scanner's pool header followed by the raw data.  The
//     pool header begins with the raw-data header (rdb_hdr_rec), whose first
//     field, the header revision rdb_hdr_rdbm_rev (a float), says how the
//     rest is laid out.  The revisions read here, with the product releases
//     that wrote them:
//
//       revision  release        byte order  data offset (header size)
//       5.x       Signa 5.x      big         39940
//       7         LX             big         39984
//       8         LX cardiac/MGD big         60464
//       9         11.0           little      61464
//       11        12.0           little      66072
//       12 .. 25  14.x .. 25.x   little      rdb_hdr_off_data (int at 1468)
//       26 ..     DV26 and later little      rdb_hdr_off_data, see below
//
//     Other revisions are refused.  The fields of the raw-data header read
//     here stand at the same offsets in every revision up to 25:
//
//         offset  type     field                   use
//              4  int      rdb_hdr_run_int         run number
//             16  char[10] rdb_hdr_scan_date       "MM/DD/YY", or the year
//                                                  counted from 1900 ("104")
//             26  char[8]  rdb_hdr_scan_time       "HH:MM"
//             80  ushort   rdb_hdr_frame_size      complex points per frame
//             82  short    rdb_hdr_point_size      bytes per number, 2 or 4
//            102  ushort   rdb_hdr_da_xres         points, when frame_size is 0
//            104  short    rdb_hdr_da_yres         frames per receiver + 1
//                                                  (frame 0 is a baseline)
//            200  short    rdb_hdr_dab[0].start_rcv first receiver
//            202  short    rdb_hdr_dab[0].stop_rcv  last receiver
//      216 + 4 n  float    rdb_hdr_user0..19       PROBE: user8..10 voxel
//                                                  size, user11..13 voxel
//                                                  position (mm), user19
//                                                  number of reference
//                                                  frames
//            368  float    spectral_width          Hz
//       380..388  float    roilenx, roileny, roilenz   voxel size (mm),
//                                                  when user8..10 hold none
//       392..400  float    roilocx, roilocy, roilocz   voxel position
//            424  uint     rdb_hdr_ps_mps_freq     frequency, 0.1 Hz
//           1468  int      rdb_hdr_off_data        data offset (from 12 on)
//
//     (the header's struct between them: user19 at 292, v_type, twelve
//     v_coef, four vm_coef, v_venc, spectral_width at 368, csi_dims and
//     x/y/zcsi (shorts), roilen and roiloc, numdwell, ps_command, ps_mps_r1,
//     ps_mps_r2, ps_mps_tg, ps_mps_freq at 424.)
//
//     From revision 26 on (DV26 and later) the raw-data header was
//     rewritten, and these positions are not known to hold.  The sizes are
//     taken from them only when the data they announce fill the file
//     exactly behind rdb_hdr_off_data; otherwise the file is refused with a
//     message rather than read wrongly.
//
//     The exam, series and image headers close the pool header.  Their
//     places are known for the revisions up to 9: the parts of the pool
//     header before them (raw-data header 2048, per-pass table 4096,
//     unlock table 4096, acquisition table 20480 (40960 from revision 8
//     on), two nex tables of 2052, tool header 2048 bytes) end at 36872
//     (57352 from revision 8 on), and then
//
//       revision  exam header        series header      image header
//       5.x       36872 (1024 bytes) 37896 (1020)       38916 (1022)
//       7         36872 (1040)       37912 (1028)       38940 (1044)
//       8         57352 (1040)       58392 (1028)       59420 (1044)
//       9         57352 (1040)       58392 (1536)       59928 (1536)
//
//     Revision 9 (release 11.0) keeps the exam header of revision 8 and
//     gives the series and image headers 1536 bytes each, which fill its
//     pool header of 61464 bytes; its fields stand where revision 8 keeps
//     them (on natural boundaries): the scanners' own header dumps of
//     revision-9 files give the patient ID at byte 57440, TR at 60128 and
//     TE at 60136.
//
//     Their fields are those of the Signa (Genesis) image database, either
//     packed on two-byte boundaries (as in Signa 5.x image files) or with
//     each number on its natural boundary (as the LX host writes its
//     structs); the two differ by a few bytes:
//
//       field                        packed  natural
//       exam    ex_no (ushort)            8        8   exam number
//               ex_magstrength (int)     80       84   field strength, gauss
//               ex_patid (char[13])      84       88   patient ID
//       series  se_exno (ushort)          8        8
//               se_no (short)            10       10   series number
//       image   im_exno (ushort)          8        8
//               im_seno (short)          10       10
//               im_tr (int)             194      200   TR, microseconds
//               im_te (int)             202      208   TE, microseconds
//
//     The headers are used only when the exam number is the same, and not
//     0, in all three, and the series number the same in the series and
//     the image header; the form (packed or natural) is the one whose field
//     strength is that of a scanner (0.1 to 12 T).  From revision 11 on the
//     exam, series and image headers were reorganised and are not read:
//     those files give no patient ID, exam number, TE and TR.
//
//     The data are, for each receiver, da_yres frames of frame_size complex
//     integers (real, imaginary) in the file's byte order: the baseline
//     frame, then the unsuppressed reference frames (user19 of them), then
//     the water-suppressed frames.  Each set of frames is averaged; the
//     receivers are combined with the phases and weights of their reference
//     signal (its first point), so that a single receiver passes unchanged.
//     The receiver's FID rotates in the opposite sense to the RAW files'
//     (whose spectrum puts a component exp(+2 pi i f t) at higher ppm): as
//     stored, NAA stands at 7.3 ppm instead of 2.01 and no fit finds it.
//     Every number pair is therefore read as its complex conjugate.
//     The sequence is read from the pulse-sequence name field of the header
//     ("probe-p" is PRESS, "probe-s" STEAM; see PsdName).

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "readers.h"

namespace quen::convert {

namespace {

// Where one revision keeps what is read here.
struct Revision {
    float from = 0;              // revisions [from, to)
    float to = 0;
    bool bigEndian = false;
    std::uint64_t dataOffset = 0;  // 0: rdb_hdr_off_data at 1468
    std::uint64_t exam = 0;        // 0: exam, series, image headers not read
    std::uint64_t series = 0;
    std::uint64_t image = 0;
    bool sizesChecked = false;     // the raw-data header was reorganised
};

constexpr Revision kRevisions[] = {
    {5, 6, true, 39940, 36872, 37896, 38916, false},
    {7, 8, true, 39984, 36872, 37912, 38940, false},
    {8, 9, true, 60464, 57352, 58392, 59420, false},
    {9, 10, false, 61464, 57352, 58392, 59928, false},
    {11, 12, false, 66072, 0, 0, 0, false},
    {12, 26, false, 0, 0, 0, 0, false},
    {26, 100, false, 0, 0, 0, 0, true},
};

// FindRevision --
//     The revision of a P-file: the first float read in the byte order of
//     a known revision that names that revision.
const Revision* FindRevision(const Bytes& file, float& revision) {
    for (const Revision& known : kRevisions) {
        const float value = file.Get<float>(0, 0, known.bigEndian);
        if (std::isfinite(value) && value >= known.from && value < known.to) {
            revision = value;
            return &known;
        }
    }
    return nullptr;
}

// The offsets of the fields of the exam, series and image headers, packed
// and natural (see the file's header).
struct SubHeaderFields {
    std::uint64_t magstrength;
    std::uint64_t patid;
    std::uint64_t tr;
    std::uint64_t te;
};
constexpr SubHeaderFields kPacked{80, 84, 194, 202};
constexpr SubHeaderFields kNatural{84, 88, 200, 208};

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

// FixedText --
//     A NUL-terminated text of at most n bytes at offset, when it is
//     terminated within them and printable; empty otherwise.
std::string FixedText(const Bytes& file, std::uint64_t offset, std::uint64_t n) {
    const std::string_view field = file.Text(offset, n);
    const std::size_t end = field.find('\0');
    if (end == std::string_view::npos) {
        return "";
    }
    for (const char c : field.substr(0, end)) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            return "";
        }
    }
    return CleanText(field.substr(0, end));
}

// PsdName --
//     The pulse-sequence name: the first text field of the header that is
//     a spectroscopy sequence's name as a whole - "probe-p" (PRESS),
//     "probe-s" (STEAM), "presscsi" and the like: a name of the probe,
//     press or steam family, at most 32 characters of letters, digits, "-"
//     and "_" that end in the field's NUL and follow no such character.  A
//     description that only contains such a name ("PROBE-SV PRESS,35TE")
//     is not one.  Empty when there is none.
std::string PsdName(std::string_view header) {
    auto nameCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    };
    const std::string upper = Upper(header);
    std::size_t best = std::string::npos;
    std::string found;
    for (const std::string_view family : {"PROBE", "PRESS", "STEAM"}) {
        for (std::size_t at = upper.find(family); at != std::string::npos && at < best;
             at = upper.find(family, at + 1)) {
            if (at > 0 && nameCharacter(header[at - 1])) {
                continue;
            }
            std::size_t end = at;
            while (end < header.size() && end - at <= 32 && nameCharacter(header[end])) {
                ++end;
            }
            if (end < header.size() && header[end] == '\0' && end - at <= 32) {
                best = at;
                found = std::string(header.substr(at, end - at));
                break;
            }
        }
    }
    return found;
}

// ReadSubHeaders --
//     The patient ID, exam and series numbers, TE and TR from the exam,
//     series and image headers, where the revision says where they stand
//     and they agree with each other (see the file's header).
void ReadSubHeaders(const Bytes& file, const Revision& revision, Spectrum& spectrum) {
    if (revision.exam == 0) {
        return;
    }
    const bool be = revision.bigEndian;
    const std::uint16_t exam = file.Get<std::uint16_t>(revision.exam + 8, 0, be);
    if (exam == 0 || file.Get<std::uint16_t>(revision.series + 8, 0, be) != exam ||
        file.Get<std::uint16_t>(revision.image + 8, 0, be) != exam ||
        file.Get<std::int16_t>(revision.series + 10, 0, be) !=
            file.Get<std::int16_t>(revision.image + 10, 0, be)) {
        return;
    }
    spectrum.studyId = std::to_string(exam);
    spectrum.itemLabels[1] = "Exam Number";
    spectrum.extraItems.emplace_back("seriesNumber",
                                     std::to_string(file.Get<std::int16_t>(revision.series + 10, 0, be)));
    const SubHeaderFields* fields = nullptr;
    for (const SubHeaderFields* form : {&kNatural, &kPacked}) {
        const std::int32_t gauss = file.Get<std::int32_t>(revision.exam + form->magstrength, 0, be);
        if (gauss >= 1000 && gauss <= 120000) {
            fields = form;
            break;
        }
    }
    if (fields == nullptr) {
        return;
    }
    if (std::string id = FixedText(file, revision.exam + fields->patid, 13); !id.empty()) {
        spectrum.patientId = std::move(id);
    }
    const std::int32_t te = file.Get<std::int32_t>(revision.image + fields->te, 0, be);
    const std::int32_t tr = file.Get<std::int32_t>(revision.image + fields->tr, 0, be);
    if (te >= 1000 && te <= 1000000) {
        spectrum.echoTime = te / 1000.0;
    }
    if (tr > 0 && tr <= 60000000 && tr > te) {
        spectrum.repetitionTime = FormatNumber("%g", tr / 1000.0);
    }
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

// Voxel --
//     Three floats of the raw-data header: sizes (each above 0 and below
//     1000 mm) or a position (each below 10000 mm in magnitude).
std::optional<std::array<double, 3>> Voxel(const Bytes& file, std::uint64_t offset, bool be, bool sizes) {
    std::array<double, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        const float value = file.Get<float>(offset + 4 * i, 0, be);
        if (!std::isfinite(value) || std::fabs(value) >= (sizes ? 1000 : 10000) || (sizes && value <= 0)) {
            return std::nullopt;
        }
        values[i] = value;
    }
    return values;
}

}  // namespace

bool ParsePfile(std::string_view bytes, bool forH2o, Spectrum& spectrum, std::string& error) {
    const Bytes file(bytes);
    const char* const notPfile =
        "This is not a GE P-file of a known header revision.\n"
        "    Spectrum \"G\" files of Signa 5.x are not supported: convert the raw \"P\" file instead.";
    float revisionNumber = 0;
    const Revision* revision = file.Has(0, 2048) ? FindRevision(file, revisionNumber) : nullptr;
    if (revision == nullptr) {
        error = notPfile;
        return false;
    }
    const bool be = revision->bigEndian;
    const std::string revisionText = FormatNumber("%g", revisionNumber);

    // 1. The sizes and where the data begin.
    std::uint64_t points = file.Get<std::uint16_t>(80, 0, be);
    if (points == 0) {
        points = file.Get<std::uint16_t>(102, 0, be);
    }
    const std::int16_t pointSize = file.Get<std::int16_t>(82, 0, be);
    const std::int16_t rows = file.Get<std::int16_t>(104, 0, be);
    const std::int16_t firstReceiver = file.Get<std::int16_t>(200, 0, be);
    const std::int16_t lastReceiver = file.Get<std::int16_t>(202, 0, be);
    const int receivers = lastReceiver - firstReceiver + 1;
    std::uint64_t offset = revision->dataOffset;
    if (offset == 0) {
        const std::int32_t off = file.Get<std::int32_t>(1468, 0, be);
        offset = off >= 2048 ? static_cast<std::uint64_t>(off) : 0;
    }
    const bool sane = points > 0 && (pointSize == 2 || pointSize == 4) && rows >= 2 && receivers >= 1 &&
                      receivers <= 1024;
    const std::uint64_t rowBytes = points * 2 * static_cast<std::uint64_t>(pointSize);
    const std::uint64_t needed =
        rowBytes * static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(receivers);
    if (revision->sizesChecked && (!sane || offset == 0 || offset > bytes.size() || bytes.size() - offset != needed)) {
        error = "The P-file has header revision " + revisionText +
                ", whose sizes do not stand where this converter reads them\n"
                "    (the data they announce do not fill the file): this revision is not supported.";
        return false;
    }
    if (!sane) {
        error = "The P-file header gives impossible sizes (points " + std::to_string(points) +
                ", bytes per number " + std::to_string(pointSize) + ", rows " + std::to_string(rows) +
                ", receivers " + std::to_string(receivers) + ").";
        return false;
    }
    if (offset == 0 || !file.Has(offset, needed)) {
        error = "The P-file holds " + std::to_string(offset < bytes.size() ? bytes.size() - offset : 0) +
                " bytes of data after its header of " + std::to_string(offset) + " bytes,\n"
                "    but its header announces " + std::to_string(needed) + " (revision " + revisionText +
                "): the file is truncated or damaged.";
        return false;
    }

    // 2. The frames: per receiver, the reference and the suppressed averages.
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
            const std::uint64_t row =
                offset + rowBytes * (static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(rows) +
                                     static_cast<std::uint64_t>(f));
            auto& target = f <= references ? ref : met;
            for (std::uint64_t k = 0; k < points; ++k) {
                const std::uint64_t at = row + k * 2 * static_cast<std::uint64_t>(pointSize);
                target[k] += Conjugate({number(at), number(at + static_cast<std::uint64_t>(pointSize))});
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

    // 3. The header items of the raw-data header.
    spectrum.itemLabels[1] = "Run Number";
    spectrum.itemLabels[2] = "Scan Date";
    spectrum.itemLabels[3] = "Scan Time";
    const std::int32_t runNumber = file.Get<std::int32_t>(4, 0, be);
    if (runNumber > 0) {
        spectrum.studyId = std::to_string(runNumber);
    }
    spectrum.studyDate = ScanDate(file.Text(16, 10));
    spectrum.seriesTime = ScanTime(file.Text(26, 8));
    const std::uint32_t frequency = file.Get<std::uint32_t>(424, 0, be);
    if (frequency >= 100000000) {  // from 10 MHz on
        spectrum.frequency = frequency / 1e7;  // 0.1 Hz to MHz
    }
    const float width = file.Get<float>(368, 0, be);
    if (std::isfinite(width) && width >= 100 && width <= 1e6) {
        spectrum.dwellTime = 1.0 / width;
    }
    // The voxel: user8..13 of PROBE, else the header's own roilen/roiloc.
    std::uint64_t positionAt = 216 + 4 * 11;
    std::optional<std::array<double, 3>> size = Voxel(file, 216 + 4 * 8, be, true);
    if (!size) {
        size = Voxel(file, 380, be, true);
        positionAt = 392;
    }
    if (size) {
        spectrum.volume = (*size)[0] * (*size)[1] * (*size)[2] / 1000;
        spectrum.voiPosition = Voxel(file, positionAt, be, false);
    }
    if (const std::string psd = PsdName(bytes.substr(0, offset)); !psd.empty()) {
        const std::string upper = Upper(psd);
        spectrum.seq = upper == "PROBE-P" || upper.starts_with("PRESS") ? "PRESS"
                       : upper == "PROBE-S" || upper.starts_with("STEAM") ? "STEAM"
                                                                          : psd;
    }

    // 4. The exam, series and image headers, where they are known.
    ReadSubHeaders(file, *revision, spectrum);

    spectrum.extraItems.emplace_back("headerRevision", revisionText);
    if (runNumber > 0) {
        spectrum.extraItems.emplace_back("runNumber", std::to_string(runNumber));
    }
    spectrum.extraItems.emplace_back("receivers", std::to_string(receivers));
    spectrum.extraItems.emplace_back("referenceFrames", std::to_string(references));
    spectrum.extraItems.emplace_back("suppressedFrames", std::to_string(frames - references));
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
