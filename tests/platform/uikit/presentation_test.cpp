/*
 * Drives the simulated UIKit layer through window, modal presentation and navigation flows, and
 * checks the lifecycle entries each step logs. LoggingScreen controllers append entries such as "A
 * viewWillAppear" to the shared lifecycle() log. The tests clear it just before the step they
 * inspect, so only that step's calls are compared. Animated transitions finish only when
 * sandbox.loop() advances the virtual clock, so completions and dismissal state are checked before
 * and after runFor. The last tests cover the navigation bar's appearance, its application-wide
 * appearance proxy and the count of status bar update requests.
 */
#include <gtest/gtest.h>

#include "platform/uikit/navigation_controller.h"
#include "tests/platform/uikit/ui_fixture.h"

namespace platform::uitest {
namespace {

using Log = std::vector<std::string>;
using PresentationTest = UITest;

TEST_F(PresentationTest, MakeKeyAndVisibleLoadsTheRootThenShowsIt) {
  auto root = std::make_shared<LoggingScreen>("A");
  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  window->setRootViewController(root);
  // Setting a root on a window that is not yet key and visible loads nothing, so the log stays
  // empty until makeKeyAndVisible.
  EXPECT_TRUE(lifecycle().empty());
  EXPECT_FALSE(window->isKeyWindow());
  window->makeKeyAndVisible();
  // makeKeyAndVisible loads the root's view first and then announces its appearance, with no
  // animated suffix.
  EXPECT_EQ(lifecycle(), (Log{"A viewDidLoad", "A viewWillAppear"}));
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(root->view()->window(), window);
  // Making the window key also registers it with the shared application as its only window.
  EXPECT_EQ(UIApplication::sharedApplication()->windows(), std::vector<std::shared_ptr<UIWindow>>{window});

  // a new root in a visible window shows at once; the old one goes
  lifecycle().clear();
  window->setRootViewController(std::make_shared<LoggingScreen>("B"));
  // A leaves before B loads, and B appears without waiting for any turn of the loop.
  EXPECT_EQ(lifecycle(), (Log{"A viewWillDisappear", "B viewDidLoad", "B viewWillAppear"}));
  // The replaced root's view is taken out of the window, so it reports no window.
  EXPECT_EQ(root->view()->window(), nullptr);
}

// One row of the presentation table: the style to set on B, whether both transitions animate, and
// the exact log expected after present and after dismiss.
struct LifecycleCase {
  const char* name;
  UIModalPresentationStyle style;
  bool animated;
  Log onPresent, onDismiss;
};

class PresentationLifecycle : public UITest, public ::testing::WithParamInterface<LifecycleCase> {};

TEST_P(PresentationLifecycle, CallbacksFollowTheStyle) {
  const auto c = GetParam();
  auto a = std::make_shared<LoggingScreen>("A");
  auto window = show(a);
  auto b = std::make_shared<LoggingScreen>("B");
  // automatic is left unset, so that row checks the controller's default style rather than an
  // explicit one.
  if (c.style != UIModalPresentationStyle::automatic) b->setModalPresentationStyle(c.style);
  lifecycle().clear();
  int presented = 0, dismissed = 0;
  // present links A and B both ways at once, even while an animated transition is still running.
  a->present(b, c.animated, [&] { ++presented; });
  EXPECT_EQ(lifecycle(), c.onPresent);
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_EQ(b->presentingViewController(), a);
  // Without animation the completion runs inside present; with animation it waits for the
  // transition time on the virtual clock, so it is still 0 here.
  EXPECT_EQ(presented, c.animated ? 0 : 1);
  // 0.3 s covers the transition time; AnimatedTransitionsCompleteAfterTheirTimeOnTheClock shows
  // completions landing at exactly 0.3 s.
  sandbox.loop().runFor(0.3);
  EXPECT_EQ(presented, 1);

  lifecycle().clear();
  b->dismiss(c.animated, [&] { ++dismissed; });
  EXPECT_EQ(lifecycle(), c.onDismiss);
  // isBeingDismissed stays true only while an animated dismissal runs; a plain dismissal has
  // already finished by this point.
  EXPECT_EQ(b->isBeingDismissed(), c.animated);
  sandbox.loop().runFor(0.3);
  EXPECT_EQ(dismissed, 1);
  // Both links are cut once the dismissal completes, in either mode.
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(b->presentingViewController(), nullptr);
}

// Rows differ in whether A's callbacks appear: a full-screen presentation covers A, so A
// disappears and later reappears, while a page sheet leaves A on screen and only B is logged. The
// automatic row expects the page-sheet log, animated rows add an " animated" suffix to appear and
// disappear entries, and the last lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Styles, PresentationLifecycle,
    ::testing::Values(
        LifecycleCase{"FullScreen", UIModalPresentationStyle::fullScreen, false,
                      {"B viewDidLoad", "A viewWillDisappear", "B viewWillAppear"},
                      {"B viewWillDisappear", "A viewWillAppear"}},
        LifecycleCase{"FullScreenAnimated", UIModalPresentationStyle::fullScreen, true,
                      {"B viewDidLoad", "A viewWillDisappear animated", "B viewWillAppear animated"},
                      {"B viewWillDisappear animated", "A viewWillAppear animated"}},
        LifecycleCase{"PageSheet", UIModalPresentationStyle::pageSheet, false,
                      {"B viewDidLoad", "B viewWillAppear"},
                      {"B viewWillDisappear"}},
        LifecycleCase{"AutomaticIsAPageSheet", UIModalPresentationStyle::automatic, true,
                      {"B viewDidLoad", "B viewWillAppear animated"},
                      {"B viewWillDisappear animated"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresentationTest, AnimatedTransitionsCompleteAfterTheirTimeOnTheClock) {
  auto a = std::make_shared<LoggingScreen>("A");
  auto window = show(a);
  std::vector<double> done;
  a->present(std::make_shared<LoggingScreen>("B"), true, [&] { done.push_back(now()); });
  sandbox.loop().runFor(0.29);
  EXPECT_TRUE(done.empty());
  sandbox.loop().runFor(1.0);
  a->dismiss(true, [&] { done.push_back(now()); });
  sandbox.loop().runFor(1.0);
  // The present started at 0 ends at 0.3; after 0.29 + 1.0 s the clock reads 1.29, so the dismiss
  // started there ends at 1.29 + 0.3 = 1.59.
  EXPECT_EQ(done, (std::vector<double>{0.3, 1.59}));

  // The new transition time applies to transitions started after this call.
  testing::setTransitionDuration(0.5);
  a->present(std::make_shared<LoggingScreen>("C"), true, [&] { done.push_back(now()); });
  sandbox.loop().runFor(1.0);
  // The clock stands at 1.29 + 1.0 = 2.29 when C is presented, and 2.29 + 0.5 = 2.79.
  EXPECT_EQ(done.back(), 2.79);
  // Two present calls give two records and the dismiss adds none; the first keeps the presenter's
  // type name, the page-sheet style that automatic resolves to, the animated flag and whether a
  // completion was passed.
  auto records = testing::presentations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].presenter, "LoggingScreen");
  EXPECT_EQ(records[0].style, static_cast<int>(UIModalPresentationStyle::pageSheet));
  EXPECT_TRUE(records[0].animated);
  EXPECT_TRUE(records[0].hadCompletion);
}

TEST_F(PresentationTest, RefusedPresentationsSayWhyAndNeverComplete) {
  auto a = std::make_shared<LoggingScreen>("A");
  auto window = show(a);
  auto b = std::make_shared<LoggingScreen>("B");
  // B is presented first so that A is already busy for the next attempt.
  a->present(b, false);
  bool ran = false;
  // Refused because A already presents B.
  a->present(std::make_shared<SecondScreen>(), false, [&] { ran = true; });
  auto detached = std::make_shared<LoggingScreen>("D");
  // Refused because detached has never been put in a window.
  detached->present(std::make_shared<SecondScreen>(), false, [&] { ran = true; });
  auto hiddenWindow = std::make_shared<UIWindow>();
  auto unshown = std::make_shared<LoggingScreen>("U");
  hiddenWindow->setRootViewController(unshown);
  // Refused because the window was never made key and visible, so even its root is outside the
  // window hierarchy.
  unshown->present(std::make_shared<SecondScreen>(), false, [&] { ran = true; });
  sandbox.loop().runFor(1.0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_EQ(detached->presentedViewController(), nullptr);
  // Each refusal prints one line naming both types and the reason, in call order; the last two
  // refusals share a reason.
  EXPECT_EQ(consoleLines(),
            (Log{"Attempt to present SecondScreen on LoggingScreen which is already presenting LoggingScreen",
                 "Attempt to present SecondScreen on LoggingScreen whose view is not in the window hierarchy",
                 "Attempt to present SecondScreen on LoggingScreen whose view is not in the window hierarchy"}));
  // A presented controller counts as part of the window hierarchy.
  EXPECT_TRUE(b->isInWindowHierarchy());
  EXPECT_FALSE(detached->isInWindowHierarchy());
}

TEST_F(PresentationTest, DismissGoesToWhatIsPresentedOrDoesNothing) {
  auto a = std::make_shared<LoggingScreen>("A");
  auto window = show(a);
  int completions = 0;
  auto count = [&] { ++completions; };

  // neither presenting nor presented: nothing, and no completion
  a->dismiss(false, count);
  // This controller is held by nothing else and is dropped in the same statement; its completion
  // must still not run.
  std::make_shared<LoggingScreen>("Loose")->dismiss(false, count);
  EXPECT_EQ(completions, 0);

  // called on the presenter: what it presents goes
  auto b = std::make_shared<LoggingScreen>("B");
  a->present(b, false);
  a->dismiss(false, count);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(completions, 1);

  // called on a child of a presented container: the container goes
  auto child = std::make_shared<LoggingScreen>("Child");
  auto nav = std::make_shared<UINavigationController>(child);
  a->present(nav, false);
  EXPECT_EQ(child->presentingViewController(), a);
  // The child is not presented itself, but it reports A as its presenter through the navigation
  // controller, and dismissing it removes the navigation controller.
  child->dismiss(false, count);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(completions, 2);

  // a second dismiss while the first is under way does nothing
  a->present(b, false);
  b->dismiss(true, count);
  // Only the first animated dismissal is accepted; the repeat on B and the plain dismiss on A
  // while it runs add no completion, so the count moves from 2 to 3 only.
  b->dismiss(true, count);
  a->dismiss(false, count);
  sandbox.loop().runFor(1.0);
  EXPECT_EQ(completions, 3);
  EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST_F(PresentationTest, DismissingAPresenterTakesTheWholeChainAway) {
  auto a = std::make_shared<LoggingScreen>("A");
  auto window = show(a);
  auto b = std::make_shared<LoggingScreen>("B");
  auto c = std::make_shared<LoggingScreen>("C");
  a->present(b, false);
  b->present(c, false);
  lifecycle().clear();
  a->dismiss(false);
  // The controllers above A go from the top down, C before B, and A logs nothing because these
  // default page sheets never covered it.
  EXPECT_EQ(lifecycle(), (Log{"C viewWillDisappear", "B viewWillDisappear"}));
  EXPECT_EQ(c->presentingViewController(), nullptr);
  EXPECT_EQ(b->presentedViewController(), nullptr);
}

TEST_F(PresentationTest, AStoryboardScreenIsReleasedOnceDismissed) {
  auto a = std::make_shared<LoggingScreen>("A");
  auto window = show(a);
  std::weak_ptr<SecondScreen> second;
  {
    // Once s leaves the block, the presentation is the only owner of the scene-made screen.
    auto s = scene<SecondScreen>("Second");
    second = s;
    a->present(s, true);
  }
  sandbox.loop().runFor(1.0);
  ASSERT_FALSE(second.expired());
  second.lock()->backTapped();  // dismisses itself, animated
  sandbox.loop().runFor(1.0);
  // After the animated dismissal completes no reference remains, so the screen has been destroyed.
  EXPECT_TRUE(second.expired());
}

TEST_F(PresentationTest, NavigationShowsItsTopChildAndForwardsAppearance) {
  auto root = std::make_shared<LoggingScreen>("Root");
  auto nav = std::make_shared<UINavigationController>(root);
  auto window = show(nav);
  EXPECT_EQ(lifecycle(), (Log{"Root viewDidLoad", "Root viewWillAppear"}));
  lifecycle().clear();
  auto next = std::make_shared<LoggingScreen>("Next");
  nav->pushViewController(next, true);
  // Pushing with animation hides the old top before the new one loads, and both entries carry the
  // animated suffix.
  EXPECT_EQ(lifecycle(), (Log{"Root viewWillDisappear animated", "Next viewDidLoad", "Next viewWillAppear animated"}));
  EXPECT_EQ(nav->topViewController(), next);
  EXPECT_EQ(next->navigationController(), nav);
  lifecycle().clear();
  // pop returns the controller it removed and, without animation, logs plain entries.
  EXPECT_EQ(nav->popViewControllerAnimated(false), next);
  EXPECT_EQ(lifecycle(), (Log{"Next viewWillDisappear", "Root viewWillAppear"}));
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);  // the root stays
  // The popped controller's link to the navigation controller is cleared.
  EXPECT_EQ(next->navigationController(), nullptr);
}

}  // namespace
}  // namespace platform::uitest

namespace platform::uitest {
namespace {

TEST_F(PresentationTest, NavigationBarKeepsItsLookAndTheProxyTellsEmptyFromNone) {
  auto nav = std::make_shared<UINavigationController>(std::make_shared<LoggingScreen>("Root"));
  auto bar = nav->navigationBar();
  // A new bar starts translucent.
  EXPECT_TRUE(bar->isTranslucent());
  UINavigationBarAppearance look;
  look.backgroundColor = UIColor::whiteColor();
  look.titleTextAttributes.foregroundColor = UIColor::whiteColor();
  look.shadowColor = std::nullopt;
  bar->setStandardAppearance(look);
  bar->setScrollEdgeAppearance(look);
  // The bar's own title attributes are kept apart from the appearances: they read back blue while
  // the appearance set in both slots still holds white.
  bar->setTitleTextAttributes({UIColor::blueColor(), std::nullopt});
  bar->setPrefersLargeTitles(true);
  bar->setTranslucent(false);
  EXPECT_EQ(bar->standardAppearance().backgroundColor, UIColor::whiteColor());
  // The scroll-edge appearance reads back equal to the value that was set.
  EXPECT_EQ(bar->scrollEdgeAppearance(), look);
  EXPECT_EQ(bar->titleTextAttributes().foregroundColor, UIColor::blueColor());

  auto& proxy = UINavigationBar::appearance();
  // Before anything is set, the proxy's shadow image holds neither an image nor a requested name,
  // which is how "none" is told apart from the empty image set below.
  EXPECT_FALSE(proxy.shadowImage);
  EXPECT_FALSE(proxy.shadowImage.requestedName());
  proxy.shadowImage = std::make_shared<const UIImage>();
  proxy.setBackgroundImage(std::make_shared<const UIImage>(), UIBarMetrics::defaultMetrics);
  // An empty image, once assigned, is present yet reports isEmpty.
  EXPECT_TRUE(proxy.shadowImage && proxy.shadowImage->isEmpty());
  EXPECT_TRUE(proxy.backgroundImageForBarMetrics(UIBarMetrics::defaultMetrics));
  // Background images are kept per bar metrics, so setting the default one leaves compact unset.
  EXPECT_FALSE(proxy.backgroundImageForBarMetrics(UIBarMetrics::compact));
  // the proxy belongs to one run of the application
  sandbox.relaunch();
  EXPECT_FALSE(UINavigationBar::appearance().shadowImage);
}

TEST_F(PresentationTest, StatusBarUpdatesAreCountedAndStylesAreTheControllers) {
  struct Light : UIViewController {
    UIStatusBarStyle preferredStatusBarStyle() const override { return UIStatusBarStyle::lightContent; }
  };
  auto light = std::make_shared<Light>();
  // lightContent converts to 1 and the default style to 0.
  EXPECT_EQ(static_cast<int>(light->preferredStatusBarStyle()), 1);
  EXPECT_EQ(static_cast<int>(UIViewController().preferredStatusBarStyle()), 0);
  light->setNeedsStatusBarAppearanceUpdate();
  light->setNeedsStatusBarAppearanceUpdate();
  // Each request is counted, and the two calls are not merged into one.
  EXPECT_EQ(light->statusBarAppearanceUpdateCount(), 2);
}

}  // namespace
}  // namespace platform::uitest
