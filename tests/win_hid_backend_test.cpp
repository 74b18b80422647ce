// The Windows HID backend against a scripted fake of the system's calls, and
// against wine's own setup services and hid.dll for "no device".
#include "link/win_hid_backend.h"

#include <dbt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/hid_link.h"

namespace halvor {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What each read or write on an open device does, in turn.
enum class Step {
  Report,       // completes at once with the script's report
  Pending,      // never completes: the wait runs out, and cancelling aborts it
  FailAtOnce,   // refused at once: the device has gone
  FailPending,  // starts, then completes with an error: removed mid-read
  ShortWrite,   // a write that took part of the report
  // As on real Windows nearly every transfer goes: pending at first, then
  // complete (with the script's report, or the whole report written) after
  // the script's `later_ms`, from another thread. Cancelled before that, it
  // is aborted.
  Later,
  // Pending until it is cancelled, and completed by the cancel itself: the
  // reply came in just as the wait ran out.
  AtCancel,
};

struct FakeDevice {
  std::string path;
  USHORT vendor = 0;
  USHORT product = 0;
  std::wstring serial;
  DWORD open_error = 0;  // CreateFileA fails with this when not 0
  // Report lengths as its HID capabilities give them, the ID included.
  USHORT input_length = 65;
  USHORT output_length = 65;
};

// A transfer that has not completed yet (Later, AtCancel).
struct PendingTransfer {
  LPOVERLAPPED io = nullptr;
  uint8_t* buffer = nullptr;  // a read's; null for a write
  DWORD size = 0;
  bool done = false;
  bool complete_at_cancel = false;  // AtCancel
};

// The one script the fake's functions follow (they are plain functions, as
// the table holds function pointers).
struct Script {
  std::vector<FakeDevice> devices;
  std::vector<Step> steps;
  std::vector<uint8_t> report = std::vector<uint8_t>(65, 0);
  std::map<HANDLE, size_t> handles;  // open handle -> device index
  uintptr_t next_handle = 0x100;
  size_t sets_open = 0;
  int cancels = 0;
  bool cancelled = false;
  std::vector<std::vector<uint8_t>> written;
  DWORD last_error = 0;
  std::map<size_t, int> serials_asked;  // device index -> HidD_GetSerialNumberString calls
  int later_ms = 0;
  std::mutex pending_mutex;  // the completing thread and the backend's thread
  PendingTransfer pending;
  std::thread completer;
};
Script* g_script = nullptr;

// Completes the pending transfer as the device would: the report read, or
// the one written taken whole. Under pending_mutex.
void CompleteLocked(PendingTransfer& p) {
  if (p.done) return;
  p.done = true;
  if (p.buffer != nullptr) std::memcpy(p.buffer, g_script->report.data(), 65);
  p.io->InternalHigh = p.size;
  p.io->Internal = 0;
  SetEvent(p.io->hEvent);
}

const GUID kHidClass = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

Step NextStep() {
  if (g_script->steps.empty()) return Step::Pending;
  const Step step = g_script->steps.front();
  g_script->steps.erase(g_script->steps.begin());
  return step;
}

void WINAPI FakeGetHidGuid(GUID* guid) { *guid = kHidClass; }
BOOLEAN WINAPI FakeGetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
  const auto it = g_script->handles.find(device);
  if (it == g_script->handles.end() || attributes->Size != sizeof(HIDD_ATTRIBUTES)) return FALSE;
  attributes->VendorID = g_script->devices[it->second].vendor;
  attributes->ProductID = g_script->devices[it->second].product;
  return TRUE;
}
BOOLEAN WINAPI FakeGetSerial(HANDLE device, PVOID buffer, ULONG length) {
  const auto it = g_script->handles.find(device);
  if (it == g_script->handles.end()) return FALSE;
  ++g_script->serials_asked[it->second];
  const std::wstring& serial = g_script->devices[it->second].serial;
  if (serial.empty() || (serial.size() + 1) * sizeof(wchar_t) > length) return FALSE;
  std::memcpy(buffer, serial.c_str(), (serial.size() + 1) * sizeof(wchar_t));
  return TRUE;
}
HDEVINFO WINAPI FakeGetClassDevs(const GUID* guid, PCSTR, HWND, DWORD flags) {
  EXPECT_EQ(std::memcmp(guid, &kHidClass, sizeof kHidClass), 0);
  EXPECT_EQ(flags, DWORD{DIGCF_PRESENT | DIGCF_DEVICEINTERFACE});
  ++g_script->sets_open;
  return reinterpret_cast<HDEVINFO>(0x50);
}
BOOL WINAPI FakeEnumInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                               PSP_DEVICE_INTERFACE_DATA data) {
  if (index >= g_script->devices.size() || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    g_script->last_error = ERROR_NO_MORE_ITEMS;
    return FALSE;
  }
  data->Reserved = index;
  return TRUE;
}
BOOL WINAPI FakeGetDetail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                          PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD needed,
                          PSP_DEVINFO_DATA) {
  const std::string& path = g_script->devices[data->Reserved].path;
  const DWORD want = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1;
  if (needed != nullptr) *needed = want;
  if (detail == nullptr || size < want) {
    g_script->last_error = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  EXPECT_EQ(detail->cbSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}
BOOL WINAPI FakeDestroyList(HDEVINFO) {
  --g_script->sets_open;
  return TRUE;
}
HANDLE WINAPI FakeCreateFile(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                             HANDLE) {
  for (size_t i = 0; i < g_script->devices.size(); ++i) {
    if (g_script->devices[i].path != path) continue;
    if (g_script->devices[i].open_error != 0) {
      g_script->last_error = g_script->devices[i].open_error;
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(g_script->next_handle++);
    g_script->handles[handle] = i;
    return handle;
  }
  g_script->last_error = ERROR_FILE_NOT_FOUND;
  return INVALID_HANDLE_VALUE;
}
// The preparsed data of a device is its index, which is all the fake's
// HidP_GetCaps needs.
BOOLEAN WINAPI FakeGetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
  const auto it = g_script->handles.find(device);
  if (it == g_script->handles.end()) return FALSE;
  *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(it->second + 1);
  return TRUE;
}
BOOLEAN WINAPI FakeFreePreparsedData(PHIDP_PREPARSED_DATA) { return TRUE; }
NTSTATUS WINAPI FakeGetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  const FakeDevice& d = g_script->devices[reinterpret_cast<uintptr_t>(data) - 1];
  *caps = HIDP_CAPS{};
  caps->InputReportByteLength = d.input_length;
  caps->OutputReportByteLength = d.output_length;
  return HIDP_STATUS_SUCCESS;
}
BOOL WINAPI FakeCloseHandle(HANDLE handle) { return g_script->handles.erase(handle) == 1; }
// Leaves a transfer pending, to be completed later or by its cancel.
// Each transfer starts with no earlier one left pending (an OVERLAPPED on the
// backend's stack may sit where the last one did).
void ForgetPending() {
  if (g_script->completer.joinable()) g_script->completer.join();
  std::lock_guard lock(g_script->pending_mutex);
  g_script->pending = {};
}
BOOL StartPending(Step step, LPOVERLAPPED io, uint8_t* buffer, DWORD size) {
  {
    std::lock_guard lock(g_script->pending_mutex);
    g_script->pending = {io, buffer, size, false, step == Step::AtCancel};
    io->Internal = ERROR_IO_PENDING;
  }
  if (step == Step::Later) {
    g_script->completer = std::thread([ms = g_script->later_ms] {
      std::this_thread::sleep_for(milliseconds(ms));
      std::lock_guard lock(g_script->pending_mutex);
      CompleteLocked(g_script->pending);  // nothing, once it was cancelled
    });
  }
  g_script->last_error = ERROR_IO_PENDING;
  return FALSE;
}
BOOL StartTransfer(Step step, LPOVERLAPPED io) {
  g_script->cancelled = false;
  switch (step) {
    case Step::FailAtOnce:
      g_script->last_error = ERROR_DEVICE_NOT_CONNECTED;
      return FALSE;
    case Step::FailPending:
      io->Internal = ERROR_DEVICE_NOT_CONNECTED;
      SetEvent(io->hEvent);
      g_script->last_error = ERROR_IO_PENDING;
      return FALSE;
    case Step::Pending:
      io->Internal = ERROR_IO_PENDING;
      g_script->last_error = ERROR_IO_PENDING;
      return FALSE;
    default:
      return TRUE;
  }
}
BOOL WINAPI FakeReadFile(HANDLE, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED io) {
  EXPECT_EQ(size, 65u);
  ForgetPending();
  const Step step = NextStep();
  if (step == Step::Later || step == Step::AtCancel) {
    g_script->cancelled = false;
    return StartPending(step, io, static_cast<uint8_t*>(buffer), 65);
  }
  if (step == Step::Report) {
    std::memcpy(buffer, g_script->report.data(), 65);
    *got = 65;
  }
  return StartTransfer(step, io);
}
BOOL WINAPI FakeWriteFile(HANDLE, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED io) {
  ForgetPending();
  const Step step = NextStep();
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (step == Step::Later || step == Step::AtCancel) {
    g_script->cancelled = false;
    g_script->written.emplace_back(bytes, bytes + size);
    return StartPending(step, io, nullptr, size);
  }
  if (step == Step::Report || step == Step::ShortWrite) {
    *written = step == Step::ShortWrite ? size / 2 : size;
    g_script->written.emplace_back(bytes, bytes + *written);
  }
  return StartTransfer(step, io);
}
BOOL WINAPI FakeOverlappedResult(HANDLE, LPOVERLAPPED io, LPDWORD got, BOOL wait) {
  if (g_script->pending.io == io) {
    // A transfer that completes by itself or at its cancel: a wait waits
    // for that, as the system's does on the transfer's event.
    if (wait) WaitForSingleObject(io->hEvent, INFINITE);
    std::lock_guard lock(g_script->pending_mutex);
    if (io->Internal == 0) {
      *got = static_cast<DWORD>(io->InternalHigh);
      return TRUE;
    }
    g_script->last_error =
        io->Internal == ERROR_IO_PENDING ? ERROR_IO_INCOMPLETE : static_cast<DWORD>(io->Internal);
    return FALSE;
  }
  if (io->Internal == ERROR_IO_PENDING) {
    // Pending for ever, unless cancelled; a wait without cancelling would hang.
    EXPECT_TRUE(g_script->cancelled || !wait);
    g_script->last_error = g_script->cancelled ? ERROR_OPERATION_ABORTED : ERROR_IO_INCOMPLETE;
    return FALSE;
  }
  g_script->last_error = static_cast<DWORD>(io->Internal);
  return FALSE;
}
BOOL WINAPI FakeCancelIo(HANDLE) {
  ++g_script->cancels;
  g_script->cancelled = true;
  std::lock_guard lock(g_script->pending_mutex);
  PendingTransfer& p = g_script->pending;
  if (p.io != nullptr && !p.done) {
    if (p.complete_at_cancel) {
      CompleteLocked(p);
    } else {
      p.done = true;
      p.io->Internal = ERROR_OPERATION_ABORTED;
      SetEvent(p.io->hEvent);
    }
  }
  return TRUE;
}
DWORD WINAPI FakeGetLastError() { return g_script->last_error; }

WinHidCalls FakeCalls() {
  WinHidCalls c;
  c.HidD_GetHidGuid = FakeGetHidGuid;
  c.HidD_GetAttributes = FakeGetAttributes;
  c.HidD_GetSerialNumberString = FakeGetSerial;
  c.HidD_GetPreparsedData = FakeGetPreparsedData;
  c.HidD_FreePreparsedData = FakeFreePreparsedData;
  c.HidP_GetCaps = FakeGetCaps;
  c.SetupDiGetClassDevsA = FakeGetClassDevs;
  c.SetupDiEnumDeviceInterfaces = FakeEnumInterfaces;
  c.SetupDiGetDeviceInterfaceDetailA = FakeGetDetail;
  c.SetupDiDestroyDeviceInfoList = FakeDestroyList;
  c.CreateFileA = FakeCreateFile;
  c.CloseHandle = FakeCloseHandle;
  c.ReadFile = FakeReadFile;
  c.WriteFile = FakeWriteFile;
  c.GetOverlappedResult = FakeOverlappedResult;
  c.CancelIo = FakeCancelIo;
  c.GetLastError = FakeGetLastError;
  return c;
}

const char* const kTarget =
    "\\\\?\\hid#vid_7a31&pid_0005#6&1&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char* const kMouse =
    "\\\\?\\hid#vid_046d&pid_c52b#7&2&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class WinHidBackend : public ::testing::Test {
 protected:
  void SetUp() override { g_script = &script_; }
  void TearDown() override {
    if (script_.completer.joinable()) script_.completer.join();
    g_script = nullptr;
  }
  // A backend on the fake, with the target and whatever else is plugged in.
  std::unique_ptr<IHidDevice> OpenTarget(CWinHidBackend& backend) {
    OpenError error = OpenError::Other;
    auto device = backend.Open(kTarget, &error);
    EXPECT_EQ(error, OpenError::None);
    return device;
  }
  Script script_;
};

TEST_F(WinHidBackend, WithoutHidLibraryNothingIsFound) {
  WinHidCalls calls = FakeCalls();
  calls.HidD_GetHidGuid = nullptr;
  calls.HidD_GetAttributes = nullptr;
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(calls, nullptr);
  EXPECT_FALSE(backend.Available());
  EXPECT_TRUE(backend.Enumerate().empty());
  OpenError error = OpenError::None;
  EXPECT_EQ(backend.Open(kTarget, &error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);
}

TEST_F(WinHidBackend, NoDeviceListsNothingAndReleasesTheSet) {
  CWinHidBackend backend(FakeCalls(), nullptr);
  EXPECT_TRUE(backend.Available());
  EXPECT_TRUE(backend.Enumerate().empty());
  EXPECT_EQ(script_.sets_open, 0u);
}

TEST_F(WinHidBackend, ListsEveryInterfaceInOrderAndClosesWhatItLookedAt) {
  script_.devices = {{kMouse, 0x046D, 0xC52B, L"", 0},
                     {"\\\\?\\hid#refuses", 0x1234, 0x5678, L"", ERROR_ACCESS_DENIED},
                     {kTarget, 0x7A31, 0x0005, L"B12\x0007", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  const std::vector<HidDeviceInfo> found = backend.Enumerate();
  ASSERT_EQ(found.size(), 2u);  // the one that cannot be opened has no IDs to show
  EXPECT_EQ(found[0].path, kMouse);
  EXPECT_EQ(found[0].vendor_id, 0x046D);
  EXPECT_EQ(found[0].serial, "");
  EXPECT_EQ(found[1].path, kTarget);
  EXPECT_EQ(found[1].vendor_id, 0x7A31);
  EXPECT_EQ(found[1].product_id, 0x0005);
  EXPECT_EQ(found[1].serial, "B12?");  // a control character is not printed as it is
  EXPECT_EQ(found[1].port, "");
  EXPECT_TRUE(script_.handles.empty());
  EXPECT_EQ(script_.sets_open, 0u);
}

TEST_F(WinHidBackend, OpenTellsWhyNot) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", ERROR_SHARING_VIOLATION}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  OpenError error = OpenError::None;
  EXPECT_EQ(backend.Open(kTarget, &error), nullptr);
  EXPECT_EQ(error, OpenError::AccessDenied);
  EXPECT_EQ(backend.Open("\\\\?\\hid#gone", &error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);
  EXPECT_TRUE(script_.handles.empty());
}

TEST_F(WinHidBackend, AReportGoesOutWholeOrCountsAsFailed) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  auto device = OpenTarget(backend);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(script_.handles.size(), 2u);  // one to write, one to read
  std::vector<uint8_t> report(65, 0xFF);
  report[0] = 0;
  script_.steps = {Step::Report, Step::ShortWrite, Step::FailAtOnce};
  EXPECT_EQ(device->Write(report.data(), report.size()), IoStatus::Ok);
  ASSERT_EQ(script_.written.size(), 1u);
  EXPECT_EQ(script_.written[0], report);
  EXPECT_EQ(device->Write(report.data(), report.size()), IoStatus::Error);
  EXPECT_EQ(device->Write(report.data(), report.size()), IoStatus::Error);
  device.reset();
  EXPECT_TRUE(script_.handles.empty());
}

TEST_F(WinHidBackend, AWriteTheDeviceNeverTakesIsCancelledAfterItsBound) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  auto device = OpenTarget(backend);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> report(65, 0);
  script_.steps = {Step::Pending};
  const auto start = Clock::now();
  EXPECT_EQ(device->Write(report.data(), report.size()), IoStatus::Timeout);
  EXPECT_GE(Clock::now() - start, milliseconds(CWinHidBackend::kWriteWaitMs - 50));
  EXPECT_EQ(script_.cancels, 1);
}

TEST_F(WinHidBackend, ReadsAReportTimesOutOrSeesTheDeviceGo) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  auto device = OpenTarget(backend);
  ASSERT_NE(device, nullptr);
  for (size_t i = 0; i < 65; ++i) script_.report[i] = static_cast<uint8_t>(i);
  uint8_t data[64] = {};
  size_t got = 99;

  script_.steps = {Step::Report};
  EXPECT_EQ(device->Read(data, sizeof data, 100, &got), IoStatus::Ok);
  ASSERT_EQ(got, 64u);  // the data without the report ID
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[63], 64);

  script_.steps = {Step::Pending};
  const auto start = Clock::now();
  EXPECT_EQ(device->Read(data, sizeof data, 30, &got), IoStatus::Timeout);
  EXPECT_GE(Clock::now() - start, milliseconds(20));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(script_.cancels, 1);  // no read is left pending

  script_.steps = {Step::FailPending};  // removed mid-read
  EXPECT_EQ(device->Read(data, sizeof data, 1000, &got), IoStatus::Error);
  script_.steps = {Step::FailAtOnce};  // gone before the read
  EXPECT_EQ(device->Read(data, sizeof data, 1000, &got), IoStatus::Error);
}

// How transfers go on real Windows: pending first, complete a moment later.
TEST_F(WinHidBackend, TransfersThatCompleteAfterAWaitGoThrough) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  auto device = OpenTarget(backend);
  ASSERT_NE(device, nullptr);
  for (size_t i = 0; i < 65; ++i) script_.report[i] = static_cast<uint8_t>(i);

  script_.later_ms = 40;
  script_.steps = {Step::Later};
  uint8_t data[64] = {};
  size_t got = 0;
  const auto start = Clock::now();
  EXPECT_EQ(device->Read(data, sizeof data, 1000, &got), IoStatus::Ok);
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  ASSERT_EQ(got, 64u);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[63], 64);

  // A write the device takes late, but within the bound, went out.
  script_.later_ms = 300;
  script_.steps = {Step::Later};
  std::vector<uint8_t> report(65, 0x5A);
  report[0] = 0;
  EXPECT_EQ(device->Write(report.data(), report.size()), IoStatus::Ok);
  EXPECT_EQ(script_.cancels, 0);
  EXPECT_EQ(script_.written.back(), report);
}

// A reply that comes in as the wait runs out: the cancel finds the read
// complete, and its report is kept, not dropped as a time-out. A write that
// completes as it is cancelled went out whole.
TEST_F(WinHidBackend, ACancelThatRacesTheCompletionKeepsWhatCame) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  auto device = OpenTarget(backend);
  ASSERT_NE(device, nullptr);
  for (size_t i = 0; i < 65; ++i) script_.report[i] = static_cast<uint8_t>(0x80 + i);
  uint8_t data[64] = {};
  size_t got = 0;
  script_.steps = {Step::AtCancel};
  EXPECT_EQ(device->Read(data, sizeof data, 20, &got), IoStatus::Ok);
  EXPECT_EQ(script_.cancels, 1);
  ASSERT_EQ(got, 64u);
  EXPECT_EQ(data[0], 0x81);

  std::vector<uint8_t> report(65, 0);
  script_.steps = {Step::AtCancel};
  EXPECT_EQ(device->Write(report.data(), report.size()), IoStatus::Ok);
  EXPECT_EQ(script_.cancels, 2);
}

// A read whose report comes only after its wait: cancelled and reported as a
// time-out, and the late completion finds it aborted and writes nothing
// into a buffer that is gone by then.
TEST_F(WinHidBackend, AReadCancelledBeforeItsReportIsATimeOut) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  auto device = OpenTarget(backend);
  ASSERT_NE(device, nullptr);
  script_.later_ms = 200;
  script_.steps = {Step::Later, Step::Report};
  uint8_t data[64] = {};
  size_t got = 99;
  EXPECT_EQ(device->Read(data, sizeof data, 20, &got), IoStatus::Timeout);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(script_.cancels, 1);
  EXPECT_TRUE(script_.pending.done);
  // The next read is a read of its own.
  EXPECT_EQ(device->Read(data, sizeof data, 100, &got), IoStatus::Ok);
}

TEST_F(WinHidBackend, OnlyTheTargetIsAskedForItsSerialNumber) {
  script_.devices = {{kMouse, 0x046D, 0xC52B, L"MOUSE", 0},
                     {"\\\\?\\hid#vid_7a31&pid_0006#1", 0x7A31, 0x0006, L"OTHER", 0},
                     {kTarget, 0x7A31, 0x0005, L"B12", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  const std::vector<HidDeviceInfo> found = backend.EnumerateMatching(0x7A31, 0x0005);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, kTarget);
  EXPECT_EQ(found[0].serial, "B12");
  EXPECT_EQ(script_.serials_asked, (std::map<size_t, int>{{2, 1}}));
  EXPECT_TRUE(script_.handles.empty());
  // The link asks the same way.
  CHidLink link(backend);
  EXPECT_EQ(link.Enumerate(0x7A31, 0x0005).size(), 1u);
  EXPECT_EQ(script_.serials_asked, (std::map<size_t, int>{{2, 2}}));
}

// An interface with the bootloader's IDs whose reports are not 65 bytes (64
// of data and the ID) is refused as such when it is opened: writing to it
// would fail on every report, which would read as a device gone.
TEST_F(WinHidBackend, AnInterfaceWithOtherReportLengthsIsRefusedAsSuch) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0, 9, 9}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  OpenError error = OpenError::None;
  EXPECT_EQ(backend.Open(kTarget, &error), nullptr);
  EXPECT_EQ(error, OpenError::WrongReports);
  EXPECT_TRUE(script_.handles.empty());
  CHidLink link(backend);
  EXPECT_FALSE(link.Open(0x7A31, 0x0005));
  EXPECT_EQ(link.Problems(), std::vector<std::string>{WrongReportsText(kTarget)});

  script_.devices[0].input_length = 65;  // one of the two is enough to refuse it
  EXPECT_EQ(backend.Open(kTarget, &error), nullptr);
  EXPECT_EQ(error, OpenError::WrongReports);

  // Lengths that cannot be read are not held against it.
  WinHidCalls calls = FakeCalls();
  calls.HidP_GetCaps = nullptr;
  CWinHidBackend without_caps(calls, nullptr);
  EXPECT_NE(without_caps.Open(kTarget, &error), nullptr);
  EXPECT_EQ(error, OpenError::None);
}

TEST_F(WinHidBackend, AnInterruptEndsTheReadAtOnce) {
  script_.devices = {{kTarget, 0x7A31, 0x0005, L"", 0}};
  CWinHidBackend backend(FakeCalls(), nullptr);
  auto device = OpenTarget(backend);
  ASSERT_NE(device, nullptr);
  device->InterruptRead();  // before the read: it ends the next one
  script_.steps = {Step::Pending};
  uint8_t data[64];
  size_t got = 0;
  const auto start = Clock::now();
  EXPECT_EQ(device->Read(data, sizeof data, 10000, &got), IoStatus::Timeout);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A removal notice as the window receives it.
std::vector<uint8_t> RemovalNotice(const std::string& path) {
  const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1;
  std::vector<uint8_t> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)), 0);
  auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
  notice->dbcc_size = static_cast<DWORD>(size);
  notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  notice->dbcc_classguid = kHidClass;
  std::memcpy(notice->dbcc_name, path.c_str(), path.size() + 1);
  return bytes;
}

TEST(WinDeviceWatcher, KeepsEachRemovedInterfaceAndWakesItsOwner) {
  CWinDeviceWatcher watcher;
  int woken = 0;
  std::vector<uint8_t> notice = RemovalNotice(kTarget);
  const auto data = reinterpret_cast<LPARAM>(notice.data());
  watcher.OnDeviceChange(DBT_DEVICEARRIVAL, data);  // an arrival is no removal
  EXPECT_TRUE(watcher.TakeRemovals().empty());
  watcher.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, data);
  watcher.SetWaker([&] { ++woken; });  // a notice waits: woken at once
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(watcher.TakeRemovals(), std::vector<std::string>{kTarget});
  EXPECT_TRUE(watcher.TakeRemovals().empty());
  watcher.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, 0);
  EXPECT_EQ(woken, 1);
}

// Wine hands the ANSI window the notice's wide form (seen in ./test --devices:
// the name read as ANSI was a lone backslash, and no removal was ever taken
// for the device): its path is kept all the same.
TEST(WinDeviceWatcher, ANoticeInTheWideFormIsKeptWithItsPath) {
  const std::wstring wide(kTarget, kTarget + std::strlen(kTarget));
  const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  const size_t size = offset + (wide.size() + 1) * sizeof(wchar_t);
  std::vector<uint8_t> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
  auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
  notice->dbcc_size = static_cast<DWORD>(size);
  notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  notice->dbcc_classguid = kHidClass;
  std::memcpy(notice->dbcc_name, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  CWinDeviceWatcher watcher;
  watcher.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(bytes.data()));
  EXPECT_EQ(watcher.TakeRemovals(), std::vector<std::string>{kTarget});
}

// Wine's own setup services and hid.dll, where no bootloader is plugged in.
TEST(WinHidSystem, FindsNoBootloaderAndStopsItsWatcher) {
  CWinHidBackend backend;
  for (const HidDeviceInfo& info : backend.Enumerate()) {
    EXPECT_FALSE(info.vendor_id == 0x7A31 && info.product_id == 0x0005) << info.path;
  }
  backend.SetRemovalWaker([] {});
  EXPECT_TRUE(backend.TakeRemovals().empty());
}

}  // namespace
}  // namespace halvor
