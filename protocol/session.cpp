#include "protocol/session.h"

#include <algorithm>
#include <cstdio>

#include "common/message_format.h"
#include "protocol/session_texts.h"

namespace halvor {

void CSession::RequestVersion() {
  removal_noticed_ = false;  // a notice from before concerns a device opened before
  search_.reset();
  writing_ = false;
  engine_.Build(CMD_VERSION, kRetryVersion);
  Log(texts::kResetDevice);
}

std::vector<std::string> HexCheckLines(const std::string& file, const HexCheckReport& report) {
  std::vector<std::string> lines;
  const size_t problems = report.problem_count;
  for (size_t i = 0; i < std::min({problems, report.problems.size(), kHexProblemsShown}); ++i)
    lines.push_back(FormatHexProblem(file, report.problems[i]));
  if (problems > kHexProblemsShown) {
    lines.push_back(
        FormatMessage(texts::kMoreProblems, {static_cast<uint32_t>(problems - kHexProblemsShown)}));
  }
  for (size_t i = 0; i < std::min(report.notes.size(), kHexProblemsShown); ++i)
    lines.push_back(FormatHexProblem(file, report.notes[i]));
  return lines;
}

const char* CSession::StoppedRunText() const {
  if (search_) return texts::kStoppedInSearch;
  if (!writing_) return texts::kStoppedInVerify;
  return engine_.Request().last_command == CMD_ERASE ? texts::kStoppedInErase
                                                     : texts::kStoppedInProgram;
}

bool CSession::LogLoad(bool loaded) {
  if (!loaded) {
    Log(texts::kLoadFailed);
    // Which file, and why, as the command line says it; nothing more when
    // the operator cancelled the choice.
    const CHexSource& hex = engine_.hex();
    if (hex.LoadError() != 0) Log(DescribeReadFailure(hex.PathName(), hex.LoadError()));
    return false;
  }
  Log(FormatMessage(texts::kLoaded, {engine_.hex().FileName()}));
  // The operator learns of a broken file when choosing it, not only when
  // Program turns it down.
  LogProblems(CheckHex(*engine_.hex().Snapshot()));
  return true;
}

void CSession::LogProblems(const HexCheckReport& report) {
  // A file with nothing for the flash reads in the window as Program says
  // it, not as a line of the file to blame.
  HexCheckReport shown = report;
  shown.problem_count -= std::erase_if(shown.problems, [](const HexProblem& problem) {
    return problem.rule == HexRule::kNothingForFlash;
  });
  if (shown.problem_count != report.problem_count)
    Log(report.summary.records == 0 ? texts::kNoRecords : texts::kNoFlashData);
  for (const std::string& line : HexCheckLines(engine_.hex().FileName(), shown)) Log(line);
  if (report.Clean()) return;
  const auto count = static_cast<uint32_t>(report.problem_count);
  Log(count == 1 ? std::string(texts::kOneProblem) : FormatMessage(texts::kProblems, {count}));
}

bool CSession::CheckProgram() { return CheckRun(texts::kHasProblems); }

bool CSession::CheckVerify() { return CheckRun(texts::kHasProblemsNotVerified); }

bool CSession::CheckRun(const char* refused) {
  CHexSource& hex = engine_.hex();
  check_ = HexCheckReport{};
  checked_.reset();
  // One snapshot for the whole run, taken now, so that a file rebuilt since
  // Load is what gets checked, written and verified.
  const bool read = engine_.TakeHexSnapshot();
  if (!hex.IsOpen()) {
    Log(texts::kNoFile);
    return false;
  }
  // The file has become unreadable: nothing is sent from an older copy, and
  // the log says why, as after a Load. A file that kept changing while it
  // was read is no version to send either: the operator is still writing it.
  if (!read) {
    if (hex.LoadError() == kErrorChangedWhileRead) {
      Log(FormatMessage(texts::kChangedWhileRead, {hex.FileName()}));
    } else {
      Log(texts::kLoadFailed);
      if (hex.LoadError() != 0) Log(DescribeReadFailure(hex.PathName(), hex.LoadError()));
    }
    return false;
  }
  // The same snapshot that the batches and both checksums read, so the file
  // checked is the file sent. The check's summary is the reading that tells
  // whether there is anything to send at all.
  check_ = CheckHex(*hex.Snapshot());
  const HexSummary& summary = check_.summary;
  if (summary.records == 0 || !summary.data_in_window) {
    // Nothing is sent, whatever else the file holds: the file's problems are
    // not this refusal's.
    Log(summary.records == 0 ? texts::kNoRecords : texts::kNoFlashData);
    check_ = HexCheckReport{};
    return false;
  }
  checked_ = hex.Snapshot();
  if (check_.Clean() || force_) return true;
  Log(refused);
  // The problems of the snapshot just refused, every time: the file may have
  // been rebuilt since Load, or since the log last showed a list.
  if (log_problems_) LogProblems(check_);
  return false;
}

void CSession::UseChecked(const std::string& path, std::shared_ptr<const CHexSnapshot> snapshot,
                          const HexCheckReport& check) {
  engine_.HoldHex(path, snapshot);
  check_ = check;
  checked_ = std::move(snapshot);
}

void CSession::StartErase() {
  verify_only_ = false;
  erase_only_ = false;
  search_.reset();
  writing_ = true;
  engine_.Build(CMD_ERASE, kRetryErase);
}

void CSession::StartEraseOnly() {
  verify_only_ = false;
  erase_only_ = true;
  search_.reset();
  // Nothing is to be written after it: a device that leaves during the erase
  // has not cut a programming short.
  writing_ = false;
  engine_.Build(CMD_ERASE, kRetryErase);
}

SessionOutcome CSession::StartApplicationOnly() {
  verify_only_ = false;
  erase_only_ = false;
  search_.reset();
  writing_ = false;
  Log(texts::kStarting);
  engine_.Build(CMD_START_APP, kRetryStartAsked);
  return SessionOutcome::Started;
}

void CSession::StartVerify() {
  verify_only_ = true;
  search_.reset();
  BuildVerifyAll();
}

SessionOutcome CSession::OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data) {
  SessionOutcome outcome = Respond(code, data);
  if (outcome != SessionOutcome::Programming && outcome != SessionOutcome::None) writing_ = false;
  return outcome;
}

SessionOutcome CSession::Respond(uint32_t code, const std::vector<uint8_t>& data) {
  auto byte = [&](size_t i) -> uint32_t { return i < data.size() ? data[i] : 0u; };
  switch (code) {
    case CMD_VERSION:
      if (!connected_) {
        view_.ClearLog();
        Log(texts::kConnected);
      }
      // Version bytes are unsigned: 0x01 0xC8 is version 1.200.
      Log(FormatMessage(texts::kVersion, {byte(0), byte(1)}));
      version_ = BootloaderVersion{static_cast<uint8_t>(byte(0)), static_cast<uint8_t>(byte(1))};
      connected_ = true;
      return SessionOutcome::Connected;
    case CMD_ERASE:
      if (erase_only_) {
        Log(texts::kErasedOnly);
        return SessionOutcome::Erased;
      }
      Log(texts::kErased);
      if (!engine_.Build(CMD_PROGRAM, kRetryBatch, BatchStart::FromTop)) {
        Log(engine_.UnsendableRecord() ? texts::kRecordTooLong : texts::kNoRecords);
        return SessionOutcome::ProgramFailed;
      }
      return SessionOutcome::Programming;
    case CMD_PROGRAM:
      if (engine_.UnsendableRecord()) {
        Log(texts::kRecordTooLong);
        return SessionOutcome::ProgramFailed;
      }
      Log(texts::kProgrammed);
      BuildVerifyAll();
      return SessionOutcome::Verifying;
    case CMD_VERIFY:
      return OnVerifyReply(data);
    default:
      return SessionOutcome::None;
  }
}

void CSession::BuildVerifyAll() {
  // The check of the run's snapshot has laid out its image already; the
  // request carries that range and checksum rather than the window thread
  // building the same image a second time.
  if (checked_ && checked_ == engine_.hex().Snapshot()) {
    engine_.BuildVerify(check_.image.start, check_.image.length, check_.image.checksum,
                        kRetryVerify);
  } else {
    engine_.Build(CMD_VERIFY, kRetryVerify);
  }
}

SessionOutcome CSession::OnVerifyReply(const std::vector<uint8_t>& data) {
  // The engine takes only verify replies with both checksum bytes.
  const uint16_t device = static_cast<uint16_t>(data.size() < 2 ? 0 : data[0] | data[1] << 8);
  if (search_) {
    search_->Answer(device);
    return AskNext();
  }
  // The range and checksum the request carried, built from the run's
  // snapshot: a second build of the same snapshot could only give the same.
  const ImageResult image = engine_.VerifyRequestImage();
  if (data.size() >= 2 && device == image.checksum) {
    if (start_application_ && !verify_only_) {
      Log(texts::kVerified);
      engine_.Build(CMD_START_APP, kRetryStartAsked);
    } else {
      Log(texts::kVerifiedNoStart);
    }
    return SessionOutcome::Verified;
  }
  Log(texts::kVerifyFailed);
  if (data.size() < 2) return SessionOutcome::VerifyFailed;
  // The search's checksums read the image laid out (only now that it is
  // needed) from the snapshot the request was built from.
  engine_.hex().BuildImage();
  search_.emplace(image.start, image.length, image.checksum, device,
                  [&hex = engine_.hex()](uint64_t start, uint64_t length) {
                    return ImageRangeCrc(hex, start, length);
                  });
  return AskNext();
}

SessionOutcome CSession::AskNext() {
  uint32_t start = 0, length = 0;
  uint16_t host = 0;
  // After answers that did not agree, replies to earlier requests may still
  // be on their way: the next request waits until they have passed.
  const bool quiet = search_->WantsQuiet();
  if (!search_->Next(&start, &length, &host)) return StopSearch();
  engine_.BuildVerify(start, length, host, kRetryVerify, quiet ? kSearchQuietMs : 0);
  return SessionOutcome::None;
}

SessionOutcome CSession::StopSearch() {
  if (!search_) return SessionOutcome::None;
  for (const DiffRange& range : search_->Ranges()) {
    char line[64];
    std::snprintf(line, sizeof line, texts::kDiffersAt, range.first, range.last);
    Log(line);
  }
  if (search_->More()) Log(texts::kDiffersMore);
  search_.reset();
  return SessionOutcome::VerifyFailed;
}

SessionOutcome CSession::OnLoaderNoResponse(uint32_t code) {
  if (!IsAnsweredCommand(code)) return SessionOutcome::None;
  if (search_) {
    // What was found before the device fell silent, then why the search
    // stopped; the verification had failed all the same.
    const SessionOutcome outcome = StopSearch();
    Log(texts::kNoResponse);
    return outcome;
  }
  // The verdict on an unanswered request can arrive before the removal notice
  // or the failing reads have been looked at (a late notice, a fast
  // simulated clock); a device that is gone explains the silence.
  if (run_ends_when_gone_ && DeviceGone()) return Gone();
  writing_ = false;
  Log(texts::kNoResponse);
  return SessionOutcome::NoResponse;
}

SessionOutcome CSession::OnNotice(const LoaderNote& note) {
  if (note.message == WM_LOADER_RESPONSE) return OnLoaderResponse(note.wParam, note.data);
  if (note.message == WM_LOADER_NO_RESPONSE) return OnLoaderNoResponse(note.wParam);
  return SessionOutcome::None;
}

SessionOutcome CSession::OnDeviceChange(uint32_t event, uint32_t deviceType,
                                        const std::string& path) {
  if (deviceType != kDeviceTypeInterface || !IsRemovalEvent(event)) return SessionOutcome::None;
  // Only while the link is open. The link keeps the path of the device it
  // opened last after Close, and node numbers are reused: a notice that
  // comes after Disconnect, after the device left on the start command or
  // after its failing reads ended the run is about a device already let go
  // (or another one on the same node) and must neither search again nor
  // reconnect.
  if (!engine_.IsLinkOpen() || !engine_.MatchesDevicePath(path)) return SessionOutcome::None;
  removal_noticed_ = true;
  return Gone();
}

SessionOutcome CSession::Gone() {
  // After the erase and before the last batch the device holds neither the
  // old firmware nor the new; "Device disconnected" alone reads like the end
  // of a run. After the start command, leaving is what the device should do.
  if (writing_) Log(texts::kCutShort);
  writing_ = false;
  return SessionOutcome::DeviceGone;
}

SessionOutcome CSession::CheckLink() {
  if (!engine_.link().ReadsFailingFor(CHidLink::kGoneAfterFailingMs)) return SessionOutcome::None;
  // The same as a removal notice for the open device.
  return OnDeviceChange(kDeviceRemoveComplete, kDeviceTypeInterface, engine_.link().DevicePath());
}

bool CSession::DeviceGone() const {
  return removal_noticed_ ||
         (engine_.IsLinkOpen() && engine_.link().LastReadStatus() == IoStatus::Error);
}

}  // namespace halvor
