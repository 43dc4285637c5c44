#!/usr/bin/env python3
"""Requests of hostile shapes, as any local user can send them to a service on 127.0.0.1.

  hostile.py shapes PORT CA PID [ROW...]
      sends each shape of the table below (or only the rows whose names contain one of ROW), each
      over a connection of its own, streamed and read while it is written, so that sending stops
      as soon as the service has answered or closed. For each row: the replies, in order (a
      refusal says "Connection: close" and its connection then ends); how far the peak memory of
      process PID grew (under 64 MB); then a look-up on a new connection answered 200 within 3 s.
      Prints one line per row.

Each failure is one line on standard error and the exit status 1; it ends by itself.
"""
import asyncio
import socket
import ssl
import sys
import time

sys.dont_write_bytecode = True  # importing its neighbour leaves the checkout as it was
import flood  # noqa: E402
from flood import HOST, fail, peak, reset_peak  # noqa: E402

ANSWER_WITHIN = 3.0  # the probe after each row
REPLY_WITHIN = 5.0   # the replies, once all of a row is sent (or it waits for 100-continue)
SEND_WITHIN = 30.0   # all of a row: the largest is 200 MB
GROWTH_BOUND = 64 << 20
PIECE = 64 << 10
BOUND = 1 << 20      # the body bound
HEAD_BOUND = 64 << 10

# What a row expects, as tokens in order: a status ("200", "404"), "envelope" for the handler's
# own 400 (a body that is not an envelope, read whole and answered on a kept connection), "100"
# for an interim 100 Continue; "closed" for no reply at all. A status of 400 or more other than
# 404 and 405 is a refusal: its reply says "Connection: close" and then the connection ends. "a|b"
# takes either.
ANSWERS = {"100", "200", "404", "405", "envelope"}

CRLF = "\r\n"
HOST_FIELD = "Host: %s\r\n" % HOST
LOOKUP = "GET /lookup?id=1 HTTP/1.1\r\n" + HOST_FIELD


class Stream:
    """Bytes sent in pieces as they are made, never held whole."""

    def __init__(self, piece, total, end=b""):
        self.piece, self.total, self.end = piece, total, end

    def __iter__(self):
        left = self.total
        while left > 0:
            piece = self.piece[:left] if left < len(self.piece) else self.piece
            left -= len(piece)
            yield piece
        if self.end:
            yield self.end


CONTINUE = object()  # wait for the interim 100 Continue (3 s at most, as curl waits 1 s) before going on
CUT = object()       # the client ends its side of the connection (TCP, without TLS's close_notify)


class Row:
    def __init__(self, name, expect, *parts, plain=False, ends=False, heads=(), allow=None):
        self.name, self.parts = name, parts  # a part may be made for the port: a function of it
        self.expect = expect.split()
        self.plain = plain      # bytes on the port before any TLS
        self.ends = ends        # answered, and the connection then ends
        self.heads = set(heads)  # replies (by index) that carry no body: to HEAD
        self.allow = allow      # the methods the last reply's Allow names

    def refusal(self):
        return bool(self.expect) and self.expect[-1] not in ANSWERS and self.expect != ["closed"]


def get(target="/lookup?id=1", version="HTTP/1.1", fields="", method="GET"):
    return ("%s %s %s\r\n%s%s\r\n" % (method, target, version, HOST_FIELD, fields)).encode()


def post(fields="", body=b""):
    head = "POST /data/server/ HTTP/1.1\r\n" + HOST_FIELD + "Content-Type: application/json\r\n" + fields + CRLF
    return head.encode() + body


def chunked(fields=""):
    return post("Transfer-Encoding: chunked\r\n" + fields)


def padded_lookup(total):
    """A look-up whose head is `total` bytes: a short request line and one long field."""
    head = LOOKUP + "X-Pad: \r\n\r\n"
    return get(fields="X-Pad: " + "a" * (total - len(head)) + CRLF)


def empty_fields(first, total):
    """`first`, then `total` bytes of empty fields ("X:" lines) and the empty line, streamed in
    records that each end inside a line, as any client may cut them."""
    return first + b"X", Stream(b":\r\nX" * (PIECE // 4), total, b":\r\n\r\n")


def pipeline(count):
    """What `count` requests in one write are answered, in order, and the requests."""
    requests = b""
    tokens = []
    for i in range(count):
        if i % 3 == 0:
            requests += get()
            tokens.append("200")
        elif i % 3 == 1:
            requests += get("/nothing/%d" % i)
            tokens.append("404")
        else:
            requests += post("Content-Length: 2\r\n", b"[]")
            tokens.append("envelope")
    return " ".join(tokens), requests


ROWS = [
    # the request line
    Row("long target", "414", get("/lookup?id=1&pad=" + "a" * 70000)),
    Row("long method", "414", get(method="A" * 70000)),
    Row("unknown method", "405", get(method="BREW"), allow="GET"),
    Row("version HTTP/2.0", "505", get(version="HTTP/2.0")),
    Row("version HTTP/0.9", "505", get(version="HTTP/0.9")),
    Row("version HTTP/1.10", "400", get(version="HTTP/1.10")),
    Row("version http/1.1", "400", get(version="http/1.1")),
    Row("version HTTP/1", "400", get(version="HTTP/1")),
    Row("no version", "400", b"GET /lookup?id=1\r\n" + HOST_FIELD.encode() + b"\r\n"),
    Row("garbage line", "400", b"\xff\xfe garbage \x7f\r\n\r\n"),
    Row("NUL in the target", "400", get("/lookup?id=1\0")),
    Row("two spaces before the target", "400", get(" /lookup?id=1")),
    Row("an empty line before the request line", "200", b"\r\n" + get()),
    Row("70 kB of empty lines before it", "431|414", Stream(b"\r\n" * (PIECE // 2), 70000), get()),
    # fields
    Row("one field of 70 kB", "431", get(fields="X-Long: " + "a" * 70000 + CRLF)),
    Row("head of 65,560 bytes", "431", padded_lookup(65560)),
    Row("head of 64 KiB exactly", "200", padded_lookup(HEAD_BOUND)),
    Row("0.8 MB of empty fields", "431", *empty_fields(LOOKUP.encode(), 800000)),
    Row("32 MB of empty fields", "431", *empty_fields(LOOKUP.encode(), 32 << 20)),
    Row("100 fields", "200", get(fields="".join("X-%d: 1\r\n" % i for i in range(99)))),
    Row("101 fields", "431", get(fields="".join("X-%d: 1\r\n" % i for i in range(100)))),
    Row("folded field (space)", "400", get(fields="X-A: a\r\n b\r\n")),
    Row("folded field (tab)", "400", get(fields="X-A: a\r\n\tb\r\n")),
    Row("field without a colon", "400", get(fields="X-A\r\n")),
    Row("space before the colon", "400", get(fields="X-A : b\r\n")),
    Row("space inside a name", "400", get(fields="X A: b\r\n")),
    Row("CR inside a value", "400", get(fields="X-A: a\rb\r\n")),
    Row("NUL inside a value", "400", get(fields="X-A: a\0b\r\n")),
    Row("bare LF line ends", "400", get().replace(b"\r\n", b"\n")),
    Row("one bare LF among CRLFs", "400", get(fields="X-A: a\nX-B: b\r\n")),
    # Content-Length
    Row("two Content-Lengths", "400", post("Content-Length: 2\r\nContent-Length: 3\r\n", b"[]")),
    Row("the same Content-Length twice", "400", post("Content-Length: 2\r\nContent-Length: 2\r\n", b"[]")),
    Row("Content-Length 2, 2", "400", post("Content-Length: 2, 2\r\n", b"[]")),
    Row("Content-Length +2", "400", post("Content-Length: +2\r\n", b"[]")),
    Row("Content-Length -1", "400", post("Content-Length: -1\r\n", b"[]")),
    Row("Content-Length 0x2", "400", post("Content-Length: 0x2\r\n", b"[]")),
    Row("empty Content-Length", "400", post("Content-Length: \r\n", b"[]")),
    Row("Content-Length past 64 bits", "413", post("Content-Length: 99999999999999999999999\r\n", b"[]")),
    Row("Content-Length and chunked", "400",
        chunked("Content-Length: 2\r\n") + b"2\r\n[]\r\n0\r\n\r\n"),
    Row("Content-Length past the bound", "413",
        post("Content-Length: %d\r\n" % (BOUND + 1)), Stream(b"a" * PIECE, BOUND + 1)),
    Row("past the bound, waiting for 100-continue", "413",
        post("Content-Length: %d\r\nExpect: 100-continue\r\n" % (BOUND + 1)), CONTINUE, Stream(b"a" * PIECE, BOUND + 1)),
    Row("Content-Length of the bound exactly", "envelope",
        post("Content-Length: %d\r\n" % BOUND), Stream(b"a" * PIECE, BOUND)),
    Row("100-continue", "100 envelope", post("Content-Length: 2\r\nExpect: 100-continue\r\n"), CONTINUE, b"[]"),
    # Content-Encoding
    Row("Content-Encoding gzip", "415", post("Content-Length: 2\r\nContent-Encoding: gzip\r\n", b"[]")),
    Row("gzip body, waiting for 100-continue", "415",
        post("Content-Length: 2\r\nContent-Encoding: gzip\r\nExpect: 100-continue\r\n"), CONTINUE, b"[]"),
    Row("Content-Encoding identity", "envelope", post("Content-Length: 2\r\nContent-Encoding: identity\r\n", b"[]")),
    # chunks
    Row("chunked body", "envelope", chunked() + b"1\r\n[\r\n1\r\n]\r\n0\r\n\r\n"),
    Row("chunk extension", "envelope", chunked() + b"2;name=value;x\r\n[]\r\n0\r\n\r\n"),
    Row("small trailer", "envelope", chunked() + b"2\r\n[]\r\n0\r\nX-Trailer: 1\r\n\r\n"),
    Row("chunk size not hexadecimal", "400", chunked() + b"zz\r\n[]\r\n0\r\n\r\n"),
    Row("empty chunk size", "400", chunked() + b"\r\n[]\r\n0\r\n\r\n"),
    Row("chunk size past 64 bits", "413", chunked() + b"1" + b"0" * 32 + b"\r\n[]\r\n0\r\n\r\n"),
    Row("chunk size past the bound", "413",
        chunked() + b"%x\r\n" % (BOUND + 1), Stream(b"a" * PIECE, BOUND + 1, b"\r\n0\r\n\r\n")),
    Row("chunks past the bound", "413",
        chunked(), Stream(b"%x\r\n" % PIECE + b"a" * PIECE + b"\r\n", 17 * (PIECE + 9), b"0\r\n\r\n")),
    Row("chunks of the bound exactly", "envelope",
        chunked(), Stream(b"%x\r\n" % PIECE + b"a" * PIECE + b"\r\n", 16 * (PIECE + 9), b"0\r\n\r\n")),
    Row("chunk data without its CRLF", "400", chunked() + b"2\r\n[]xx0\r\n\r\n"),
    Row("chunk-size line of 5 kB", "400", chunked() + b"1;" + b"a" * 5000 + b"\r\n[\r\n0\r\n\r\n"),
    Row("200 MB of one extension", "400", chunked() + b"1;", Stream(b"a" * PIECE, 200 << 20)),
    # trailers
    Row("one trailer field of 66,000 bytes", "431",
        chunked() + b"2\r\n[]\r\n0\r\nX-Trailer: " + b"a" * 65989 + b"\r\n\r\n"),
    Row("9 kB of small trailers", "431",
        chunked() + b"2\r\n[]\r\n0\r\n" + b"".join(b"X-T%04d: aaaaaaaa\r\n" % i for i in range(500)) + b"\r\n"),
    Row("32 MB of trailers", "431", *empty_fields(chunked() + b"2\r\n[]\r\n0\r\n", 32 << 20)),
    # transfer codings
    Row("Transfer-Encoding gzip, chunked", "501",
        post("Transfer-Encoding: gzip, chunked\r\n") + b"2\r\n[]\r\n0\r\n\r\n"),
    Row("Transfer-Encoding identity", "501", post("Transfer-Encoding: identity\r\n") + b"[]"),
    Row("Transfer-Encoding chunked, chunked", "400",
        post("Transfer-Encoding: chunked, chunked\r\n") + b"2\r\n[]\r\n0\r\n\r\n"),
    Row("chunked in two fields", "400",
        post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + b"2\r\n[]\r\n0\r\n\r\n"),
    Row("empty Transfer-Encoding", "400", post("Transfer-Encoding: \r\n") + b"[]"),
    # Host, framing by version, the target's forms, methods, trailers
    Row("two Host fields", "400", get(fields="Host: other\r\n")),
    Row("no Host in HTTP/1.1", "400", b"GET /lookup?id=1 HTTP/1.1\r\n\r\n"),
    Row("no Host in HTTP/1.0", "200", b"GET /lookup?id=1 HTTP/1.0\r\n\r\n", ends=True),
    Row("HTTP/1.0 with chunked", "400",
        b"POST /data/server/ HTTP/1.0\r\n" + HOST_FIELD.encode() + b"Transfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n"),
    Row("absolute-form look-up", "200", lambda port: get("https://%s:%d/lookup?id=1" % (HOST, port))),
    Row("absolute-form of another scheme", "400", get("ftp://%s/lookup?id=1" % HOST)),
    Row("GET of the exchange's address", "405", get("/data/server/"), allow="POST"),
    Row("POST to the look-up", "405", post("Content-Length: 2\r\n", b"[]").replace(b"/data/server/", b"/lookup"),
        allow="GET"),
    Row("Content-Length as a trailer", "envelope 200", chunked() + b"2\r\n[]\r\n0\r\nContent-Length: 999\r\n\r\n" + get()),
    # several requests in one write, answered in order
    Row("three pipelined", *pipeline(3)),
    Row("150 pipelined", *pipeline(150)),
    Row("pipelined after a refusal", "200 400", get() + get(fields="X-A\r\n") + get()),
    # older and lesser forms
    Row("HTTP/1.0", "200", get(version="HTTP/1.0"), ends=True),
    Row("HEAD, then GET", "405 200", get(method="HEAD") + get(), heads=[0]),
    Row("plain HTTP on the TLS port", "closed", get(), plain=True),
    Row("head cut short", "closed", get()[:20], CUT),
]


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def token(self):
        if self.status is None:
            return "more"  # bytes after what was expected
        if self.status == 400 and b"not an envelope" in self.body:
            return "envelope"
        return str(self.status)

    def closes(self):
        return "close" in self.headers.get("connection", "").lower()


async def read_replies(reader, row, replies, interim):
    """Reads replies into `replies` until the row's count; returns whether the connection ended."""
    try:
        while len(replies) < len(row.expect):
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            parts = lines[0].split(" ", 2)
            if len(parts) < 2 or not parts[0].startswith("HTTP/") or not parts[1].isdigit():
                replies.append(Reply(0, {}, head[:60]))
                return False
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            status = int(parts[1])
            body = b""
            if status != 100 and len(replies) not in row.heads:
                body = await reader.readexactly(int(headers.get("content-length", "0")))
            replies.append(Reply(status, headers, body))
            if status == 100:
                interim.set()
        return False
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, OSError, ssl.SSLError):
        return True
    except ValueError:  # a length that is not a number
        replies.append(Reply(0, {}, b"a reply without a readable length"))
        return False


async def send_parts(writer, row, interim, port):
    try:
        for part in row.parts:
            if callable(part):
                part = part(port)
            if part is CONTINUE:
                try:
                    await asyncio.wait_for(interim.wait(), ANSWER_WITHIN)
                except asyncio.TimeoutError:
                    pass
                continue
            if part is CUT:
                while writer.transport.get_write_buffer_size():
                    await asyncio.sleep(0.01)
                writer.transport.get_extra_info("socket").shutdown(socket.SHUT_WR)
                continue
            for piece in [part] if isinstance(part, bytes) else part:
                writer.write(piece)
                await writer.drain()
    except (OSError, ssl.SSLError):
        pass  # the service closed: what it answered, if anything, is read on


async def exchange(port, ctx, row):
    """What the service did with the row: its replies, and whether the connection then ended."""
    reader, writer = await asyncio.wait_for(
        asyncio.open_connection(HOST, port, limit=1 << 20, **({} if row.plain else {"ssl": ctx, "server_hostname": HOST})),
        ANSWER_WITHIN)
    replies, interim = [], asyncio.Event()
    sending = asyncio.ensure_future(send_parts(writer, row, interim, port))
    reading = asyncio.ensure_future(read_replies(reader, row, replies, interim))
    ended = None
    try:
        # read while writing: sending stops once the service has answered or closed
        started = time.monotonic()
        while not reading.done():
            await asyncio.wait([reading, sending], return_when=asyncio.FIRST_COMPLETED, timeout=SEND_WITHIN)
            if sending.done() or time.monotonic() - started > SEND_WITHIN:
                break
        sending.cancel()
        done, _ = await asyncio.wait([reading], timeout=REPLY_WITHIN)
        if not done:
            return replies, None  # neither answered nor closed
        ended = reading.result()
        closing = row.refusal() or row.ends or (replies and replies[-1].closes())
        if ended or not closing:
            return replies, ended
        # what follows a refusal: nothing, then the end (the service drains a second at most)
        try:
            extra = await asyncio.wait_for(reader.read(), ANSWER_WITHIN)
            if extra:
                replies.append(Reply(None, {}, extra[:60]))
            return replies, True
        except asyncio.TimeoutError:
            return replies, False
        except (OSError, ssl.SSLError):
            return replies, True
    finally:
        sending.cancel()
        reading.cancel()
        writer.transport.abort()


def judge(row, replies, ended):
    """What is wrong with what the row got, or None."""
    tokens = [reply.token() for reply in replies]
    wanted = row.expect
    if wanted == ["closed"]:
        if replies:
            return "answered %s, expected no reply" % " ".join(tokens)
        return None if ended else "neither answered nor closed within %.0f s" % REPLY_WITHIN
    matches = len(tokens) == len(wanted) and all(t in w.split("|") for t, w in zip(tokens, wanted))
    if not matches:
        shown = "answered " + " ".join(tokens) + (", then" if ended is not False else "") if tokens else ""
        how = "closed" if ended else "nothing within %.0f s" % REPLY_WITHIN if ended is None else ""
        if not tokens:
            how = "closed without a reply" if ended else "answered nothing within %.0f s" % REPLY_WITHIN
        if len(wanted) > 8:
            first = next((i for i, (t, w) in enumerate(zip(tokens, wanted)) if t not in w.split("|")), len(tokens))
            return "reply %d of %d was %s, expected %s (%d replies%s)" % (
                first + 1, len(wanted), tokens[first] if first < len(tokens) else "missing",
                wanted[first], len(tokens), ", then " + how if how else "")
        return "%s, expected %s" % (" ".join(part for part in (shown, how) if part), " ".join(wanted))
    if row.allow is not None and replies[-1].headers.get("allow") != row.allow:
        return "the reply %s allows %r, expected %r" % (tokens[-1], replies[-1].headers.get("allow"), row.allow)
    if row.refusal() or row.ends:
        if not replies[-1].closes():
            return "the reply %s does not say Connection: close" % tokens[-1]
        if not ended:
            return "the connection stayed open after %s" % ("the refusal" if row.refusal() else "its last reply")
    return None


def show(*columns):
    print("%-40s %-16s %-20s %9s %8s" % columns, flush=True)


async def shapes(port, ctx, pid, names):
    rows = [row for row in ROWS if not names or any(name in row.name for name in names)]
    if not rows:
        fail("no row is named %s" % ", ".join(names))
        return
    show("row", "expected", "got", "peak", "probe")
    for row in rows:
        try:
            reset_peak(pid)
            before = peak(pid)
        except OSError as error:
            fail("the process %d is gone before %s: %s" % (pid, row.name, error))
            return
        try:
            replies, ended = await exchange(port, ctx, row)
            problem = judge(row, replies, ended)
            got = " ".join(reply.token() for reply in replies) if len(replies) <= 3 else "%d replies" % len(replies)
            got = " ".join(part for part in (got, "closed" if ended else "") if part) or "-"
        except (OSError, ssl.SSLError, asyncio.TimeoutError) as error:
            problem = "could not connect: %s" % (str(error) or type(error).__name__)
            got = "no connection"
        answered = await flood.lookup_probe(port, ctx)
        if problem:
            fail("%s: %s" % (row.name, problem))
        expected = " ".join(row.expect) if len(row.expect) <= 3 else "%d replies" % len(row.expect)
        try:
            growth = peak(pid) - before
        except OSError as error:
            fail("%s: the process %d is gone: %s" % (row.name, pid, error))
            show(row.name, expected, got, "gone", "-")
            return
        if growth >= GROWTH_BOUND:
            fail("%s: the peak memory grew by %d MB" % (row.name, growth >> 20))
        if isinstance(answered, str):
            fail("%s: the look-up after it: %s" % (row.name, answered))
        show(row.name, expected, got, "%+d MB" % (growth >> 20),
             "FAILED" if isinstance(answered, str) else "%.3f s" % answered)


def main(argv):
    try:
        if argv[1] != "shapes":
            raise IndexError
        port, ca, pid, names = int(argv[2]), argv[3], int(argv[4]), argv[5:]
    except (IndexError, ValueError):
        print(__doc__.strip().splitlines()[0] + "; see the top of " + argv[0], file=sys.stderr)
        return 2
    try:
        ctx = flood.context(ca)
    except (OSError, ssl.SSLError) as error:
        print("hostile.py: cannot use the certificate authority %s: %s" % (ca, error), file=sys.stderr)
        return 1
    asyncio.run(shapes(port, ctx, pid, names))
    return 1 if flood.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
