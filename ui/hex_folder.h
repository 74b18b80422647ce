#pragma once
#include <QString>
#include <string>

namespace halvor {

// The folder of the last hex file loaded, kept in the user's settings
// (QSettings, "halvor" in the user's configuration folder) so that Load Hex
// File opens there next time, also in the next run of the program. Empty
// when nothing was loaded yet or that folder is gone.
QString LastHexFolder();
// Remembers the folder of `path`, a file just loaded.
void RememberHexFolder(const std::string& path);

}  // namespace halvor
