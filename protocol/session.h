#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex/hex_check.h"
#include "protocol/device_change.h"
#include "protocol/loader_engine.h"
#include "protocol/mismatch_search.h"

namespace halvor {

// The lines that show a check's findings, each "FILE:LINE: ...": at most
// kHexProblemsShown problems, then "… and K more" when there are more, then
// at most as many notes.
std::vector<std::string> HexCheckLines(const std::string& file, const HexCheckReport& report);

// What the front end shows the operator: log lines.
class ISessionView {
 public:
  virtual ~ISessionView() = default;
  virtual void AppendLog(const std::string& line) = 0;
  virtual void ClearLog() = 0;
};

// What an input led to, so each front end can adjust its own controls (the
// window its buttons and caption, the CLI its exit code).
enum class SessionOutcome {
  None,           // nothing for the front end to do
  Connected,      // the bootloader answered the version request
  Programming,    // erase done, the batches are on their way
  ProgramFailed,  // after the erase, no records to send or one too long to send
  Verifying,      // every batch written, checksum requested
  Verified,       // checksums equal (and the start command sent, unless disabled)
  VerifyFailed,   // checksums differ
  Erased,         // an erase on its own is done: the flash is blank
  Started,        // the start command on its own has been built
  NoResponse,     // a request went unanswered
  DeviceGone,     // the open device has left
};

// How long the line must have been quiet before the mismatch search asks
// again after two answers that did not agree.
inline constexpr uint32_t kSearchQuietMs = 1000;

// Whether a program or verify run is over at `outcome`: verified, failed, or
// left without an answer or a device. The window gives the operator the
// buttons back, the command line maps it to its exit code. (A version run is
// over once the bootloader has answered: Connected.)
constexpr bool EndsRun(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::Verified:
    case SessionOutcome::VerifyFailed:
    case SessionOutcome::Erased:
    case SessionOutcome::Started:
    case SessionOutcome::ProgramFailed:
    case SessionOutcome::NoResponse:
    case SessionOutcome::DeviceGone:
      return true;
    case SessionOutcome::None:
    case SessionOutcome::Connected:
    case SessionOutcome::Programming:
    case SessionOutcome::Verifying:
      return false;
  }
  return false;
}

// The version a bootloader gives in its answer to the version request.
struct BootloaderVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

// The sequence of a session, once for both front ends: version, erase,
// batches, verify, start. It takes every input a session has — the worker's
// notices, device-change notices and what the link sees of its reads —
// logs through the view, builds the next request into the engine and says
// what each input led to; buttons, captions and exit codes stay with the
// front end.
class CSession {
 public:
  CSession(CLoaderEngine& engine, ISessionView& view) : engine_(engine), view_(view) {}

  bool connected() const { return connected_; }
  void set_connected(bool value) { connected_ = value; }
  // When off, a matching checksum ends the run without the start command.
  void set_start_application(bool value) { start_application_ = value; }
  bool start_application() const { return start_application_; }
  // For a front end whose run is over once the device leaves (the command
  // line): a request that goes unanswered while the device is gone is the
  // device gone, whichever of the two was noticed first. The window leaves
  // this off: it searches again on a removal and reports silence as silence.
  void set_run_ends_when_gone(bool value) { run_ends_when_gone_ = value; }
  // When on, a file with problems is sent (or verified) as it stands; the
  // check still runs and its report stays readable.
  void set_force(bool value) { force_ = value; }
  // Whether a refusal logs the problems of the snapshot it refused. The
  // window does; the command line prints them on stderr in its own form.
  void set_log_problems(bool value) { log_problems_ = value; }

  // What a program run stopped from outside (the operator disconnecting)
  // leaves on the device, for the log, by the request it was at.
  const char* StoppedRunText() const;

  // After the link is open and the worker runs: poll for the bootloader.
  void RequestVersion();
  // Logs the outcome of a Load and, for a file with problems, what they are
  // and that Program will not send it.
  bool LogLoad(bool loaded);
  // Before anything else of a Program: takes the run's snapshot of the file,
  // then asks whether there is anything to program and whether the file is
  // sound (hex_check.h). Logs why not and returns false, in which case
  // nothing is sent. A file with problems goes through when forced.
  bool CheckProgram();
  // The same before a verify-only run.
  bool CheckVerify();
  // Instead of CheckProgram or CheckVerify, for a front end that read and
  // checked the file before (the command line, once for every board of a
  // run): the run sends and verifies `snapshot`, read from `path`, whose
  // check `check` let it through. Nothing is read or logged.
  void UseChecked(const std::string& path, std::shared_ptr<const CHexSnapshot> snapshot,
                  const HexCheckReport& check);
  // The check of the snapshot the last CheckProgram or CheckVerify took
  // (clean when it stopped before checking: nothing to program).
  const HexCheckReport& FileCheck() const { return check_; }
  // The erase that starts a Program run.
  void StartErase();
  // The erase alone: its reply ends the run as Erased instead of starting
  // the batches. Needs no file.
  void StartEraseOnly();
  // The start command alone, for the application already in flash: the
  // device leaves its bootloader on it and never answers. Started.
  SessionOutcome StartApplicationOnly();
  // The verify request alone, for the file's whole range: a run that checks
  // what the device holds without erasing, writing or starting anything.
  void StartVerify();

  SessionOutcome OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data);
  SessionOutcome OnLoaderNoResponse(uint32_t code);
  // Either of the two above, by the notice's message.
  SessionOutcome OnNotice(const LoaderNote& note);

  // After "Verification failed" the session asks the device about parts of
  // the range until it knows where the device differs (CMismatchSearch),
  // logs up to eight "Differs at 0x9D001000-0x9D0010FF" lines and only then
  // returns VerifyFailed; the replies to those requests return None. Should
  // the device stop answering meanwhile, the ranges known so far are logged,
  // then the no-response line, and the run still ends as VerifyFailed: the
  // verification has failed whatever comes after it.
  bool Searching() const { return search_.has_value(); }
  // Ends a search early (the device has left): logs the ranges known so far
  // and returns VerifyFailed. None when no search runs.
  SessionOutcome StopSearch();

  // A device-change notice: DeviceGone when it tells of the open device
  // leaving (a removal event, an interface, the open device's path in any
  // letter case) while the link is open, else None. A run cut short by it,
  // in the erase or among the batches, is logged as not completed.
  SessionOutcome OnDeviceChange(uint32_t event, uint32_t deviceType, const std::string& path);
  // Where no removal notices come (no udev daemon), a device pulled in the
  // middle of a transfer shows itself by reads that fail instead of timing
  // out: DeviceGone once they have failed for CHidLink::kGoneAfterFailingMs.
  SessionOutcome CheckLink();
  // The device has left: its removal was noticed since the version request,
  // or the open link's last read failed.
  bool DeviceGone() const;
  // What the bootloader answered to the last version request of this
  // session; none before it has answered. Audit records keep it.
  std::optional<BootloaderVersion> bootloader_version() const { return version_; }

 private:
  void Log(const std::string& text) { view_.AppendLog(text); }
  // The device has left: says so when that cut a run short.
  SessionOutcome Gone();
  // OnLoaderResponse without keeping track of the writing.
  SessionOutcome Respond(uint32_t code, const std::vector<uint8_t>& data);
  bool CheckRun(const char* refused);
  void LogProblems(const HexCheckReport& report);
  // The verify request for the file's whole range.
  void BuildVerifyAll();
  SessionOutcome OnVerifyReply(const std::vector<uint8_t>& data);
  // Sends the search's next request, or ends the search.
  SessionOutcome AskNext();

  CLoaderEngine& engine_;
  ISessionView& view_;
  bool connected_ = false;
  bool start_application_ = true;
  bool run_ends_when_gone_ = false;
  bool removal_noticed_ = false;
  std::optional<BootloaderVersion> version_;
  // From the erase request until every batch is written (or the run ends
  // otherwise): a device that leaves meanwhile leaves half-written flash.
  bool writing_ = false;
  bool force_ = false;
  bool log_problems_ = true;
  bool verify_only_ = false;
  bool erase_only_ = false;
  std::optional<CMismatchSearch> search_;
  HexCheckReport check_;
  // The snapshot check_ is of; null before a check.
  std::shared_ptr<const CHexSnapshot> checked_;
};

}  // namespace halvor
