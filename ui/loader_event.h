#pragma once
#include <QEvent>
#include <cstdint>
#include <utility>
#include <vector>

namespace halvor {

// A worker notification on its way to the window thread. It carries its own
// copy of the reply data, so what the worker receives next cannot change it.
class CLoaderEvent : public QEvent {
 public:
  static QEvent::Type EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  CLoaderEvent(uint32_t message, uint32_t wParam, std::vector<uint8_t> data)
      : QEvent(EventType()), message_(message), wparam_(wParam), data_(std::move(data)) {}

  uint32_t message() const { return message_; }
  uint32_t wParam() const { return wparam_; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  uint32_t message_;
  uint32_t wparam_;
  std::vector<uint8_t> data_;
};

}  // namespace halvor
