#pragma once

namespace platform {

// The kinds of gesture recognizer a view is asked about (UIView::gestureRecognizerShouldBegin);
// nothing here recognizes gestures.
class UIGestureRecognizer {
 public:
  virtual ~UIGestureRecognizer() = default;
};
class UIPanGestureRecognizer : public UIGestureRecognizer {};
class UIScreenEdgePanGestureRecognizer : public UIPanGestureRecognizer {};
class UITapGestureRecognizer : public UIGestureRecognizer {};

}  // namespace platform
