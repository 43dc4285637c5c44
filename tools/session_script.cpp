/*
 * Turns a session script into steps: readScript loads a file's bytes within a bound, parseScript
 * joins separate lines into one text, and parseScriptText checks each line that is neither blank
 * nor a comment against the verb table. Only a step's verb and the offsets of its line in the kept
 * text are stored. Script::text and Script::argument later split that line again with the same
 * nextWord the parser used, so an argument read back is one the parser accepted.
 * sessionLimitSeconds relies on this to add up the time each step may take.
 */
#include "tools/session_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace orvane_session {

namespace {

// Beyond what the steps may take: the launch, and the teardown between steps.
constexpr double kSessionMarginSeconds = 60.0;

// What separates a line's words.
constexpr std::string_view kSpace = " \t\n\v\f\r";

// A word's characters a message quotes at most: a line of a megabyte makes a message of a line.
constexpr std::size_t kQuotedCharacters = 80;

struct NamedVerb {
  std::string_view name;
  Verb verb;
};
constexpr NamedVerb kVerbs[] = {
    {"wait-home", Verb::waitHome},
    {"wait-list", Verb::waitList},
    {"bring-down", Verb::bringDown},
    {"swipe", Verb::swipe},
    {"wait-connected", Verb::waitConnected},
    {"wait-disconnected", Verb::waitDisconnected},
    {"picker", Verb::picker},
    {"cancel", Verb::cancel},
    {"settings", Verb::settings},
    {"close-settings", Verb::closeSettings},
    {"pick", Verb::pick},
    {"wait", Verb::wait},
};

// The next word of the line from `at` on; `at` moves past it. Empty when there is none.
std::string_view nextWord(std::string_view line, std::size_t& at) {
  const auto start = line.find_first_not_of(kSpace, at);
  if (start == std::string_view::npos) {
    at = line.size();
    return {};
  }
  // find_first_of gives npos for the last word, and the min turns that into the line's end; for
  // "pick 3", the first call leaves `at` at 4 and the second at 6.
  at = std::min(line.find_first_of(kSpace, start), line.size());
  return line.substr(start, at - start);
}

// A word for a message: printable, and cut after about kQuotedCharacters, marked "...".
std::string quoted(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // The length is checked before each append and counts escapes, so 100 letters give 80 of them
    // and "...", while an escaped byte adds four characters.
    if (out.size() >= kQuotedCharacters) return out + "...";
    out += printable(word.substr(i, 1));
  }
  return out;
}

// The verb of one line; none with the reason when it is not a step.
std::optional<Verb> parseStep(std::string_view line, std::string& why) {
  std::size_t at = 0;
  const auto word = nextWord(line, at);
  const auto argument = nextWord(line, at);
  // A third word makes the line fail, so "pick 1 2" is refused even though both of its first two
  // words are valid.
  if (!nextWord(line, at).empty()) {
    why = "too many words";
    return std::nullopt;
  }
  for (const auto& [name, verb] : kVerbs) {
    if (word != name) continue;
    if (verb == Verb::pick) {
      // serverNumber saturates on overflow, so a pick of a huge number still parses here; whether
      // such a server exists is not decided in this file.
      if (argument == "auto" || argument == "other" || serverNumber(argument)) return verb;
      why = "pick takes a server number from 1, auto or other";
      return std::nullopt;
    }
    if (verb == Verb::wait) {
      if (waitSeconds(argument)) return verb;
      why = "wait takes a number of seconds from 0 to 3600";
      return std::nullopt;
    }
    if (!argument.empty()) {
      why = std::string(name) + " takes no argument";
      return std::nullopt;
    }
    return verb;
  }
  // A line that starts with \v or \f gets past the caller's blank test but has no word, so it is
  // reported as an unknown step with empty quotes.
  why = "unknown step \"" + quoted(word) + "\"";
  return std::nullopt;
}

}  // namespace

std::string_view Script::text(std::size_t step) const {
  const Step& s = held_->steps[step];
  // start and length fit in 32 bits because parseScriptText refuses any text longer than that.
  // `step` must be below size().
  return std::string_view(held_->text).substr(s.start, s.length);
}

std::string_view Script::argument(std::size_t step) const {
  const auto line = text(step);
  std::size_t at = 0;
  nextWord(line, at);
  return nextWord(line, at);
}

std::optional<std::size_t> serverNumber(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A number too large for size_t saturates instead of failing; "99999999999999999999999" stays a
  // number larger than any count.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  // Zero is refused, including "000", because servers are numbered from 1.
  if (ec != std::errc() || end != s.data() + s.size() || n == 0) return std::nullopt;
  return n;
}

std::optional<double> waitSeconds(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The range test is written negated so that a NaN, for which every comparison is false, fails
  // it. "1e3" passes, as 1000 seconds.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !(v >= 0 && v <= 3600)) return std::nullopt;
  return v;
}

const std::vector<std::string>& defaultScript() {
  static const std::vector<std::string> lines{
      "wait-home", "wait-list",      "bring-down", "swipe",    "wait-connected", "picker",
      "pick other", "wait-connected", "swipe",      "wait-disconnected", "settings", "close-settings"};
  return lines;
}

std::string printable(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // Each byte that is not printable ASCII, including 0x7f, becomes two lowercase hex digits; a
      // tab is written as "\x09".
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::optional<Script> parseScript(const std::vector<std::string>& lines, const std::string& where, std::string& why) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return parseScriptText(std::move(text), where, why);
}

std::optional<Script> parseScriptText(std::string text, const std::string& where, std::string& why) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    why = where + " is too large";
    return std::nullopt;
  }
  auto held = std::make_shared<Script::Held>();
  held->text = std::move(text);
  // line by line where the text lies: a script of a million blank lines costs no more than its size
  const std::string_view all(held->text);
  // `number` also counts blank and comment lines, so a message names the line's place in the file.
  for (std::size_t number = 1, start = 0; start < all.size(); ++number) {
    const auto end = std::min(all.find('\n', start), all.size());
    const auto line = all.substr(start, end - start);
    // A line is a comment only when its first non-blank character is '#'. A step's start skips the
    // indentation, so text() begins at the verb.
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') {
      std::string reason;
      const auto verb = parseStep(line.substr(first), reason);
      if (!verb) {
        why = where + ":" + std::to_string(number) + ": " + reason;
        return std::nullopt;
      }
      held->steps.push_back(
          {*verb, static_cast<std::uint32_t>(start + first), static_cast<std::uint32_t>(line.size() - first)});
    }
    // A final newline or a missing one both end the loop: for the last line, end is the text's
    // size or its last index, so start reaches or passes the size.
    start = end + 1;
  }
  if (held->steps.empty()) {
    why = where + " holds no step";
    return std::nullopt;
  }
  Script script;
  script.held_ = std::move(held);
  return script;
}

std::optional<std::string> readScript(const std::string& file, std::string& why) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot read the script " + file + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    why = "the script " + file + " is a directory";
    return std::nullopt;
  }
  // The buffer is one byte larger than the bound. Filling it proves the file is too large without
  // reading further.
  std::string text(kMaximumScriptBytes + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      why = "cannot read the script " + file + ": " + std::strerror(errno);
      return std::nullopt;
    }
    size += static_cast<std::size_t>(n);
  }
  if (size > kMaximumScriptBytes) {
    // Shifting the 1 << 20 bound right by 20 bits gives "1 MiB".
    why = "the script " + file + " is larger than " + std::to_string(kMaximumScriptBytes >> 20) + " MiB";
    return std::nullopt;
  }
  text.resize(size);
  return text;
}

double sessionLimitSeconds(const Script& script) {
  double limit = kSessionMarginSeconds;
  for (std::size_t i = 0; i < script.size(); ++i)
    limit += script.verb(i) == Verb::wait ? *waitSeconds(script.argument(i)) + 1 : kStepLimitSeconds;
  return limit;
}

}  // namespace orvane_session
