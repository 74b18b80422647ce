#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/thread_start.h"
#include "hex/hex_source.h"
#include "hex/record_packer.h"
#include "link/hid_link.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/frame_observer.h"

namespace halvor {

// Where the worker reports: the window (queued events) or the CLI (a blocking
// queue). `replyData` is a copy of the reply after its code byte, without the
// CRC, so it stays valid whatever the worker receives next.
class INotifyWindow {
 public:
  virtual ~INotifyWindow() = default;
  virtual void Post(uint32_t message, uint32_t wParam, std::vector<uint8_t> replyData) = 0;
};

// Where a program batch starts reading the file: at its top (the first batch
// of a run) or where the batch before stopped (the batches the worker chains).
enum class BatchStart { FromTop, Continue };

// One notification from the worker, as a front end without an event loop
// keeps it.
struct LoaderNote {
  uint32_t message = 0;
  uint32_t wParam = 0;
  std::vector<uint8_t> data;
};

// The protocol engine: the current request, the worker thread that sends,
// re-sends and receives, the hex source and the link.
class CLoaderEngine {
 public:
  static constexpr size_t kStageCapacity = 1000;
  static constexpr size_t kTransmitCapacity = 1000;
  static constexpr int kRecordsPerBatch = 11;

  explicit CLoaderEngine(IHidBackend& backend, const CClock& clock = SystemClock());
  ~CLoaderEngine();
  CLoaderEngine(const CLoaderEngine&) = delete;
  CLoaderEngine& operator=(const CLoaderEngine&) = delete;

  // Stages, frames and arms a request. False when there is nothing to send
  // (unknown command, no file, no further record). A program batch reads
  // the file from `start`.
  bool Build(uint8_t command, uint16_t attempts, uint16_t intervalMs,
             BatchStart start = BatchStart::FromTop);
  bool Build(uint8_t command, Retry retry, BatchStart start = BatchStart::FromTop) {
    return Build(command, retry.attempts, retry.intervalMs, start);
  }
  // A verify request for any range, with the host's checksum over it: how
  // the session narrows down where the device differs after a failed
  // verification.
  // With `quietMs`, its first send waits until no frame has come for that
  // long (at most kQuietWaitsMax times as long): replies still on their way
  // to earlier requests arrive meanwhile and are dropped, as nothing of this
  // request has been sent.
  void BuildVerify(uint32_t start, uint32_t length, uint16_t checksum, Retry retry,
                   uint32_t quietMs = 0);
  static constexpr uint32_t kQuietWaitsMax = 10;

  // False, with *why set, when the system gives no thread: then nothing is
  // sent, and a front end must not wait for notices.
  bool StartWorker(INotifyWindow* window, std::string* why = nullptr);
  // How the worker's thread is started (tests put a failing one here).
  void set_thread_starter(ThreadStarter starter) { start_thread_ = std::move(starter); }
  // Asks the worker to stop and waits for it; short, since every pass of its
  // loop is bounded.
  void StopWorker();
  bool HasWorker() const { return worker_.joinable(); }
  // One pass of the worker: reads at most one report and acts on a reply it
  // completes, then sends or re-sends what is due. The worker thread runs it
  // in a loop; a front end without threads (the browser, where the device
  // lives on the page's own thread) runs it from its events and a timer
  // instead, with a link whose reads return at once. True when a report
  // came in, so the caller knows whether more may be waiting.
  bool Step();
  // Where Step reports, for a front end that steps the engine itself
  // instead of starting the worker.
  void SetNotifyWindow(INotifyWindow* window) { notify_ = window; }

  // Each frame the engine writes and each it decodes goes to `observer` as
  // well (a trace of the wire); null, the default, for none. When it is
  // null the engine neither copies nor formats anything for it.
  void set_frame_observer(IFrameObserver* observer) { observer_ = observer; }

  void GetProgress(uint32_t& current, uint32_t& total) const;

  // Waits until the current request is the start command and the link has
  // written it, up to `timeout` of real time. The device leaves on it and
  // never answers, so this is how a front end knows its run is over.
  bool WaitStartSent(std::chrono::nanoseconds timeout);

  bool IsLinkOpen() const { return link_.IsOpen(); }
  // A no-response verdict still to be reported concerns a request sent over
  // the link before; once a device is opened anew it is not reported.
  bool OpenLink(uint32_t vendorId, uint32_t productId);
  // The same for the interface `choice` names (CHidLink::Open).
  HidOpenResult OpenLink(uint32_t vendorId, uint32_t productId, const HidChoice& choice);
  void CloseLink() { link_.Close(); }
  bool MatchesDevicePath(const std::string& path) const { return link_.MatchesDevicePath(path); }

  // Loading through the engine also drops a record held over for the next
  // batch, which belongs to the file being replaced.
  bool LoadHex(const FileChooser& choose);
  bool LoadHexPath(const std::string& path);
  // Reads the open hex file again into a fresh snapshot for a Program run
  // (CHexSource::TakeSnapshot); drops a held-over record as Load does.
  bool TakeHexSnapshot();
  // Gives the source a snapshot read before (CHexSource::Hold); drops a
  // held-over record as Load does.
  void HoldHex(const std::string& path, std::shared_ptr<const CHexSnapshot> snapshot);
  // Packed transfer: contiguous data goes out as fewer, longer records
  // (CRecordPacker), for a file whose records are all well formed; any
  // other file goes out as it stands. Off unless asked for; it takes effect
  // from the next first batch of a run.
  void set_pack(bool pack) {
    std::lock_guard lock(mutex_);
    pack_ = pack;
  }
  // Whether the batches of the current run are packed.
  bool Packing() const {
    std::lock_guard lock(mutex_);
    return packing_;
  }

  // Set when a program batch met a record too long for any frame; such a
  // record cannot be sent, so programming must not be reported complete.
  bool UnsendableRecord() const { return unsendable_record_.load(); }

  // The range and host checksum that the last verify request carried: what
  // the device's reply is compared with, built once with the request.
  ImageResult VerifyRequestImage() const {
    std::lock_guard lock(mutex_);
    return verify_image_;
  }

  CHexSource& hex() { return hex_; }
  CHidLink& link() { return link_; }

  // A consistent copy of the current request, for tests and diagnostics.
  struct RequestSnapshot {
    std::vector<uint8_t> transmit;
    uint8_t last_command = 0;
    uint16_t attempts_left = 0;
    uint16_t attempts_total = 0;
    uint16_t retry_interval = 0;
    bool awaiting_reply = false;
    bool no_response = false;
  };
  RequestSnapshot Request() const;
  // The staged payload of the current request with its CRC.
  std::vector<uint8_t> StagedBody() const;

 private:
  // `range` is what a verify request carries; by default the image's.
  bool BuildLocked(uint8_t command, uint16_t attempts, uint16_t intervalMs, BatchStart start,
                   const ImageResult* range = nullptr);
  bool StageProgramBatch(BatchStart start, size_t* payloadLength);
  bool StagePackedBatch(BatchStart start, size_t* payloadLength);

  void WorkerLoop();
  // Reads one report and acts on a reply it completes; true when a report
  // came.
  bool ReceiveStep();
  void SendStep();
  void SendFrame(const uint8_t* frame, size_t length);
  bool AcceptReply(const uint8_t* frame, size_t payloadLength) const;

  const CClock& clock_;
  std::atomic<INotifyWindow*> notify_{nullptr};
  std::atomic<IFrameObserver*> observer_{nullptr};

  mutable std::mutex mutex_;  // the request: Build and the send step take it
  uint8_t stage_[kStageCapacity] = {};
  size_t stage_length_ = 0;  // payload + CRC
  uint8_t transmit_[kTransmitCapacity] = {};
  uint16_t transmit_length_ = 0;
  uint16_t attempts_left_ = 0;
  uint8_t last_command_ = 0;
  bool no_response_ = false;
  bool awaiting_reply_ = false;
  uint16_t attempts_total_ = 0;
  uint16_t retry_interval_ = 0;
  uint32_t next_send_ = 0;
  uint32_t sends_of_request_ = 0;     // sends since the request was built
  uint32_t frames_written_ = 0;       // of those, the ones the link has written
  uint32_t request_serial_ = 0;       // counts builds, so a late write is not
                                      // taken for one of a newer request
  std::condition_variable written_;   // a frame of the current request was written
  bool reported_unanswered_ = false;  // the no-response notice went out
  bool answered_ = false;             // a reply to this request was taken
  // The first send waits for a quiet line (BuildVerify): until quiet_until_,
  // which each frame that comes moves on, and never past quiet_limit_.
  uint32_t quiet_ms_ = 0;
  uint32_t quiet_until_ = 0;
  uint32_t quiet_limit_ = 0;
  // A record read for a batch that it could not join (too long for what is
  // left, or an address record after data); it opens the next batch.
  uint8_t pending_[kRecordBytesMax] = {};
  uint16_t pending_length_ = 0;
  std::atomic<bool> unsendable_record_{false};
  bool pack_ = false;     // asked for
  bool packing_ = false;  // and taken up by the current run
  CRecordPacker packer_;
  ImageResult verify_image_;

  FrameDecoder decoder_;                     // worker thread only
  uint8_t sending_[kTransmitCapacity] = {};  // worker thread only: the frame being written
  uint8_t observed_[kStageCapacity] = {};    // worker thread only: its body, while observed
  CHexSource hex_;
  CHidLink link_;

  ThreadStarter start_thread_ = StartThread;
  std::thread worker_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace halvor
