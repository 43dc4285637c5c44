// Layout direction, intrinsic size, traits, touches, gestures, hit test and accessibility of views.
#include <utility>

#include "platform/foundation/locale.h"
#include "platform/uikit/view.h"

namespace platform {

// With no view given, no live touched view, or the same view, the stored location comes back
// unchanged. Otherwise it shifts by the difference of frame origins: a touch at (5, 5) in a view
// at (10, 20), asked for in a view at (0, 0), gives (15, 25).
CGPoint UITouch::locationInView(const UIView* view) const {
  const auto own = view_.lock();
  if (!view || !own || own.get() == view) return location_;
  const auto there = view->frame().origin, here = own->frame().origin;
  return {location_.x + here.x - there.x, location_.y + here.y - there.y};
}

UISemanticContentAttribute UIView::semanticContentAttribute() const { return semantic_; }

void UIView::setSemanticContentAttribute(UISemanticContentAttribute attribute) {
  mainThreadOnly("UIView::setSemanticContentAttribute");
  semantic_ = attribute;
}

UIUserInterfaceLayoutDirection UIView::userInterfaceLayoutDirectionForSemanticContentAttribute(
    UISemanticContentAttribute attribute) {
  // Only forceRightToLeft is right-to-left outright; unspecified follows the first preferred
  // language, and every other value is left-to-right.
  switch (attribute) {
    case UISemanticContentAttribute::forceRightToLeft:
      return UIUserInterfaceLayoutDirection::rightToLeft;
    case UISemanticContentAttribute::unspecified: {
      const auto languages = Locale::preferredLanguages();
      // With no preferred languages the direction is left-to-right.
      if (languages.empty()) return UIUserInterfaceLayoutDirection::leftToRight;
      // The code is the part before the first - or _: "ar-EG" gives "ar" and "he_IL" gives "he"; a
      // tag with neither separator is used whole.
      const auto code = languages.front().substr(0, languages.front().find_first_of("-_"));
      const bool rtl = code == "ar" || code == "he" || code == "fa" || code == "ur";
      return rtl ? UIUserInterfaceLayoutDirection::rightToLeft : UIUserInterfaceLayoutDirection::leftToRight;
    }
    default:
      return UIUserInterfaceLayoutDirection::leftToRight;
  }
}

CGSize UIView::intrinsicContentSize() const { return {-1, -1}; }

void UIView::invalidateIntrinsicContentSize() {
  mainThreadOnly("UIView::invalidateIntrinsicContentSize");
  // Only counted here; no layout is triggered.
  ++intrinsicInvalidations_;
}

int UIView::intrinsicContentSizeInvalidations() const { return intrinsicInvalidations_; }

bool UIView::isOpaque() const { return opaque_; }

void UIView::setOpaque(bool opaque) {
  mainThreadOnly("UIView::setOpaque");
  opaque_ = opaque;
}

UITraitCollection UIView::traitCollection() const {
  // Without traits set on the view, each call reads the current collection again, so the result
  // can change between calls.
  return traits_ ? *traits_ : UITraitCollection::currentTraitCollection();
}

void UIView::setTraitCollection(UITraitCollection traits) {
  mainThreadOnly("UIView::setTraitCollection");
  const auto previous = traits_;
  // Equal traits are ignored, but the first set always notifies, with an empty previous value.
  if (previous && *previous == traits) return;
  traits_ = traits;
  // traits_ is updated before the hook runs, so an override reading traitCollection sees the new
  // traits.
  traitCollectionDidChange(previous);
}

void UIView::traitCollectionDidChange(const std::optional<UITraitCollection>&) {}

// The phase is recorded rather than sent anywhere; an override that skips the base call leaves no
// record.
void UIView::touchesBegan(const UITouchSet&, const UIEvent&) { forwardedTouches_.push_back(UITouchPhase::began); }
void UIView::touchesMoved(const UITouchSet&, const UIEvent&) { forwardedTouches_.push_back(UITouchPhase::moved); }
void UIView::touchesEnded(const UITouchSet&, const UIEvent&) { forwardedTouches_.push_back(UITouchPhase::ended); }
void UIView::touchesCancelled(const UITouchSet&, const UIEvent&) {
  forwardedTouches_.push_back(UITouchPhase::cancelled);
}

const std::vector<UITouchPhase>& UIView::forwardedTouchPhases() const { return forwardedTouches_; }

bool UIView::gestureRecognizerShouldBegin(const UIGestureRecognizer&) { return true; }

// Tests against bounds, so the point is in the view's own coordinates: a 100×20 view contains (0,
// 0) and (99.9, 19.9) but not (100, 0).
bool UIView::pointInside(CGPoint point, const UIEvent*) const {
  const auto b = bounds();
  return point.x >= b.origin.x && point.x < b.origin.x + b.size.width && point.y >= b.origin.y &&
         point.y < b.origin.y + b.size.height;
}

bool UIView::isAccessibilityElement() const { return accessibilityElement_; }
void UIView::setIsAccessibilityElement(bool element) { accessibilityElement_ = element; }
UIAccessibilityTraits UIView::accessibilityTraits() const { return accessibilityTraits_; }
void UIView::setAccessibilityTraits(UIAccessibilityTraits traits) { accessibilityTraits_ = traits; }
const std::optional<std::string>& UIView::accessibilityLabel() const { return accessibilityLabel_; }
void UIView::setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }
const std::optional<std::string>& UIView::accessibilityValue() const { return accessibilityValue_; }
void UIView::setAccessibilityValue(std::optional<std::string> value) { accessibilityValue_ = std::move(value); }

}  // namespace platform
