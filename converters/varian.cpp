// varian.cpp --
//
//     Varian (Agilent) VnmrJ spectroscopy: the `fid` file with `procpar`
//     beside it.
//
//     fid: big-endian; a 32-byte file header (nblocks, ntraces, np - the
//     numbers per trace, two per complex point -, ebytes, tbytes, bbytes,
//     vers_id, status, nbheaders), then nblocks blocks of nbheaders 28-byte
//     block headers and ntraces traces of np numbers: 16- or 32-bit
//     integers, or 32-bit floats when the status has S_FLOAT (8).
//     procpar: for each parameter a line "name subtype basictype ..." then
//     its values "n v1 v2 .." (strings in double quotes, one per line after
//     the first), then the enumeration line.  Read: tn (the nucleus, which
//     must be H1), sfrq (MHz), sw (Hz), te
//     and tr (s), seqfil, vox1..3 and pos1..3 (mm), time_run
//     (YYYYMMDDTHHMMSS), studyid_ and ident.
//
//     All traces of all blocks are averaged.  The console's FID rotates in
//     the opposite sense to the RAW files' (VnmrJ's own transform shows the
//     spectrum the other way round from a plain forward FFT, as for every
//     NMR console): the reference lines of high-resolution proton spectra
//     (DSS at 0 ppm, HDO at 4.7) stand right only after conjugation.  The
//     average is therefore written as its complex conjugate.

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "filekind.h"
#include "raw.h"
#include "readers.h"

namespace quen::convert {

namespace {

using Procpar = std::map<std::string, std::vector<std::string>, std::less<>>;

// ReadProcpar --
//     Every parameter's values as texts (strings without their quotes).
Procpar ReadProcpar(std::string_view text) {
    Procpar parameters;
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::size_t i = 0;
    while (i + 1 < lines.size()) {
        const std::string_view head = Trim(lines[i]);
        const std::size_t blank = head.find(' ');
        if (head.empty() || blank == std::string_view::npos) {
            ++i;
            continue;
        }
        const std::string name(head.substr(0, blank));
        int subtype = 0;
        int basic = 0;
        if (std::sscanf(std::string(head.substr(blank)).c_str(), "%d %d", &subtype, &basic) != 2 ||
            (basic != 1 && basic != 2)) {
            ++i;
            continue;
        }
        ++i;
        std::string_view values = Trim(lines[i]);
        long count = 0;
        if (std::sscanf(std::string(values).c_str(), "%ld", &count) != 1 || count < 0 || count > 100000) {
            continue;
        }
        values.remove_prefix(std::min(values.size(), values.find(' ') == std::string_view::npos
                                                         ? values.size()
                                                         : values.find(' ') + 1));
        std::vector<std::string> list;
        if (basic == 1) {
            std::string_view rest = values;
            while (!Trim(rest).empty() && static_cast<long>(list.size()) < count) {
                rest = Trim(rest);
                const std::size_t next = rest.find(' ');
                list.emplace_back(rest.substr(0, next));
                rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
            }
            ++i;
        } else {
            for (long n = 0; n < count && i < lines.size(); ++n) {
                std::string_view value = n == 0 ? values : Trim(lines[i]);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                list.emplace_back(value);
                ++i;
            }
        }
        parameters.emplace(name, std::move(list));
        ++i;  // the enumeration line
    }
    return parameters;
}

std::optional<std::string> TextOf(const Procpar& parameters, std::string_view name) {
    const auto found = parameters.find(name);
    if (found == parameters.end() || found->second.empty() || Trim(found->second[0]).empty()) {
        return std::nullopt;
    }
    return found->second[0];
}

std::optional<double> NumberOf(const Procpar& parameters, std::string_view name) {
    const std::optional<std::string> text = TextOf(parameters, name);
    return text ? ToNumber(*text) : std::nullopt;
}

constexpr std::uint16_t kStatusFloat = 0x8;
constexpr std::uint16_t kStatus32 = 0x4;

// FidHeader --
//     The file header of a fid file, checked.  All sizes are taken in 64
//     bits: a header's products never wrap.
struct FidHeader {
    std::int64_t blocks = 0;
    std::int64_t traces = 0;
    std::int64_t numbers = 0;       // per trace, two per complex point
    std::int64_t elementBytes = 0;
    std::int64_t traceBytes = 0;
    std::int64_t blockBytes = 0;
    std::int64_t blockHeaders = 0;
    std::uint16_t status = 0;
    std::uint64_t fileBytes = 0;    // the header and all blocks
};

constexpr std::uint64_t kFidHeaderBytes = 32;

bool ReadFidHeader(const Bytes& data, FidHeader& h, std::string& error) {
    if (!data.Has(0, kFidHeaderBytes)) {
        error = "The fid file is shorter than its 32-byte header.";
        return false;
    }
    h.blocks = data.Get<std::int32_t>(0, 0, true);
    h.traces = data.Get<std::int32_t>(4, 0, true);
    h.numbers = data.Get<std::int32_t>(8, 0, true);
    h.elementBytes = data.Get<std::int32_t>(12, 0, true);
    h.traceBytes = data.Get<std::int32_t>(16, 0, true);
    h.blockBytes = data.Get<std::int32_t>(20, 0, true);
    h.status = data.Get<std::uint16_t>(26, 0, true);
    h.blockHeaders = data.Get<std::int32_t>(28, 0, true);
    const std::int64_t expectedElement = (h.status & kStatusFloat) || (h.status & kStatus32) ? 4 : 2;
    if (h.blocks < 1 || h.traces < 1 || h.numbers < 2 || h.numbers % 2 != 0 ||
        h.elementBytes != expectedElement || h.traceBytes != h.numbers * h.elementBytes ||
        h.blockHeaders < 0 || h.blockHeaders > 16 ||
        h.blockBytes != h.traceBytes * h.traces + 28 * h.blockHeaders) {
        error = "The fid file header is not that of a Varian fid file (blocks " + std::to_string(h.blocks) +
                ", traces " + std::to_string(h.traces) + ", np " + std::to_string(h.numbers) + ", bytes " +
                std::to_string(h.elementBytes) + ").";
        return false;
    }
    // Below 2^31 each, so the product stays below 2^63.
    h.fileBytes = kFidHeaderBytes + static_cast<std::uint64_t>(h.blocks) * static_cast<std::uint64_t>(h.blockBytes);
    return true;
}

}  // namespace

bool ParseVarian(std::string_view fid, std::string_view procparText, Spectrum& spectrum, std::string& error) {
    // 1. The file header, and the data it announces.
    const Bytes data(fid);
    FidHeader header;
    if (!ReadFidHeader(data, header, error)) {
        return false;
    }
    const std::uint64_t needed = header.fileBytes;
    if (fid.size() < needed) {
        error = "The fid file holds " + std::to_string(fid.size()) + " bytes, but its header announces " +
                std::to_string(needed) + ":\n    the file is truncated or damaged.";
        return false;
    }
    const auto blocks = static_cast<std::int32_t>(header.blocks);
    const auto traces = static_cast<std::int32_t>(header.traces);
    const auto numbers = static_cast<std::int32_t>(header.numbers);
    const auto elementBytes = static_cast<std::int32_t>(header.elementBytes);
    const auto traceBytes = static_cast<std::int32_t>(header.traceBytes);
    const auto blockBytes = static_cast<std::int32_t>(header.blockBytes);
    const std::uint16_t status = header.status;
    const auto blockHeaders = static_cast<std::int32_t>(header.blockHeaders);

    // 2. The data: the average of every trace.
    const auto count = static_cast<std::size_t>(numbers / 2);
    std::vector<std::complex<double>> signal(count);
    auto number = [&](std::uint64_t at) -> double {
        if (status & kStatusFloat) {
            return data.Get<float>(at, 0, true);
        }
        return elementBytes == 4 ? data.Get<std::int32_t>(at, 0, true) : data.Get<std::int16_t>(at, 0, true);
    };
    for (std::int32_t b = 0; b < blocks; ++b) {
        const std::uint64_t block = 32 + static_cast<std::uint64_t>(b) * static_cast<std::uint64_t>(blockBytes) +
                                    28ULL * static_cast<std::uint64_t>(blockHeaders);
        for (std::int32_t t = 0; t < traces; ++t) {
            const std::uint64_t trace = block + static_cast<std::uint64_t>(t) * static_cast<std::uint64_t>(traceBytes);
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t at = trace + k * 2 * static_cast<std::uint64_t>(elementBytes);
                signal[k] += std::complex<double>(number(at), number(at + static_cast<std::uint64_t>(elementBytes)));
            }
        }
    }
    const double total = static_cast<double>(blocks) * traces;
    for (std::complex<double>& point : signal) {
        point = Conjugate(point) / total;
    }
    spectrum.points = std::move(signal);
    spectrum.nunfil = static_cast<long long>(count);
    spectrum.singleVoxel = true;

    // 3. The parameters.
    const Procpar procpar = ReadProcpar(procparText);
    if (procpar.empty()) {
        error = "The procpar file holds no parameters.";
        return false;
    }
    if (const std::optional<std::string> nucleus = TextOf(procpar, "tn"); nucleus && !IsProton(*nucleus)) {
        error = OtherNucleusMessage(*nucleus);
        return false;
    }
    spectrum.itemLabels[1] = "Study ID";
    spectrum.itemLabels[2] = "Run Date";
    spectrum.itemLabels[3] = "Run Time";
    if (const std::optional<std::string> id = TextOf(procpar, "ident")) {
        spectrum.patientId = CleanText(*id);
    }
    if (const std::optional<std::string> study = TextOf(procpar, "studyid_")) {
        spectrum.studyId = CleanText(*study);
    }
    if (const std::optional<std::string> run = TextOf(procpar, "time_run")) {
        if (run->size() >= 15 && (*run)[8] == 'T') {
            spectrum.studyDate = CleanText(run->substr(0, 8));
            spectrum.seriesTime = CleanText(run->substr(9, 6));
        }
    }
    const std::optional<std::string> sequence = TextOf(procpar, "seqfil");
    if (sequence) {
        spectrum.protocol = CleanText(*sequence);
        spectrum.seq = SequenceWord(*sequence, *sequence);
    }
    if (const std::optional<double> te = NumberOf(procpar, "te"); te && *te > 0) {
        spectrum.echoTime = *te * 1000;  // s to ms
    }
    if (const std::optional<double> tr = NumberOf(procpar, "tr"); tr && *tr > 0) {
        spectrum.repetitionTime = FormatNumber("%g", *tr * 1000);
    }
    if (const std::optional<double> frequency = NumberOf(procpar, "sfrq"); frequency && *frequency > 0) {
        spectrum.frequency = *frequency;
    }
    if (const std::optional<double> width = NumberOf(procpar, "sw"); width && *width > 0) {
        spectrum.dwellTime = 1 / *width;
    }
    double volume = 1;
    for (const char* name : {"vox1", "vox2", "vox3"}) {
        const std::optional<double> size = NumberOf(procpar, name);
        volume = size && *size > 0 ? volume * *size : 0;
    }
    spectrum.volume = volume / 1000;
    const std::optional<double> x = NumberOf(procpar, "pos1");
    const std::optional<double> y = NumberOf(procpar, "pos2");
    const std::optional<double> z = NumberOf(procpar, "pos3");
    if (x && y && z) {
        spectrum.voiPosition = std::array<double, 3>{*x, *y, *z};
    }
    return true;
}

bool ReadVarian(const Run& run, Spectrum& spectrum, std::string& error) {
    // The header first, then as many bytes as it announces, no more.
    std::string fid;
    std::string procpar;
    std::string why;
    if (!ReadBinaryFile(run.dataPath, "Varian fid file", fid, error, kFidHeaderBytes, false)) {
        return false;
    }
    FidHeader header;
    if (ReadFidHeader(Bytes(fid), header, why)) {
        if (header.fileBytes > kMaxInputBytes) {
            error = run.dataPath + ":\n    The fid file header announces " + std::to_string(header.fileBytes) +
                    " bytes, more than any spectroscopy data set\n    (at most " +
                    std::to_string(kMaxInputBytes) + "): the file is damaged.";
            return false;
        }
        if (!ReadBinaryFile(run.dataPath, "Varian fid file", fid, error, header.fileBytes, false)) {
            return false;
        }
    }
    if (!ReadBinaryFile(Sibling(run.dataPath, "procpar"), "Varian procpar file", procpar, error,
                        kMaxParameterBytes)) {
        return false;
    }
    if (!ParseVarian(fid, procpar, spectrum, why)) {
        error = run.dataPath + ":\n    " + why;
        return false;
    }
    return true;
}

}  // namespace quen::convert
