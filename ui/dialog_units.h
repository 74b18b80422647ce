#pragma once
#include <QFont>
#include <QRect>
#include <QSize>

namespace halvor {

// The dialogs are laid out in dialog units, so that they keep their
// proportions with whatever font the desktop gives: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth
// of its height.
class CDialogUnits {
 public:
  explicit CDialogUnits(const QFont& font);

  double base_x() const { return base_x_; }
  double base_y() const { return base_y_; }

  int X(int du) const;
  int Y(int du) const;
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;

 private:
  double base_x_;
  double base_y_;
};

// The dialogs' font: the desktop's ordinary sans-serif face at 8 points.
QFont DialogFont();

}  // namespace halvor
