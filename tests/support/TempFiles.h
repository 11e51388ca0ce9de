// Scratch folders and whole files for tests that run programs or write files.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

// The whole content of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of its own under /tmp, removed with everything in it.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& stem = "valve_test") {
        std::string tmpl = "/tmp/" + stem + "_XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Names in the folder, links (dangling or not) included.
    std::size_t Entries() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(path)) n += e.exists() || e.is_symlink();
        return n;
    }
};
