#pragma once
// The reports a whole program run of a clean file puts on the wire, worked
// out from the file's text without the program's own reader, builder, image
// or encoder: version, erase, the record batches, verify, start. A test
// compares them byte for byte with what a recording backend saw.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/bytes.h"
#include "util/reference_crc.h"

namespace halvor::test {

// One frame's output reports: report ID 0, 64 frame bytes, 0xFF after the end.
inline std::vector<Bytes> FrameReports(const Bytes& payload) {
  Bytes body = payload;
  const uint16_t crc = ReferenceCrc(payload);
  body.push_back(static_cast<uint8_t>(crc));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  Bytes wire{0x01};
  for (uint8_t b : body) {
    if (b == 0x01 || b == 0x04 || b == 0x10) wire.push_back(0x10);
    wire.push_back(b);
  }
  wire.push_back(0x04);
  std::vector<Bytes> reports;
  for (size_t at = 0; at < wire.size(); at += 64) {
    Bytes report(65, 0xFF);
    report[0] = 0;
    for (size_t i = 0; i < 64 && at + i < wire.size(); ++i) report[1 + i] = wire[at + i];
    reports.push_back(report);
  }
  return reports;
}

// Stuffed frame size of a payload, SOH and EOT included.
inline size_t WireSize(const Bytes& payload) {
  Bytes body = payload;
  const uint16_t crc = ReferenceCrc(payload);
  body.push_back(static_cast<uint8_t>(crc));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  size_t n = 2;
  for (uint8_t b : body) n += (b == 0x01 || b == 0x04 || b == 0x10) ? 2 : 1;
  return n;
}

// The frames of a program run of `text`, a clean file (LF or CR LF breaks,
// every line a record), each as its reports.
inline std::vector<std::vector<Bytes>> ExpectedProgramRun(const std::string& text) {
  // The records, as their lines spell them.
  std::vector<Bytes> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    EXPECT_EQ(line[0], ':');
    Bytes r;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      r.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    records.push_back(r);
  }

  std::vector<std::vector<Bytes>> frames;
  frames.push_back(FrameReports({1}));
  frames.push_back(FrameReports({2}));
  // Up to eleven records a batch, as long as the frame fits in 1000 bytes on
  // the wire and its payload with the CRC too; an address record after data
  // opens the next batch.
  for (size_t next = 0; next < records.size();) {
    Bytes payload{3};
    bool data = false;
    int count = 0;
    while (next < records.size() && count < 11) {
      const Bytes& r = records[next];
      if (data && (r[3] == 2 || r[3] == 4)) break;
      Bytes grown = payload;
      grown.insert(grown.end(), r.begin(), r.end());
      if (grown.size() + 2 > 1000 || WireSize(grown) > 1000) break;
      payload = grown;
      data = data || r[3] == 0;
      ++count;
      ++next;
    }
    EXPECT_GT(count, 0);
    if (count == 0) break;
    frames.push_back(FrameReports(payload));
  }

  // The verified range and checksum: segment base << 8, linear base << 16,
  // address OR 0x80000000, the end widened by its remainder mod 4.
  std::map<uint32_t, uint8_t> image;
  uint32_t base = 0, low = 0xFFFFFFFF, high = 0;
  for (const Bytes& r : records) {
    const uint32_t value = r.size() > 5 ? (r[4] << 8 | r[5]) : 0;
    if (r[3] == 2) base = value << 8;
    if (r[3] == 4) base = value << 16;
    if (r[3] != 0 && r[3] != 2 && r[3] != 4) base = 0;
    if (r[3] != 0) continue;
    const uint32_t at = ((r[1] << 8 | r[2]) + base) | 0x80000000u;
    if (at >= 0x9FC00000u) continue;
    for (uint32_t i = 0; i < r[0]; ++i) image[at + i] = r[4 + i];
    low = std::min(low, at);
    high = std::max(high, at + r[0]);
  }
  const uint32_t start = low - low % 4;
  const uint32_t length = high + high % 4 - start;
  Bytes range;
  for (uint32_t i = 0; i < length; ++i) {
    auto it = image.find(start + i);
    range.push_back(it == image.end() ? 0xFF : it->second);
  }
  const uint16_t crc = ReferenceCrc(range);
  Bytes verify{4};
  for (uint32_t v : {start, length})
    for (int i = 0; i < 4; ++i) verify.push_back(static_cast<uint8_t>(v >> (8 * i)));
  verify.push_back(static_cast<uint8_t>(crc));
  verify.push_back(static_cast<uint8_t>(crc >> 8));
  frames.push_back(FrameReports(verify));
  frames.push_back(FrameReports({5}));
  return frames;
}

// Whether `recorded` is `expected` frame by frame, byte for byte, allowing a
// frame to be sent again whole right after itself (a reply that came late on
// a busy machine). Says where they part in `*why`.
inline bool SameFrames(const std::vector<std::vector<Bytes>>& expected,
                       const std::vector<Bytes>& recorded, std::string* why) {
  size_t at = 0;
  auto matches = [&](const std::vector<Bytes>& frame) {
    if (at + frame.size() > recorded.size()) return false;
    for (size_t i = 0; i < frame.size(); ++i)
      if (recorded[at + i] != frame[i]) return false;
    return true;
  };
  for (size_t f = 0; f < expected.size(); ++f) {
    if (!matches(expected[f])) {
      *why = "frame " + std::to_string(f) + " differs at report " + std::to_string(at) + ": " +
             (at < recorded.size() ? Hex(recorded[at]) : "none") + " where " + Hex(expected[f][0]) +
             " was due";
      return false;
    }
    at += expected[f].size();
    while (matches(expected[f])) at += expected[f].size();
  }
  if (at != recorded.size()) {
    *why = std::to_string(recorded.size() - at) + " reports more than due";
    return false;
  }
  return true;
}

}  // namespace halvor::test
