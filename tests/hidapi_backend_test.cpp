#include "link/hidapi_backend.h"

#include <gtest/gtest.h>

#include "link/hid_link.h"
#include "util/wakes.h"

namespace halvor {
namespace {

// No device is attached on the build machines: this only proves that the
// real backend starts, looks and answers sanely without one.
TEST(HidapiBackendTest, WithoutDevice_EnumeratesAndOpensNothingHarmfully) {
  CHidapiBackend backend;
  std::vector<HidDeviceInfo> all = backend.Enumerate();
  for (const HidDeviceInfo& info : all) EXPECT_FALSE(info.path.empty());
  // The watcher's thread starts and stops (where a udev monitor could be
  // made) without hanging, and a drain never blocks.
  test::CWakes wakes;
  backend.SetRemovalWaker(wakes.Waker());
  backend.TakeRemovals();  // drains whatever udev has queued; must not block
  backend.SetRemovalWaker(nullptr);

  OpenError error = OpenError::None;
  EXPECT_EQ(backend.Open("/dev/hidraw-that-does-not-exist", &error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);

  CHidLink link(backend);
  if (link.Enumerate(0x7A31, 0x0005).empty()) {
    EXPECT_FALSE(link.Open(0x7A31, 0x0005));
  }
}

}  // namespace
}  // namespace halvor
