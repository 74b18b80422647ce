/*
 * Implements hidapi's C functions over one process-wide State that a test scripts through Reset.
 * Each call the code under test makes takes the same mutex, records itself in Observed, and
 * consumes the next scripted read or write result, falling back to a time-out or a full-length
 * write when the queues run out. Unplug marks a path as gone and wakes any read blocked in an
 * UntilUnplugged step through the condition variable. WaitForBlockedRead lets a test wait until
 * such a read is really blocked before it unplugs, so the unplug is seen mid-read rather than
 * before it.
 */
#include "fake_hidapi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

// A handle holds only its path, and reads and writes look up unplugged by that path, so all
// handles opened on one path fail together once it is unplugged.
struct hid_device_ {
  std::string path;
};

namespace fake_hidapi {
namespace {

// Every member is read and written only under mutex; changed is notified both on an unplug and
// when a read starts blocking.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  Script script;
  Observed seen;
  std::set<std::string> unplugged;
  // How many reads are waiting inside an UntilUnplugged step right now.
  int blocked_reads = 0;
};

// A function-local static, so there is one state for the whole process, shared by every test in it
// and built on first use.
State& S() {
  static State state;
  return state;
}

// calloc zeroes the extra element, so the copy is NUL-terminated, an empty vector gives an empty
// string rather than null, and free in hid_free_enumeration releases it.
wchar_t* Copy(const std::vector<wchar_t>& text) {
  auto* out = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), out);
  return out;
}

}  // namespace

void Reset(Script script) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.script = std::move(script);
  s.seen = Observed{};
  s.unplugged.clear();
  s.blocked_reads = 0;
}

Observed Seen() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().seen;
}

void Unplug(const std::string& path) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.unplugged.insert(path);
  s.changed.notify_all();
}

// The predicate is checked before waiting, so this returns true at once if a read is already
// blocked; at the limit it returns the predicate's value.
bool WaitForBlockedRead(std::chrono::milliseconds limit) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, limit, [&] { return s.blocked_reads > 0; });
}

}  // namespace fake_hidapi

using fake_hidapi::S;

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
  std::lock_guard<std::mutex> lock(S().mutex);
  ++S().seen.inits;
  return S().script.init_fails ? -1 : 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) {
  std::lock_guard<std::mutex> lock(S().mutex);
  ++S().seen.exits;
  return 0;
}

// Builds the list in script order through a pointer to the last next field; a zero id matches any
// device, unplugged paths are skipped, and a path listed twice yields two entries.
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.seen.enumerations;
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const fake_hidapi::Device& d : s.script.devices) {
    if (s.unplugged.count(d.path) != 0) continue;
    if (vendor_id != 0 && d.vendor_id != vendor_id) continue;
    if (product_id != 0 && d.product_id != product_id) continue;
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(d.path.c_str());
    info->vendor_id = d.vendor_id;
    info->product_id = d.product_id;
    info->serial_number = d.has_serial ? fake_hidapi::Copy(d.serial) : nullptr;
    info->product_string = fake_hidapi::Copy(d.product);
    info->manufacturer_string = fake_hidapi::Copy({});
    info->bus_type = HID_API_BUS_USB;
    *tail = info;
    tail = &info->next;
  }
  return head;
}

// Only the counter is touched under the lock; a null list is counted but frees nothing.
void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().seen.freed_enumerations;
  }
  while (devs != nullptr) {
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->product_string);
    std::free(devs->manufacturer_string);
    std::free(devs);
    devs = next;
  }
}

// The first listed, still plugged device with this path decides the result; a failure through
// open_errno is not counted in opens, and no match fails with ENOENT.
HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const fake_hidapi::Device& d : s.script.devices) {
    if (d.path != path || s.unplugged.count(d.path) != 0) continue;
    if (d.open_errno != 0) {
      errno = d.open_errno;
      return nullptr;
    }
    ++s.seen.opens;
    return new hid_device_{d.path};
  }
  errno = ENOENT;
  return nullptr;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().seen.closes;
  }
  delete dev;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data,
                                          size_t length) {
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The bytes are recorded before the unplug check, so written also holds writes that failed,
  // while a scripted result is consumed only by a write on a plugged device.
  s.seen.written.emplace_back(data, data + length);
  if (s.unplugged.count(dev->path) != 0) return -1;
  if (s.script.writes.empty()) return static_cast<int>(length);
  int result = s.script.writes.front();
  s.script.writes.pop_front();
  return result;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data,
                                                 size_t length, int milliseconds) {
  using Kind = fake_hidapi::ReadStep::Kind;
  auto& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Every call's time-out is recorded, including calls on an unplugged device, which fail without
  // consuming a step.
  s.seen.read_timeouts.push_back(milliseconds);
  if (s.unplugged.count(dev->path) != 0) return -1;
  if (s.script.reads.empty()) return 0;
  fake_hidapi::ReadStep step = std::move(s.script.reads.front());
  s.script.reads.pop_front();
  switch (step.kind) {
    case Kind::Report: {
      // A report longer than the caller's buffer is cut to length; the rest is dropped.
      size_t n = std::min(length, step.bytes.size());
      std::memcpy(data, step.bytes.data(), n);
      return static_cast<int>(n);
    }
    case Kind::Timeout:
      return 0;
    case Kind::Error:
      return -1;
    case Kind::UntilUnplugged:
      // The notify wakes WaitForBlockedRead; wait_for releases the mutex while waiting, so Unplug
      // can take it, and the read returns -1 whether it was unplugged or the 20 seconds ran out.
      ++s.blocked_reads;
      s.changed.notify_all();
      // Bounded, so a test that forgets to unplug fails instead of hanging.
      s.changed.wait_for(lock, std::chrono::seconds(20),
                         [&] { return s.unplugged.count(dev->path) != 0; });
      --s.blocked_reads;
      return -1;
  }
  return -1;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device*) { return L"fake hidapi"; }

}  // extern "C"
