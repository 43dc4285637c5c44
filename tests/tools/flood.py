#!/usr/bin/env python3
"""Clients that the programs' smoke tests hold against a service on 127.0.0.1.

  flood.py hold PORT CA PID SECONDS IDLE SLOW [SLOW_BODY SLOW_READ [SPARE]]
      IDLE bare TCP connections that send nothing, SLOW TLS clients that send their request head
      one byte a second, SLOW_BODY that send a whole head announcing a body of 1000 bytes and
      then the body one byte a second, and SLOW_READ that ask for many replies in one write and
      never read them (a tiny receive window), each opened again when the service closes it, held
      for SECONDS. Meanwhile an ordinary request on a new connection every few seconds must be
      answered within 3 s (all but SPARE of them, none by default), and process PID must hold
      fewer than 320 descriptors.
  flood.py bodies PORT CA PID SECONDS CLIENTS
      CLIENTS TLS clients that each send a head announcing a body of 1 MiB and all of that body
      but its last byte, then hold it, each opened again when the service closes it, held for
      SECONDS. Meanwhile look-ups on new connections are answered as above, and the peak memory of
      process PID grows by less than 96 MB.
  flood.py probe PORT CA
      one such request on a new connection: the seconds it took, or why it was not answered.
  flood.py keepalive PORT CA COUNT
      COUNT requests over one connection with http.client, then COUNT with curl (many URLs on one
      command line, so one connection): all answered; a connection the service closes ends with a
      reply that says "Connection: close", and one is kept open as long as its reply announced.
  flood.py compressed FILE gzip|deflate MIB
      writes a body of that encoding that inflates to MIB MiB of zeros.

Each failure is one line on standard error and the exit status 1; every command ends by itself.
"""
import asyncio
import http.client
import os
import re
import resource
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import zlib

HOST = "127.0.0.1"
ANSWER_WITHIN = 3.0
DESCRIPTOR_BOUND = 320
failures = []
KINDS = ("idle", "slow", "slow-body", "slow-read", "held-body")
opened = dict.fromkeys(KINDS, 0)  # open now, of each kind
most_open = dict.fromkeys(KINDS, 0)


def count(kind, change):
    opened[kind] += change
    most_open[kind] = max(most_open[kind], opened[kind])


def fail(line):
    failures.append(line)
    print("FAILED: " + line, file=sys.stderr, flush=True)


def context(ca):
    ctx = ssl.create_default_context(cafile=ca)
    return ctx


def lookup_request(close=True):
    return ("GET /lookup?id=1 HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (HOST, "Connection: close\r\n" if close else "")).encode()


def abort(connection):
    connection[1].transport.abort()


async def reconnecting(kind, end, connect, hold, close=abort, pause=0.2):
    """Opens a connection of `kind` and holds it with `hold` until the service closes it, again
    and again, `pause` seconds apart, until `end`."""
    while time.monotonic() < end:
        connection = None
        try:
            connection = await asyncio.wait_for(connect(), end - time.monotonic())
            count(kind, 1)
            await hold(*connection)
        except (OSError, asyncio.TimeoutError, ssl.SSLError):
            pass
        finally:
            if connection:
                count(kind, -1)
                close(connection)
        await asyncio.sleep(pause)


async def idle_client(port, end):
    async def hold(reader, _):
        await asyncio.wait_for(reader.read(), end - time.monotonic())  # until the service closes it

    await reconnecting("idle", end, lambda: asyncio.open_connection(HOST, port), hold)


async def trickle(reader, writer, data, end):
    """Sends `data` one byte a second until the service closes the connection or `end`."""
    for byte in data:
        writer.write(bytes([byte]))
        await writer.drain()
        try:  # a second between bytes, unless the service closes it meanwhile
            if await asyncio.wait_for(reader.read(1024), 1.0) == b"":
                return
        except asyncio.TimeoutError:
            pass
        if time.monotonic() >= end:
            return


def tls_connect(port, ctx):
    return lambda: asyncio.open_connection(HOST, port, ssl=ctx, server_hostname=HOST)


async def slow_client(port, ctx, end):
    head = lookup_request(close=False)[:-2] + b"X-Slow: " + b"a" * 200 + b"\r\n\r\n"

    async def hold(reader, writer):
        await trickle(reader, writer, head, end)

    await reconnecting("slow", end, tls_connect(port, ctx), hold)


# Past the bound of connections, each client that reopens closes another that waits: a second
# between them keeps that turnover to what a few dozen clients can make, not a race of handshakes.
RECONNECT_PAUSE = 1.0


async def slow_body_client(port, ctx, end):
    head = ("POST /data/server/ HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
            "Content-Length: 1000\r\n\r\n" % HOST).encode()

    async def hold(reader, writer):
        writer.write(head)
        await trickle(reader, writer, b"[" + b" " * 998 + b"]", end)

    await reconnecting("slow-body", end, tls_connect(port, ctx), hold, pause=RECONNECT_PAUSE)


# A reader that never reads: a receive buffer as small as may be and short segments, set before
# connect so that they are what the connection announces. The service's sending side then fills
# after some 18 kB (with segments of 300 bytes; longer or shorter ones leave it more room), about
# 40 replies.
SLOW_READ_BUFFER = 1
SLOW_READ_SEGMENT = 300
SLOW_READ_REQUESTS = 200
TCP_ESTABLISHED = 1


async def slow_read_connect(port, ctx):
    """A TLS connection made by hand over a socket of its own, which reads only its handshake."""
    loop = asyncio.get_running_loop()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SLOW_READ_BUFFER)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, SLOW_READ_SEGMENT)
        sock.setblocking(False)
        await loop.sock_connect(sock, (HOST, port))
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = ctx.wrap_bio(incoming, outgoing, server_hostname=HOST)
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pass
            if outgoing.pending:
                await loop.sock_sendall(sock, outgoing.read())
            data = await loop.sock_recv(sock, 16384)
            if not data:
                raise ConnectionResetError("closed during the handshake")
            incoming.write(data)
        if outgoing.pending:
            await loop.sock_sendall(sock, outgoing.read())
        return sock, tls, outgoing
    except BaseException:
        sock.close()
        raise


async def slow_read_client(port, ctx, end):
    # the store's largest record: some 500 bytes a reply
    requests = ("GET /lookup?id=1000000001 HTTP/1.1\r\nHost: %s\r\n\r\n" % HOST).encode() * SLOW_READ_REQUESTS

    async def hold(sock, tls, outgoing):
        tls.write(requests)
        await asyncio.wait_for(asyncio.get_running_loop().sock_sendall(sock, outgoing.read()),
                               max(0.0, end - time.monotonic()))
        # closed by the service: no longer established (a reset, or its end of the stream)
        while time.monotonic() < end:
            if sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] != TCP_ESTABLISHED:
                return
            await asyncio.sleep(0.5)

    await reconnecting("slow-read", end, lambda: slow_read_connect(port, ctx), hold, lambda c: c[0].close(),
                       RECONNECT_PAUSE)


# The body bound, and how much more than a few of them a flood of held bodies may cost the service.
BODY_BOUND = 1 << 20
HELD_BODY_GROWTH = 96 << 20


async def held_body_client(port, ctx, end):
    head = ("POST /data/server/ HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n\r\n" % (HOST, BODY_BOUND)).encode()
    piece = b" " * (64 << 10)

    async def hold(reader, writer):
        writer.write(head)
        left = BODY_BOUND - 1
        while left > 0:  # all but the last byte; the service may leave it unread a while
            writer.write(piece[:left])
            left -= min(left, len(piece))
            await asyncio.wait_for(writer.drain(), max(0.0, end - time.monotonic()))
        await asyncio.wait_for(reader.read(), max(0.0, end - time.monotonic()))  # until the service closes it

    await reconnecting("held-body", end, tls_connect(port, ctx), hold, pause=RECONNECT_PAUSE)


def peak(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise OSError("it has ended")  # a zombie keeps its status without its memory


def reset_peak(pid):
    """Starts the peak afresh at the present size, so that what follows shows its own growth."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as clear:
            clear.write("5")
    except OSError:
        pass  # then growth is measured against the highest peak so far


async def lookup_probe(port, ctx):
    """Seconds a look-up on a new connection took to be answered 200, or why it was not."""
    started = time.monotonic()
    writer = None
    try:
        async def exchange():
            nonlocal writer
            reader, writer = await asyncio.open_connection(HOST, port, ssl=ctx, server_hostname=HOST)
            writer.write(lookup_request())
            return await reader.readline()
        status = await asyncio.wait_for(exchange(), ANSWER_WITHIN)
        if not status.startswith(b"HTTP/1.1 200"):
            return "answered %r" % status.strip()
        return time.monotonic() - started
    except asyncio.TimeoutError:
        return "a request on a new connection was not answered within %.0f s" % ANSWER_WITHIN
    except (OSError, ssl.SSLError) as error:
        return str(error) or type(error).__name__
    finally:
        if writer:
            writer.transport.abort()


async def probe(port, ca, number):
    """None when an ordinary request on a new connection was answered in time, else why not. The
    new client is a process of its own, as it would be: it does not queue behind the flood's
    clients in this one's event loop."""
    child = await asyncio.create_subprocess_exec(sys.executable, __file__, "probe", str(port), ca,
                                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        said, _ = await asyncio.wait_for(child.communicate(), ANSWER_WITHIN + 30)
    except asyncio.TimeoutError:
        child.kill()
        await child.wait()
        return "probe %d: its process did not end" % number
    answered = said.decode(errors="replace").strip()
    if child.returncode != 0:
        return "probe %d: %s" % (number, answered or "its process ended with status %d" % child.returncode)
    print("probe %d answered in %s s" % (number, answered), flush=True)
    return None


async def hold(port, ca, pid, seconds, counts, spare=0, growth_bound=None):
    """Clients of each kind, COUNTS of them by kind, held for SECONDS against process PID."""
    flood_ctx = ssl.create_default_context()
    flood_ctx.check_hostname = False
    flood_ctx.verify_mode = ssl.CERT_NONE
    end = time.monotonic() + seconds
    if growth_bound is not None:
        reset_peak(pid)
        before = peak(pid)
    made = {"idle": lambda: idle_client(port, end), "slow": lambda: slow_client(port, flood_ctx, end),
            "slow-body": lambda: slow_body_client(port, flood_ctx, end),
            "slow-read": lambda: slow_read_client(port, flood_ctx, end),
            "held-body": lambda: held_body_client(port, flood_ctx, end)}
    clients = [asyncio.ensure_future(made[kind]()) for kind in KINDS for _ in range(counts.get(kind, 0))]
    most = 0
    number = 0
    next_probe = time.monotonic() + 1.5
    probes = []
    while time.monotonic() < end:
        try:
            most = max(most, len(os.listdir("/proc/%d/fd" % pid)))
        except OSError as error:
            fail("the process %d is gone: %s" % (pid, error))
            break
        if time.monotonic() >= next_probe and time.monotonic() + ANSWER_WITHIN < end + 1:
            number += 1
            probes.append(asyncio.ensure_future(probe(port, ca, number)))
            next_probe += 3.5
        await asyncio.sleep(0.25)
    missed = [reason for reason in await asyncio.gather(*probes) if reason]
    for reason in missed:
        if len(missed) > spare:
            fail(reason)
        else:
            print("spared: " + reason, flush=True)
    for client in clients:
        client.cancel()
    await asyncio.gather(*clients, return_exceptions=True)
    if growth_bound is not None:
        try:
            growth = peak(pid) - before
            print("peak memory grew by %d MB" % (growth >> 20), flush=True)
            if growth >= growth_bound:
                fail("the peak memory grew by %d MB, not under %d MB" % (growth >> 20, growth_bound >> 20))
        except OSError as error:
            fail("the process %d is gone: %s" % (pid, error))
    held = ", ".join("%d %s" % (most_open[kind], kind) for kind in KINDS if most_open[kind])
    print("descriptors at most %d over %d probes; at most %s connections open at once" %
          (most, number, held or "no"), flush=True)
    if most >= DESCRIPTOR_BOUND:
        fail("the process held %d descriptors, not under %d" % (most, DESCRIPTOR_BOUND))
    if number == 0:
        fail("no probe was sent")


def announced(response):
    """The keep-alive timeout a reply announces, or None."""
    match = re.search(r"timeout=(\d+)", response.getheader("Keep-Alive") or "")
    return int(match.group(1)) if match else None


def keepalive_python(port, ca, count):
    conn = http.client.HTTPSConnection(HOST, port, context=context(ca), timeout=10)
    last = None
    for i in range(1, count + 1):
        try:
            conn.request("GET", "/lookup?id=%d" % i)
            response = conn.getresponse()
            response.read()
        except (OSError, http.client.HTTPException) as error:
            said = last and (last.getheader("Connection") or "").lower() == "close"
            fail("http.client: request %d of %d got no reply (%s); the reply before it %s" %
                 (i, count, type(error).__name__, "said Connection: close" if said else "did not say Connection: close"))
            conn.close()
            return
        if response.status != 200:
            fail("http.client: request %d answered %d" % (i, response.status))
        last = response
    # an idle connection is kept as long as its reply announced (half that, to be sure)
    timeout = announced(last)
    if timeout is not None and 0 < timeout <= 10 and (last.getheader("Connection") or "").lower() != "close":
        time.sleep(timeout / 2)
        try:
            conn.request("GET", "/lookup?id=1")
            conn.getresponse().read()
        except (OSError, http.client.HTTPException) as error:
            fail("http.client: a connection idle for %.1f s of its announced timeout=%d was closed (%s)" %
                 (timeout / 2, timeout, type(error).__name__))
    # the client's own last request: its reply says so, and then the connection ends
    try:
        conn.request("GET", "/lookup?id=1", headers={"Connection": "close"})
        response = conn.getresponse()
        response.read()
        if (response.getheader("Connection") or "").lower() != "close":
            fail("http.client: the last reply on a closing connection says Connection: %s" %
                 response.getheader("Connection"))
    except (OSError, http.client.HTTPException) as error:
        fail("http.client: a request asking to close got no reply (%s)" % type(error).__name__)
    conn.close()


def keepalive_curl(port, ca, count):
    with tempfile.TemporaryDirectory() as work:
        headers = os.path.join(work, "headers")
        urls = ["https://%s:%d/lookup?id=%d" % (HOST, port, i) for i in range(1, count + 1)]
        command = ["curl", "-s", "--noproxy", "*", "--max-time", "60", "--cacert", ca, "-D", headers,
                   "-w", "%{http_code} %{num_connects}\\n"]
        for url in urls:
            command += ["-o", "/dev/null", url]
        done = subprocess.run(command, capture_output=True, text=True, timeout=90)
        rows = [line.split() for line in done.stdout.splitlines()]
        replies = re.split(r"(?m)^(?=HTTP/)", open(headers, encoding="latin-1").read())[1:]
    codes = [row[0] for row in rows]
    if len(rows) != count or codes.count("200") != count:
        fail("curl: %d requests over one command line, answered %s" %
             (count, ", ".join("%s %d" % (c, codes.count(c)) for c in sorted(set(codes)))))
        return
    connects = [int(row[1]) for row in rows]
    said_close = [re.search(r"(?mi)^connection:\s*close", reply) is not None for reply in replies]
    silent = [i for i in range(1, count) if connects[i] and not said_close[i - 1]]
    if silent:
        fail("curl: %d of %d connections were closed without Connection: close on their last reply (first after request %d)" %
             (len(silent), sum(connects), silent[0]))
    print("curl: %d requests over %d connections" % (count, sum(connects)), flush=True)


def compressed(path, encoding, mib):
    deflater = zlib.compressobj(9, zlib.DEFLATED, 31 if encoding == "gzip" else 15)
    zeros = bytes(1 << 20)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(deflater.compress(zeros))
        out.write(deflater.flush())


def most_files():
    """As many descriptors as the hard limit allows: the flood's connections are all open at once."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main(argv):
    try:
        command = argv[1]
        if command == "hold":
            port, ca, pid, seconds = int(argv[2]), argv[3], int(argv[4]), float(argv[5])
            counts = [int(n) for n in argv[6:]]
            if len(counts) not in (2, 4, 5) or min(counts) < 0:
                raise ValueError(argv[6:])
            spare = counts[4] if len(counts) == 5 else 0
            most_files()
            asyncio.run(hold(port, ca, pid, seconds, dict(zip(KINDS, counts[:4])), spare))
        elif command == "bodies":
            port, ca, pid, seconds, clients = int(argv[2]), argv[3], int(argv[4]), float(argv[5]), int(argv[6])
            most_files()
            asyncio.run(hold(port, ca, pid, seconds, {"held-body": clients}, growth_bound=HELD_BODY_GROWTH))
        elif command == "probe":
            answered = asyncio.run(lookup_probe(int(argv[2]), context(argv[3])))
            print(answered if isinstance(answered, str) else "%.3f" % answered, flush=True)
            return 1 if isinstance(answered, str) else 0
        elif command == "keepalive":
            port, ca, count = int(argv[2]), argv[3], int(argv[4])
            keepalive_python(port, ca, count)
            keepalive_curl(port, ca, count)
        elif command == "compressed":
            if argv[3] not in ("gzip", "deflate"):
                raise ValueError(argv[3])
            compressed(argv[2], argv[3], int(argv[4]))
        else:
            raise IndexError
    except (IndexError, ValueError):
        print(__doc__.strip().splitlines()[0] + "; see the top of " + argv[0], file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
