// The dialog in this process under wine, on the click-through's X display:
// what only the Win32 window itself does with its controls, which a click
// from outside cannot reach. A drop comes as WM_DROPFILES with a handle of
// this process (Explorer's kind; the system does not carry one from another
// process), and the log is read from its edit control.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <shlobj.h>
// clang-format on

#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/utf8_path.h"
#include "sim/sim_backend.h"
#include "win/halvor_dlg.h"
#include "win/resource.h"
#include "win/win_text.h"

namespace halvor::win {
namespace {

constexpr const wchar_t* kCaption = L"Marivo Bootloader Application V1.2.1";

std::wstring Folder() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder =
      std::wstring(temp) + L"halvor-dialog-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// A copy of the example under `name`, in a folder of this process alone.
std::wstring Example(const std::wstring& name) {
  const std::wstring path = Folder() + L"\\" + name;
  std::ifstream in(HALVOR_EXAMPLES "/demo.hex", std::ios::binary);
  std::ofstream(PathFromUtf8(Utf8(path)), std::ios::binary) << in.rdbuf();
  return path;
}

// Explorer's drop: DROPFILES, then the names in UTF-16, an empty one last.
HDROP DropOf(const std::vector<std::wstring>& files) {
  std::wstring names;
  for (const std::wstring& file : files) names += file + L'\0';
  names += L'\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
              names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// The window run modally on a thread of its own, as the program runs it on
// its main thread; the test sends it messages from outside, which the window
// thread handles one at a time.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    result_ = std::async(std::launch::async, [this] {
      CHalvorDlg dialog(GetModuleHandleW(nullptr), backend_, SystemClock());
      return dialog.DoModal();
    });
    for (int i = 0; i < 200 && !window_; ++i) {
      window_ = FindWindowW(nullptr, kCaption);
      if (!window_) Sleep(50);
    }
    ASSERT_NE(window_, nullptr) << "the window did not come up";
  }

  void TearDown() override {
    if (window_) PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_EQ(result_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result_.get(), IDOK);
  }

  void Drop(const std::vector<std::wstring>& files) {
    // Handled before SendMessage returns; the window frees the handle.
    SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(files)), 0);
  }

  std::string Log() {
    HWND log = GetDlgItem(window_, IDC_LOG);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(log)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(log, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
  }

  CSimBackend backend_{SystemClock()};
  std::future<INT_PTR> result_;
  HWND window_ = nullptr;
};

TEST_F(DialogTest, Drop_OneFirmwareFile_LoadsItAsLoadHexFileWould) {
  Drop({Example(L"Ωμέγα.hex")});
  EXPECT_EQ(Log(), "Ωμέγα.hex loaded successfully\r\n");
}

TEST_F(DialogTest, Drop_WhatIsNoOneFirmwareFile_ChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
  };
  const Case cases[] = {
      {"two files", {Example(L"a.hex"), Example(L"b.hex")}},
      {"no firmware file", {Example(L"notes.txt")}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    Drop(c.files);
    EXPECT_EQ(Log(), "") << c.what;
  }
}

TEST_F(DialogTest, Log_PastAnEditControlsOwnLimit_KeepsEveryLineAndShowsTheNewest) {
  // An edit control takes 32767 characters unless told otherwise; the log
  // goes on past that, its caret at the end and the newest line in view.
  const std::wstring file = Example(L"a-firmware-file-with-a-long-name-for-the-log.hex");
  const std::string line =
      "a-firmware-file-with-a-long-name-for-the-log.hex loaded successfully\r\n";
  const int lines = 32767 / static_cast<int>(line.size()) + 20;
  for (int i = 0; i < lines; ++i) Drop({file});
  const std::string log = Log();
  ASSERT_GT(log.size(), 32767u);
  EXPECT_EQ(log.size(), line.size() * static_cast<size_t>(lines));
  EXPECT_EQ(log.substr(log.size() - line.size()), line);
  HWND edit = GetDlgItem(window_, IDC_LOG);
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(end, static_cast<DWORD>(GetWindowTextLengthW(edit)));
  EXPECT_EQ(start, end) << "nothing of the log is selected";
  // Lines wrap, so the last line on screen is at or past the last file line.
  const LRESULT first = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(first, lines - 20);
}

}  // namespace
}  // namespace halvor::win
