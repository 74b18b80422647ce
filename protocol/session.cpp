#include "protocol/session.h"

#include "common/message_format.h"

namespace halvor {

void CSession::RequestVersion() {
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
      uint16_t host = engine_.hex().BuildImage().checksum;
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
  Log(texts::kNoResponse);
  return SessionOutcome::NoResponse;
}

}  // namespace halvor
