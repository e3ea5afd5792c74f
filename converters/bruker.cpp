// bruker.cpp --
//
//     Bruker ParaVision single-voxel spectroscopy: the `fid` file with the
//     parameter files `acqp` and `method` beside it, both JCAMP-DX
//     ("##$NAME=value", arrays as "##$NAME=( n )" followed by the values,
//     texts in angle brackets).
//
//     acqp:   NUC1 (the nucleus, else method's PVM_Nucleus1Enum: must be
//             1H), BYTORDA (little / big), GO_raw_data_format (GO_32BIT_SGN_INT,
//             GO_32BIT_FLOAT, GO_16BIT_SGN_INT), GO_block_size
//             (Standard_KBlock_Format: each FID padded to 1024 bytes),
//             ACQ_size (numbers per FID), SW_h (Hz), SFO1 / BF1 (MHz),
//             GRPDLY (the digital filter's group delay, in points),
//             DSPFVS and DECIM (the filter's firmware and decimation, for
//             the group delay when GRPDLY is absent), ACQ_protocol_name,
//             ACQ_time (ParaVision 6 and 360 "<2019-05-14T10:23:45,123+0200>",
//             ParaVision 5 "<10:23:45 14 May 2009>");
//     method: Method, PVM_SpecMatrix (points), PVM_EchoTime,
//             PVM_RepetitionTime (ms), PVM_VoxArrSize, PVM_VoxArrPosition
//             (mm), PVM_DigShiftDbl (the group delay as ParaVision 6 and
//             360 keep it for their own reconstruction);
//     subject (the study's, in the directory above the scan's, so two
//             levels up from the fid): SUBJECT_id, the patient ID.
//     ParaVision 360 writes the same files and keys for a single voxel.
//
//     The FIDs of the file are averaged.  The group delay of the digital
//     filter (GRPDLY; else PVM_DigShiftDbl; else, for the filters of
//     DSPFVS 10 to 13, the published table by decimation) is removed as
//     Bruker's own processing does: the spectrum (FFTW) is multiplied by
//     exp(2 pi i g k / N), which shifts the FID left by g points (also by a
//     fraction of one); the last ceil(g) points, which then hold the
//     filter's start-up, are set to zero.
//
//     Orientation.  The AVANCE console that ParaVision runs on samples the
//     FID in the convention of NMR spectrometers (Varian's too): the
//     spectrum is the forward transform read from its highest frequency
//     down, so that a plain forward FFT of the FID puts lines mirrored about
//     the carrier in the RAW files' sense (which places a component
//     exp(+2 pi i f t) at higher ppm).  Bruker's reconstruction and
//     TopSpin reverse the transform for display; the same FID processed as
//     Varian's gives the same, correct, ppm axis.  The FID is therefore
//     written as its complex conjugate, after the group delay is removed.

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "bytes.h"
#include "fft.h"
#include "filekind.h"
#include "raw.h"
#include "readers.h"

namespace quen::convert {

namespace {

using Jcamp = std::map<std::string, std::string, std::less<>>;

// ReadJcamp --
//     The "##$NAME=value" entries of a JCAMP-DX text; an array's values
//     (the lines after "( n )") become the value.  Comments ("$$") end a
//     line's value.
Jcamp ReadJcamp(std::string_view text) {
    Jcamp entries;
    std::size_t at = 0;
    std::string name;
    std::string value;
    auto finish = [&]() {
        if (!name.empty()) {
            entries.emplace(name, std::string(Trim(value)));
        }
        name.clear();
        value.clear();
    };
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (const std::size_t comment = line.find("$$"); comment != std::string_view::npos) {
            line = line.substr(0, comment);
        }
        if (line.starts_with("##")) {
            finish();
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            std::string_view key = line.substr(2, equals - 2);
            if (key.starts_with("$")) {
                key.remove_prefix(1);
            }
            name = std::string(Trim(key));
            std::string_view rest = Trim(line.substr(equals + 1));
            // "( n )" or "( n, m )" announces the values on the next lines.
            if (rest.starts_with("(") && rest.ends_with(")") && rest.find('<') == std::string_view::npos &&
                rest.find_first_not_of("( 0123456789,)") == std::string_view::npos) {
                rest = {};
            }
            value = std::string(rest);
        } else if (!name.empty()) {
            value += " " + std::string(Trim(line));
        }
    }
    finish();
    return entries;
}

const std::string* Find(const Jcamp& entries, std::string_view name) {
    const auto found = entries.find(name);
    return found == entries.end() || found->second.empty() ? nullptr : &found->second;
}

// Number n (from 0) of a blank-separated value.
std::optional<double> NumberOf(const Jcamp& entries, std::string_view name, std::size_t index = 0) {
    const std::string* value = Find(entries, name);
    if (!value) {
        return std::nullopt;
    }
    std::string_view rest = *value;
    for (std::size_t i = 0;; ++i) {
        const std::size_t begin = rest.find_first_not_of(" \t\r");
        if (begin == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(begin);
        const std::size_t length = rest.find_first_of(" \t\r");
        const std::string_view word = rest.substr(0, length);
        if (i == index) {
            return ToNumber(word);
        }
        if (length == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(length);
    }
}

// Text: a value without its angle brackets.
std::optional<std::string> TextOf(const Jcamp& entries, std::string_view name) {
    const std::string* value = Find(entries, name);
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    if (text.starts_with("<") && text.ends_with(">")) {
        text = text.substr(1, text.size() - 2);
    }
    text = Trim(text);
    return text.empty() ? std::nullopt : std::optional<std::string>(std::string(text));
}

// The group delays, in points, of the digital filters of firmware
// DSPFVS 10, 11, 12 and 13 by decimation (DECIM), after W. M. Westler and
// F. Abildgaard, "DMX digital filters and non-Bruker offline processing
// III", 1996.  From DSPFVS 20 on ParaVision writes GRPDLY itself.
struct FilterDelays {
    int dspfvs;
    double delays[21];  // decimations 2, 3, 4, 6, 8, 12, ..., 1536, 2048; 0: none
};
constexpr int kDecimations[21] = {2,   3,   4,   6,   8,   12,  16,  24,  32,   48,  64,
                                  96,  128, 192, 256, 384, 512, 768, 1024, 1536, 2048};
constexpr FilterDelays kFilterDelays[] = {
    {10, {44.75, 33.5, 66.625, 59.083333333333333, 68.5625, 60.375, 69.53125, 61.020833333333333,
          70.015625, 61.34375, 70.2578125, 61.505208333333333, 70.37890625, 61.5859375, 70.439453125,
          61.626302083333333, 70.4697265625, 61.646484375, 70.48486328125, 61.656575520833333,
          70.492431640625}},
    {11, {46, 36.5, 48, 50.166666666666667, 53.25, 69.5, 72.25, 70.166666666666667, 72.75, 70.5, 73,
          70.666666666666667, 72.5, 71.333333333333333, 72.25, 71.666666666666667, 72.125,
          71.833333333333333, 72.0625, 71.916666666666667, 72.03125}},
    {12, {46, 36.5, 48, 50.166666666666667, 53.25, 69.5, 71.625, 70.166666666666667, 72.125, 70.5, 72.375,
          70.666666666666667, 72.5, 71.333333333333333, 72.25, 71.666666666666667, 72.125,
          71.833333333333333, 72.0625, 71.916666666666667, 72.03125}},
    {13, {2.75, 2.8333333333333333, 2.875, 2.9166666666666667, 2.9375, 2.9583333333333333, 2.96875,
          2.9791666666666667, 2.984375, 2.9895833333333333, 2.9921875, 2.9947916666666667, 0, 0, 0, 0, 0,
          0, 0, 0, 0}},
};

// TableDelay --
//     The group delay of DSPFVS 10 to 13 at a decimation; nullopt when the
//     pair is not in the table.
std::optional<double> TableDelay(double dspfvs, double decimation) {
    for (const FilterDelays& row : kFilterDelays) {
        if (row.dspfvs != dspfvs) {
            continue;
        }
        for (std::size_t i = 0; i < std::size(kDecimations); ++i) {
            if (kDecimations[i] == decimation && row.delays[i] > 0) {
                return row.delays[i];
            }
        }
    }
    return std::nullopt;
}

// GroupDelay --
//     The filter's group delay in points and where it came from: GRPDLY,
//     else PVM_DigShiftDbl, else the table by DSPFVS and DECIM; nullopt
//     when none of them gives one above 0.
std::optional<std::pair<double, std::string>> GroupDelay(const Jcamp& acqp, const Jcamp& method) {
    if (const std::optional<double> delay = NumberOf(acqp, "GRPDLY"); delay && *delay > 0) {
        return std::pair<double, std::string>{*delay, "GRPDLY"};
    }
    if (const std::optional<double> delay = NumberOf(method, "PVM_DigShiftDbl"); delay && *delay > 0) {
        return std::pair<double, std::string>{*delay, "PVM_DigShiftDbl"};
    }
    const std::optional<double> dspfvs = NumberOf(acqp, "DSPFVS");
    const std::optional<double> decimation = NumberOf(acqp, "DECIM");
    if (dspfvs && decimation) {
        if (const std::optional<double> delay = TableDelay(*dspfvs, *decimation)) {
            return std::pair<double, std::string>{*delay, "DSPFVS/DECIM"};
        }
    }
    return std::nullopt;
}

// AcquisitionTime --
//     ACQ_time as YYYYMMDD and HHMMSS: ParaVision 6 and 360 write
//     "2019-05-14T10:23:45,123+0200", ParaVision 5 "10:23:45 14 May 2009".
std::optional<std::pair<std::string, std::string>> AcquisitionTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char monthName[4] = {};
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6) {
        if (std::sscanf(text.c_str(), "%2d:%2d:%2d %2d %3s %4d", &hour, &minute, &second, &day, monthName,
                        &year) != 6) {
            return std::nullopt;
        }
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        month = 0;
        for (int m = 0; m < 12; ++m) {
            if (std::string_view(monthName) == kMonths[m]) {
                month = m + 1;
            }
        }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1900 || year > 9999 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    char date[16];
    char time[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
    std::snprintf(time, sizeof time, "%02d%02d%02d", hour, minute, second);
    return std::pair<std::string, std::string>{date, time};
}

// RemoveGroupDelay --
//     Shifts a FID left by `delay` points (see the file's header).
void RemoveGroupDelay(std::vector<std::complex<double>>& fid, double delay) {
    if (fid.empty()) {
        return;
    }
    const int n = static_cast<int>(fid.size());
    quen::Fft forward(n);
    std::copy(fid.begin(), fid.end(), forward.In());
    forward.Run();
    quen::Fft backward(n, quen::Fft::Direction::Backward);
    for (int k = 0; k < n; ++k) {
        const int frequency = static_cast<int>(quen::SignedBin(k, n));
        backward.In()[k] = forward.Out()[k] * std::polar(1.0 / n, 2 * M_PI * delay * frequency / n);
    }
    backward.Run();
    std::copy(backward.Out(), backward.Out() + n, fid.begin());
    // A delay beyond the FID (only a damaged acqp gives one) clears it all.
    const std::size_t tail = delay < static_cast<double>(fid.size())
                                 ? static_cast<std::size_t>(std::ceil(delay))
                                 : fid.size();
    for (std::size_t k = fid.size() - std::min(tail, fid.size()); k < fid.size(); ++k) {
        fid[k] = 0;
    }
}

}  // namespace

bool ParseBruker(std::string_view fid, std::string_view acqpText, std::string_view methodText,
                 Spectrum& spectrum, std::string& error) {
    const Jcamp acqp = ReadJcamp(acqpText);
    const Jcamp method = ReadJcamp(methodText);

    // 1. The data format and sizes.
    const std::optional<std::string> order = TextOf(acqp, "BYTORDA");
    const bool big = order && (*order == "big" || *order == "BIG");
    const std::string format = TextOf(acqp, "GO_raw_data_format").value_or("GO_32BIT_SGN_INT");
    std::size_t wordSize = 4;
    if (format == "GO_16BIT_SGN_INT") {
        wordSize = 2;
    } else if (format != "GO_32BIT_SGN_INT" && format != "GO_32BIT_FLOAT") {
        error = "acqp: data format " + format + " is not supported.";
        return false;
    }
    std::optional<double> points = NumberOf(method, "PVM_SpecMatrix");
    if (!points) {
        if (const std::optional<double> size = NumberOf(acqp, "ACQ_size")) {
            points = *size / 2;
        }
    }
    if (!points || *points < 1 || *points > 1e7 || *points != std::floor(*points)) {
        error = "The number of points (PVM_SpecMatrix in method, ACQ_size in acqp) is missing or wrong.";
        return false;
    }
    const auto count = static_cast<std::size_t>(*points);
    std::size_t fidBytes = count * 2 * wordSize;
    if (TextOf(acqp, "GO_block_size").value_or("") == "Standard_KBlock_Format") {
        fidBytes = (fidBytes + 1023) / 1024 * 1024;
    }
    if (fid.size() < fidBytes || fid.size() % fidBytes != 0) {
        error = "The fid file holds " + std::to_string(fid.size()) + " bytes, not a whole number of FIDs of " +
                std::to_string(fidBytes) + " bytes\n    (" + std::to_string(count) +
                " points): the file is truncated or damaged.";
        return false;
    }

    // 2. The data: the average of the FIDs.
    const Bytes data(fid);
    const std::size_t fids = fid.size() / fidBytes;
    std::vector<std::complex<double>> signal(count);
    auto number = [&](std::uint64_t at) -> double {
        if (format == "GO_32BIT_FLOAT") {
            return data.Get<float>(at, 0, big);
        }
        return wordSize == 2 ? data.Get<std::int16_t>(at, 0, big) : data.Get<std::int32_t>(at, 0, big);
    };
    for (std::size_t f = 0; f < fids; ++f) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t at = f * fidBytes + k * 2 * wordSize;
            signal[k] += std::complex<double>(number(at), number(at + wordSize));
        }
    }
    if (fids > 1) {
        for (std::complex<double>& point : signal) {
            point /= static_cast<double>(fids);
        }
    }
    if (const auto delay = GroupDelay(acqp, method); delay && delay->first < static_cast<double>(count)) {
        RemoveGroupDelay(signal, delay->first);
        spectrum.extraItems.emplace_back("groupDelay", FormatNumber("%.10g", delay->first));
        spectrum.extraItems.emplace_back("groupDelayFrom", delay->second);
    }
    for (std::complex<double>& point : signal) {
        point = Conjugate(point);
    }
    spectrum.points = std::move(signal);
    spectrum.nunfil = static_cast<long long>(count);
    spectrum.singleVoxel = true;

    // 3. The nucleus, which must be the proton, and the header items.
    std::optional<std::string> nucleus = TextOf(acqp, "NUC1");
    if (!nucleus) {
        nucleus = TextOf(method, "PVM_Nucleus1Enum");
    }
    if (nucleus && *nucleus != "off" && !IsProton(*nucleus)) {
        error = OtherNucleusMessage(*nucleus);
        return false;
    }
    spectrum.itemLabels[1] = "Scan Name";
    spectrum.itemLabels[2] = "Scan Date";
    spectrum.itemLabels[3] = "Scan Time";
    if (const std::optional<std::string> scan = TextOf(acqp, "ACQ_scan_name")) {
        spectrum.studyId = CleanText(*scan);
    }
    if (const std::optional<std::string> time = TextOf(acqp, "ACQ_time")) {
        if (const auto when = AcquisitionTime(*time)) {
            spectrum.studyDate = when->first;
            spectrum.seriesTime = when->second;
        }
    }
    const std::optional<std::string> protocol = TextOf(acqp, "ACQ_protocol_name");
    if (protocol) {
        spectrum.protocol = CleanText(*protocol);
    }
    // Method is "<Bruker:PRESS>" or "<User:name>" (without the brackets
    // here); its name after the colon is the sequence's own.
    const std::string methodName = TextOf(method, "Method").value_or("");
    spectrum.seq = SequenceWord(methodName + " " + protocol.value_or(""),
                                methodName.substr(methodName.find(':') == std::string::npos
                                                      ? 0
                                                      : methodName.find(':') + 1));
    if (const std::optional<double> te = NumberOf(method, "PVM_EchoTime"); te && *te > 0) {
        spectrum.echoTime = *te;
    }
    if (const std::optional<double> tr = NumberOf(method, "PVM_RepetitionTime"); tr && *tr > 0) {
        spectrum.repetitionTime = FormatNumber("%g", *tr);
    }
    std::optional<double> frequency = NumberOf(acqp, "SFO1");
    if (!frequency) {
        frequency = NumberOf(acqp, "BF1");
    }
    if (frequency && *frequency > 0) {
        spectrum.frequency = *frequency;
    }
    if (const std::optional<double> width = NumberOf(acqp, "SW_h"); width && *width > 0) {
        spectrum.dwellTime = 1 / *width;
    }
    double volume = 1;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<double> size = NumberOf(method, "PVM_VoxArrSize", i);
        volume = size && *size > 0 ? volume * *size : 0;
    }
    spectrum.volume = volume / 1000;
    const std::optional<double> x = NumberOf(method, "PVM_VoxArrPosition", 0);
    const std::optional<double> y = NumberOf(method, "PVM_VoxArrPosition", 1);
    const std::optional<double> z = NumberOf(method, "PVM_VoxArrPosition", 2);
    if (x && y && z) {
        spectrum.voiPosition = std::array<double, 3>{*x, *y, *z};
    }
    return true;
}

void ParseBrukerSubject(std::string_view subject, Spectrum& spectrum) {
    if (const std::optional<std::string> id = TextOf(ReadJcamp(subject), "SUBJECT_id")) {
        if (std::string clean = CleanText(*id); !clean.empty()) {
            spectrum.patientId = std::move(clean);
        }
    }
}

bool ReadBruker(const Run& run, Spectrum& spectrum, std::string& error) {
    std::string fid;
    std::string acqp;
    std::string method;
    if (!ReadBinaryFile(run.dataPath, "Bruker fid file", fid, error) ||
        !ReadBinaryFile(Sibling(run.dataPath, "acqp"), "Bruker acqp file", acqp, error,
                        kMaxParameterBytes) ||
        !ReadBinaryFile(Sibling(run.dataPath, "method"), "Bruker method file", method, error,
                        kMaxParameterBytes)) {
        return false;
    }
    std::string why;
    if (!ParseBruker(fid, acqp, method, spectrum, why)) {
        error = run.dataPath + ":\n    " + why;
        return false;
    }
    // The study's subject file: a scan without one (copied out of its
    // study) simply has no patient ID.
    std::string subject;
    if (ReadBinaryFile(Sibling(run.dataPath, "../subject"), "Bruker subject file", subject, why,
                       kMaxParameterBytes)) {
        ParseBrukerSubject(subject, spectrum);
    }
    return true;
}

}  // namespace quen::convert
