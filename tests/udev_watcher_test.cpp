// The udev side of the real backend: the removal watcher and the port
// lookup. The build machines run no udev daemon and have no USB devices, so
// the monitor never delivers an event here and no node has a port: what
// needs those is fed through the watcher's own event source, and the lookup
// is checked for what it makes of nodes that are not on USB.
#include "link/udev_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "link/usb_port.h"
#include "util/temp_file.h"
#include "util/udev_events.h"
#include "util/wakes.h"

namespace halvor {
namespace {

// Only removals with a node count, in the order they came; the drain stops
// when nothing more waits instead of blocking.
TEST(UdevWatcher, EventsThroughASocketPair_RemovalsWithNodesInOrder) {
  test::CEventSocket events;
  std::unique_ptr<CUdevWatcher> watcher = events.Watcher();
  EXPECT_TRUE(watcher->TakeRemovals().empty());
  events.Send("add", "/dev/hidraw5");
  events.Send("remove", "/dev/hidraw2");
  events.Send("change", "/dev/hidraw2");
  events.Send("remove", "");  // a removal without a node names nothing
  events.Send("remove", "/dev/hidraw5");
  EXPECT_EQ(watcher->Fd(), events.fd());
  EXPECT_TRUE(test::Readable(watcher->Fd()));
  EXPECT_EQ(watcher->TakeRemovals(), (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw5"}));
  EXPECT_FALSE(test::Readable(watcher->Fd()));
  EXPECT_TRUE(watcher->TakeRemovals().empty());
}

// With a waker, the watcher's own thread takes the events in as they come and
// wakes the front end for removals; a waker set while removals wait is called
// at once; after it is taken away, nothing calls it.
TEST(UdevWatcher, Waker_CalledForRemovalsFromItsThread_AndAtOnceForThoseWaiting) {
  test::CEventSocket events;
  std::unique_ptr<CUdevWatcher> watcher = events.Watcher();
  events.Send("remove", "/dev/hidraw1");
  test::CWakes early;
  watcher->SetWaker(early.Waker());
  EXPECT_EQ(early.Count(), 1);

  test::CWakes wakes;
  watcher->SetWaker(wakes.Waker());
  EXPECT_EQ(wakes.Count(), 1);  // hidraw1 still waits to be taken
  EXPECT_EQ(watcher->TakeRemovals(), std::vector<std::string>{"/dev/hidraw1"});
  events.Send("add", "/dev/hidraw2");
  events.Send("remove", "/dev/hidraw2");
  ASSERT_TRUE(wakes.WaitFor(2));
  EXPECT_FALSE(test::Readable(watcher->Fd()));  // the thread has drained the monitor
  EXPECT_EQ(watcher->TakeRemovals(), std::vector<std::string>{"/dev/hidraw2"});

  watcher->SetWaker(nullptr);
  events.Send("remove", "/dev/hidraw3");
  EXPECT_EQ(watcher->TakeRemovals(), std::vector<std::string>{"/dev/hidraw3"});
  EXPECT_EQ(early.Count(), 1);
  EXPECT_EQ(wakes.Count(), 2);
}

// The real monitor: where it can be set up its descriptor never blocks the
// drain, and with nothing to report the drain returns at once.
TEST(UdevWatcher, RealMonitor_NonBlockingAndQuietWithoutEvents) {
  CUdevWatcher watcher;
  if (watcher.Fd() >= 0) {
    int flags = fcntl(watcher.Fd(), F_GETFL, 0);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & O_NONBLOCK, 0);
  }
  EXPECT_TRUE(watcher.TakeRemovals().empty());
}

TEST(UsbPort, NodesNotOnUsbHaveNoPort) {
  EXPECT_EQ(UsbPortOfNode(test::WriteFile("", "usb_port_file")), "");  // not a device node
  EXPECT_EQ(UsbPortOfNode("/dev/hidraw-that-does-not-exist"), "");
  EXPECT_EQ(UsbPortOfNode(""), "");
  EXPECT_EQ(UsbPortOfNode("/dev/null"), "");  // a character device, but a virtual one
}

}  // namespace
}  // namespace halvor
