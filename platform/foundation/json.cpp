#include "platform/foundation/json.h"

namespace platform {

namespace {

Error formatError(const std::string& detail) {
  return Error{"NSCocoaErrorDomain", 3840,
               "The data couldn't be read because it isn't in the correct format. (" + detail + ")"};
}

// Whether the text nests deeper than the bound anywhere, whatever else is wrong with it: that is
// the error such a text gives, even where the reading stopped earlier.
bool nestsTooDeep(std::string_view bytes) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json_reading::kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

namespace json_reading {

std::optional<Error> refusedUnread(std::string_view bytes) {
  if (bytes.empty()) return formatError("no input");
  // nlohmann takes a NUL for the end of input; JSON text never holds a raw one, so every byte counts
  if (bytes.find('\0') != std::string_view::npos)
    return formatError(nestsTooDeep(bytes) ? "nested too deeply" : "NUL byte in the input");
  return std::nullopt;
}

Error failure(std::string_view bytes, const Outcome& outcome) {
  // A text read whole without passing the bound never nests past it, so the scan is needed only here.
  if (outcome.stop == Outcome::Stop::tooDeep || nestsTooDeep(bytes)) return formatError("nested too deeply");
  // in our words: the reader's own text names its internals and quotes the input raw
  if (outcome.stop != Outcome::Stop::syntax) return formatError("it is not JSON");
  if (outcome.byte > bytes.size()) return formatError("it ends too early");
  return formatError("unexpected text at byte " + std::to_string(outcome.byte));
}

}  // namespace json_reading

JSONReadResult JSONObjectWithData(std::string_view bytes) {
  nlohmann::json value;
  // the builder the library's own parse uses, so the value is the one it gives
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(value);
  if (auto error = JSONReadEvents(bytes, builder)) return JSONReadResult{std::nullopt, std::move(error)};
  return JSONReadResult{std::move(value), std::nullopt};
}

std::string JSONDataWithObject(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform
