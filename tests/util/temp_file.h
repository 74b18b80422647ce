#pragma once
// Scratch files for tests, benchmarks and the soak.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8_path.h"

namespace halvor::test {

// Writes `content` byte for byte to a file in a folder of this process
// alone, so test programs running side by side never share a file, and
// returns its path. `name` is the file's name there (tests that show a file
// name choose it); without one, every call makes a new file. Names and paths
// are UTF-8, as the program takes them.
// The folder goes when the process ends: every test case is a process of
// its own, and what they leave (flash windows of 5 MiB among it) would
// otherwise fill the disk over a few runs of the suites.
class CTestFolder {
 public:
  CTestFolder()
      // The process id alone is not this process's own under node, where
      // every WebAssembly program has the same one: a random token keeps two
      // programs that run side by side apart.
      : path_(std::filesystem::temp_directory_path() /
              ("halvor-tests-" + std::to_string(getpid()) + "-" +
               std::to_string(std::random_device{}()))) {}
  ~CTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  CTestFolder(const CTestFolder&) = delete;
  CTestFolder& operator=(const CTestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string WriteFile(const std::string& content, std::string name = {}) {
  static std::atomic<uint32_t> serial{0};
  static const CTestFolder folder;
  const auto& dir = folder.path();
  std::filesystem::create_directories(dir);
  if (name.empty()) name = "file-" + std::to_string(serial++) + ".hex";
  const auto path = dir / PathFromUtf8(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // Dated a while back, as a file that a test reads was written before the
  // run: one written a moment ago is waited for until it has been left alone
  // (hex_snapshot.h's ReadTiming), which only the tests of that wait want.
  std::error_code ignored;
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10), ignored);
  return Utf8FromPath(path);
}

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace halvor::test
