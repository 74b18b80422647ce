#include "link/win_hid_backend.h"

#include <dbt.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "link/system_hid.h"

namespace halvor {
namespace {

constexpr size_t kReportBytes = 65;  // the report ID, then 64 bytes of data

// A device string as UTF-8 that is safe to print in a tab-separated line or
// a log: control characters read as '?'.
std::string DeviceText(const wchar_t* text, size_t capacity) {
  const size_t length = std::find(text, text + capacity, L'\0') - text;
  if (length == 0) return "";
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
  }
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// One handle as the backend keeps it, closed through the table.
class CHandle {
 public:
  CHandle(const WinHidCalls& calls, HANDLE handle) : calls_(calls), handle_(handle) {}
  ~CHandle() {
    if (valid()) calls_.CloseHandle(handle_);
  }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  const WinHidCalls& calls_;
  HANDLE handle_;
};

HANDLE OpenPath(const WinHidCalls& calls, const std::string& path, DWORD access, DWORD flags) {
  return calls.CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
}

// An event of this process for one transfer, closed with it.
struct CEvent {
  CEvent() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CEvent() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;
  HANDLE handle;
};

class CWinHidDevice : public IHidDevice {
 public:
  CWinHidDevice(const WinHidCalls& calls, HANDLE write, HANDLE read)
      : calls_(calls), write_(calls_, write), read_(calls_, read) {}
  ~CWinHidDevice() override {
    if (interrupt_ != nullptr) ::CloseHandle(interrupt_);
  }

  IoStatus Write(const uint8_t* report, size_t length) override {
    CEvent done;
    if (done.handle == nullptr) return IoStatus::Error;
    OVERLAPPED io{};
    io.hEvent = done.handle;
    DWORD written = 0;
    if (!calls_.WriteFile(write_.get(), report, static_cast<DWORD>(length), &written, &io)) {
      if (calls_.GetLastError() != ERROR_IO_PENDING) return IoStatus::Error;
      // A device that stops taking reports would hold the write for ever:
      // after a bounded wait it is cancelled, and the cancellation waited
      // for, since `io` and the report must outlive it.
      if (WaitForSingleObject(done.handle, CWinHidBackend::kWriteWaitMs) != WAIT_OBJECT_0) {
        calls_.CancelIo(write_.get());
        const bool finished = calls_.GetOverlappedResult(write_.get(), &io, &written, TRUE);
        if (!finished) return IoStatus::Timeout;
      } else if (!calls_.GetOverlappedResult(write_.get(), &io, &written, FALSE)) {
        return IoStatus::Error;
      }
    }
    // A report that did not go out whole did not go out.
    return written == length ? IoStatus::Ok : IoStatus::Error;
  }

  IoStatus Read(uint8_t* destination, size_t capacity, uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    CEvent done;
    if (done.handle == nullptr) return IoStatus::Error;
    uint8_t report[kReportBytes] = {};
    OVERLAPPED io{};
    io.hEvent = done.handle;
    DWORD read = 0;
    if (!calls_.ReadFile(read_.get(), report, sizeof report, &read, &io)) {
      // A read that fails at once: the device has gone.
      if (calls_.GetLastError() != ERROR_IO_PENDING) return IoStatus::Error;
      const HANDLE waits[2] = {done.handle, interrupt_};
      const DWORD woke =
          WaitForMultipleObjects(interrupt_ != nullptr ? 2 : 1, waits, FALSE, timeoutMs);
      if (woke != WAIT_OBJECT_0) {
        calls_.CancelIo(read_.get());
        // The report buffer is on this stack: the cancellation has to have
        // finished before it goes. A report that came in meanwhile is kept.
        if (!calls_.GetOverlappedResult(read_.get(), &io, &read, TRUE)) {
          const DWORD error = calls_.GetLastError();
          return error == ERROR_OPERATION_ABORTED ? IoStatus::Timeout : IoStatus::Error;
        }
      } else if (!calls_.GetOverlappedResult(read_.get(), &io, &read, FALSE)) {
        return IoStatus::Error;
      }
    }
    if (read <= 1) return IoStatus::Timeout;
    *got = std::min<size_t>(read - 1, capacity);
    std::memcpy(destination, report + 1, *got);
    return IoStatus::Ok;
  }

  void InterruptRead() override {
    if (interrupt_ != nullptr) SetEvent(interrupt_);
  }

 private:
  const WinHidCalls& calls_;
  CHandle write_;
  CHandle read_;
  // Auto-reset: it ends the read under way, or the next one.
  HANDLE interrupt_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

// The entry's device path, from its detail record.
bool InterfacePath(const WinHidCalls& calls, HDEVINFO set, SP_DEVICE_INTERFACE_DATA* entry,
                   std::string* path) {
  DWORD size = 0;
  calls.SetupDiGetDeviceInterfaceDetailA(set, entry, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || size > 65536) return false;
  std::vector<uint8_t> record(size);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!calls.SetupDiGetDeviceInterfaceDetailA(set, entry, detail, size, nullptr, nullptr)) {
    return false;
  }
  const char* begin = detail->DevicePath;
  const char* end = reinterpret_cast<const char*>(record.data()) + size;
  *path = std::string(begin, std::find(begin, end, '\0'));
  return !path->empty();
}

struct ReportLengths {
  USHORT input = 0;
  USHORT output = 0;
};

// The device's report lengths from its HID capabilities, report ID
// included; false when they cannot be read.
bool ReadReportLengths(const WinHidCalls& calls, HANDLE device, ReportLengths* lengths) {
  if (calls.HidD_GetPreparsedData == nullptr || calls.HidD_FreePreparsedData == nullptr ||
      calls.HidP_GetCaps == nullptr) {
    return false;
  }
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!calls.HidD_GetPreparsedData(device, &data)) return false;
  HIDP_CAPS caps{};
  const bool known = calls.HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
  calls.HidD_FreePreparsedData(data);
  lengths->input = caps.InputReportByteLength;
  lengths->output = caps.OutputReportByteLength;
  return known;
}

template <typename F>
void Load(HMODULE library, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

WinHidCalls WinHidCalls::System() {
  WinHidCalls c;
  // Loaded once and kept: the program looks for devices until it ends.
  static const HMODULE hid = LoadLibraryA("HID.DLL");
  if (hid != nullptr) {
    Load(hid, "HidD_GetHidGuid", &c.HidD_GetHidGuid);
    Load(hid, "HidD_GetAttributes", &c.HidD_GetAttributes);
    Load(hid, "HidD_GetSerialNumberString", &c.HidD_GetSerialNumberString);
    Load(hid, "HidD_GetPreparsedData", &c.HidD_GetPreparsedData);
    Load(hid, "HidD_FreePreparsedData", &c.HidD_FreePreparsedData);
    Load(hid, "HidP_GetCaps", &c.HidP_GetCaps);
  }
  c.SetupDiGetClassDevsA = ::SetupDiGetClassDevsA;
  c.SetupDiEnumDeviceInterfaces = ::SetupDiEnumDeviceInterfaces;
  c.SetupDiGetDeviceInterfaceDetailA = ::SetupDiGetDeviceInterfaceDetailA;
  c.SetupDiDestroyDeviceInfoList = ::SetupDiDestroyDeviceInfoList;
  c.CreateFileA = ::CreateFileA;
  c.CloseHandle = ::CloseHandle;
  c.ReadFile = ::ReadFile;
  c.WriteFile = ::WriteFile;
  c.GetOverlappedResult = ::GetOverlappedResult;
  c.CancelIo = ::CancelIo;
  c.GetLastError = ::GetLastError;
  return c;
}

CWinHidBackend::CWinHidBackend() : CWinHidBackend(WinHidCalls::System(), nullptr) {
  lazy_watcher_ = available_;
}

CWinHidBackend::CWinHidBackend(const WinHidCalls& calls, std::unique_ptr<CWinDeviceWatcher> watcher)
    : calls_(calls), watcher_(std::move(watcher)) {
  available_ = calls_.HidD_GetHidGuid != nullptr && calls_.HidD_GetAttributes != nullptr;
}

std::vector<HidDeviceInfo> CWinHidBackend::Enumerate() { return List(nullptr); }

std::vector<HidDeviceInfo> CWinHidBackend::EnumerateMatching(uint16_t vendorId,
                                                             uint16_t productId) {
  const Ids ids{vendorId, productId};
  return List(&ids);
}

std::vector<HidDeviceInfo> CWinHidBackend::List(const Ids* only) {
  std::vector<HidDeviceInfo> found;
  if (!available_) return found;
  GUID hidClass{};
  calls_.HidD_GetHidGuid(&hidClass);
  // Each listing has its own set, released when it is done.
  const HDEVINFO set = calls_.SetupDiGetClassDevsA(&hidClass, nullptr, nullptr,
                                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    if (!calls_.SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &entry)) break;
    HidDeviceInfo info;
    if (!InterfacePath(calls_, set, &entry, &info.path)) continue;
    // No access asked: the attributes can be read even of a device another
    // program holds open (a keyboard, a mouse), so every entry is listed.
    CHandle device(calls_, OpenPath(calls_, info.path, 0, 0));
    if (!device.valid()) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!calls_.HidD_GetAttributes(device.get(), &attributes)) continue;
    info.vendor_id = attributes.VendorID;
    info.product_id = attributes.ProductID;
    // The IDs first: every other device on the machine (keyboards, mice,
    // headsets) is not asked for its serial number, which takes a request to
    // the device each, every time a waiting run or a watch looks.
    if (only != nullptr && (info.vendor_id != only->vendor || info.product_id != only->product)) {
      continue;
    }
    wchar_t serial[128] = {};
    if (calls_.HidD_GetSerialNumberString != nullptr &&
        calls_.HidD_GetSerialNumberString(device.get(), serial, sizeof serial - sizeof(wchar_t))) {
      info.serial = DeviceText(serial, std::size(serial));
    }
    found.push_back(std::move(info));
  }
  calls_.SetupDiDestroyDeviceInfoList(set);
  return found;
}

std::unique_ptr<IHidDevice> CWinHidBackend::Open(const std::string& path, OpenError* error) {
  if (error != nullptr) *error = OpenError::None;
  const auto fail = [&](OpenError why) -> std::unique_ptr<IHidDevice> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (!available_) return fail(OpenError::NotFound);
  // Two handles, both overlapped: reads wait a bounded time, and so do
  // writes, which are cancelled when the device stops taking reports.
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const HANDLE write = OpenPath(calls_, path, access, FILE_FLAG_OVERLAPPED);
  if (write == INVALID_HANDLE_VALUE) {
    switch (calls_.GetLastError()) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return fail(OpenError::AccessDenied);
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_DEVICE_NOT_CONNECTED:
        return fail(OpenError::NotFound);
      default:
        return fail(OpenError::Other);
    }
  }
  const HANDLE read = OpenPath(calls_, path, access, FILE_FLAG_OVERLAPPED);
  if (read == INVALID_HANDLE_VALUE) {
    calls_.CloseHandle(write);
    return fail(OpenError::Other);
  }
  auto device = std::make_unique<CWinHidDevice>(calls_, write, read);
  // A device with these IDs whose reports are not 64 bytes of data (65 with
  // the ID) is not the bootloader: every report written to it would be
  // refused, which looks like a device that went away. Lengths that cannot
  // be read are not held against it.
  if (ReportLengths lengths; ReadReportLengths(calls_, write, &lengths) &&
                             (lengths.input != kReportBytes || lengths.output != kReportBytes)) {
    return fail(OpenError::WrongReports);
  }
  return device;
}

CWinDeviceWatcher* CWinHidBackend::Watcher() {
  std::lock_guard lock(watcher_mutex_);
  if (!watcher_ && lazy_watcher_) {
    lazy_watcher_ = false;
    GUID hidClass{};
    calls_.HidD_GetHidGuid(&hidClass);
    watcher_ = std::make_unique<CWinDeviceWatcher>(hidClass);
  }
  return watcher_.get();
}

void CWinHidBackend::SetRemovalWaker(RemovalWaker waker) {
  if (CWinDeviceWatcher* watcher = Watcher()) watcher->SetWaker(std::move(waker));
}

std::vector<std::string> CWinHidBackend::TakeRemovals() {
  CWinDeviceWatcher* watcher = Watcher();
  return watcher != nullptr ? watcher->TakeRemovals() : std::vector<std::string>{};
}

// The watcher ------------------------------------------------------------

namespace {

LRESULT CALLBACK WatcherWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DEVICECHANGE) {
    auto* watcher = reinterpret_cast<CWinDeviceWatcher*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (watcher != nullptr) watcher->OnDeviceChange(w, l);
    return TRUE;
  }
  return DefWindowProcA(window, message, w, l);
}

}  // namespace

CWinDeviceWatcher::CWinDeviceWatcher() = default;

CWinDeviceWatcher::CWinDeviceWatcher(const GUID& hidClass) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  serving_ = std::thread(&CWinDeviceWatcher::Serve, this, hidClass, ready);
  // The thread's id is what ends it; it is known once its window exists.
  WaitForSingleObject(ready, INFINITE);
  ::CloseHandle(ready);
}

CWinDeviceWatcher::~CWinDeviceWatcher() {
  if (serving_.joinable()) {
    if (thread_id_ != 0) PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
    serving_.join();
  }
}

void CWinDeviceWatcher::Serve(GUID hidClass, HANDLE ready) {
  static const char* const kClass = "HalvorDeviceWatcher";
  WNDCLASSEXA type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = WatcherWindow;
  type.hInstance = GetModuleHandleA(nullptr);
  type.lpszClassName = kClass;
  RegisterClassExA(&type);  // a second watcher finds it registered already
  // Message-only: it receives notices and is never shown.
  HWND window =
      CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  HDEVNOTIFY registration = nullptr;
  if (window != nullptr) {
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidClass;
    registration = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // The message queue exists from here on: WM_QUIT can reach it.
    MSG peek;
    PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE);
    thread_id_ = GetCurrentThreadId();
  }
  SetEvent(ready);
  if (window == nullptr) return;  // no notices; nothing else depends on them
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  if (registration != nullptr) UnregisterDeviceNotification(registration);
  DestroyWindow(window);
}

void CWinDeviceWatcher::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEREMOVECOMPLETE || data == 0) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data);
  const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (header->dbch_size <= offset) return;
  const char* name = notice->dbcc_name;
  const size_t room = header->dbch_size - offset;
  std::string path(name, std::find(name, name + room, '\0'));
  // The notice of an ANSI window carries an ANSI name; wine hands it the
  // wide form all the same, whose second byte is the first character's high
  // byte, 0. A device path starts "\\?\", so an ANSI one never does.
  if (path.size() == 1 && room >= 4 && name[1] == '\0') {
    std::wstring wide;
    for (size_t i = 0; i + 1 < room; i += 2) {
      const wchar_t c = static_cast<wchar_t>(static_cast<uint8_t>(name[i]) |
                                             (static_cast<uint8_t>(name[i + 1]) << 8));
      if (c == L'\0') break;
      wide += c;
    }
    path = DeviceText(wide.c_str(), wide.size() + 1);
  }
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  removed_.push_back(std::move(path));
  if (waker_) waker_();
}

void CWinDeviceWatcher::SetWaker(RemovalWaker waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
  if (waker_ && !removed_.empty()) waker_();
}

std::vector<std::string> CWinDeviceWatcher::TakeRemovals() {
  std::lock_guard lock(mutex_);
  return std::exchange(removed_, {});
}

std::unique_ptr<IHidBackend> MakeSystemHidBackend() { return std::make_unique<CWinHidBackend>(); }

bool SystemHidHasPorts() { return false; }

}  // namespace halvor
