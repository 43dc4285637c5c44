#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/color.h"
#include "platform/uikit/geometry.h"
#include "platform/uikit/image.h"
#include "platform/uikit/transform3d.h"

namespace platform {

// A path made of rectangles and ovals, filled with the non-zero rule, or of moves, straight lines
// and closes.
struct UIBezierPath {
  struct Element {
    enum class Kind { rect, oval, move, line, close };
    Kind kind = Kind::rect;
    // For move and line: the point, as the origin of an empty rectangle.
    CGRect rect;
    CGPoint point() const { return rect.origin; }
    bool operator==(const Element&) const = default;
  };
  std::vector<Element> elements;

  static UIBezierPath bezierPathWithRect(CGRect rect) { return {{{Element::Kind::rect, rect}}}; }
  static UIBezierPath bezierPathWithOvalInRect(CGRect rect) { return {{{Element::Kind::oval, rect}}}; }
  void appendPath(const UIBezierPath& other) { elements.insert(elements.end(), other.elements.begin(), other.elements.end()); }
  void moveToPoint(CGPoint p) { elements.push_back({Element::Kind::move, {p, {}}}); }
  void addLineToPoint(CGPoint p) { elements.push_back({Element::Kind::line, {p, {}}}); }
  void closePath() { elements.push_back({Element::Kind::close, {}}); }
  bool operator==(const UIBezierPath&) const = default;
};

enum class CALayerCornerCurve { circular, continuous };

// A layer: a view's own layer (what screens set on it) or one made by drawing code and hung in a
// layer tree. Plain data; reach it through its view on the main thread.
class CALayer {
 public:
  virtual ~CALayer() = default;
  // A view's layer: the view's frame.
  CGRect frame;
  double cornerRadius = 0;
  CALayerCornerCurve cornerCurve = CALayerCornerCurve::circular;
  double borderWidth = 0;
  std::optional<UIColor> borderColor;
  bool masksToBounds = false;
  // The mask layer, replacing any earlier one; none: no mask.
  std::shared_ptr<CALayer> mask;

  // Geometry of a layer in a layer tree.
  CGRect bounds;
  CGPoint position;
  CGPoint anchorPoint{0.5, 0.5};
  double contentsScale = 1;
  bool opaque = false;
  CATransform3D transform;
  // The image drawn as the layer's contents, and how it fits ("resize", "resizeAspect").
  std::shared_ptr<const UIImage> contents;
  std::string contentsGravity = "resize";
  bool shouldRasterize = false;
  double rasterizationScale = 1;
  std::vector<std::shared_ptr<CALayer>> sublayers;

  void addSublayer(std::shared_ptr<CALayer> layer) { sublayers.push_back(std::move(layer)); }
  // The layer's rectangle in its parent: the corners of the bounds, taken relative to the anchor,
  // through the transform's x and y part, moved to the position; their bounding box.
  CGRect frameInSuperlayer() const;
};

class CAShapeLayer : public CALayer {
 public:
  std::optional<UIBezierPath> path;
  std::string fillRule = "non-zero";
  std::optional<UIColor> fillColor = UIColor::blackColor();
  std::optional<UIColor> strokeColor;
  double lineWidth = 1;
};

class CATextLayer : public CALayer {
 public:
  std::string string;
  std::string fontName;
  double fontSize = 36;
  std::optional<UIColor> foregroundColor = UIColor::whiteColor();
};

}  // namespace platform
