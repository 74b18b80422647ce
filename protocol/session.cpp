#include "protocol/session.h"

#include "common/message_format.h"

namespace halvor {

void CSession::RequestVersion() {
  removal_noticed_ = false;  // a notice from before concerns a device opened before
  engine_.Build(CMD_VERSION, kRetryVersion);
  Log(texts::kResetDevice);
}

bool CSession::LogLoad(bool loaded) {
  if (loaded)
    Log(FormatMessage(texts::kLoaded, {engine_.hex().FileName()}));
  else
    Log(texts::kLoadFailed);
  return loaded;
}

bool CSession::CheckProgram() {
  CHexSource& hex = engine_.hex();
  // One snapshot for the whole run, taken now, so that a file rebuilt since
  // Load is what gets checked, written and verified. Should the file have
  // become unreadable, the snapshot of the last read stays.
  engine_.TakeHexSnapshot();
  if (!hex.IsOpen()) {
    Log(texts::kNoFile);
    return false;
  }
  HexSummary summary = hex.Summarize();
  if (summary.records == 0) {
    Log(texts::kNoRecords);
    return false;
  }
  if (!summary.data_in_window) {
    Log(texts::kNoFlashData);
    return false;
  }
  return true;
}

void CSession::StartErase() { engine_.Build(CMD_ERASE, kRetryErase); }

SessionOutcome CSession::OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data) {
  auto byte = [&](size_t i) -> uint32_t { return i < data.size() ? data[i] : 0u; };
  switch (code) {
    case CMD_VERSION:
      if (!connected_) {
        view_.ClearLog();
        Log(texts::kConnected);
      }
      // Version bytes are unsigned: 0x01 0xC8 is version 1.200.
      Log(FormatMessage(texts::kVersion, {byte(0), byte(1)}));
      connected_ = true;
      return SessionOutcome::Connected;
    case CMD_ERASE:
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
      engine_.Build(CMD_VERIFY, kRetryVerify);
      return SessionOutcome::Verifying;
    case CMD_VERIFY: {
      uint16_t device = static_cast<uint16_t>(byte(0) | (byte(1) << 8));
      // The checksum the request carried, built from the run's snapshot: a
      // second build of the same snapshot could only give the same value.
      uint16_t host = engine_.VerifyRequestImage().checksum;
      if (data.size() < 2 || device != host) {
        Log(texts::kVerifyFailed);
        return SessionOutcome::VerifyFailed;
      }
      if (start_application_) {
        Log(texts::kVerified);
        engine_.Build(CMD_START_APP, kRetryStartAsked);
      } else {
        Log(texts::kVerifiedNoStart);
      }
      return SessionOutcome::Verified;
    }
    default:
      return SessionOutcome::None;
  }
}

SessionOutcome CSession::OnLoaderNoResponse(uint32_t code) {
  if (code < CMD_VERSION || code > CMD_VERIFY) return SessionOutcome::None;
  // The verdict on an unanswered request can arrive before the removal notice
  // or the failing reads have been looked at (a late notice, a fast
  // simulated clock); a device that is gone explains the silence.
  if (run_ends_when_gone_ && DeviceGone()) return SessionOutcome::DeviceGone;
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
  // The link keeps the path of the device it opened last, also after Close,
  // so a notice for that device counts whether or not the link is still
  // open. Should a late notice for a device already let go do nothing, this
  // is the one place to say so.
  if (!engine_.MatchesDevicePath(path)) return SessionOutcome::None;
  removal_noticed_ = true;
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
