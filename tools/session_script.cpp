#include "tools/session_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>

namespace orvane_session {

namespace {

// Beyond what the steps may take: the launch, and the teardown between steps.
constexpr double kSessionMarginSeconds = 60.0;

const std::vector<std::string>& bareVerbs() {
  static const std::vector<std::string> verbs{"wait-home",      "wait-list",         "bring-down", "swipe",
                                              "wait-connected", "wait-disconnected", "picker",     "cancel",
                                              "settings",       "close-settings"};
  return verbs;
}

// One step from its line; none with the reason when it is not a step.
std::optional<Step> parseStep(const std::string& line, std::string& why) {
  std::istringstream in(line);
  Step step;
  step.text = line;
  in >> step.verb;
  in >> step.argument;
  std::string extra;
  if (in >> extra) {
    why = "too many words";
    return std::nullopt;
  }
  for (const auto& verb : bareVerbs()) {
    if (step.verb != verb) continue;
    if (!step.argument.empty()) {
      why = verb + " takes no argument";
      return std::nullopt;
    }
    return step;
  }
  if (step.verb == "pick") {
    if (step.argument == "auto" || step.argument == "other" || serverNumber(step.argument)) return step;
    why = "pick takes a server number from 1, auto or other";
    return std::nullopt;
  }
  if (step.verb == "wait") {
    if (waitSeconds(step.argument)) return step;
    why = "wait takes a number of seconds from 0 to 3600";
    return std::nullopt;
  }
  why = "unknown step \"" + printable(step.verb) + "\"";
  return std::nullopt;
}

// Adds the step of one line unless it is blank or a comment; false with the line named in `why`
// when it is no step.
bool addStep(std::vector<Step>& steps, std::string_view line, std::size_t number, const std::string& where,
             std::string& why) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') return true;
  std::string reason;
  auto step = parseStep(std::string(line.substr(first)), reason);
  if (!step) {
    why = where + ":" + std::to_string(number) + ": " + reason;
    return false;
  }
  steps.push_back(std::move(*step));
  return true;
}

std::optional<std::vector<Step>> stepsOrWhy(std::vector<Step> steps, const std::string& where, std::string& why) {
  if (steps.empty()) {
    why = where + " holds no step";
    return std::nullopt;
  }
  return steps;
}

}  // namespace

std::optional<std::size_t> serverNumber(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (ec != std::errc() || end != s.data() + s.size() || n == 0) return std::nullopt;
  return n;
}

std::optional<double> waitSeconds(const std::string& s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !(v >= 0 && v <= 3600)) return std::nullopt;
  return v;
}

const std::vector<std::string>& defaultScript() {
  static const std::vector<std::string> lines{
      "wait-home", "wait-list",      "bring-down", "swipe",    "wait-connected", "picker",
      "pick other", "wait-connected", "swipe",      "wait-disconnected", "settings", "close-settings"};
  return lines;
}

std::string printable(const std::string& text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::optional<std::vector<Step>> parseScript(const std::vector<std::string>& lines, const std::string& where,
                                             std::string& why) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!addStep(steps, lines[i], i + 1, where, why)) return std::nullopt;
  return stepsOrWhy(std::move(steps), where, why);
}

std::optional<std::vector<Step>> parseScriptText(std::string_view text, const std::string& where, std::string& why) {
  std::vector<Step> steps;
  // line by line from the text itself: a script of a million blank lines costs no more than its size
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto end = text.find('\n');
    if (!addStep(steps, text.substr(0, end), number, where, why)) return std::nullopt;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return stepsOrWhy(std::move(steps), where, why);
}

std::optional<std::string> readScript(const std::string& file, std::string& why) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot read the script " + file + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    why = "the script " + file + " is a directory";
    return std::nullopt;
  }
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
    why = "the script " + file + " is larger than " + std::to_string(kMaximumScriptBytes >> 20) + " MiB";
    return std::nullopt;
  }
  text.resize(size);
  return text;
}

double sessionLimitSeconds(const std::vector<Step>& steps) {
  double limit = kSessionMarginSeconds;
  for (const auto& step : steps) limit += step.verb == "wait" ? *waitSeconds(step.argument) + 1 : kStepLimitSeconds;
  return limit;
}

}  // namespace orvane_session
