#pragma once
// Assertions on the worker's notices: EXPECT_THAT(queue.Take(2s), IsReply(CMD_ERASE)).
#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "protocol/loader_engine.h"
#include "util/bytes.h"

namespace halvor {

// Failures show a notice by its fields.
inline void PrintTo(const LoaderNote& note, std::ostream* os) {
  *os << (note.message == WM_LOADER_RESPONSE      ? "reply"
          : note.message == WM_LOADER_NO_RESPONSE ? "no response"
                                                  : "message " + std::to_string(note.message))
      << " to command " << note.wParam << " [" << test::Hex(note.data) << "]";
}

namespace test {

// A notice with this message and command code (its wParam).
inline ::testing::Matcher<std::optional<LoaderNote>> IsNotice(uint32_t message, uint32_t code) {
  return ::testing::Optional(
      ::testing::AllOf(::testing::Field("message", &LoaderNote::message, message),
                       ::testing::Field("code", &LoaderNote::wParam, code)));
}
inline ::testing::Matcher<std::optional<LoaderNote>> IsReply(uint32_t code) {
  return IsNotice(WM_LOADER_RESPONSE, code);
}
inline ::testing::Matcher<std::optional<LoaderNote>> IsReply(uint32_t code, const Bytes& data) {
  return ::testing::AllOf(IsReply(code),
                          ::testing::Optional(::testing::Field("data", &LoaderNote::data, data)));
}
inline ::testing::Matcher<std::optional<LoaderNote>> IsNoResponse(uint32_t code) {
  return IsNotice(WM_LOADER_NO_RESPONSE, code);
}

}  // namespace test
}  // namespace halvor
