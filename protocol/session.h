#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/loader_engine.h"

namespace halvor {

// The operator's log texts, shared by both front ends.
namespace texts {
inline constexpr const char* kDisconnected = "Device disconnected";
inline constexpr const char* kResetDevice = "Please reset device and invoke bootloader";
inline constexpr const char* kConnected = "Device connected";
inline constexpr const char* kVersion = "Bootloader Firmware Version: %1!d!.%2!d!";
inline constexpr const char* kLoaded = "%1 loaded successfully";
inline constexpr const char* kLoadFailed = "Hex file loading failed";
inline constexpr const char* kErased = "Flash Erased. Programming...";
inline constexpr const char* kProgrammed = "Programming completed. Verifying...";
inline constexpr const char* kVerified = "Verification successfull. Starting application";
inline constexpr const char* kVerifiedNoStart = "Verification successfull";
inline constexpr const char* kVerifyFailed = "Verification failed";
inline constexpr const char* kNoResponse = "No Response from the device. Operation failed";
inline constexpr const char* kNoFile = "Load a hex file first";
inline constexpr const char* kNoRecords = "Hex file has no records";
inline constexpr const char* kNoFlashData = "Hex file has no data for the program flash";
inline constexpr const char* kRecordTooLong =
    "Hex file has a record too long to send. Operation failed";
}  // namespace texts

// What the front end shows the operator: log lines.
class ISessionView {
 public:
  virtual ~ISessionView() = default;
  virtual void AppendLog(const std::string& line) = 0;
  virtual void ClearLog() = 0;
};

// What a step led to, so each front end can adjust its own controls (the
// window its buttons and caption, the CLI its exit code).
enum class SessionOutcome {
  None,           // nothing for the front end to do
  Connected,      // the bootloader answered the version request
  Programming,    // erase done, the batches are on their way
  ProgramFailed,  // nothing could be sent after the erase
  Verifying,      // every batch written, checksum requested
  Verified,       // checksums equal (and the start command sent, unless disabled)
  VerifyFailed,   // checksums differ
  NoResponse,     // a request went unanswered
};

// The sequence of a session, once for both front ends: version, erase,
// batches, verify, start. It logs through the view and builds the next
// request into the engine; buttons, captions and exit codes stay with the
// front end.
class CSession {
 public:
  CSession(CLoaderEngine& engine, ISessionView& view) : engine_(engine), view_(view) {}

  bool connected() const { return connected_; }
  void set_connected(bool value) { connected_ = value; }
  // When off, a matching checksum ends the run without the start command.
  void set_start_application(bool value) { start_application_ = value; }

  // After the link is open and the worker runs: poll for the bootloader.
  void RequestVersion();
  // Logs the outcome of a Load.
  bool LogLoad(bool loaded);
  // Before anything else of a Program: is there anything to program? Logs
  // why not and returns false, in which case nothing is sent.
  bool CheckProgram();
  // The erase that starts a Program run.
  void StartErase();

  SessionOutcome OnLoaderResponse(uint32_t code, const std::vector<uint8_t>& data);
  SessionOutcome OnLoaderNoResponse(uint32_t code);

 private:
  void Log(const std::string& text) { view_.AppendLog(text); }

  CLoaderEngine& engine_;
  ISessionView& view_;
  bool connected_ = false;
  bool start_application_ = true;
};

}  // namespace halvor
