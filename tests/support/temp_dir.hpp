/*
 * Gives a test a fresh directory under the system temp directory and removes it, with everything
 * inside, when the TempDir is destroyed. The directory name joins the current test's name, a
 * steady-clock stamp and a process-wide counter, so two TempDirs in one test get different paths.
 * write_file and read_file move whole files as raw bytes.
 */
#pragma once
// A fresh folder under the system temp folder, removed when the test ends.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace brindle::test {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Outside a running test there is no test info, so "t" is used. Any character that is not
        // alphanumeric becomes '_', so "Works/0" gives "Works_0".
        std::string name = info ? std::string(info->name()) : "t";
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("brindle-test-" + name + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    // Missing parent directories are created first, and trunc replaces any earlier contents of the
    // file.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace brindle::test
