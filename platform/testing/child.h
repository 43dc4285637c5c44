#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::testing {

// Runs `body` in a forked child, so what it changes of the whole process (its ids, its limits)
// ends with the child. What `body` returned, "threw: <what>" when it threw, or why the child did
// not end well. Fork only while the test process runs no other thread.
std::string runInChild(const std::function<std::string()>& body);

// Whether the sanitizers' own checks need descriptors (the type check of the undefined-behaviour
// sanitizer opens a pipe to probe memory): under them a body with none left fails for their sake.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizersNeedDescriptors = true;
#else
inline constexpr bool kSanitizersNeedDescriptors = false;
#endif

// Every descriptor taken: the soft limit lowered (the hard one left) and each free number below it
// held, so the next open fails with EMFILE, as in a process that has run out of them. For a
// child's body. Given back by release(), a few or all, or at the end.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors();
  ~NoFreeDescriptors() { release(); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  void release();
  // Gives back `count` of them (the last taken first).
  void release(std::size_t count);

 private:
  std::vector<int> held_;
};

}  // namespace platform::testing
