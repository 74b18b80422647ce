#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "hex/hex_source.h"

namespace halvor::cli {

int RunImage(const std::string& path, std::ostream& out, std::ostream& err) {
  CHexSource source;
  errno = 0;
  if (!source.LoadPath(path)) {
    const int reason = errno;
    // The reader turns down pipes and devices itself, which no open call reports.
    const char* why = reason == EINVAL ? "not a regular file"
                      : reason != 0    ? std::strerror(reason)
                                       : "cannot be read";
    err << "halvor-cli: cannot open " << path << ": " << why << "\n";
    return kExitUsage;  // scripts treat an unreadable file like bad usage
  }
  const ImageResult image = source.BuildImage();
  char line[64];
  std::snprintf(line, sizeof line, "start=0x%08X length=%u checksum=0x%04X\n", image.start,
                image.length, image.checksum);
  out << line;
  return 0;
}

}  // namespace halvor::cli
