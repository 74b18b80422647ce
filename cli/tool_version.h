#pragma once

namespace halvor::cli {

// This program's version, as the build set it (the project's version).
inline const char* ToolVersion() { return HALVOR_VERSION; }

}  // namespace halvor::cli
