#include "desktop/shell/ui_flow.hpp"

#include <QMetaObject>

namespace desktop {

void UiMailbox::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (target_ == nullptr) return;
  // While the lock is held the target cannot finish closing, so it is still alive here.
  QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
}

void UiMailbox::close() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

void detail::UiFlowEnd::await_suspend(std::coroutine_handle<UiFlowPromise> handle) noexcept {
  if (UiTaskHost* host = handle.promise().host) host->flows_.erase(handle.address());
  handle.destroy();
}

UiTaskHost::UiTaskHost(QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<UiMailbox>(this)) {}

UiTaskHost::~UiTaskHost() {
  mailbox_->close();
  // Flows still waiting are destroyed unresumed; their destructors may release what keeps other
  // flows, so each is taken out before it is destroyed.
  while (!flows_.empty()) {
    void* address = *flows_.begin();
    flows_.erase(flows_.begin());
    std::coroutine_handle<>::from_address(address).destroy();
  }
}

void UiTaskHost::start(UiFlow flow) {
  auto handle = std::exchange(flow.handle_, {});
  handle.promise().host = this;
  flows_.insert(handle.address());
  handle.resume();
}

}  // namespace desktop
