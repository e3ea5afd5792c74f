// grid_bench.cpp --
//
//     Benchmark of quenfit on spectroscopic-imaging slices: square grids
//     made by the grid recipe (grid.h: brain with an NAA gradient and a
//     lesion, scalp lipids, voxels outside the head), each voxel with its
//     water reference, analysed whole by the quenfit program with water
//     scaling and eddy-current correction and the outputs that the front
//     end asks for (PostScript with the maps, a table per voxel, the CSV).
//
//         grid_bench [--sizes 16,32] [--points 2048] [--runs 3] [--dir DIR]
//
//     Each run of a size is a child process: its elapsed time, CPU time
//     (user and system, all threads) and peak memory (maximum resident set
//     size) are printed, then per size the best and the median of the runs
//     and the ratio of the elapsed time to the target (16 x 16 in at most
//     10 s, 32 x 32 in at most 40 s on 2 cores).  The sizes take turns run
//     after run, so that a busy moment of a shared machine falls on all of
//     them; the ratio of the sizes' median times is printed as well.  Not
//     a test: run it by hand on a quiet machine.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "grid.h"
#include "raw.h"
#include "spinsys.h"

namespace {

namespace fs = std::filesystem;

struct Timing {
    double seconds = 0.0, cpuSeconds = 0.0;
    long peakKiB = 0;
};

// Runs the quenfit program on a control file in a child process.
bool TimedRun(const std::string& control, Timing& timing) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execl(QUENFIT_PROGRAM, QUENFIT_PROGRAM, control.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.peakKiB = usage.ru_maxrss;
    timing.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the slice of a size as RAW files with its control file.
bool WriteSlice(const quen::SpinTable& table, int size, int points, const std::string& dir,
                std::string& error) {
    quen::Acquisition acq = quen::MakeAcquisition();
    acq.points = points;
    const quen::GridRecipe grid = quen::MakeGridRecipe(size, size, acq);
    std::vector<quen::Signal> met, water;
    if (!quen::SimulateGrid(table, grid, met, water, error)) {
        return false;
    }
    fs::create_directories(dir);
    for (const auto& [name, signals] : {std::pair{"RAW", &met}, std::pair{"H2O", &water}}) {
        quen::Signal all;
        for (const quen::Signal& signal : *signals) {
            all.insert(all.end(), signal.begin(), signal.end());
        }
        if (!quen::WriteRawFile(dir + "/" + name, quen::RawOfSignal(all, acq, "grid"), error)) {
            return false;
        }
    }
    char control[4096];
    std::snprintf(control, sizeof control,
                  " $QUENFT\n title= 'grid benchmark %d x %d'\n filraw= '%s/RAW '\n filh2o= '%s/H2O '\n"
                  " filbas= '%s/press_te30_3t.basis'\n filps= '%s/ps'\n lps= 8\n ltable= 7\n"
                  " filtab= '%s/table'\n lcsv= 11\n filcsv= '%s/spreadsheet.csv'\n deltat= %.6g\n"
                  " nunfil= %d\n echot= 30.\n dows= T\n doecc= T\n ndrows= %d\n ndcols= %d\n ndslic= 1\n"
                  " irowst= 1\n irowen= %d\n icolst= 1\n icolen= %d\n islice= 1\n $END\n",
                  size, size, dir.c_str(), dir.c_str(), BASIS_DIR, dir.c_str(), dir.c_str(), dir.c_str(),
                  acq.deltat, points, size, size, size, size);
    return quen::WriteTextFile(dir + "/control", control, error);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {16, 32};
    int points = 2048, runs = 3;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--sizes" && value) {
            sizes.clear();
            for (const char* p = value; *p;) {
                sizes.push_back(std::atoi(p));
                p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : p + std::strlen(p);
            }
            ++i;
        } else if (option == "--points" && value) {
            points = std::atoi(argv[++i]);
        } else if (option == "--runs" && value) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--dir" && value) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: grid_bench [--sizes 16,32] [--points 2048] [--runs 3] [--dir DIR]\n");
            return 2;
        }
    }
    for (const int size : sizes) {
        if (size < 4 || size > 128) {
            std::fprintf(stderr, "grid_bench: sizes from 4 to 128\n");
            return 2;
        }
    }
    const bool temporary = dir.empty();
    if (temporary) {
        dir = (fs::temp_directory_path() / ("grid_bench." + std::to_string(getpid()))).string();
    }
    quen::SpinTable table;
    std::string error;
    if (!quen::ReadSpinTable(SPIN_TABLE, table, error)) {
        std::fprintf(stderr, "grid_bench: %s\n", error.c_str());
        return 1;
    }
    for (const int size : sizes) {
        if (!WriteSlice(table, size, points, dir + "/" + std::to_string(size), error)) {
            std::fprintf(stderr, "grid_bench: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("grid_bench: quenfit on %s, %d points per voxel, %u cores, %d runs\n",
                QUENFIT_PROGRAM, points, std::max(1u, std::thread::hardware_concurrency()), runs);
    std::map<int, std::vector<Timing>> timings;
    for (int run = 0; run < runs; ++run) {
        for (const int size : sizes) {
            Timing timing;
            if (!TimedRun(dir + "/" + std::to_string(size) + "/control", timing)) {
                std::fprintf(stderr, "grid_bench: quenfit failed on %d x %d\n", size, size);
                return 1;
            }
            std::printf("  run %d, %3d x %-3d voxels: %7.2f s, CPU %7.2f s, peak memory %5.0f MiB\n", run + 1,
                        size, size, timing.seconds, timing.cpuSeconds, timing.peakKiB / 1024.0);
            std::fflush(stdout);
            timings[size].push_back(timing);
        }
    }
    std::printf("                        best    median   CPU (median)  peak memory   target  median/target\n");
    for (const int size : sizes) {
        std::vector<double> seconds, cpu;
        long peak = 0;
        for (const Timing& timing : timings[size]) {
            seconds.push_back(timing.seconds);
            cpu.push_back(timing.cpuSeconds);
            peak = std::max(peak, timing.peakKiB);
        }
        // Targets on 2 cores: 16 x 16 in 10 s, 32 x 32 in 40 s; other
        // sizes in proportion to their voxels.
        const double target = 10.0 * size * size / 256.0;
        std::printf("  %3d x %-3d voxels  %7.2f s %7.2f s  %7.2f s    %6.0f MiB  %6.1f s   %.2f\n", size, size,
                    *std::min_element(seconds.begin(), seconds.end()), Median(seconds), Median(cpu),
                    peak / 1024.0, target, Median(seconds) / target);
    }
    if (sizes.size() >= 2) {
        std::vector<double> ratios;
        for (int run = 0; run < runs; ++run) {
            ratios.push_back(timings[sizes[1]][static_cast<std::size_t>(run)].seconds /
                             timings[sizes[0]][static_cast<std::size_t>(run)].seconds);
        }
        std::printf("  %d x %d over %d x %d, median of the runs' ratios: %.2f (voxels: %.2f)\n", sizes[1], sizes[1],
                    sizes[0], sizes[0], Median(ratios),
                    static_cast<double>(sizes[1] * sizes[1]) / (sizes[0] * sizes[0]));
    }
    if (temporary) {
        fs::remove_all(dir);
    }
    return 0;
}
