/*
 * Computes a layer's frame in its parent from its bounds, anchor point, position and the 2D part
 * of its transform.
 */
#include "platform/uikit/layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {

CGRect CALayer::frameInSuperlayer() const {
  const double w = bounds.size.width, h = bounds.size.height;
  const double ax = anchorPoint.x * w, ay = anchorPoint.y * h;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  // Corners run from 0 to the bounds' width and height, so bounds.origin plays no part. Example:
  // bounds 100 by 50, anchor (0.5, 0.5), m11 = m22 = 1 with m21, m12, m41 and m42 zero, position
  // (200, 100): corners span -50..50 by -25..25, so the frame is (150, 75, 100, 50).
  for (const auto& [cx, cy] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
    const double x = cx - ax, y = cy - ay;
    const double tx = x * transform.m11 + y * transform.m21 + transform.m41;
    const double ty = x * transform.m12 + y * transform.m22 + transform.m42;
    minX = std::min(minX, tx);
    maxX = std::max(maxX, tx);
    minY = std::min(minY, ty);
    maxY = std::max(maxY, ty);
  }
  return {{position.x + minX, position.y + minY}, {maxX - minX, maxY - minY}};
}

}  // namespace platform
