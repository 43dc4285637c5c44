/*
 * Keeps a stack of child controllers under a navigation bar and shows only the top one's view, in
 * a content view below the bar. Pushes and replacements record the old top, change the children,
 * then call showTop, which swaps the views and sends appearance callbacks only while this
 * controller has appeared. A pop takes the popped view away itself before showing the new top.
 * Before the view loads only the children change, and loadView shows the top then. A root given to
 * the constructor joins the children lazily, on the first call that reads them.
 */
#include "platform/uikit/navigation_controller.h"

#include <algorithm>

#include "platform/foundation/process.h"
#include "platform/uikit/application.h"
#include "platform/uikit/main_thread.h"

namespace platform {

namespace {
// The bar's height, and also the top edge of the content view.
constexpr double kBarHeight = 44;
}

UIImageRef UINavigationBarAppearanceProxy::backgroundImageForBarMetrics(UIBarMetrics metrics) const {
  auto it = backgroundImages.find(metrics);
  // Metrics with no image set give an empty ref that has no requested name.
  return it == backgroundImages.end() ? UIImageRef() : it->second;
}

void UINavigationBarAppearanceProxy::setBackgroundImage(UIImageRef image, UIBarMetrics metrics) {
  backgroundImages[metrics] = std::move(image);
}

UINavigationBarAppearanceProxy& UINavigationBar::appearance() {
  requireMainThread("UINavigationBar::appearance");
  // Made on the first call and shared through the process from then on.
  return *Process::current().shared<UINavigationBarAppearanceProxy>(
      [] { return std::make_shared<UINavigationBarAppearanceProxy>(); });
}

const TextAttributes& UINavigationBar::titleTextAttributes() const {
  mainThreadOnly("UINavigationBar::titleTextAttributes");
  return title_;
}
void UINavigationBar::setTitleTextAttributes(TextAttributes attributes) {
  mainThreadOnly("UINavigationBar::setTitleTextAttributes");
  title_ = std::move(attributes);
}
const UINavigationBarAppearance& UINavigationBar::standardAppearance() const {
  mainThreadOnly("UINavigationBar::standardAppearance");
  return standard_;
}
void UINavigationBar::setStandardAppearance(UINavigationBarAppearance appearance) {
  mainThreadOnly("UINavigationBar::setStandardAppearance");
  standard_ = std::move(appearance);
}
const std::optional<UINavigationBarAppearance>& UINavigationBar::scrollEdgeAppearance() const {
  mainThreadOnly("UINavigationBar::scrollEdgeAppearance");
  return scrollEdge_;
}
void UINavigationBar::setScrollEdgeAppearance(std::optional<UINavigationBarAppearance> appearance) {
  mainThreadOnly("UINavigationBar::setScrollEdgeAppearance");
  scrollEdge_ = std::move(appearance);
}
bool UINavigationBar::prefersLargeTitles() const {
  mainThreadOnly("UINavigationBar::prefersLargeTitles");
  return prefersLargeTitles_;
}
void UINavigationBar::setPrefersLargeTitles(bool prefers) {
  mainThreadOnly("UINavigationBar::setPrefersLargeTitles");
  prefersLargeTitles_ = prefers;
}
bool UINavigationBar::isTranslucent() const {
  mainThreadOnly("UINavigationBar::isTranslucent");
  return translucent_;
}
void UINavigationBar::setTranslucent(bool translucent) {
  mainThreadOnly("UINavigationBar::setTranslucent");
  translucent_ = translucent;
}

UINavigationController::UINavigationController() = default;

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root) {
  // A null root is ignored, leaving no children.
  if (root) pendingRoot_ = std::move(root);
}

void UINavigationController::adoptPendingRoot() const {
  if (!pendingRoot_) return;
  auto root = std::move(pendingRoot_);
  pendingRoot_.reset();
  // Called from const readers, hence the cast; pendingRoot_ is emptied before the child is added,
  // so a later call does nothing.
  const_cast<UINavigationController*>(this)->addChildViewController(std::move(root));
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::viewControllers() const {
  adoptPendingRoot();
  return childViewControllers();
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  auto children = viewControllers();
  // The last child is the top; with no children the result is null.
  return children.empty() ? nullptr : children.back();
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
  requireMainThread("UINavigationController::navigationBar");
  // Made on first use: as wide as the screen, kBarHeight tall, at the top.
  if (!bar_) bar_ = std::make_shared<UINavigationBar>(CGRectMake(0, 0, UIScreen::mainScreen().bounds().size.width, kBarHeight));
  return bar_;
}

void UINavigationController::loadView() {
  adoptPendingRoot();
  const auto bounds = UIScreen::mainScreen().bounds();
  auto view = std::make_shared<UIView>(bounds);
  view->addSubview(navigationBar());
  // The content sits below the bar: a 390 by 844 screen gives a content frame of (0, 44, 390,
  // 800).
  content_ = std::make_shared<UIView>(CGRectMake(0, kBarHeight, bounds.size.width, bounds.size.height - kBarHeight));
  view->addSubview(content_);
  setView(view);
  // With no old top, the current top is only shown and no disappear call is made.
  showTop(nullptr, false);
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::visibleChildren() const {
  auto top = topViewController();
  if (!top) return {};
  return {top};
}

void UINavigationController::showTop(const std::shared_ptr<UIViewController>& oldTop, bool animated) {
  if (!content_) return;  // the view is not loaded: the top shows when it is
  auto top = topViewController();
  // The same top as before: there is nothing to swap.
  if (oldTop == top) return;
  if (oldTop) {
    if (isAppeared()) oldTop->disappear(animated);
    if (oldTop->view_) oldTop->view_->removeFromSuperview();
  }
  if (!top) return;
  top->loadViewIfNeeded();
  // The child's view is loaded if needed and sized to fill the content view.
  top->view_->setFrame(content_->bounds());
  content_->addSubview(top->view_);
  if (isAppeared()) top->appear(animated);
}

void UINavigationController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                                                bool animated) {
  requireMainThread("UINavigationController::setViewControllers");
  // Taken before any change, so showTop can take the old top's view away even when it is no longer
  // a child.
  auto oldTop = topViewController();
  for (const auto& c : viewControllers())
    if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) c->removeFromParentViewController();
  for (auto& c : controllers) addChildViewController(c);
  showTop(oldTop, animated);
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> controller, bool animated) {
  requireMainThread("UINavigationController::pushViewController");
  // A null controller is ignored.
  if (!controller) return;
  auto oldTop = topViewController();
  addChildViewController(std::move(controller));
  showTop(oldTop, animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  requireMainThread("UINavigationController::popViewControllerAnimated");
  auto children = viewControllers();
  // The root is never popped.
  if (children.size() < 2) return nullptr;
  auto popped = children.back();
  popped->removeFromParentViewController();
  // Without a loaded view only the children change. Otherwise the popped view is taken away here,
  // and showTop(nullptr, ...) shows the new top without a second disappear call.
  if (content_) {
    if (isAppeared()) popped->disappear(animated);
    if (popped->view_) popped->view_->removeFromSuperview();
    showTop(nullptr, animated);
  }
  return popped;
}

}  // namespace platform
