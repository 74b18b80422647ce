#pragma once

class QDialog;

namespace halvor {

// Shows the device-not-found message and returns once the operator has
// dismissed it. The box does not block the main window: while it is up the
// window stays usable, and the window thread goes on handling clicks, timer
// ticks and the worker's notifications. Should `window` finish meanwhile,
// the box goes with it, so that no window outlives the program's main one.
// With a box already up, it brings that one to the front and returns at once.
void ShowDeviceNotFound(QDialog* window);

}  // namespace halvor
