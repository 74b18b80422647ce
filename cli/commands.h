#pragma once
#include <ostream>
#include <string>

namespace halvor::cli {

// `image FILE`: the verification range and checksum of a hex file.
int RunImage(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace halvor::cli
