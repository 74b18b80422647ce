#include <cstdio>

#include "cli/commands.h"
#include "hex/hex_source.h"

namespace halvor::cli {

int ReportUnreadable(const std::string& path, int error, std::ostream& err) {
  err << "halvor-cli: cannot open " << path << ": " << DescribeOpenError(error) << "\n";
  return kExitUsage;  // scripts treat an unreadable file like bad usage
}

int RunImage(const std::string& path, std::ostream& out, std::ostream& err) {
  CHexSource source;
  source.set_digest(false);
  if (!source.LoadPath(path)) return ReportUnreadable(path, source.LoadError(), err);
  const ImageResult image = source.BuildImage();
  char line[64];
  std::snprintf(line, sizeof line, "start=0x%08X length=%u checksum=0x%04X\n", image.start,
                image.length, image.checksum);
  out << line;
  return 0;
}

}  // namespace halvor::cli
