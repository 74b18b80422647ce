#include "ui/open_off_thread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <atomic>
#include <thread>

#include "protocol/loader_engine.h"

namespace halvor {

bool OpenLinkOffThread(CLoaderEngine& engine, uint32_t vendorId, uint32_t productId) {
  QEventLoop loop;
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    opened = engine.OpenLink(vendorId, productId);
    // Queued: the loop may not have started yet, and it runs on the window
    // thread, not here.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop also ends when the application quits; the open still has to
  // finish before the link may be touched again.
  opener.join();
  return opened;
}

}  // namespace halvor
