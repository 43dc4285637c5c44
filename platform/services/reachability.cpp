/*
 * Keeps the process's reachability monitors and tells them of route changes. A monitor comes only
 * from reachabilityForInternetConnection, which registers it with the process-wide facility; the
 * facility holds it weakly, so the caller's pointer alone keeps it alive. The status is read from
 * the device profile on each call, never stored. startNotifier sets the monitor's flag under the
 * facility's lock, and routeChanged queues one notification per notifying monitor on the main
 * queue.
 */
#include "platform/services/reachability.h"

#include <algorithm>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/process.h"
#include "platform/foundation/queues.h"
#include "platform/services/reachability_facility.h"

namespace platform {

Reachability::Reachability(std::shared_ptr<detail::ReachabilityFacility> facility) : facility_(std::move(facility)) {}

Reachability::~Reachability() = default;

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  auto facility = detail::ReachabilityFacility::current();
  // The constructor is private, so std::make_shared cannot reach it and plain new is used.
  std::shared_ptr<Reachability> monitor(new Reachability(facility));
  facility->add(monitor);
  return monitor;
}

NetworkStatus Reachability::currentReachabilityStatus() const {
  switch (Process::current().device().profile().networkRoute) {
    case NetworkRoute::wifi: return NetworkStatus::reachableViaWiFi;
    case NetworkRoute::cellular: return NetworkStatus::reachableViaWWAN;
    case NetworkRoute::none: break;
  }
  return NetworkStatus::notReachable;
}

bool Reachability::startNotifier() {
  // The monitor holds its facility weakly: once the facility is gone, no notifier can start and
  // false is returned.
  auto f = facility_.lock();
  if (!f) return false;
  f->startNotifying(*this);
  return true;
}

bool Reachability::isNotifying() const {
  auto f = facility_.lock();
  return f && f->isNotifying(*this);
}

namespace detail {

std::shared_ptr<ReachabilityFacility> ReachabilityFacility::current() {
  return Process::current().shared<ReachabilityFacility>([] { return std::make_shared<ReachabilityFacility>(); });
}

void ReachabilityFacility::add(const std::shared_ptr<Reachability>& monitor) {
  std::lock_guard lock(mutex_);
  // Dead entries are pruned on each add, so the list does not keep growing with monitors that were
  // dropped.
  std::erase_if(monitors_, [](const auto& m) { return m.expired(); });
  monitors_.push_back(monitor);
}

bool ReachabilityFacility::isNotifying(const Reachability& monitor) const {
  std::lock_guard lock(mutex_);
  return monitor.notifying_;
}

void ReachabilityFacility::startNotifying(Reachability& monitor) {
  std::lock_guard lock(mutex_);
  monitor.notifying_ = true;
}

void ReachabilityFacility::routeChanged() {
  std::vector<std::weak_ptr<Reachability>> monitors;
  {
    std::lock_guard lock(mutex_);
    // The lock is held only while the notifying monitors are picked out; the posts are queued
    // after it is released.
    for (const auto& weak : monitors_)
      if (auto m = weak.lock(); m && m->notifying_) monitors.push_back(weak);
  }
  for (auto& weak : monitors) {
    DispatchQueue::main().async([weak, self = weak_from_this()] {
      auto monitor = weak.lock();
      auto facility = self.lock();
      // This is checked again when the block runs, because the monitor or the facility may have
      // died meanwhile.
      if (!monitor || !facility || !facility->isNotifying(*monitor)) return;
      NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, monitor.get());
    });
  }
}

}  // namespace detail
}  // namespace platform
