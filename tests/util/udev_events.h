#pragma once
// Device events as a udev monitor hands them over, through a socket pair, so
// that the removal watcher can be fed where no udev daemon runs: one datagram
// per event, "ACTION\0NODE".
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "link/udev_watcher.h"

namespace halvor::test {

// Whether `fd` has something to read right now.
inline bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

class CEventSocket {
 public:
  CEventSocket() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds_), 0); }
  ~CEventSocket() {
    close(fds_[0]);
    close(fds_[1]);
  }
  CEventSocket(const CEventSocket&) = delete;
  CEventSocket& operator=(const CEventSocket&) = delete;

  void Send(const std::string& action, const std::string& node) {
    const std::string message = action + '\0' + node;
    EXPECT_EQ(send(fds_[1], message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
  }

  // A watcher that takes its events from this socket.
  std::unique_ptr<CUdevWatcher> Watcher() {
    const int fd = fds_[0];
    return std::make_unique<CUdevWatcher>(fd, [fd](CUdevWatcher::Event* event) {
      char buffer[512];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;  // nothing waits
      const std::string message(buffer, static_cast<size_t>(n));
      const size_t zero = message.find('\0');
      event->action = message.substr(0, zero);
      event->node = zero == std::string::npos ? "" : message.substr(zero + 1);
      return true;
    });
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace halvor::test
