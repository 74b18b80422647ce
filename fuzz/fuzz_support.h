#pragma once
// Small helpers shared by the fuzz targets.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A broken expectation ends the run the way a crash does, so libFuzzer keeps
// the input that led to it.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace halvor::fuzz {

// Writes the input to a file of this process, the same path every time, so
// the code under test reads it as it would read the operator's hex file. In
// memory where the system has a place for that (/dev/shm), so that a million
// inputs are not a million writes to the disk.
inline const std::string& WriteInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/halvor-fuzz-" + std::to_string(getpid()) + ".hex";
  }();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
  return path;
}

}  // namespace halvor::fuzz
