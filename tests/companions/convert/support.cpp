// support.cpp --
//
//     Helpers of the converter tests: see support.h.

#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace quen::convert::test {

WorkDirectory::WorkDirectory() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "convert-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = std::string(name.data()) + "/";
    std::filesystem::create_directory(path_ + "met");
    std::filesystem::create_directory(path_ + "h2o");
}

WorkDirectory::~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> WorkDirectory::Files(const std::string& set) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_ + set)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(stream.good()) << path;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const WorkDirectory capture;
    const std::string errorPath = capture.path() + "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << program;
    return {WEXITSTATUS(status), ReadFile(errorPath).value_or("")};
}

std::map<std::string, std::string> ReadSettings(const std::string& text) {
    std::map<std::string, std::string> settings;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 3) {
            continue;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            continue;
        }
        std::string value = line.substr(blank + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        if (!value.empty()) {
            settings[line.substr(0, blank)] = value;
        }
    }
    return settings;
}

std::string Edit(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

std::string DataLines(const std::vector<std::complex<double>>& points) {
    std::string text;
    for (const auto& point : points) {
        char line[80];
        std::snprintf(line, sizeof line, "%15.6e%15.6e\n", point.real(), point.imag());
        text += line;
    }
    return text;
}

namespace {

template <typename T>
void Put(std::string& out, T value, bool big) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (big == (std::endian::native == std::endian::little)) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    out.append(bytes, sizeof(T));
}

}  // namespace

void PutU16(std::string& out, std::uint16_t value, bool big) { Put(out, value, big); }
void PutU32(std::string& out, std::uint32_t value, bool big) { Put(out, value, big); }
void PutI32(std::string& out, std::int32_t value, bool big) { Put(out, value, big); }
void PutF32(std::string& out, float value, bool big) { Put(out, value, big); }
void PutF64(std::string& out, double value, bool big) { Put(out, value, big); }
void PutI16(std::string& out, std::int16_t value, bool big) { Put(out, value, big); }

}  // namespace quen::convert::test
