#pragma once
// Talks to the simulated device the way the host does, through IHidDevice:
// frames built with the real encoder, replies read back with the host's
// decoder.
#include <algorithm>
#include <memory>

#include "common/clock.h"
#include "protocol/frame.h"
#include "sim/sim_backend.h"
#include "util/bytes.h"

namespace halvor::test {

// Sends `stream` as output reports of `chunk` frame bytes, each padded with
// 0xFF to 64 and led by report ID 0. Returns false when a write failed.
inline bool SendStream(IHidDevice& device, const Bytes& stream, size_t chunk = 64) {
  bool ok = true;
  for (size_t pos = 0; pos < stream.size(); pos += chunk) {
    Bytes report(65, 0xFF);
    report[0] = 0;
    size_t n = std::min(chunk, stream.size() - pos);
    std::copy(stream.begin() + pos, stream.begin() + pos + n, report.begin() + 1);
    ok = device.Write(report.data(), report.size()) == IoStatus::Ok && ok;
  }
  return ok;
}

// One intel-hex record as it travels in a program frame.
inline Bytes Record(uint8_t type, uint16_t address, const Bytes& data) {
  Bytes r(4 + data.size());
  r[0] = static_cast<uint8_t>(data.size());
  r[1] = static_cast<uint8_t>(address >> 8);
  r[2] = static_cast<uint8_t>(address);
  r[3] = type;
  std::copy(data.begin(), data.end(), r.begin() + 4);
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(static_cast<uint8_t>(-sum));
  return r;
}

inline Bytes Program(std::initializer_list<Bytes> records) {
  Bytes p{3};
  for (const Bytes& r : records) p.insert(p.end(), r.begin(), r.end());
  return p;
}

inline Bytes VerifyRequest(uint32_t start, uint32_t length) {
  Bytes p{4};
  for (uint32_t v : {start, length}) {
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  p.push_back(0);  // the host's checksum; the device ignores it
  p.push_back(0);
  return p;
}

// A simulated device, opened, with a clock that runs 100 times faster than
// real time so the device's delays cost little.
class CSimHost {
 public:
  explicit CSimHost(SimOptions options = {}, double speed = 100, uint32_t startTick = 0)
      : clock_(speed, startTick), sim_(clock_, std::move(options)) {
    OpenError error;
    device_ = sim_.Open(sim_.TargetPath(), &error);
  }

  bool Send(const Bytes& payload) { return SendOn(device_.get(), payload); }

  // The next reply's payload, or empty when none decodes within `budgetMs`
  // of clock time (or the device is gone). Once the budget is spent, one
  // more read takes whatever is due by then: a reply that became due while
  // this thread was held up on a busy machine still counts.
  Bytes Reply(uint32_t budgetMs = 300) { return ReplyOn(device_.get(), budgetMs); }

  Bytes Ask(const Bytes& payload, uint32_t budgetMs = 300) {
    return AskOn(device_.get(), payload, budgetMs);
  }

  // The same through another handle of this backend (one of several devices).
  bool SendOn(IHidDevice* device, const Bytes& payload) {
    return device != nullptr && SendStream(*device, EncodeFrame(payload));
  }

  Bytes ReplyOn(IHidDevice* device, uint32_t budgetMs = 300) {
    FrameDecoder decoder;
    const uint32_t start = clock_.NowMs();
    uint8_t report[64];
    for (bool last = false; device != nullptr && !last;) {
      last = clock_.NowMs() - start >= budgetMs;
      size_t got = 0;
      IoStatus status = device->Read(report, sizeof report, last ? 0 : 50, &got);
      if (status == IoStatus::Error) return {};
      if (status != IoStatus::Ok) continue;
      decoder.Decode(report, got);
      if (decoder.ready())
        return Bytes(decoder.buffer(), decoder.buffer() + decoder.payload_length());
    }
    return {};
  }

  Bytes AskOn(IHidDevice* device, const Bytes& payload, uint32_t budgetMs = 300) {
    if (!SendOn(device, payload)) return {};
    return ReplyOn(device, budgetMs);
  }

  uint16_t DeviceCrc(uint32_t start, uint32_t length) {
    Bytes r = Ask(VerifyRequest(start, length));
    if (r.size() != 3 || r[0] != 4) {
      ADD_FAILURE() << "verify reply: " << Hex(r);
      return 0;
    }
    return static_cast<uint16_t>(r[1] | (r[2] << 8));
  }

  CScaledClock clock_;
  CSimBackend sim_;
  std::unique_ptr<IHidDevice> device_;
};

}  // namespace halvor::test
