#pragma once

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
// An erase on its own: no programming follows it.
inline constexpr const char* kErasedOnly = "Flash Erased";
// The start command on its own: no verification came before it.
inline constexpr const char* kStarting = "Starting application";
inline constexpr const char* kProgrammed = "Programming completed. Verifying...";
inline constexpr const char* kVerified = "Verification successfull. Starting application";
inline constexpr const char* kVerifiedNoStart = "Verification successfull";
inline constexpr const char* kVerifyFailed = "Verification failed";
inline constexpr const char* kNoResponse = "No Response from the device. Operation failed";
inline constexpr const char* kNoFile = "Load a hex file first";
inline constexpr const char* kChangedWhileRead = "%1 changed while it was read";
inline constexpr const char* kNoRecords = "Hex file has no records";
inline constexpr const char* kNoFlashData = "Hex file has no data for the program flash";
inline constexpr const char* kRecordTooLong =
    "Hex file has a record too long to send. Operation failed";
// Before "Device disconnected" when the device left after the erase had been
// asked for and before every batch was written: the flash is neither the old
// firmware nor the new one.
inline constexpr const char* kCutShort = "Programming did not complete. Operation failed";
inline constexpr const char* kHasProblems = "Hex file has problems and was not programmed";
inline constexpr const char* kHasProblemsNotVerified = "Hex file has problems and was not verified";
inline constexpr const char* kOneProblem = "Hex file has 1 problem: Program will not send it";
inline constexpr const char* kProblems = "Hex file has %1!d! problems: Program will not send it";
inline constexpr const char* kMoreProblems = "\u2026 and %1!d! more";
inline constexpr const char* kStoppedInErase =
    "Programming stopped during the erase: the flash may be erased";
inline constexpr const char* kStoppedInProgram =
    "Programming stopped: the flash is erased and only partly written";
inline constexpr const char* kStoppedInVerify =
    "Programming stopped before the verification: the flash is written but not verified";
inline constexpr const char* kStoppedInSearch =
    "Programming stopped: the verification had failed, the flash differs from the file";
// printf form: first and last address of a range the device differs in.
inline constexpr const char* kDiffersAt = "Differs at 0x%08X-0x%08X";
inline constexpr const char* kDiffersMore = "\u2026 and more ranges differ";
}  // namespace texts

}  // namespace halvor
