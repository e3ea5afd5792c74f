// bench.cpp --
//
//     Benchmark of scanconv on a large multi-voxel file.  It writes an
//     explicit-VR spectroscopy file of ROWS x COLUMNS voxels of POINTS
//     complex points each (64 x 64 x 2048 by default: 64 MiB of data), runs
//     scanconv on it a few times and prints
//       - the wall time (best and median of the runs) and the peak memory
//         (maximum resident set) of scanconv;
//       - the floor: the time to read the same input file plus the time to
//         write files of the same sizes as scanconv's outputs (best and
//         median of as many runs);
//       - the ratios of time to the floor and of peak memory to file size.
//
//         scanconv_bench [--rows N] [--columns N] [--points N] [--runs N]
//                        [--dir DIR] [--program PATH]
//
//     DIR (default: a new directory below /tmp, removed afterwards) receives
//     the input file and the work directory.  It is run by hand; it is not
//     a test.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- A minimal explicit-VR writer for the benchmark file ----

void PutU16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void PutU32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

// Element with a 16-bit length (all VRs used here except OF and SQ).
void PutShort(std::vector<unsigned char>& out, std::uint16_t group, std::uint16_t element,
              const char* vr, const std::string& value) {
    PutU16(out, group);
    PutU16(out, element);
    out.push_back(static_cast<unsigned char>(vr[0]));
    out.push_back(static_cast<unsigned char>(vr[1]));
    PutU16(out, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Element head with the reserved word and a 32-bit length.
void PutLongHead(std::vector<unsigned char>& out, std::uint16_t group, std::uint16_t element,
                 const char* vr, std::uint32_t length) {
    PutU16(out, group);
    PutU16(out, element);
    out.push_back(static_cast<unsigned char>(vr[0]));
    out.push_back(static_cast<unsigned char>(vr[1]));
    PutU16(out, 0);
    PutU32(out, length);
}

std::string LittleEndian(std::uint64_t bits, int bytes) {
    std::string value;
    for (int i = 0; i < bytes; ++i) {
        value += static_cast<char>(bits >> (8 * i));
    }
    return value;
}

std::string FdValue(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return LittleEndian(bits, 8);
}

void AppendFloat(std::vector<unsigned char>& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(out, bits);
}

// WriteBenchFile --
//     Writes the benchmark input: header elements, a per-frame group with the
//     echo time, and the data, a decaying complex signal with noise (values
//     spread over several decades, as in real data).
void WriteBenchFile(const std::string& path, unsigned rows, unsigned columns, unsigned points) {
    std::vector<unsigned char> head;
    head.resize(128, 0);
    for (const char c : std::string("DICM")) {
        head.push_back(static_cast<unsigned char>(c));
    }
    PutShort(head, 0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.4.2") + '\0');
    PutShort(head, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0');
    PutShort(head, 0x0008, 0x0020, "DA", "20240131");
    PutShort(head, 0x0008, 0x0031, "TM", "101530.00 ");
    PutShort(head, 0x0008, 0x0070, "LO", "Philips Medical Systems ");
    PutShort(head, 0x0010, 0x0020, "LO", "BENCH^CSI ");
    PutShort(head, 0x0018, 0x0050, "DS", "10");
    PutShort(head, 0x0018, 0x0080, "DS", "2000");
    PutShort(head, 0x0018, 0x0083, "DS", "1 ");
    PutShort(head, 0x0018, 0x1030, "LO", "CSI_PRESS_144 ");
    PutShort(head, 0x0018, 0x9052, "FD", FdValue(2000.0));
    PutShort(head, 0x0018, 0x9098, "FD", FdValue(127.7));
    PutShort(head, 0x0018, 0x9199, "CS", "NO");
    PutShort(head, 0x0020, 0x0010, "SH", "4711");
    PutShort(head, 0x0028, 0x0008, "IS", "1 ");
    PutShort(head, 0x0028, 0x0010, "US", LittleEndian(rows, 2));
    PutShort(head, 0x0028, 0x0011, "US", LittleEndian(columns, 2));
    PutShort(head, 0x0028, 0x0030, "DS", "10\\10 ");
    PutShort(head, 0x0028, 0x9002, "UL", LittleEndian(points, 4));
    PutShort(head, 0x0028, 0x9003, "CS", "TIME");
    PutShort(head, 0x0028, 0x9108, "CS", "COMPLEX ");
    // Per-frame functional groups: one item with the echo time inside.
    std::vector<unsigned char> echo;
    PutShort(echo, 0x0018, 0x9082, "FD", FdValue(144.0));
    PutLongHead(head, 0x5200, 0x9230, "SQ", static_cast<std::uint32_t>(8 + echo.size()));
    PutU16(head, 0xfffe);
    PutU16(head, 0xe000);
    PutU32(head, static_cast<std::uint32_t>(echo.size()));
    head.insert(head.end(), echo.begin(), echo.end());

    const std::uint64_t floats = std::uint64_t{rows} * columns * points * 2;
    PutLongHead(head, 0x5600, 0x0020, "OF", static_cast<std::uint32_t>(floats * 4));

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(head.data(), 1, head.size(), file);
    std::uint64_t state = 88172645463325252u;
    std::vector<unsigned char> block;
    for (unsigned voxel = 0; voxel < rows * columns; ++voxel) {
        block.clear();
        const double amplitude = 1e3 * (1 + voxel % 97);
        for (unsigned i = 0; i < points; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
            const double decay = amplitude * std::exp(-static_cast<double>(i) / 300.0);
            const double phase = 0.05 * i + voxel;
            AppendFloat(block, static_cast<float>(decay * std::cos(phase) + 20 * noise));
            AppendFloat(block, static_cast<float>(decay * std::sin(phase) - 20 * noise));
        }
        std::fwrite(block.data(), 1, block.size(), file);
    }
    if (std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// ---- Measurements ----

struct RunFigures {
    double seconds;
    long peakKiB;
    double cpuSeconds;
    int status;
};

// RunProgram --
//     Runs a program with arguments, standard output discarded, and
//     measures its wall time, peak resident set and CPU time.
RunFigures RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    const auto stop = Clock::now();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss, cpu,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// ReadSeconds --
//     Time to read the whole file into a fresh buffer, as scanconv does.
double ReadSeconds(const std::string& path) {
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    auto* buffer = static_cast<unsigned char*>(std::malloc(size + 1));
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    volatile unsigned char sink = buffer[size / 2];
    (void)sink;
    std::free(buffer);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// WriteSeconds --
//     Time to write files of the given sizes (from a one-megabyte buffer).
double WriteSeconds(const std::string& directory, const std::vector<std::uint64_t>& sizes) {
    std::vector<char> chunk(1 << 20, 'x');
    const auto start = Clock::now();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = directory + "/file" + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::uint64_t left = sizes[i];
        while (left > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
                std::perror("write");
                std::exit(1);
            }
            left -= n;
        }
        close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned ArgumentValue(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "scanconv_bench: %s needs a value\n", argv[i]);
        std::exit(2);
    }
    return static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    unsigned rows = 64, columns = 64, points = 2048, runs = 5;
    std::string directory;
    std::string program = SCANCONV_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--rows") rows = ArgumentValue(argc, argv, i);
        else if (option == "--columns") columns = ArgumentValue(argc, argv, i);
        else if (option == "--points") points = ArgumentValue(argc, argv, i);
        else if (option == "--runs") runs = std::max(1u, ArgumentValue(argc, argv, i));
        else if (option == "--dir" && i + 1 < argc) directory = argv[++i];
        else if (option == "--program" && i + 1 < argc) program = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: scanconv_bench [--rows N] [--columns N] [--points N] [--runs N]"
                         " [--dir DIR] [--program PATH]\n");
            return 2;
        }
    }
    const bool ownDirectory = directory.empty();
    if (ownDirectory) {
        char pattern[] = "/tmp/scanconv-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        directory = pattern;
    }
    const std::string input = directory + "/bench.dcm";

    std::printf("scanconv_bench: %u x %u voxels x %u points, %u runs\n", rows, columns, points,
                runs);
    WriteBenchFile(input, rows, columns, points);
    const auto fileSize = static_cast<std::uint64_t>(fs::file_size(input));
    std::printf("  input file          %12llu bytes (%.1f MiB)\n",
                static_cast<unsigned long long>(fileSize),
                static_cast<double>(fileSize) / 1048576.0);

    // A first run of scanconv gives the sizes of its outputs.  Then runs of
    // scanconv and of the floor alternate, so that both meet the same state
    // of the page cache and its write-back; each writes new files in a
    // directory of its own, removed after the run and outside the timing.
    const auto convert = [&](const std::string& work) {
        fs::create_directories(work + "met");
        fs::create_directories(work + "h2o");
        const RunFigures run = RunProgram({program, input, work, "met"});
        if (run.status != 0) {
            std::fprintf(stderr, "scanconv_bench: scanconv ended with status %d\n", run.status);
            std::exit(1);
        }
        return run;
    };
    const RunFigures first = convert(directory + "/work/");
    std::vector<std::uint64_t> sizes;
    std::uint64_t outputBytes = 0;
    for (const char* name : {"RAW", "cpStart", "extraInfo", "dump", "error"}) {
        const fs::path path = directory + "/work/met/" + name;
        const std::uint64_t size = fs::exists(path) ? fs::file_size(path) : 0;
        sizes.push_back(size);
        outputBytes += size;
    }
    fs::remove_all(directory + "/work");
    std::printf("  scanconv outputs    %12llu bytes (%.1f MiB)\n",
                static_cast<unsigned long long>(outputBytes),
                static_cast<double>(outputBytes) / 1048576.0);

    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> reads;
    std::vector<double> writes;
    std::vector<double> floors;
    long peakKiB = first.peakKiB;
    for (unsigned r = 0; r < runs; ++r) {
        const std::string work = directory + "/work" + std::to_string(r) + "/";
        const std::string floorDirectory = directory + "/floor" + std::to_string(r);
        const RunFigures run = convert(work);
        wall.push_back(run.seconds);
        cpu.push_back(run.cpuSeconds);
        peakKiB = std::max(peakKiB, run.peakKiB);
        fs::create_directories(floorDirectory);
        reads.push_back(ReadSeconds(input));
        writes.push_back(WriteSeconds(floorDirectory, sizes));
        floors.push_back(reads.back() + writes.back());
        fs::remove_all(work);
        fs::remove_all(floorDirectory);
    }

    const double peakBytes = static_cast<double>(peakKiB) * 1024.0;
    const double bestFloor = Best(reads) + Best(writes);
    std::printf("                          best    median\n");
    std::printf("  scanconv wall time  %7.3f s %7.3f s   (CPU %.3f s)\n", Best(wall),
                Median(wall), Median(cpu));
    std::printf("  floor: read input   %7.3f s %7.3f s\n", Best(reads), Median(reads));
    std::printf("  floor: write output %7.3f s %7.3f s\n", Best(writes), Median(writes));
    std::printf("  floor: total        %7.3f s %7.3f s\n", bestFloor, Median(floors));
    std::printf("  time / floor        %7.2f   %7.2f     (target at most 2)\n",
                Best(wall) / bestFloor, Median(wall) / Median(floors));
    std::printf("  scanconv peak RSS   %7.1f MiB\n", peakBytes / 1048576.0);
    std::printf("  peak RSS / file     %7.3f           (target at most 1.25)\n",
                peakBytes / static_cast<double>(fileSize));

    if (ownDirectory) {
        fs::remove_all(directory);
    }
    return 0;
}
