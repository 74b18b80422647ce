// Loads the input as a hex file and builds every program batch the way the
// worker chains them. Each batch must be a well-formed frame within the
// buffers, and the batches together must carry exactly the records a plain
// pass over the file reads: none dropped, repeated or reordered.
#include <cstring>
#include <vector>

#include "common/crc16.h"
#include "fuzz_support.h"
#include "protocol/loader_engine.h"
#include "util/null_backend.h"

namespace {

using namespace halvor;
using Bytes = std::vector<uint8_t>;

// Undoes the framing by hand (SOH, DLE escapes, EOT), with no length limit,
// since the decoder only completes the short bodies that replies have.
bool Unstuff(const Bytes& wire, Bytes* body) {
  if (wire.size() < 2 || wire.front() != SOH || wire.back() != EOT) return false;
  body->clear();
  for (size_t i = 1; i + 1 < wire.size(); ++i) {
    uint8_t b = wire[i];
    if (b == DLE) {
      if (i + 2 >= wire.size()) return false;
      b = wire[++i];
      if (!NeedsEscape(b)) return false;  // the encoder escapes nothing else
    } else if (NeedsEscape(b)) {
      return false;
    }
    body->push_back(b);
  }
  return true;
}

// Whether a record could travel in a batch of its own.
bool FitsAlone(const Bytes& record) {
  Bytes payload = {CMD_PROGRAM};
  payload.insert(payload.end(), record.begin(), record.end());
  const Bytes body = FrameBody(payload);
  return body.size() <= CLoaderEngine::kStageCapacity &&
         EncodedSize(body.data(), body.size()) <= CLoaderEngine::kTransmitCapacity;
}

void CheckFrame(const Bytes& body, const Bytes& transmit) {
  FUZZ_CHECK(body.size() >= 4 && body.size() <= CLoaderEngine::kStageCapacity);
  FUZZ_CHECK(body[0] == CMD_PROGRAM);
  const size_t payload = body.size() - 2;
  const uint16_t crc = Crc16(body.data(), payload);
  FUZZ_CHECK(body[payload] == static_cast<uint8_t>(crc));
  FUZZ_CHECK(body[payload + 1] == static_cast<uint8_t>(crc >> 8));

  FUZZ_CHECK(transmit.size() <= CLoaderEngine::kTransmitCapacity);
  Bytes unstuffed;
  FUZZ_CHECK(Unstuff(transmit, &unstuffed));
  FUZZ_CHECK(unstuffed == body);
  if (body.size() < FrameDecoder::kWrapIndex) {
    FrameDecoder decoder;
    decoder.Decode(transmit.data(), transmit.size());
    FUZZ_CHECK(decoder.ready() && decoder.index() == body.size());
    FUZZ_CHECK(std::memcmp(decoder.buffer(), body.data(), body.size()) == 0);
  }
}

struct FuzzState {
  test::CNullBackend backend;
  CLoaderEngine engine{backend};
  CHexSource reference;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept across inputs as a window keeps its engine: loading a file must
  // drop whatever the previous one left held over.
  static FuzzState* fixture = new FuzzState;
  CLoaderEngine& engine = fixture->engine;
  const std::string& path = fuzz::WriteInput(data, size);

  // What the file holds, read plainly with the programming line limit.
  FUZZ_CHECK(fixture->reference.LoadPath(path));
  FUZZ_CHECK(fixture->reference.Rewind());  // loading counted the lines to the end
  std::vector<Bytes> records;
  Bytes record(kRecordBytesMax);
  while (!fixture->reference.AtEnd()) {
    const uint16_t n = fixture->reference.ReadRecord(record.data(), kRecordLineMax);
    if (n > 0) records.emplace_back(record.begin(), record.begin() + n);
  }

  FUZZ_CHECK(engine.LoadHexPath(path));
  size_t next = 0;  // the first record no batch has carried yet
  size_t batches = 0;
  Bytes first_batch;
  for (BatchStart from = BatchStart::FromTop; engine.Build(CMD_PROGRAM, kRetryBatch, from);
       from = BatchStart::Continue) {
    FUZZ_CHECK(++batches <= records.size());
    const Bytes body = engine.StagedBody();
    CheckFrame(body, engine.Request().transmit);
    if (batches == 1) first_batch = body;

    // The batch is a run of whole records, continuing where the last one ended.
    // No address record follows data in it: a batch sent again must place its
    // data where its first send did, whatever base that send left behind.
    size_t at = 1;
    const size_t end = body.size() - 2;
    int carried = 0;
    bool holds_data = false;
    while (at < end) {
      FUZZ_CHECK(next < records.size());
      const Bytes& r = records[next++];
      FUZZ_CHECK(r.size() <= end - at && std::memcmp(body.data() + at, r.data(), r.size()) == 0);
      const bool sets_base = r.size() >= 4 && (r[3] == 0x02 || r[3] == 0x04);
      FUZZ_CHECK(!(holds_data && sets_base));
      holds_data = holds_data || (r.size() >= 4 && r[3] == 0x00);
      at += r.size();
      ++carried;
    }
    FUZZ_CHECK(carried >= 1 && carried <= CLoaderEngine::kRecordsPerBatch);

    uint32_t current = 0, total = 0;
    engine.GetProgress(current, total);
    FUZZ_CHECK(current <= total);
  }

  if (engine.UnsendableRecord()) {
    FUZZ_CHECK(next < records.size() && !FitsAlone(records[next]));
  } else {
    FUZZ_CHECK(next == records.size());
  }

  // A new run starts again from the file's top, whatever the last one held over.
  if (batches > 0) {
    FUZZ_CHECK(engine.Build(CMD_PROGRAM, kRetryBatch, BatchStart::FromTop));
    FUZZ_CHECK(engine.StagedBody() == first_batch);
  }
  return 0;
}
