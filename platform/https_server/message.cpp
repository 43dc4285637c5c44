/*
 * Looks up a request's head or trailer fields by name, ignoring ASCII case, and builds the text of
 * a reply's head, from its status line to the empty line that ends it.
 */
#include "platform/https_server/message.h"

namespace platform::https_server {

namespace {

// Scans in the order received, so of repeated fields the first one's value is returned; none when
// no name matches.
std::optional<std::string> firstNamed(const Headers& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (equalsIgnoringASCIICase(n, name)) return v;
  return std::nullopt;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Any status not listed still goes out, with the phrase "Reply".
    default: return "Reply";
  }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const { return firstNamed(headers, name); }

std::optional<std::string> Request::trailer(std::string_view name) const { return firstNamed(trailers, name); }

std::string replyHead(int status, const Headers& headers, std::optional<std::size_t> contentLength, bool last) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // An empty optional leaves the field out, while zero still writes "Content-Length: 0".
  if (contentLength) head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
  if (last) head += "Connection: close\r\n";
  // The empty line ends the head, so the body or pieces can follow it directly.
  head += "\r\n";
  return head;
}

}  // namespace platform::https_server
