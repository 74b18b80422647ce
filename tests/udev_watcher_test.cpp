// The udev side of the real backend: the removal watcher and the port
// lookup. The build machines run no udev daemon and have no USB devices, so
// the monitor never delivers an event here and no node has a port: what
// needs those is fed through the watcher's own event source, and the lookup
// is checked for what it makes of nodes that are not on USB.
#include "link/udev_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "link/usb_port.h"

namespace halvor {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Only removals with a node count, in the order they came; the drain stops
// when nothing more waits instead of blocking.
TEST(UdevWatcher, EventsThroughASocketPair_RemovalsWithNodesInOrder) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds), 0);
  CUdevWatcher watcher(fds[0], [fd = fds[0]](CUdevWatcher::Event* event) {
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    std::string message(buffer, static_cast<size_t>(n));
    size_t zero = message.find('\0');
    event->action = message.substr(0, zero);
    event->node = zero == std::string::npos ? "" : message.substr(zero + 1);
    return true;
  });
  auto send_event = [&](const std::string& action, const std::string& node) {
    std::string message = action + '\0' + node;
    ASSERT_EQ(send(fds[1], message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
  };
  EXPECT_TRUE(watcher.TakeRemovals().empty());
  send_event("add", "/dev/hidraw5");
  send_event("remove", "/dev/hidraw2");
  send_event("change", "/dev/hidraw2");
  send_event("remove", "");  // a removal without a node names nothing
  send_event("remove", "/dev/hidraw5");
  EXPECT_EQ(watcher.Fd(), fds[0]);
  EXPECT_TRUE(Readable(watcher.Fd()));
  EXPECT_EQ(watcher.TakeRemovals(), (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw5"}));
  EXPECT_FALSE(Readable(watcher.Fd()));
  EXPECT_TRUE(watcher.TakeRemovals().empty());
  close(fds[0]);
  close(fds[1]);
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
  const std::string file = testing::TempDir() + "usb_port_file_" + std::to_string(getpid());
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(UsbPortOfNode(file), "");  // not a device node
  std::remove(file.c_str());
  EXPECT_EQ(UsbPortOfNode("/dev/hidraw-that-does-not-exist"), "");
  EXPECT_EQ(UsbPortOfNode(""), "");
  EXPECT_EQ(UsbPortOfNode("/dev/null"), "");  // a character device, but a virtual one
}

}  // namespace
}  // namespace halvor
