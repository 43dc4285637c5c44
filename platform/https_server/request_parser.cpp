#include "platform/https_server/request_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::https_server {

namespace {

bool isTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// What a field value or a chunk extension may hold: tabs, spaces, visible characters and bytes
// past ASCII; no other control character.
bool isFieldText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

std::string_view trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Each element of a comma-separated value, trimmed; empty ones are skipped.
template <class F>
void forEachElement(std::string_view list, F each) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (const auto element = trimmed(list.substr(0, comma)); !element.empty()) each(element);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
}

// The value of a Content-Length field: digits alone; one too large to count is the largest.
std::optional<std::uint64_t> declaredLength(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    n = n > (kMost - digit) / 10 ? kMost : n * 10 + digit;
  }
  return n;
}

// What an absolute-form target ("https://HOST:PORT/path?query") holds after its authority; none
// when it is no http or https URI with an authority.
std::optional<std::string_view> absolutePathAndQuery(std::string_view target) {
  const auto separator = target.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const auto scheme = target.substr(0, separator);
  if (!equalsIgnoringASCIICase(scheme, "http") && !equalsIgnoringASCIICase(scheme, "https")) return std::nullopt;
  const auto rest = target.substr(separator + 3);
  const auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
  if (authorityEnd == 0) return std::nullopt;
  return rest.substr(authorityEnd);
}

}  // namespace

std::size_t RequestParser::feed(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && (stage_ == Stage::head || stage_ == Stage::body)) {
    const Stage before = stage_;
    const auto rest = bytes.substr(taken);
    taken += part_ == Part::length || part_ == Part::chunkData ? takeBody(rest) : takeLine(rest);
    if (before == Stage::head && stage_ != Stage::head) break;
  }
  return taken;
}

std::size_t RequestParser::takeLine(std::string_view bytes) {
  // the room this line has, what it holds so far included, and the answer when it outgrows it
  std::size_t room = 0;
  int tooLong = 400;
  switch (part_) {
    case Part::requestLine:
      room = bounds_.head - headBytes_;
      tooLong = 414;
      break;
    case Part::fields:
      room = bounds_.head - headBytes_;
      tooLong = 431;
      break;
    case Part::trailers:
      room = bounds_.trailers - trailerBytes_;
      tooLong = 431;
      break;
    case Part::chunkSize:
      room = bounds_.chunkLine;
      break;
    case Part::chunkEnd:
      room = 2;
      break;
    case Part::length:
    case Part::chunkData:
      break;
  }
  const auto end = bytes.find('\n');
  const std::size_t n = end == std::string_view::npos ? bytes.size() : end + 1;
  if (line_.size() + n > room) {
    refuse(tooLong);
    return n;
  }
  line_.append(bytes.data(), n);
  if (end != std::string_view::npos) lineEnded();
  return n;
}

std::size_t RequestParser::takeBody(std::string_view bytes) {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
  // held from its first byte, and never past the room its connection took for it
  auto& body = request_.body;
  if (body.capacity() < body.size() + n)
    body.reserve(part_ == Part::length ? bodyRoom_ : std::min(std::max(2 * body.capacity(), body.size() + n), bodyRoom_));
  request_.body.insert(request_.body.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  left_ -= n;
  if (left_ == 0) {
    if (part_ == Part::length) {
      stage_ = Stage::done;
    } else {
      part_ = Part::chunkEnd;
    }
  }
  return n;
}

void RequestParser::lineEnded() {
  const std::size_t whole = line_.size();
  std::string_view line = line_;
  // CRLF, never a bare LF: a peer that reads lines otherwise must not see another request here
  if (line.size() < 2 || line[line.size() - 2] != '\r') return refuse(400);
  line.remove_suffix(2);
  switch (part_) {
    case Part::requestLine:
      headBytes_ += whole;
      requestLine(line);
      break;
    case Part::fields:
      headBytes_ += whole;
      if (line.empty()) {
        headEnded();
      } else {
        field(line);
      }
      break;
    case Part::chunkSize:
      chunkSize(line);
      break;
    case Part::chunkEnd:
      if (!line.empty()) return refuse(400);
      part_ = Part::chunkSize;
      break;
    case Part::trailers:
      trailerBytes_ += whole;
      if (line.empty()) {
        stage_ = Stage::done;
      } else {
        field(line);
      }
      break;
    case Part::length:
    case Part::chunkData:
      break;
  }
  line_.clear();
}

void RequestParser::requestLine(std::string_view line) {
  // empty lines before a request are passed over (their bytes still count)
  if (line.empty()) return;
  const auto space = line.find(' ');
  if (space == std::string_view::npos || !isToken(line.substr(0, space))) return refuse(400);
  const auto rest = line.substr(space + 1);
  const auto second = rest.find(' ');
  if (second == std::string_view::npos) return refuse(400);
  const auto target = rest.substr(0, second);
  const auto version = rest.substr(second + 1);
  if (target.empty() || !std::all_of(target.begin(), target.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7f;
      }))
    return refuse(400);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) || version[6] != '.' ||
      !digit(version[7]))
    return refuse(400);
  if (version[5] != '1') return refuse(505);
  minorVersion_ = version[7] - '0';
  request_.method = std::string(line.substr(0, space));
  // an absolute URI (as to a proxy) names its resource by its path and query
  auto resource = target;
  if (const auto absolute = absolutePathAndQuery(target)) {
    resource = *absolute;
  } else if (target.find("://") != std::string_view::npos && target.front() != '/') {
    return refuse(400);
  }
  const auto question = resource.find('?');
  const auto path = resource.substr(0, question);
  request_.path = std::string(path.empty() ? std::string_view("/") : path);
  if (question != std::string_view::npos) request_.query = std::string(resource.substr(question + 1));
  part_ = Part::fields;
}

void RequestParser::field(std::string_view line) {
  // a line that starts with white space continues the one before (obsolete folding): refused
  if (line.front() == ' ' || line.front() == '\t') return refuse(400);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return refuse(400);
  const auto value = line.substr(colon + 1);
  if (!isFieldText(value)) return refuse(400);
  if (request_.headers.size() + request_.trailers.size() >= bounds_.fields) return refuse(431);
  (part_ == Part::trailers ? request_.trailers : request_.headers)
      .emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(value)));
}

void RequestParser::headEnded() {
  bool codingNamed = false;  // any Transfer-Encoding field, whatever it holds
  int chunked = 0;
  int hosts = 0;
  bool otherCoding = false;
  int lengths = 0;
  std::optional<std::uint64_t> length;
  bool close = false;
  bool keep = false;
  for (const auto& [name, value] : request_.headers) {
    if (equalsIgnoringASCIICase(name, "Transfer-Encoding")) {
      codingNamed = true;
      forEachElement(value, [&](std::string_view coding) {
        if (equalsIgnoringASCIICase(coding, "chunked")) {
          ++chunked;
        } else {
          otherCoding = true;
        }
      });
    } else if (equalsIgnoringASCIICase(name, "Content-Length")) {
      ++lengths;
      length = declaredLength(value);
    } else if (equalsIgnoringASCIICase(name, "Connection")) {
      forEachElement(value, [&](std::string_view option) {
        close = close || equalsIgnoringASCIICase(option, "close");
        keep = keep || equalsIgnoringASCIICase(option, "keep-alive");
      });
    } else if (equalsIgnoringASCIICase(name, "Host")) {
      ++hosts;
    } else if (equalsIgnoringASCIICase(name, "Expect")) {
      expectsContinue_ = minorVersion_ >= 1 && equalsIgnoringASCIICase(value, "100-continue");
    }
  }
  keepAlive_ = !close && (minorVersion_ >= 1 || keep);

  // which host is meant is never a guess either: HTTP/1.1 names one, and only one
  if (hosts > 1 || (hosts == 0 && minorVersion_ >= 1)) return refuse(400);
  // nothing is handed on undecoded, and a body's end is never a guess between two framings; an
  // HTTP/1.0 peer on the way may have framed it by the close, whatever the field says
  if (codingNamed) {
    if (minorVersion_ == 0) return refuse(400);
    if (otherCoding) return refuse(501);
    if (chunked != 1 || lengths > 0) return refuse(400);
    stage_ = Stage::body;
    part_ = Part::chunkSize;
    bodyRoom_ = bounds_.body;
    return;
  }
  if (lengths > 1 || (lengths == 1 && !length)) return refuse(400);
  if (length && *length > bounds_.body) return refuse(413);
  if (length && *length > 0) {
    left_ = *length;
    bodyRoom_ = static_cast<std::size_t>(*length);
    stage_ = Stage::body;
    part_ = Part::length;
    return;
  }
  stage_ = Stage::done;
}

void RequestParser::chunkSize(std::string_view line) {
  std::size_t digits = 0;
  std::uint64_t size = 0;
  bool tooLarge = false;
  for (std::optional<int> d; digits < line.size() && (d = hexDigitValue(line[digits])); ++digits) {
    // counted no further than the bound: past it, it is too large whatever follows
    if (!tooLarge) size = size * 16 + static_cast<std::uint64_t>(*d);
    tooLarge = tooLarge || size > bounds_.body;
  }
  if (digits == 0) return refuse(400);
  // extensions are read past, never kept
  const auto extensions = line.substr(digits);
  const auto first = extensions.find_first_not_of(" \t");
  if (first != std::string_view::npos && (extensions[first] != ';' || !isFieldText(extensions))) return refuse(400);
  if (tooLarge || request_.body.size() + size > bounds_.body) return refuse(413);
  if (size == 0) {
    part_ = Part::trailers;
    return;
  }
  left_ = size;
  part_ = Part::chunkData;
}

void RequestParser::refuse(int status) {
  stage_ = Stage::refused;
  refusal_ = status;
  line_.clear();
}

}  // namespace platform::https_server
