/*
 * Checks a reachability monitor against routes set through the test sandbox. The status is read
 * from the current route on each call. Change notifications reach observers only after
 * startNotifier, only once the loop runs, and only from the monitor that started them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/services/reachability.h"
#include "platform/testing/network_conditions.h"
#include "platform/testing/sandbox.h"

namespace platform {
namespace {

using testing::Sandbox;
using testing::setNetworkRoute;

TEST(Reachability, StatusFollowsTheDevicesRoute) {
  Sandbox s;
  auto monitor = Reachability::reachabilityForInternetConnection();
  // A fresh sandbox routes by Wi-Fi, so the first reading is reachableViaWiFi before any route has
  // been set.
  EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::reachableViaWiFi);
  setNetworkRoute(NetworkRoute::cellular);
  EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::reachableViaWWAN);
  setNetworkRoute(NetworkRoute::none);
  EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::notReachable);
}

TEST(Reachability, ChangesArePostedOnTheMainQueueOnlyOnceTheNotifierRuns) {
  Sandbox s;
  auto monitor = Reachability::reachabilityForInternetConnection();
  // This monitor is never started, so it must post nothing; the expected sender list names only
  // monitor.
  auto other = Reachability::reachabilityForInternetConnection();
  std::vector<const void*> senders;
  bool onMain = true;
  NotificationCenter::defaultCenter().addObserver(kReachabilityChangedNotification, [&](const Notification& n) {
    senders.push_back(n.object);
    onMain = onMain && isMainThread();
  });
  // A change made before startNotifier posts nothing, even after the loop has run to idle.
  setNetworkRoute(NetworkRoute::none);
  s.loop().runUntilIdle();
  EXPECT_TRUE(senders.empty());

  EXPECT_TRUE(monitor->startNotifier());
  EXPECT_TRUE(monitor->startNotifier());  // idempotent: still one post per change
  setNetworkRoute(NetworkRoute::wifi);
  // The route change posts nothing synchronously; the post waits for the main loop to run.
  EXPECT_TRUE(senders.empty());
  s.loop().runUntilIdle();
  // Setting the same route again is no change, so the list stays at one sender.
  setNetworkRoute(NetworkRoute::wifi);  // no change
  s.loop().runUntilIdle();
  EXPECT_EQ(senders, std::vector<const void*>{monitor.get()});
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace platform
