#pragma once
// A stand-in for the hidapi library, scripted per test: the real backend's
// code is linked against it instead of hidapi, so it runs without a device.
// It defines hidapi's functions itself and must never share a program with
// the real library.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fake_hidapi {

struct Device {
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::vector<wchar_t> serial{};   // without the terminating 0; see has_serial
  bool has_serial = true;          // false: hidapi gives a null pointer
  std::vector<wchar_t> product{};  // likewise, never null
  int open_errno = 0;              // non-zero: hid_open_path fails with this errno
};

// What the next hid_read_timeout does, on whichever handle asks.
struct ReadStep {
  enum class Kind {
    Report,         // returns `bytes`
    Timeout,        // returns 0, as when nothing came within the time-out
    Error,          // returns -1
    UntilUnplugged  // blocks until the device is unplugged, then returns -1
  } kind = Kind::Timeout;
  std::vector<uint8_t> bytes{};
};

struct Script {
  bool init_fails = false;
  std::vector<Device> devices;  // enumeration order; a path may appear twice
  std::deque<ReadStep> reads;   // when run out, reads time out
  std::deque<int> writes;       // hid_write's results in turn; when run out, the full length
};

// What the code under test did.
struct Observed {
  int inits = 0;
  int exits = 0;
  int enumerations = 0;
  int freed_enumerations = 0;
  int opens = 0;  // successful hid_open_path calls
  int closes = 0;
  std::vector<std::vector<uint8_t>> written;  // every hid_write's bytes
  std::vector<int> read_timeouts;             // the time-out each read was given
};

// Starts a test afresh with `script`.
void Reset(Script script);
Observed Seen();
// The device leaves: it is no longer listed, a read blocked on it returns
// -1 at once, and every later read or write on its handles fails.
void Unplug(const std::string& path);
// Waits until a read blocks in an UntilUnplugged step; false on time-out.
bool WaitForBlockedRead(std::chrono::milliseconds limit);

}  // namespace fake_hidapi
