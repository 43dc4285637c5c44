#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The session's script: its steps, read from lines, and the time they may take.
namespace orvane_session {

// What a step does.
enum class Verb : std::uint8_t {
  waitHome,
  waitList,
  bringDown,
  swipe,
  waitConnected,
  waitDisconnected,
  picker,
  cancel,
  settings,
  closeSettings,
  pick,
  wait,
};

// The steps of a script. Each is held as its verb and where its line lies in the script's text,
// which is kept: a step's words are taken from there when they are needed, so a script of a
// million steps costs a few bytes a step beyond its text. A copy shares the steps.
class Script {
 public:
  std::size_t size() const { return held_ ? held_->steps.size() : 0; }
  Verb verb(std::size_t step) const { return held_->steps[step].verb; }
  // The step's line from its first word on, as written: for the console and messages.
  std::string_view text(std::size_t step) const;
  // Its second word: the server of a pick, the seconds of a wait; empty when it has none.
  std::string_view argument(std::size_t step) const;

 private:
  friend std::optional<Script> parseScriptText(std::string text, const std::string& where, std::string& why);
  struct Step {
    Verb verb;
    std::uint32_t start;
    std::uint32_t length;
  };
  struct Held {
    std::string text;
    std::vector<Step> steps;
  };
  std::shared_ptr<const Held> held_;
};

// Clock time a waiting step may take.
constexpr double kStepLimitSeconds = 30.0;

// The most a script file may hold: far more than any session needs.
constexpr std::size_t kMaximumScriptBytes = 1 << 20;

// The text of a script file; none with the reason when it cannot be read, or holds more than
// kMaximumScriptBytes. No more than one byte past the bound is read, so an endless one
// (/dev/zero, a pipe that never ends) is refused as soon as it is past it.
std::optional<std::string> readScript(const std::string& file, std::string& why);

const std::vector<std::string>& defaultScript();
// The steps of the lines (each without its newline); none with the first bad line named in `why`
// (`where` names the script).
std::optional<Script> parseScript(const std::vector<std::string>& lines, const std::string& where, std::string& why);
// The same for a script's text, a line ending at each newline; the script keeps the text.
std::optional<Script> parseScriptText(std::string text, const std::string& where, std::string& why);
// How long the whole session may take: a minute more than its steps may, a waiting step its limit
// and a wait its own time.
double sessionLimitSeconds(const Script& script);

// A server number: digits only, from 1; a number too large for the count stays too large.
std::optional<std::size_t> serverNumber(std::string_view s);
// The seconds of a wait step: a number from 0 to 3600.
std::optional<double> waitSeconds(std::string_view s);

// The text with every byte that is not printable ASCII written as \xNN, for messages.
std::string printable(std::string_view text);

}  // namespace orvane_session
