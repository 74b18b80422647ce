#pragma once
#include <windows.h>

namespace halvor::win {

// Puts `dialog` in the middle of its owner, or of the work area of the
// monitor it is on when it has none: a dialog template places it at the
// top left corner otherwise.
void CenterWindow(HWND dialog);

}  // namespace halvor::win
