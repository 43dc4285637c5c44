/*
 * Plain geometry values: points, sizes and rectangles of doubles, compared member by member, with
 * helpers to build them and to print a number.
 */
#pragma once

#include <string>

namespace platform {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0, y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  CGFloat width = 0, height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;
};

// Origin first, then size: CGRectMake(0, 0, 390, 844) has origin (0, 0) and size 390 by 844.
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) { return {{x, y}, {width, height}}; }
inline CGSize CGSizeMake(CGFloat width, CGFloat height) { return {width, height}; }

// The shortest text that reads back as the same number ("0.85", "52", "-18").
std::string formatNumber(double value);

}  // namespace platform
