/*
 * Turns dialog-unit layouts into pixels for one font. The constructor measures the average letter
 * width and the line height once, and X, Y, Rect and Size scale by them, rounding to the nearest
 * pixel.
 */
#include "ui/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <cmath>

namespace halvor {

namespace {
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}

CDialogUnits::CDialogUnits(const QFont& font) {
  QFontMetricsF metrics(font);
  // The advance is averaged over the 52 letters; an advance of 312 px gives base_x_ 6, so X(60) is
  // 90.
  base_x_ = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)) / 52.0;
  base_y_ = metrics.height();
}

int CDialogUnits::X(int du) const { return static_cast<int>(std::lround(du * base_x_ / 4.0)); }

int CDialogUnits::Y(int du) const { return static_cast<int>(std::lround(du * base_y_ / 8.0)); }

QRect CDialogUnits::Rect(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

QSize CDialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

QFont DialogFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(8);
  return font;
}

}  // namespace halvor
