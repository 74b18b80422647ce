#pragma once
#include <cstdint>
#include <string>

#include "link/hid_backend.h"
#include "workflow/workflow.h"

namespace halvor {

// The page as the workflow's view: every call is handed to the page's
// script (Module.halvorView in page.js), which draws it; the script hands
// the workflow the operator's clicks, the chosen file, the answers, the
// timer's ticks and WebHID's events. Nothing here decides anything.
//
// The browser gives the page one thread and the device lives on it, so the
// workflow runs stepped (WorkerMode::Stepped): the script pumps it from its
// events and a short timer.
class CWebPage : public IWorkflowView {
 public:
  // `deviceAccess` false: the browser cannot reach HID devices (no WebHID,
  // or not a secure context). The page says why at its top, and Connect
  // stays disabled, since there is nothing it could find. `simulated`: the
  // simulated bootloader, which needs no chooser.
  CWebPage(IHidBackend& backend, bool deviceAccess, bool simulated);
  ~CWebPage() override;
  CWebPage(const CWebPage&) = delete;
  CWebPage& operator=(const CWebPage&) = delete;

  CWorkflow& workflow() { return workflow_; }

  // The script's chooser has granted and opened a device (or none): the
  // search goes on with what is there.
  void OnDeviceChosen();

 private:
  void EnableButtons(uint32_t enabled) override;
  void FocusButton(uint32_t button) override;
  void SetConnectCaption(const std::string& caption) override;
  void AppendLog(const std::string& line) override;
  void ClearLog() override;
  void SetProgressRange(uint32_t maximum) override;
  void SetProgressPosition(uint32_t position) override;
  void Ask(WorkflowQuestion which, const QuestionText& question) override;
  void CloseQuestion(WorkflowQuestion which) override;
  void ShowDeviceNotFound(const std::string& text) override;
  void ChooseFile() override;
  void SearchForDevice() override;
  void StartProgressTimer() override;
  void StopProgressTimer() override;
  void ShowAboutBox() override;
  void EndWindow(bool accepted) override;

  const bool device_access_;
  const bool simulated_;
  uint32_t range_ = 1;
  CWorkflow workflow_;
};

}  // namespace halvor
