#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/foundation/bytes.h"
#include "platform/foundation/error.h"

namespace platform {

// Reading JSON as the platform does with fragments allowed: any value, or an error.
// JSON null is a value; empty input, invalid UTF-8, nesting deeper than 512 and anything after the value
// but white space (a NUL included) are errors.
struct JSONReadResult {
  std::optional<nlohmann::json> value;
  std::optional<Error> error;
};
JSONReadResult JSONObjectWithData(std::string_view bytes);
inline JSONReadResult JSONObjectWithData(const Bytes& bytes) {
  return JSONObjectWithData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The same reading, the value handed out as it is read: `handler` takes nlohmann's SAX events
// (all but parse_error, which never reaches it) and builds what it wants from them, with no value
// of the whole text in between. Whatever it built is to be dropped when an error is returned.
template <class Handler>
std::optional<Error> JSONReadEvents(std::string_view bytes, Handler& handler);

// Compact UTF-8 text.
std::string JSONDataWithObject(const nlohmann::json& value);

namespace json_reading {

inline constexpr int kMaxNesting = 512;

// How a reading ended.
struct Outcome {
  enum class Stop { none, tooDeep, syntax, other } stop = Stop::none;
  std::size_t byte = 0;  // where the syntax broke
};

// The error for input refused before it is read (empty, a NUL byte), and for one whose reading
// stopped.
std::optional<Error> refusedUnread(std::string_view bytes);
Error failure(std::string_view bytes, const Outcome& outcome);

// The reader's events passed on to a handler, the nesting counted and the first error kept.
// The depth is checked as the reading goes: later walks and dumps of a value recurse.
template <class Handler>
class Limited {
 public:
  using json = nlohmann::json;
  explicit Limited(Handler& handler) : handler_(handler) {}

  bool null() { return handler_.null(); }
  bool boolean(bool value) { return handler_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return handler_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return handler_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return handler_.number_float(value, text);
  }
  bool string(json::string_t& value) { return handler_.string(value); }
  bool binary(json::binary_t& value) { return handler_.binary(value); }
  bool start_object(std::size_t size) { return enter() && handler_.start_object(size); }
  bool key(json::string_t& value) { return handler_.key(value); }
  bool end_object() {
    --depth_;
    return handler_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && handler_.start_array(size); }
  bool end_array() {
    --depth_;
    return handler_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    if constexpr (std::is_same_v<Exception, json::parse_error>) {
      outcome.stop = Outcome::Stop::syntax;
      outcome.byte = e.byte;
    } else {
      outcome.stop = Outcome::Stop::other;
    }
    return false;
  }

  Outcome outcome;

 private:
  bool enter() {
    if (++depth_ <= kMaxNesting) return true;
    outcome.stop = Outcome::Stop::tooDeep;
    return false;
  }

  Handler& handler_;
  int depth_ = 0;
};

}  // namespace json_reading

template <class Handler>
std::optional<Error> JSONReadEvents(std::string_view bytes, Handler& handler) {
  if (auto refused = json_reading::refusedUnread(bytes)) return refused;
  json_reading::Limited<Handler> limited(handler);
  try {
    if (nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &limited)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    limited.outcome.stop = json_reading::Outcome::Stop::other;
  }
  return json_reading::failure(bytes, limited.outcome);
}

}  // namespace platform
