// The request builder: stages a payload, frames it and arms the request.
#include <algorithm>
#include <cstring>

#include "common/crc16.h"
#include "hex/record_rules.h"
#include "protocol/loader_engine.h"

namespace halvor {
namespace {

// Running size of a body once stuffed and framed, and its CRC so far, so the
// builder can tell exactly whether one more record still fits.
struct BodyMeter {
  uint16_t crc = 0;
  size_t stuffed = 0;  // stuffed payload bytes

  void Add(const uint8_t* p, size_t n) {
    crc = Crc16Update(crc, p, n);
    for (size_t i = 0; i < n; ++i) stuffed += NeedsEscape(p[i]) ? 2 : 1;
  }
  // Wire size of the frame if the payload ended here: SOH, payload, CRC, EOT.
  size_t FrameSize() const {
    return 2 + stuffed + (NeedsEscape(static_cast<uint8_t>(crc)) ? 2 : 1) +
           (NeedsEscape(static_cast<uint8_t>(crc >> 8)) ? 2 : 1);
  }
};

// The payload so far (`length` bytes, `meter` over them) with one more record
// of `n` bytes: by how many bytes it would overrun the stage (with the CRC)
// or the transmit buffer (stuffed and framed); 0 when it fits. `*next` gets
// the meter with the record added.
size_t BatchOverrun(const BodyMeter& meter, size_t length, const uint8_t* record, size_t n,
                    BodyMeter* next) {
  *next = meter;
  next->Add(record, n);
  const size_t stage_need = length + n + 2;
  const size_t stage_over =
      stage_need > CLoaderEngine::kStageCapacity ? stage_need - CLoaderEngine::kStageCapacity : 0;
  const size_t frame = next->FrameSize();
  const size_t frame_over =
      frame > CLoaderEngine::kTransmitCapacity ? frame - CLoaderEngine::kTransmitCapacity : 0;
  return std::max(stage_over, frame_over);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool CLoaderEngine::Build(uint8_t command, uint16_t attempts, uint16_t intervalMs,
                          BatchStart start) {
  bool built;
  {
    std::lock_guard lock(mutex_);
    built = BuildLocked(command, attempts, intervalMs, start);
  }
  // The worker is most likely waiting in a read that nothing will answer
  // until this request has gone out: let it send now rather than when the
  // read times out (up to 100 ms, three times a run).
  if (built) link_.InterruptRead();
  return built;
}

void CLoaderEngine::BuildVerify(uint32_t start, uint32_t length, uint16_t checksum, Retry retry,
                                uint32_t quietMs) {
  const ImageResult range{start, length, checksum};
  {
    std::lock_guard lock(mutex_);
    BuildLocked(CMD_VERIFY, retry.attempts, retry.intervalMs, BatchStart::FromTop, &range);
    if (quietMs > 0) {
      const uint32_t now = clock_.NowMs();
      quiet_ms_ = quietMs;
      quiet_until_ = now + quietMs;
      quiet_limit_ = now + kQuietWaitsMax * quietMs;
    }
  }
  link_.InterruptRead();  // as in Build: the worker waits in a read that nothing answers
}

// Packs up to eleven records, exactly as the file spells them, into the stage
// after the command byte. A line that gives no record never ends a batch: the
// first read repeats until a record comes or the file ends, and a record that
// would overflow the stage or the transmit buffer is held over to open the
// next batch, so no record is ever dropped or sent twice.
bool CLoaderEngine::StageProgramBatch(BatchStart start, size_t* payloadLength) {
  if (start == BatchStart::FromTop) {
    pending_length_ = 0;
    if (!hex_.Rewind()) return false;
  }
  BodyMeter meter;
  meter.Add(stage_, 1);
  size_t length = 1;
  uint8_t record[kRecordBytesMax];

  auto try_add = [&](const uint8_t* bytes, size_t n) {
    BodyMeter next;
    if (BatchOverrun(meter, length, bytes, n, &next) > 0) return false;
    std::memcpy(stage_ + length, bytes, n);
    length += n;
    meter = next;
    return true;
  };

  size_t first = 0;
  if (pending_length_ > 0) {
    first = pending_length_;
    std::memcpy(record, pending_, first);
    pending_length_ = 0;
  } else {
    while (first == 0 && !hex_.AtEnd()) first = hex_.ReadRecord(record, kRecordLineMax);
  }
  if (first == 0) return false;
  if (!try_add(record, first)) {
    // Too long for any frame even alone: it can never be sent. With today's
    // line limit a record has at most 497 bytes, whose frame needs at most
    // 1001 bytes, and only when every byte and both CRC bytes are stuffed,
    // which the CRC's parity rules out; the check stays so that no limit
    // change can ever make the builder truncate or skip a record silently.
    unsendable_record_ = true;
    return false;
  }
  // An address record that follows data in the batch opens the next batch
  // (OpensNextBatch). (A reset by any other record type sends data below the
  // flash, where nothing is written.)
  bool holds_data = first >= 4 && record[3] == kRecordData;
  for (int i = 1; i < kRecordsPerBatch; ++i) {
    size_t n = hex_.ReadRecord(record, kRecordLineMax);
    if (n == 0) continue;
    if ((n >= 4 && OpensNextBatch(holds_data, record[3])) || !try_add(record, n)) {
      std::memcpy(pending_, record, n);
      pending_length_ = static_cast<uint16_t>(n);
      break;
    }
    holds_data = holds_data || (n >= 4 && record[3] == kRecordData);
  }
  *payloadLength = length;
  return true;
}

// The same batch rules with records joined: contiguous data goes out as
// records as long as the batch's room allows (up to 255 data bytes each),
// so a batch fills its frame. A record that does not fit, or an address
// record after data, waits in the packer for the next batch.
bool CLoaderEngine::StagePackedBatch(BatchStart start, size_t* payloadLength) {
  // A piece shorter than this is not cut from a longer run to fill the last
  // few bytes of a frame: the rest of the run would cost one more record.
  constexpr size_t kPieceMin = 16;
  if (start == BatchStart::FromTop) {
    if (!hex_.Rewind()) return false;
    packer_.Reset();
  }
  BodyMeter meter;
  meter.Add(stage_, 1);
  size_t length = 1;
  bool holds_data = false;
  uint8_t record[CRecordPacker::kRecordMax];
  for (int i = 0; i < kRecordsPerBatch; ++i) {
    const size_t room = kStageCapacity - 2 - length;  // payload bytes before the CRC
    size_t data_max = room > kRecordOverhead ? room - kRecordOverhead : 1;
    bool joined = false;
    size_t n = packer_.Peek(hex_, data_max, record, &joined);
    if (n == 0) break;
    if (n >= 4 && OpensNextBatch(holds_data, record[3])) break;
    bool fits = false;
    for (;;) {
      const size_t data = n - kRecordOverhead;
      if (joined && data < kPieceMin && data == data_max) break;  // a sliver of a longer run
      BodyMeter next;
      const size_t over = BatchOverrun(meter, length, record, n, &next);
      if (over == 0) {
        std::memcpy(stage_ + length, record, n);
        length += n;
        meter = next;
        fits = true;
        break;
      }
      // Only a joined record can be made shorter; one as it stands waits.
      if (!joined || data <= over) break;
      data_max = data - over;
      n = packer_.Peek(hex_, data_max, record, &joined);
    }
    if (!fits) break;
    packer_.Take();
    holds_data = holds_data || record[3] == kRecordData;
  }
  if (length == 1) return false;
  *payloadLength = length;
  return true;
}

bool CLoaderEngine::BuildLocked(uint8_t command, uint16_t attempts, uint16_t intervalMs,
                                BatchStart start, const ImageResult* range) {
  transmit_length_ = 0;
  stage_length_ = 0;
  last_command_ = command;
  // A new request starts with no verdict pending and nothing sent for it.
  no_response_ = false;
  reported_unanswered_ = false;
  answered_ = false;
  sends_of_request_ = 0;
  frames_written_ = 0;
  quiet_ms_ = 0;
  ++request_serial_;
  if (command < CMD_VERSION || command > CMD_START_APP) return false;

  size_t length = 1;
  stage_[0] = command;
  switch (command) {
    case CMD_START_APP:
      // Sent once and never answered: the device leaves its bootloader. The
      // schedule asked for (the session asks kRetryStartAsked) gives way.
      attempts = kRetryStart.attempts;
      intervalMs = kRetryStart.intervalMs;
      break;
    case CMD_PROGRAM:
      unsendable_record_ = false;
      // Whether a run is packed is settled with its first batch, for the
      // whole file: joining records is safe only when every one is well
      // formed.
      if (start == BatchStart::FromTop) {
        packing_ = pack_ && hex_.IsOpen() && RecordsPackable(*hex_.Snapshot());
      }
      if (!(packing_ ? StagePackedBatch(start, &length) : StageProgramBatch(start, &length)))
        return false;
      break;
    case CMD_VERIFY: {
      const ImageResult image = range ? *range : hex_.BuildImage();
      verify_image_ = image;
      PutLe32(stage_ + 1, image.start);
      PutLe32(stage_ + 5, image.length);
      stage_[9] = static_cast<uint8_t>(image.checksum);
      stage_[10] = static_cast<uint8_t>(image.checksum >> 8);
      length = 11;
      break;
    }
    default:
      break;
  }

  stage_length_ = AppendCrc(stage_, length);
  transmit_length_ =
      static_cast<uint16_t>(Encode(stage_, stage_length_, transmit_, kTransmitCapacity));

  attempts_total_ = attempts;
  retry_interval_ = intervalMs;
  attempts_left_ = attempts_total_;
  return true;
}

}  // namespace halvor
