/*
 * Tests the incremental HTTP/1.x request parser against small bounds. feed takes bytes and returns
 * how many it consumed. stage tells whether more is wanted, a body is being read, the request is
 * done or it was refused, and refusal gives the status code. take hands out the finished request,
 * and keepAlive, keepAliveAsked, expectsContinue and bodyExpected report what the head asked for.
 * The parse helper replays how a connection offers bytes, so each shape is checked whole, seven at
 * a time and one at a time.
 */
#include "platform/https_server/request_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::https_server {
namespace {

// Small bounds, so that each is reached with a few bytes.
constexpr RequestBounds kBounds{.head = 200, .fields = 6, .body = 64, .chunkLine = 24, .trailers = 40};

// The end state of one parse, with refusal holding the status code when stage is refused and 0
// otherwise.
struct Outcome {
  RequestParser::Stage stage;
  int refusal = 0;
  std::size_t taken = 0;  // of all that was offered
};

// Feeds the request in pieces of `piece` bytes, as a connection does: a piece is offered again
// from where the parser stopped, and the end of the head is looked past as a connection does.
Outcome parse(RequestParser& parser, const std::string& bytes, std::size_t piece) {
  Outcome out{};
  std::size_t at = 0;
  // The outer loop cuts a piece; the inner one offers the rest of that piece from where the parser
  // stopped.
  while (at < bytes.size()) {
    const auto chunk = std::string_view(bytes).substr(at, piece);
    std::size_t within = 0;
    while (within < chunk.size()) {
      const auto n = parser.feed(chunk.substr(within));
      within += n;
      const auto stage = parser.stage();
      if (stage == RequestParser::Stage::done || stage == RequestParser::Stage::refused) {
        // Only consumed bytes are counted, so a following request left in the piece stays untaken.
        out.taken = at + within;
        out.stage = stage;
        out.refusal = parser.refusal();
        return out;
      }
      // A call that consumes nothing ends this piece, so the loop cannot spin.
      if (n == 0) break;
    }
    at += chunk.size();
  }
  // The bytes ran out before the parser finished, so all of them count as taken.
  out.taken = at;
  out.stage = parser.stage();
  return out;
}

std::string repeated(const std::string& s, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

// Every shape, whole and a byte at a time: the outcome is the same however the bytes arrive.
TEST(RequestParser, EachShapeOfRequestIsTakenOrRefusedAsItArrives) {
  // The request line and a Host field without the blank line that ends the head; each case adds it
  // or more fields.
  const std::string get = "GET /a?b=c HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int refusal;  // 0: complete
  };
  // Codes: 414 for a request line past the head bound, 431 for fields or trailers past theirs, 413
  // for a body past 64, 501 for a coding not implemented, 505 for another major version, 400 for
  // anything malformed. Head arithmetic: "GET / HTTP/1.1\r\n" is 16 bytes, plus "Host: x\r\n" 9,
  // "X: " 3 and two CRLFs 4, giving 32, so 168 x's make exactly 200 and 169 make 201. Hex 41 is
  // 65, and trailers count with the head's five fields, so three of them pass six.
  const std::vector<Case> cases = {
      {"a plain request", get + "\r\n", 0},
      {"empty lines before it", "\r\n\r\n" + get + "\r\n", 0},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 0},
      {"a later minor version", "GET / HTTP/1.7\r\nHost: x\r\n\r\n", 0},
      {"a declared body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 0},
      {"a declared body of the bound", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'b'), 0},
      {"a chunked body with extensions and trailers",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n2 ; c\r\n, \r\n0\r\nT: 1\r\n\r\n", 0},
      {"a field value of every allowed byte", get + "X: a\tb \x80\xff~\r\n\r\n", 0},
      {"an empty field value", get + "X:\r\n\r\n", 0},
      {"Connection and Expect in any case", get + "connection: Keep-Alive, close\r\nEXPECT: 100-Continue\r\n\r\n", 0},

      {"a request line past the head", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"a request line that never ends", "GET /" + std::string(300, 'a'), 414},
      {"empty lines past the head", repeated("\r\n", 101), 414},
      {"a field past the head", get + "X: " + std::string(200, 'x') + "\r\n\r\n", 431},
      {"a field that never ends", get + "X: " + std::string(300, 'x'), 431},
      {"a head of its bound", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(200 - 32, 'x') + "\r\n\r\n", 0},
      {"a head just past its bound", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(201 - 32, 'x') + "\r\n\r\n", 431},
      {"too many fields", get + repeated("X: 1\r\n", 6) + "\r\n", 431},
      {"too many empty fields", get + repeated("X:\r\n", 1000), 431},
      {"trailers past their bound",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + std::string(40, 't') + "\r\n\r\n", 431},
      {"trailers that never end", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + repeated("T:\r\n", 100),
       431},
      {"a trailer field past the count",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n0\r\nE:\r\nF:\r\nG:\r\n\r\n",
       431},
      {"a chunk line past its bound", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(30, 'e'),
       400},
      {"a chunk extension that never ends",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(100000, 'e'), 400},
      {"a declared body past the bound", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n", 413},
      {"a length too large to count", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
      {"a chunk past the bound", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", 413},
      {"a chunk size too large to count",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0FFFFFFFFFFFFFFFFFFFFF\r\n", 413},
      {"chunks past the bound", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + repeated("10\r\n" + std::string(16, 'c') + "\r\n", 4) + "1\r\n",
       413},
      {"a transfer coding not implemented", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"identity as a transfer coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", 501},
      {"a coding with parameters", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked;x=1\r\n\r\n", 501},
      {"a coding in a second field", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       501},
      {"another major version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 0},
      {"an absolute-form target", "GET https://127.0.0.1:4433/a?b HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"an absolute-form target, the scheme in capitals", "GET HTTP://h HTTP/1.1\r\nHost: x\r\n\r\n", 0},

      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\nX: 1\r\n\r\n", 400},
      {"Host twice", get + "host: y\r\n\r\n", 400},
      {"Host twice in HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\nHost: x\r\n\r\n", 400},
      {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"another coding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"an absolute-form target of another scheme", "GET ftp://h/a HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"an absolute-form target without a host", "GET https:///a HTTP/1.1\r\nHost: x\r\n\r\n", 400},

      {"chunked twice", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"an empty transfer coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n", 400},
      {"a length and chunked", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a length twice", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"a signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +3\r\n\r\nabc", 400},
      {"a length in hexadecimal", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0x3\r\n\r\nabc", 400},
      {"a list of lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 3\r\n\r\nabc", 400},
      {"an empty length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", 400},
      {"a chunk size that is no number", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nx\r\n", 400},
      {"a chunk size then junk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\nhello\r\n0\r\n\r\n", 400},
      {"a control character in an extension",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;\x01\r\nhello\r\n0\r\n\r\n", 400},
      {"chunk data without its line end", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXYZ", 400},
      {"a bare LF ending the request line", "GET / HTTP/1.1\n\r\n", 400},
      {"a bare LF ending a field", get + "X: 1\n\r\n", 400},
      {"a CR inside a field", get + "X: a\rb\r\n\r\n", 400},
      {"a NUL inside a field", get + std::string("X: a\0b\r\n\r\n", 10), 400},
      {"a NUL in the target", std::string("GET /\0 HTTP/1.1\r\nHost: x\r\n\r\n", 28), 400},
      {"a folded field", get + "X: a\r\n b\r\n\r\n", 400},
      {"a field without a colon", get + "X\r\n\r\n", 400},
      {"space before the colon", get + "X : 1\r\n\r\n", 400},
      {"an empty field name", get + ": 1\r\n\r\n", 400},
      {"no target", "GET  HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"a lowercase version", "GET / http/1.1\r\n\r\n", 400},
      {"a version with more digits", "GET / HTTP/1.10\r\n\r\n", 400},
      {"a method that is no token", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n", 13), 400},
  };
  for (const auto& c : cases) {
    // A piece of 1, of 7 and of the whole request split lines at different points, yet the outcome
    // must not change.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      RequestParser parser(kBounds);
      const auto out = parse(parser, c.bytes, piece);
      if (c.refusal == 0) {
        EXPECT_EQ(out.stage, RequestParser::Stage::done);
        // A complete request consumes every byte offered, and no more.
        EXPECT_EQ(out.taken, c.bytes.size());
      } else {
        EXPECT_EQ(out.stage, RequestParser::Stage::refused);
        EXPECT_EQ(out.refusal, c.refusal);
      }
    }
  }
}

// A line is refused once it has no room left, never later: nothing that never ends is held.
TEST(RequestParser, WhatNeverEndsIsRefusedWithinItsBound) {
  struct Case {
    const char* name;
    std::string start;
    std::string filler;
    std::size_t bound;  // refused at the latest when the line would hold one byte more
  };
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk data's line end may hold only the two bytes of CRLF, so a run of CRs must be refused by
  // the third.
  for (const Case& c : {Case{"a request line", "GET /", "a", kBounds.head},
                        Case{"a field", "GET / HTTP/1.1\r\nHost: x\r\nX: ", "x", kBounds.head},
                        Case{"a chunk extension", chunked + "1;", "e", kBounds.chunkLine},
                        Case{"a trailer", chunked + "0\r\nT: ", "t", kBounds.trailers},
                        Case{"chunk data's line end", chunked + "1\r\nx", "\r", 2}}) {
    SCOPED_TRACE(c.name);
    RequestParser parser(kBounds);
    // The start is fed whole, so the loop below measures filler bytes alone.
    parse(parser, c.start, c.start.size());
    std::size_t offered = 0;
    // The cap of ten times the bound ends the loop for a parser that never refuses, so the checks
    // below fail instead of hanging.
    while (parser.stage() != RequestParser::Stage::refused && offered <= 10 * c.bound) {
      parser.feed(c.filler);
      offered += c.filler.size();
    }
    EXPECT_EQ(parser.stage(), RequestParser::Stage::refused);
    EXPECT_LE(offered, c.bound + 1);
  }
}

TEST(RequestParser, ARequestIsHandedOnWithItsPartsAndWhatFollowsIsLeft) {
  const std::string first =
      "POST /data/server/?x=1&y HTTP/1.1\r\nHost: h\r\nX-A:  spaced value \t\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "3;ext=\"q\"\r\nabc\r\n2\r\nde\r\n0\r\nDigest: t\r\n\r\n";
  const std::string second = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, first.size() + second.size()}) {
    SCOPED_TRACE(piece);
    RequestParser parser(kBounds);
    const auto out = parse(parser, first + second, piece);
    ASSERT_EQ(out.stage, RequestParser::Stage::done);
    EXPECT_EQ(out.taken, first.size());  // the next request is not touched
    EXPECT_TRUE(parser.keepAlive());
    EXPECT_FALSE(parser.expectsContinue());
    const Request request = parser.take();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/data/server/");
    EXPECT_EQ(request.query, "x=1&y");
    EXPECT_EQ(asText(request.body), "abcde");
    // the trailers apart: nothing after the body passes for a field of the head
    const Headers expected = {{"Host", "h"}, {"X-A", "spaced value"}, {"Transfer-Encoding", "Chunked"}};
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.trailers, (Headers{{"Digest", "t"}}));
    // Lookups ignore case, but header searches only the head, so a trailer's name is found through
    // trailer alone.
    EXPECT_EQ(request.header("digest"), std::nullopt);
    EXPECT_EQ(request.trailer("digest"), "t");
  }
}

// An absolute-form target names the same resource as its path and query would.
TEST(RequestParser, AnAbsoluteFormTargetIsTakenAsItsPathAndQuery) {
  struct Case {
    const char* target;
    const char* path;
    std::optional<std::string> query;
  };
  // The scheme and host are dropped. With no path the path becomes "/", and a query right after
  // the host is kept. A query that holds a URL in a path-form target is left as it is.
  for (const Case& c : {Case{"https://127.0.0.1:4433/lookup?id=7", "/lookup", "id=7"},
                        Case{"http://localhost/data/server/", "/data/server/", std::nullopt},
                        Case{"https://127.0.0.1:4433", "/", std::nullopt}, Case{"https://h?x", "/", "x"},
                        Case{"/a?u=https://h/b", "/a", "u=https://h/b"}}) {
    SCOPED_TRACE(c.target);
    RequestParser parser(kBounds);
    parser.feed("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(parser.stage(), RequestParser::Stage::done);
    const Request request = parser.take();
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

TEST(RequestParser, TheHeadIsLookedAtBeforeItsBody) {
  RequestParser parser(kBounds);
  const std::string head = "PUT / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  // The feed stops at the end of the head, leaving the body untaken, so a caller can answer Expect
  // before reading the body.
  EXPECT_EQ(parser.feed(head + "body"), head.size());
  EXPECT_EQ(parser.stage(), RequestParser::Stage::body);
  EXPECT_TRUE(parser.bodyExpected());
  EXPECT_TRUE(parser.expectsContinue());
  // The same four bytes, offered again, are now taken as the body.
  EXPECT_EQ(parser.feed("body"), 4u);
  EXPECT_EQ(parser.stage(), RequestParser::Stage::done);
}

TEST(RequestParser, KeepAliveFollowsTheVersionAndConnection) {
  struct Case {
    std::string request;
    bool keepAlive;
    bool told;  // an HTTP/1.0 client that must hear it is kept
  };
  // Connection tokens ignore case, and close wins over keep-alive. HTTP/1.0 closes unless
  // keep-alive is asked for, and keepAliveAsked is true only when such a request is kept open.
  for (const Case& c : {Case{"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, false},
                        Case{"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, false},
                        Case{"GET / HTTP/1.1\r\nHost: x\r\nConnection: upgrade, CLOSE\r\n\r\n", false, false},
                        Case{"GET / HTTP/1.0\r\n\r\n", false, false},
                        Case{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, true},
                        Case{"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", false, false}}) {
    SCOPED_TRACE(c.request);
    RequestParser parser(kBounds);
    parser.feed(c.request);
    ASSERT_EQ(parser.stage(), RequestParser::Stage::done);
    EXPECT_EQ(parser.keepAlive(), c.keepAlive);
    EXPECT_EQ(parser.keepAliveAsked(), c.told);
  }
}

}  // namespace
}  // namespace platform::https_server
