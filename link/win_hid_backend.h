#pragma once
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>
// clang-format on

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/hid_backend.h"

namespace halvor {

// Every call the Windows backend makes to the system, in one table: the
// setup services' and kernel32's imports cannot be replaced at link time, so
// tests put a scripted fake in their place. hid.dll's three functions are
// looked up at run time, as the system may not have the library.
struct WinHidCalls {
  // hid.dll: null when it or the function is missing.
  void(WINAPI* HidD_GetHidGuid)(GUID* guid) = nullptr;
  BOOLEAN(WINAPI* HidD_GetAttributes)(HANDLE device, HIDD_ATTRIBUTES* attributes) = nullptr;
  BOOLEAN(WINAPI* HidD_GetSerialNumberString)(HANDLE device, PVOID buffer, ULONG length) = nullptr;
  // The report lengths: null when missing, and then not checked.
  BOOLEAN(WINAPI* HidD_GetPreparsedData)(HANDLE device, PHIDP_PREPARSED_DATA* data) = nullptr;
  BOOLEAN(WINAPI* HidD_FreePreparsedData)(PHIDP_PREPARSED_DATA data) = nullptr;
  NTSTATUS(WINAPI* HidP_GetCaps)(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) = nullptr;
  // setupapi.dll
  HDEVINFO(WINAPI* SetupDiGetClassDevsA)(const GUID*, PCSTR, HWND, DWORD) = nullptr;
  BOOL(WINAPI* SetupDiEnumDeviceInterfaces)
  (HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA) = nullptr;
  BOOL(WINAPI* SetupDiGetDeviceInterfaceDetailA)
  (HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD, PDWORD,
   PSP_DEVINFO_DATA) = nullptr;
  BOOL(WINAPI* SetupDiDestroyDeviceInfoList)(HDEVINFO) = nullptr;
  // kernel32.dll: the handles and the overlapped transfers on them. Events
  // and waits are the system's own in tests too.
  HANDLE(WINAPI* CreateFileA)
  (LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;
  BOOL(WINAPI* CloseHandle)(HANDLE) = nullptr;
  BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
  BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
  BOOL(WINAPI* GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL) = nullptr;
  BOOL(WINAPI* CancelIo)(HANDLE) = nullptr;
  DWORD(WINAPI* GetLastError)() = nullptr;

  // The system's: setupapi and kernel32 as linked, hid.dll as loaded now.
  static WinHidCalls System();
};

// Removal notices of HID interfaces: RegisterDeviceNotificationA on a
// message-only window (no visible window, so the CLI can have them too),
// served by a thread of the watcher's own.
class CWinDeviceWatcher {
 public:
  // `hidClass` is the interface class the notices are asked for.
  explicit CWinDeviceWatcher(const GUID& hidClass);
  // No window: notices come only through OnDeviceChange (tests).
  CWinDeviceWatcher();
  ~CWinDeviceWatcher();
  CWinDeviceWatcher(const CWinDeviceWatcher&) = delete;
  CWinDeviceWatcher& operator=(const CWinDeviceWatcher&) = delete;

  void SetWaker(RemovalWaker waker);
  std::vector<std::string> TakeRemovals();
  // A WM_DEVICECHANGE as the window receives it: a removed device
  // interface is kept with its path.
  void OnDeviceChange(WPARAM event, LPARAM data);

 private:
  void Serve(GUID hidClass, HANDLE ready);

  std::mutex mutex_;
  std::vector<std::string> removed_;
  RemovalWaker waker_;
  std::thread serving_;
  DWORD thread_id_ = 0;
};

// Real HID interfaces through the calls above.
class CWinHidBackend : public IHidBackend {
 public:
  // The system's calls, and removal notices from the first look at them on:
  // a program that never asks (list, doctor) never starts the watcher's
  // thread and window, which under wine starts a whole desktop process.
  CWinHidBackend();
  // Given calls (a test's); `watcher` may be null (no notices).
  CWinHidBackend(const WinHidCalls& calls, std::unique_ptr<CWinDeviceWatcher> watcher);
  CWinHidBackend(const CWinHidBackend&) = delete;
  CWinHidBackend& operator=(const CWinHidBackend&) = delete;

  bool Available() const override { return available_; }
  std::vector<HidDeviceInfo> Enumerate() override;
  std::vector<HidDeviceInfo> EnumerateMatching(uint16_t vendorId, uint16_t productId) override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override;
  void SetRemovalWaker(RemovalWaker waker) override;
  std::vector<std::string> TakeRemovals() override;

  // How long a report being written may take before it is cancelled.
  static constexpr DWORD kWriteWaitMs = 1000;

 private:
  struct Ids {
    uint16_t vendor;
    uint16_t product;
  };
  // Every interface, or (with `only`) those with these IDs; the serial
  // number is asked of those listed only.
  std::vector<HidDeviceInfo> List(const Ids* only);
  // The watcher, made at the first call that needs it (with the system's
  // calls); null when there is none.
  CWinDeviceWatcher* Watcher();

  WinHidCalls calls_;
  bool available_ = false;
  bool lazy_watcher_ = false;
  std::mutex watcher_mutex_;
  std::unique_ptr<CWinDeviceWatcher> watcher_;
};

}  // namespace halvor
