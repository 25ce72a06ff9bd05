#pragma once
// A home directory of its own for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace telemetry::testing {

class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelo-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    void write_config(std::string_view text) const {
        std::filesystem::create_directories(m_path / ".kelo");
        std::ofstream(m_path / ".kelo" / "config.json", std::ios::binary) << text;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace telemetry::testing
