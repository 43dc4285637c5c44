#pragma once

#include <memory>

namespace platform {

// A C library's object, freed by that library's own function when its owner goes:
// Owned<X509, X509_free>.
template <auto Free>
struct FreedBy {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreedBy<Free>>;

}  // namespace platform
