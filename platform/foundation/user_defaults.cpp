/*
 * Holds a user-defaults store as one dictionary loaded from its file. The constructor reads and
 * parses that file once into values_. Every accessor takes mutex_. Each change made through
 * setObject rewrites the whole file in persistLocked while the lock is still held, then reports to
 * the current process which file was written and whether the write failed. The typed getters go
 * through objectForKey and convert whatever kind of value is stored.
 */
#include "platform/foundation/user_defaults.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "platform/foundation/console.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/process.h"

namespace platform {

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  auto id = Bundle::main()->bundleIdentifier();
  // With no identifier, or an empty one, the store is the suite ".standard". suite() refuses that
  // name because it starts with a dot, so a named suite can never alias it.
  return Process::current().defaultsSuite(id && !id->empty() ? *id : std::string(".standard"));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
  // Refused names give null rather than an exception. For example, "a/b", ".x" and the
  // application's own identifier all give null, which keeps a suite from sharing the standard
  // store.
  if (name.empty() || name == "NSGlobalDomain" || name.find('/') != std::string::npos || name.front() == '.' ||
      name == Bundle::main()->bundleIdentifier().value_or(std::string()))
    return nullptr;
  return Process::current().defaultsSuite(name);
}

UserDefaults::UserDefaults(FileAt file) : file_(std::move(file)) {
  std::string why;
  try {
    ReadFault fault = ReadFault::damaged;
    auto bytes = readFile(file_, kMaximumFileBytes, &why, &fault);
    // A failed read splits three ways. A missing file leaves the store empty and touches nothing.
    // An unreadable file marks the store so it is never saved over. Any other fault throws into
    // the catch below, where it is treated like a parse failure.
    if (!bytes && fault == ReadFault::missing) return;
    if (!bytes && fault == ReadFault::unreadable) {
      unreadable_ = true;
      Process::current().reportUnusableDeviceFile(unreadableLine(file_.path(), why));
      return;
    }
    if (!bytes) throw std::runtime_error(why);
    auto parsed = JSONObjectWithData(*bytes);
    if (!parsed.value) throw std::runtime_error(parsed.error->localizedDescription);
    auto value = PlistValue::fromTaggedJSON(*parsed.value);
    if (!value.asDictionary()) throw std::runtime_error("top level is not a dictionary");
    values_ = std::move(*value.asDictionary());
  } catch (const std::exception& e) {
    values_.clear();
    // the next save would replace it: what the user had keeps a copy
    keepAside(file_, "User defaults", e.what(), "started empty");
  }
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void UserDefaults::setObject(std::optional<PlistValue> value, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (value) {
    values_[key] = std::move(*value);
  } else if (values_.erase(key) == 0) {
    return;
  }
  // The save runs under the lock, so saves never interleave, and each one writes the state that
  // includes its own change.
  persistLocked();
}

void UserDefaults::persistLocked() {
  // From here on, changes live in memory only.
  if (unreadable_) return;  // what the user had is still there, whole
  std::string error;
  std::optional<std::string> failure;
  if (!writeFileAtomically(file_, JSONDataWithObject(PlistValue(values_).toTaggedJSON()), &error)) {
    failure = "User defaults: cannot save " + file_.path().string() + ": " + error;
    console(*failure);
  }
  // what is kept here (the chosen server) a step may rely on
  if (auto* process = Process::currentOrNull()) process->deviceFileWritten(file_.path(), std::move(failure));
}

// Made in place: a value moved into the argument trips a false uninitialised-use warning in
// sanitizer builds.
void UserDefaults::setBool(bool value, const std::string& key) {
  setObject(std::optional<PlistValue>(std::in_place, value), key);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (auto i = v->asInteger()) return *i;
  if (auto b = v->asBoolean()) return *b ? 1 : 0;
  if (auto r = v->asReal()) {
    if (!std::isfinite(*r)) return 0;
    // Reals at or beyond about ±9.2e18, just inside the int64 range, are clamped so the cast stays
    // defined. For example, 1e19 gives the int64 maximum.
    if (*r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (*r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    // The cast truncates toward zero, so -2.7 gives -2.
    return static_cast<std::int64_t>(*r);
  }
  if (auto s = v->asString()) {
    errno = 0;
    // errno is cleared first because strtoll only ever sets it. strtoll takes the leading integer,
    // so "42abc" gives 42 and "abc" gives 0. An out-of-range text gives 0, not a clamped value.
    long long n = std::strtoll(s->c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : n;
  }
  return 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return false;
  if (auto b = v->asBoolean()) return *b;
  if (auto i = v->asInteger()) return *i != 0;
  if (auto r = v->asReal()) return *r != 0.0;
  if (auto s = v->asString()) {
    // Only these four spellings count as true words. "True" falls through to strtoll and gives
    // false, while "2" gives true.
    if (*s == "YES" || *s == "yes" || *s == "true" || *s == "TRUE") return true;
    return std::strtoll(s->c_str(), nullptr, 10) != 0;
  }
  return false;
}

PlistValue::Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  // The caller gets a copy taken under the lock, not a live view.
  return values_;
}

}  // namespace platform
