#include "ui/hex_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace halvor {

namespace {

constexpr const char* kKey = "load/lastFolder";

// Named explicitly rather than by the application's names, so that the
// window's tests (another application name) read and write the same place,
// which they move aside with QSettings::setPath.
QSettings Settings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("halvor"),
                   QStringLiteral("halvor"));
}

}  // namespace

QString LastHexFolder() {
  QString folder = Settings().value(QString::fromLatin1(kKey)).toString();
  if (folder.isEmpty() || !QDir(folder).exists()) return QString();
  return folder;
}

void RememberHexFolder(const std::string& path) {
  QFileInfo file(QFile::decodeName(QByteArray::fromStdString(path)));
  Settings().setValue(QString::fromLatin1(kKey), file.absolutePath());
}

}  // namespace halvor
