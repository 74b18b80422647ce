// The page's view: each call of the workflow goes to the script's
// Module.halvorView, which draws it on the page.
#include "web/page.h"

#include <emscripten/emscripten.h>

#include "common/clock.h"

namespace {

// clang-format off
EM_JS(void, halvor_view_enable, (int load, int program, int connect), {
  Module.halvorView.enable(!!load, !!program, !!connect);
});
EM_JS(void, halvor_view_focus, (const char* button), {
  Module.halvorView.focus(UTF8ToString(button));
});
EM_JS(void, halvor_view_caption, (const char* text), {
  Module.halvorView.caption(UTF8ToString(text));
});
EM_JS(void, halvor_view_append, (const char* line), {
  Module.halvorView.append(UTF8ToString(line));
});
EM_JS(void, halvor_view_clear, (), {
  Module.halvorView.clear();
});
EM_JS(void, halvor_view_progress, (uint32_t maximum, uint32_t position), {
  Module.halvorView.progress(maximum >>> 0, position >>> 0);
});
EM_JS(void, halvor_view_ask, (int which, const char* caption, const char* text, int defaultYes,
                              int blocks), {
  Module.halvorView.ask(which, UTF8ToString(caption), UTF8ToString(text), !!defaultYes, !!blocks);
});
EM_JS(void, halvor_view_unask, (int which), {
  Module.halvorView.unask(which);
});
EM_JS(void, halvor_view_not_found, (const char* text), {
  Module.halvorView.notFound(UTF8ToString(text));
});
EM_JS(void, halvor_view_choose_file, (), {
  Module.halvorView.chooseFile();
});
EM_JS(void, halvor_view_search, (), {
  Module.halvorView.searchDevice();
});
EM_JS(void, halvor_view_timer, (int run), {
  Module.halvorView.timer(!!run);
});
EM_JS(void, halvor_view_about, (), {
  Module.halvorView.about();
});
// clang-format on

const char* ButtonName(uint32_t bit) {
  switch (bit) {
    case halvor::BTN_LOAD:
      return "load";
    case halvor::BTN_PROGRAM:
      return "program";
    default:
      return "connect";
  }
}

}  // namespace

namespace halvor {

CWebPage::CWebPage(IHidBackend& backend, bool deviceAccess, bool simulated)
    : device_access_(deviceAccess),
      simulated_(simulated),
      workflow_(backend, SystemClock(), *this, WorkerMode::Stepped, nullptr) {
  // The page has no use for the file's digest (there is no audit file), and
  // it would cost a pass over the file on every Program.
  workflow_.engine().hex().set_digest(false);
  workflow_.OnInitDialog();
}

CWebPage::~CWebPage() { workflow_.engine().CloseLink(); }

void CWebPage::EnableButtons(uint32_t enabled) {
  // Without device access there is nothing Connect could find.
  const bool connect = device_access_ && (enabled & BTN_CONNECT) != 0;
  halvor_view_enable((enabled & BTN_LOAD) != 0, (enabled & BTN_PROGRAM) != 0, connect);
}

void CWebPage::FocusButton(uint32_t button) { halvor_view_focus(ButtonName(button)); }

void CWebPage::SetConnectCaption(const std::string& caption) {
  halvor_view_caption(caption.c_str());
}

void CWebPage::AppendLog(const std::string& line) { halvor_view_append(line.c_str()); }

void CWebPage::ClearLog() { halvor_view_clear(); }

void CWebPage::SetProgressRange(uint32_t maximum) { range_ = maximum; }

void CWebPage::SetProgressPosition(uint32_t position) { halvor_view_progress(range_, position); }

void CWebPage::Ask(WorkflowQuestion which, const QuestionText& question) {
  halvor_view_ask(static_cast<int>(which), question.caption.c_str(), question.text.c_str(),
                  question.default_yes, question.blocks_window);
}

void CWebPage::CloseQuestion(WorkflowQuestion which) { halvor_view_unask(static_cast<int>(which)); }

void CWebPage::ShowDeviceNotFound(const std::string& text) { halvor_view_not_found(text.c_str()); }

void CWebPage::ChooseFile() { halvor_view_choose_file(); }

void CWebPage::SearchForDevice() {
  // The simulated bootloader is there already; a real one is granted by the
  // browser's chooser first, which answers later (OnDeviceChosen).
  if (simulated_) {
    OnDeviceChosen();
    return;
  }
  halvor_view_search();
}

void CWebPage::OnDeviceChosen() { workflow_.OnDeviceSearched(workflow_.OpenDevice()); }

void CWebPage::StartProgressTimer() { halvor_view_timer(1); }

void CWebPage::StopProgressTimer() { halvor_view_timer(0); }

void CWebPage::ShowAboutBox() { halvor_view_about(); }

// The page is never ended by the workflow: it has no OK or cancel command
// (closing the tab is the browser's, which asks during a run).
void CWebPage::EndWindow(bool) {}

}  // namespace halvor
