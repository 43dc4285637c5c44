#!/usr/bin/env bash
# programs_smoke.sh CHECK ORVANE ORVANE_SERVICE: runs the programs as a user would and checks
# their exit status and what they print.
set -uo pipefail
check="$1" orvane="$2" service="$3"
tools="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-smoke-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect STATUS NAME COMMAND...: runs it, keeping its output in $work/out and $work/err
expect() {
  local want="$1" name="$2"
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "$name: exit status $got, expected $want; stderr: $(head -c 500 "$work/err")"
}

# usage_error NAME PROGRAM LINE COMMAND...: exit status 2, nothing on standard output, and on
# standard error that one line and where the usage is
usage_error() {
  local name="$1" program="$2" line="$3"
  shift 3
  expect 2 "$name" "$@"
  [ ! -s "$work/out" ] || fail "$name: printed on standard output: $(head -c 200 "$work/out")"
  printf '%s\nTry '"'%s --help'"' for more information.\n' "$line" "$program" | cmp -s - "$work/err" ||
    fail "$name: standard error is not the line and where the usage is: $(head -c 500 "$work/err")"
}

# one_line_error NAME [PATTERN]: standard error is one clear line (by default about the device)
one_line_error() {
  local name="$1" pattern="${2:-^orvane: cannot use the device directory}" lines
  lines=$(wc -l <"$work/err")
  [ "$lines" -eq 1 ] || fail "$name: $lines lines on standard error"
  grep -q "$pattern" "$work/err" || fail "$name: unclear error: $(cat "$work/err")"
  ! grep -qi "abort\|terminate\|filesystem error" "$work/err" || fail "$name: $(cat "$work/err")"
}

# full_output NAME PROGRAM COMMAND...: with standard output on a full disk, it ends (soon) with
# status 1 and one line saying so
full_output() {
  local name="$1" program="$2"
  shift 2
  timeout 60 "$@" >/dev/full 2>"$work/err"
  local got=$?
  [ "$got" -eq 1 ] || fail "$name on /dev/full: exit status $got: $(head -c 500 "$work/err")"
  one_line_error "$name on /dev/full" "^$program: cannot write standard output: No space left on device$"
}

# client_said STATUS PREFIX OUT ERR: what a check's own client found: each "FAILED: " line of ERR
# is a failure (PREFIX before it), its status must be 0, and what it printed in OUT is shown
client_said() {
  local status="$1" prefix="$2" line
  while read -r line; do fail "$prefix${line#FAILED: }"; done <"$4"
  [ "$status" -eq 0 ] || fail "the check's client ended with status $status"
  cat "$3"
}

# started NAME FILE: waits until the service has said where it listens in FILE
started() {
  for _ in $(seq 100); do grep -q "listening" "$2" && return; sleep 0.1; done
  fail "$1 did not start: $(cat "$2")"
}

# memory PID FIELD: that field of the process's status (VmRSS, VmHWM, Threads)
memory() { awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status"; }

# send PORT CA BODY ROUNDS COUNT [STATUS]: COUNT requests of the file BODY a round, on one
# connection (so served by one of the server's threads), each answered with STATUS (200)
send() {
  local port="$1" ca="$2" body="$3" rounds="$4" count="$5" status="${6:-200}" round i targets=()
  for i in $(seq "$count"); do targets+=(-o /dev/null "https://127.0.0.1:$port/data/server/"); done
  for round in $(seq "$rounds"); do
    curl -s --noproxy '*' --max-time 60 --cacert "$ca" -H 'Content-Type: application/json' -H 'Expect:' \
      --data-binary @"$body" -w '%{http_code}\n' "${targets[@]}" >"$work/codes"
    [ "$(grep -c "^$status\$" "$work/codes")" -eq "$count" ] ||
      { fail "requests not answered: $(sort "$work/codes" | uniq -c)"; return 1; }
  done
}

# envelope FILE BYTES: an envelope of that size whose data deciphers to nothing
envelope() { { printf '{"data":"'; head -c $(($2 - 12)) /dev/zero | tr '\0' A; printf '"}'; } >"$1"; }

# stays_flat NAME PID PORT CA BODY STATUS WARM ROUNDS COUNT LIMIT: ROUNDS rounds of COUNT
# requests of BODY (answered STATUS) leave the program's resident memory within LIMIT kB of where
# it was. Each round is one connection, served by one of its threads, and each thread's first use
# costs memory once (more so under the sanitizers), so each thread first serves a round of WARM.
stays_flat() {
  local name="$1" pid="$2" port="$3" ca="$4" body="$5" status="$6" warm="$7" rounds="$8" count="$9" limit="${10}"
  local before after
  send "$port" "$ca" "$body" "$(memory "$pid" Threads)" "$warm" "$status" || return
  before=$(memory "$pid" VmRSS)
  send "$port" "$ca" "$body" "$rounds" "$count" "$status" || return
  after=$(memory "$pid" VmRSS)
  [ $((after - before)) -lt "$limit" ] ||
    fail "$name grew from $before kB to $after kB over $((rounds * count)) requests of $(stat -c %s "$body") bytes"
}

# refuses_past_bound NAME PID PORT CA: a body past the bound (300 MB, streamed, never held here)
# is answered 413 whether its length is declared, declared with a wait for 100-continue, or not
# declared (chunked), a head past its bound 431, and the program's peak memory stays where it was
refuses_past_bound() {
  local name="$1" pid="$2" port="$3" ca="$4" big=314572800 how code before after headers
  before=$(memory "$pid" VmHWM)
  for how in declared expecting chunked; do
    case "$how" in
      declared) headers=(-H "Content-Length: $big" -H 'Expect:' -H 'Transfer-Encoding:') ;;
      expecting) headers=(-H "Content-Length: $big" -H 'Expect: 100-continue' -H 'Transfer-Encoding:') ;;
      chunked) headers=(-H 'Expect:') ;;
    esac
    code=$(head -c "$big" /dev/zero | curl -s --noproxy '*' --max-time 30 --cacert "$ca" -X POST \
      -H 'Content-Type: application/json' "${headers[@]}" -T - -o /dev/null -w '%{http_code}' \
      "https://127.0.0.1:$port/data/server/")
    [ "$code" = 413 ] || fail "$name: a body past the bound ($how length) was answered $code, not 413"
  done
  # so is a head of more lines than any request needs
  for i in $(seq 40); do printf 'X-Filler-%s: %s\n' "$i" "$(head -c 4000 /dev/zero | tr '\0' a)"; done >"$work/head"
  code=$(curl -s --noproxy '*' --max-time 30 --cacert "$ca" -H @"$work/head" -o /dev/null -w '%{http_code}' \
    "https://127.0.0.1:$port/lookup")
  [ "$code" = 431 ] || fail "$name: a head of 160 kB was answered $code, not 431"
  after=$(memory "$pid" VmHWM)
  [ $((after - before)) -lt 16384 ] ||
    fail "$name: its peak memory went from $before kB to $after kB over the refused requests"
}

# start_service: the standalone service on a free port; sets pid, port and ca
start_service() {
  "$service" --port 0 >"$work/service" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q "listening" "$work/service" && break; sleep 0.1; done
  port=$(sed -n 's|.*https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/service")
  ca=$(sed -n 's|.*certificate authority ||p' "$work/service")
  [ -n "$port" ] && [ -n "$ca" ] || { fail "the service did not start: $(cat "$work/service")"; return 1; }
}

# start_waiting_session SECONDS [STEPS]: a session that comes to wait that long and then takes the
# further steps; sets pid, port and ca (the service inside it, its certificate on the device)
start_waiting_session() {
  printf 'wait-home\nwait %s\n%b' "$1" "${2:-}" >"$work/waiting"
  "$orvane" --device "$work/device" --script "$work/waiting" >"$work/session" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q "step 2: wait $1" "$work/session" && break; sleep 0.1; done
  port=$(sed -n 's|.*started on device .*, service 127.0.0.1:\([0-9]*\)$|\1|p' "$work/session")
  ca="$work/device/loopback-ca.pem"
  grep -q "step 2: wait $1" "$work/session" && [ -n "$port" ] ||
    { fail "the session did not come to wait: $(tail -5 "$work/session")"; return 1; }
}

# went_on_after_flood: the waiting session, once a flood is over, connects and ends as usual
went_on_after_flood() {
  wait "$pid"
  local status=$?
  [ "$status" -eq 0 ] || fail "the session after the flood: exit status $status: $(tail -3 "$work/session")"
  grep -q "OrvaneVPN: tunnel connected" "$work/session" || fail "the session after the flood never connected"
  ! grep -q "Too many open files" "$work/session" || fail "the session: $(grep -m1 "Too many open files" "$work/session")"
}

# flood NAME PID PORT CA: 500 idle TCP connections and 100 TLS clients that send their head a
# byte a second, held past the deadline for a head; meanwhile new requests are answered within
# 3 s and the program holds fewer than 320 descriptors; afterwards it answers as before
flood() {
  local name="$1" pid="$2" port="$3" ca="$4" line
  python3 "$tools/flood.py" hold "$port" "$ca" "$pid" 16 500 100 >"$work/flood-out" 2>"$work/flood-err" ||
    while read -r line; do fail "$name under a flood: ${line#FAILED: }"; done <"$work/flood-err"
  echo "$name under a flood: $(tail -1 "$work/flood-out")"
  envelope "$work/after" 4096
  send "$port" "$ca" "$work/after" 1 1 || fail "$name: not answering after the flood"
}

# slow_flood NAME PID PORT CA KIND: 300 clients of one slow kind, each opened again when closed,
# held past the deadlines: slow-body (a whole head announcing 1000 bytes, then a byte a second)
# for 24 s, slow-read (many requests in one write over a tiny window, replies never read) for
# 20 s; or 256 held-body clients (a head announcing 1 MiB, then all of that body but its last
# byte) for 20 s, against which the program's peak memory grows by under 96 MB: what all bodies
# hold together is bounded, not only each. Meanwhile requests on new connections are answered
# within 3 s, all but one (for slow-read, the first may meet the burst of some 12,000 replies to
# readers that all came at once; none for held-body), and the program holds fewer than 320
# descriptors; afterwards it answers as before
slow_flood() {
  local name="$1" pid="$2" port="$3" ca="$4" kind="$5" line clients command=hold
  case "$kind" in
    slow-body) clients=(24 0 0 300 0 1) ;;
    slow-read) clients=(20 0 0 0 300 1) ;;
    held-body) command=bodies clients=(20 256) ;;
  esac
  # A reader that never reads costs some 40 replies before the program's writes to it stall. Built
  # with ThreadSanitizer, the program answers about a thousand a second: 300 such readers would
  # keep it busy past any probe's 3 s. There 40 of them, below the bound, still race the stalled
  # writes and their deadline; the bound itself is held by the other builds.
  if [ "$kind" = slow-read ] && grep -q libtsan "/proc/$pid/maps"; then
    clients=(16 0 0 0 40 0)
    echo "$name: built with ThreadSanitizer: 40 slow readers, below the bound of connections"
  fi
  # Built with ThreadSanitizer, each byte of a body costs several more of its shadow: there 12 held
  # bodies, below the total (16), still hold memory and the probes; the total is held by the others.
  if [ "$kind" = held-body ] && grep -q libtsan "/proc/$pid/maps"; then
    clients=(20 12)
    echo "$name: built with ThreadSanitizer: 12 held bodies, below the total of bodies"
  fi
  python3 "$tools/flood.py" "$command" "$port" "$ca" "$pid" "${clients[@]}" >"$work/flood-out" 2>"$work/flood-err" ||
    while read -r line; do fail "$name under a $kind flood: ${line#FAILED: }"; done <"$work/flood-err"
  grep "^spared: \|^peak memory" "$work/flood-out" | while read -r line; do echo "$name under a $kind flood: $line"; done
  echo "$name under a $kind flood: $(tail -1 "$work/flood-out")"
  envelope "$work/after" 4096
  send "$port" "$ca" "$work/after" 1 1 || fail "$name: not answering after the $kind flood"
}

# shapes NAME PID PORT CA: the table of hostile request shapes (hostile.py): each answered as the
# bounds say, none raising the program's peak memory by 64 MB, each followed by a request on a new
# connection answered within 3 s
shapes() {
  local name="$1" pid="$2" port="$3" ca="$4" line
  python3 "$tools/hostile.py" shapes "$port" "$ca" "$pid" >"$work/shapes-out" 2>"$work/shapes-err" ||
    while read -r line; do fail "$name: ${line#FAILED: }"; done <"$work/shapes-err"
  cat "$work/shapes-out"
}

# connections NAME PID PORT CA: what any local client can send on a connection. Bodies that
# inflate to 256 MiB are refused without the program's peak memory moving; 150 requests on one
# keep-alive connection are all answered; the certificate cannot sign others and TLS 1.2 offers
# no CBC suite; a request line past the head bound is answered 414.
connections() {
  local name="$1" pid="$2" port="$3" ca="$4" encoding code before after line suite
  for encoding in gzip deflate; do
    python3 "$tools/flood.py" compressed "$work/$encoding" "$encoding" 256
    before=$(memory "$pid" VmHWM)
    code=$(curl -s --noproxy '*' --max-time 30 --cacert "$ca" -H 'Content-Type: application/json' -H 'Expect:' \
      -H "Content-Encoding: $encoding" --data-binary @"$work/$encoding" -o /dev/null -w '%{http_code}' \
      "https://127.0.0.1:$port/data/server/")
    after=$(memory "$pid" VmHWM)
    [[ "$code" == 4?? ]] ||
      fail "$name: a $encoding body of $(stat -c %s "$work/$encoding") bytes (256 MiB inflated) was answered $code, not 4xx"
    [ $((after - before)) -lt 16384 ] ||
      fail "$name: its peak memory went from $before kB to $after kB over a $encoding body of 256 MiB inflated"
  done
  python3 "$tools/flood.py" keepalive "$port" "$ca" 150 >"$work/keepalive-out" 2>"$work/keepalive-err" ||
    while read -r line; do fail "$name keep-alive: ${line#FAILED: }"; done <"$work/keepalive-err"
  # the leaf served, first of what the service sends
  timeout 10 openssl s_client -connect "127.0.0.1:$port" -showcerts </dev/null 2>/dev/null |
    openssl x509 -noout -text >"$work/certificate" 2>&1
  grep -q "X509v3 Basic Constraints" "$work/certificate" || fail "$name: no basic constraints in what it served: $(head -c 300 "$work/certificate")"
  ! grep -A1 "X509v3 Basic Constraints" "$work/certificate" | grep -q "CA:TRUE" ||
    fail "$name: the served certificate can sign others: $(grep -A1 "X509v3 Basic Constraints" "$work/certificate" | tr -s ' \n' ' ')"
  for suite in ECDHE-ECDSA-AES128-SHA ECDHE-ECDSA-AES256-SHA384 ECDHE-ECDSA-AES128-GCM-SHA256 ECDHE-ECDSA-CHACHA20-POLY1305; do
    timeout 10 openssl s_client -connect "127.0.0.1:$port" -tls1_2 -cipher "$suite" </dev/null >"$work/suite" 2>&1
    case "$suite" in
      *GCM*|*CHACHA*) grep -q "Cipher is $suite" "$work/suite" || fail "$name: the AEAD suite $suite is refused over TLS 1.2" ;;
      *) ! grep -q "Cipher is $suite" "$work/suite" || fail "$name: the CBC suite $suite is accepted over TLS 1.2" ;;
    esac
  done
  code=$(curl -s --noproxy '*' --max-time 30 --cacert "$ca" -o /dev/null -w '%{http_code}' \
    "https://127.0.0.1:$port/lookup?id=$(head -c 70000 /dev/zero | tr '\0' 1)")
  [ "$code" = 414 ] || fail "$name: a request line of 70 kB was answered $code, not 414"
}

case "$check" in
  session)
    # two sessions on one fresh device: both connect and disconnect, the second gets its token back
    for run in 1 2; do
      expect 0 "session $run" "$orvane" --device "$work/device"
      grep -q "OrvaneVPN: tunnel connected" "$work/out" || fail "session $run never connected"
      grep -q "OrvaneVPN: tunnel disconnected" "$work/out" || fail "session $run never disconnected"
      grep -q "OrvaneVPN: session ended" "$work/out" || fail "session $run did not end"
      # the application's own screens, in order: the splash, then the home screen over it
      grep -q "^  AppLoadingScreen" "$work/out" || fail "session $run never showed the splash screen"
      grep -q "^  HomePageViewController" "$work/out" || fail "session $run never showed the home screen"
      grep -q '"VPN CONNECTED"' "$work/out" || fail "session $run never showed the connected look"
      grep -q "^  ServersViewController" "$work/out" || fail "session $run never showed the picker"
      [ "$(grep -n "^  AppLoadingScreen" "$work/out" | head -1 | cut -d: -f1)" -lt \
        "$(grep -n "^  HomePageViewController" "$work/out" | head -1 | cut -d: -f1)" ] ||
        fail "session $run showed the home screen before the splash"
      cp "$work/out" "$work/out-$run"
      cp "$work/device/local-service.json" "$work/state-$run"
    done
    id1=$(grep "install identifier" "$work/out-1")
    id2=$(grep "install identifier" "$work/out-2")
    [ "$id1" = "$id2" ] || fail "the install identifier changed: $id1 / $id2"
    cmp -s "$work/state-1" "$work/state-2" || fail "the second session was issued a new install or token"

    # a second process on a device in use is refused at once
    mkdir "$work/tmp"
    TMPDIR="$work/tmp" "$orvane" --device "$work/device" >"$work/first" 2>&1 &
    first=$!
    for _ in $(seq 100); do grep -q "started on device" "$work/first" && break; sleep 0.1; done
    kill -STOP "$first"
    expect 1 "device in use" "$orvane" --device "$work/device"
    grep -q "in use by another process" "$work/err" || fail "device in use: $(cat "$work/err")"
    grep -q "$work/device" "$work/err" || fail "device in use: the directory is not named"
    # an interrupted session ends cleanly, says why and leaves no temporary files
    kill -TERM "$first"
    kill -CONT "$first"
    wait "$first"
    status=$?
    [ "$status" -eq 143 ] || fail "SIGTERM: exit status $status: $(tail -3 "$work/first")"
    grep -q "interrupted by SIGTERM" "$work/first" || fail "SIGTERM: no reason given"
    [ -z "$(ls -A "$work/tmp")" ] || fail "SIGTERM left temporary files: $(ls -A "$work/tmp")"
    # killed outright, a session still leaves nothing in the temporary directory, and the next
    # session on its device goes through
    TMPDIR="$work/tmp" "$orvane" --device "$work/device" >"$work/killed" 2>&1 &
    killed=$!
    for _ in $(seq 100); do grep -q "started on device" "$work/killed" && break; sleep 0.1; done
    kill -KILL "$killed"
    wait "$killed" 2>/dev/null
    [ -z "$(ls -A "$work/tmp")" ] || fail "SIGKILL left temporary files: $(ls -A "$work/tmp")"
    printf 'wait-home\nwait-list\n' >"$work/short"
    expect 0 "after SIGKILL" "$orvane" --device "$work/device" --script "$work/short" --virtual-time
    ;;
  closed-output)
    # a reader that goes away ends the session as an interrupt does, even in a long wait: status
    # 141 and one line, what it kept there for the next session, nothing left half written
    d="$work/device"
    printf 'wait-home\nwait-list\nwait 600\n' >"$work/long"
    printf 'wait-home\nwait-list\n' >"$work/short"
    # sessions kept in check: one that never notices would otherwise wait out its ten minutes
    session() { timeout 60 "$orvane" --device "$d" "$@" 2>"$work/err"; echo $? >"$work/status"; }
    # the reader stops once the list has arrived: the install the service issued is kept
    session --script "$work/long" | sed -n '/^OrvaneVPN: the server list:/{p;q}' >"$work/first"
    [ "$(cat "$work/status")" -eq 141 ] || fail "reader gone after the list: exit status $(cat "$work/status")"
    [ -s "$work/first" ] || fail "reader gone after the list: the list never arrived: $(cat "$work/err")"
    cp "$d/local-service.json" "$work/state"
    # `orvane | head -1`: ends within about a second of head
    session --script "$work/long" | { head -1 >"$work/first"; date +%s%N >"$work/head-ended"; }
    ended=$(date +%s%N)
    [ "$(cat "$work/status")" -eq 141 ] || fail "orvane | head -1: exit status $(cat "$work/status")"
    one_line_error "orvane | head -1" "^orvane: standard output closed$"
    late=$(((ended - $(cat "$work/head-ended")) / 1000000))
    [ "$late" -lt 3000 ] || fail "orvane | head -1: ended $late ms after head"
    expect 0 "after a closed output" "$orvane" --device "$d" --script "$work/short" --virtual-time
    cmp -s "$d/local-service.json" "$work/state" || fail "after a closed output: a new install or token was issued"
    ! grep -q damaged "$work/out" "$work/err" || fail "after a closed output: $(grep -h damaged "$work/out" "$work/err")"
    [ -z "$(find "$d" -name '.*.tmp.*')" ] || fail "a closed output left $(find "$d" -name '.*.tmp.*')"
    # standard output closed from the start: refused before the device is touched
    "$orvane" --device "$work/untouched" >&- 2>"$work/err"
    status=$?
    [ "$status" -eq 1 ] || fail "closed standard output: exit status $status"
    one_line_error "closed standard output" "^orvane: cannot write standard output: Bad file descriptor$"
    [ ! -e "$work/untouched" ] || fail "closed standard output: the device was made"
    # standard error closed: its lines go nowhere, never into a device file
    printf 'wait-home\npick 1\n' >"$work/early"
    "$orvane" --device "$d" --script "$work/early" --virtual-time >"$work/out" 2>&-
    status=$?
    [ "$status" -eq 1 ] || fail "closed standard error: exit status $status"
    ! grep -rq "picker is not shown" "$d" || fail "closed standard error: written into $(grep -rl "picker is not shown" "$d")"
    ;;
  failed-output)
    # standard output on a full disk: a session ends as a failure with one line, at once even in a
    # long wait, and the next session meets its device as it was
    printf 'wait-home\nwait-list\nwait 600\n' >"$work/long"
    full_output "a session" orvane "$orvane" --device "$work/device" --virtual-time
    full_output "a waiting session" orvane "$orvane" --device "$work/device" --script "$work/long"
    # on a virtual clock the steps follow each other in a moment: none acts on the device after the
    # first line that could not be written (no tunnel configured, no server remembered)
    for run in 1 2 3 4 5; do
      timeout 60 "$orvane" --device "$work/fresh-$run" --virtual-time >/dev/full 2>/dev/null
      for acted in vpn-preferences.json Library/Preferences/com.orvane.vpn.json; do
        [ ! -e "$work/fresh-$run/$acted" ] || fail "a session on /dev/full went on to write $acted"
      done
    done
    # a file at its size limit (ulimit -f, in blocks of 1 KiB) a few lines in: the session is not
    # killed, and what it keeps on the device (far below the limit) is written as usual
    head -c $((1024 * 1024 - 300)) /dev/zero >"$work/limited"
    (ulimit -f 1024 && exec timeout 60 "$orvane" --device "$work/device" --script "$work/long" >>"$work/limited" \
      2>"$work/err")
    status=$?
    [ "$status" -eq 1 ] || fail "a file at its size limit: exit status $status: $(head -c 300 "$work/err")"
    one_line_error "a file at its size limit" "^orvane: cannot write standard output: File too large$"
    expect 0 "after a failed output" "$orvane" --device "$work/device" --virtual-time
    ! grep -q damaged "$work/out" "$work/err" || fail "after a failed output: $(grep -h damaged "$work/out" "$work/err")"
    ;;
  limits)
    # A task limit (as a user of its own: root is exempt from it) and an address-space limit: each
    # program runs as usual, or ends by itself within seconds with status 1 and one line saying
    # what could not be done and why; never an abort, a hang or a kill. The service leaves no
    # folder behind, and the next session on the device goes through with its install identifier.
    sanitizer=$(ldd "$orvane" | grep -o 'libtsan\|libasan' | head -1)
    if [ "$sanitizer" = libtsan ]; then echo "skipped: ThreadSanitizer's runtime needs a thread of its own"; exit 0; fi
    user=61040  # no other check runs as this user, so its tasks are this check's alone
    mkdir "$work/own"
    chown "$user:$user" "$work/own"
    expect 0 "a session without limits" "$orvane" --device "$work/own/device" --virtual-time
    install=$(grep "install identifier" "$work/out")
    chown -R "$user:$user" "$work/own/device"
    # as the user: reading what it may not (the checkout may lie in root's home), writing only its own
    mkdir "$work/own/tmp"
    chown "$user:$user" "$work/own/tmp"
    as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups --inh-caps=+dac_read_search
             --ambient-caps=+dac_read_search env TMPDIR="$work/own/tmp" ASAN_OPTIONS=detect_leaks=0)
    # said_why NAME PROGRAM: standard error is one line that says what could not be done, and why
    said_why() {
      local name="$1" program="$2" line
      [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: $(head -c 500 "$work/err")"
      line=$(cat "$work/err")
      case "${line#"$program: "}" in
        "$line" | thread:* | epoll:* | std::* | *[Aa]bort* | "Resource temporarily unavailable" | \
          "Cannot allocate memory" | "out of memory" | "Too many open files")
          fail "$name: $line" ;;
      esac
    }
    limits=()
    for tasks in 2 3 4 6 8 12 16; do limits+=("--nproc=$tasks:$tasks"); done
    if [ -z "$sanitizer" ]; then
      # below about 62 MB the session's libraries alone do not fit: the loader refuses it before
      # it runs
      for megabytes in 64 80 100 120 160 200 300; do limits+=("--as=$((megabytes << 20))"); done
    fi
    for limit in "${limits[@]}"; do
      timeout -k 5 30 prlimit "$limit" "${as_user[@]}" "$orvane" --device "$work/own/device" --virtual-time \
        >"$work/out" 2>"$work/err"
      status=$?
      case "$status" in
        0) ;;
        1) said_why "a session, $limit" orvane ;;
        *) fail "a session, $limit: exit status $status: $(head -c 500 "$work/err")" ;;
      esac
    done
    # the service's libraries are fewer
    [ -n "$sanitizer" ] || limits+=("--as=$((20 << 20))" "--as=$((40 << 20))" "--as=$((60 << 20))")
    for limit in "${limits[@]}"; do
      prlimit "$limit" "${as_user[@]}" "$service" --port 0 >"$work/out" 2>"$work/err" &
      pid=$!
      for _ in $(seq 100); do { grep -q "listening" "$work/out" || ! kill -0 "$pid"; } 2>/dev/null && break; sleep 0.05; done
      kill -INT "$pid" 2>/dev/null
      for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
      kill -KILL "$pid" 2>/dev/null && fail "the service, $limit: it did not end within 2 s of SIGINT"
      wait "$pid"
      status=$?
      case "$status" in
        0) grep -q "orvane-service: stopped" "$work/out" || fail "the service, $limit: $(cat "$work/out")" ;;
        1) said_why "the service, $limit" orvane-service ;;
        *) fail "the service, $limit: exit status $status: $(head -c 500 "$work/err")" ;;
      esac
      [ -z "$(ls -A "$work/own/tmp")" ] || fail "the service, $limit: it left $(ls -A "$work/own/tmp")"
    done
    "${as_user[@]}" "$orvane" --device "$work/own/device" --virtual-time >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "a session after the limits: exit status $status: $(head -c 500 "$work/err")"
    [ "$(grep "install identifier" "$work/out")" = "$install" ] ||
      fail "a session after the limits: $(grep "install identifier" "$work/out"), not $install"
    ! grep -q damaged "$work/out" || fail "a session after the limits: $(grep damaged "$work/out")"
    ;;
  session-stopped)
    # stopped (Ctrl-Z, SIGSTOP) for longer than a step may wait, during its first waiting step, and
    # continued: the time it was stopped is not counted, and the session goes on as if it had not been
    "$orvane" --device "$work/device" >"$work/out" 2>"$work/err" &
    session=$!
    for _ in $(seq 200); do grep -q "step 1:" "$work/out" && break; sleep 0.05; done
    kill -STOP "$session"
    sleep 35
    kill -CONT "$session"
    wait "$session"
    status=$?
    [ "$status" -eq 0 ] || fail "a session stopped for 35 s: exit status $status: $(head -c 300 "$work/err")"
    grep -q "OrvaneVPN: session ended" "$work/out" || fail "a session stopped for 35 s did not end well"
    ;;
  device-choice)
    # the device: --device, else $ORVANE_DEVICE, else orvane-device in the working folder
    printf 'wait-home\n' >"$work/short"
    mkdir "$work/here"
    while read -r name environment flag expected; do
      [ "$environment" = - ] && environment=(-u ORVANE_DEVICE) || environment=(ORVANE_DEVICE="$work/$environment")
      [ "$flag" = - ] && flag=() || flag=(--device "$work/$flag")
      expect 0 "$name" env -C "$work/here" "${environment[@]}" "$orvane" "${flag[@]}" --script "$work/short" --virtual-time
      [ -f "$work/$expected/keychain.sqlite" ] || fail "$name: the session was not on $expected"
      for other in flag-device env-device here/orvane-device; do
        [ "$other" = "$expected" ] || [ ! -e "$work/$other" ] || fail "$name: $other was made"
      done
      rm -rf "${work:?}/$expected"
    done <<'ROWS'
flag env-device flag-device flag-device
environment env-device - env-device
neither - - here/orvane-device
ROWS
    ;;
  service-stopped)
    # a client's request half sent when the service is stopped (Ctrl-Z, SIGSTOP) for longer than a
    # head may take, and finished once it is continued: the time it was stopped is not counted
    mkdir "$work/tmp"
    TMPDIR="$work/tmp" "$service" --port 0 >"$work/service" 2>"$work/err" &
    pid=$!
    started "the service" "$work/service"
    port=$(sed -n 's|.*listening on https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/service")
    ca=$(sed -n 's|^orvane-service: certificate authority ||p' "$work/service")
    python3 - "$pid" "$port" "$ca" >"$work/stop-out" 2>"$work/stop-err" <<'PYTHON'
import os, signal, socket, ssl, sys, time
pid, port, ca = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
context = ssl.create_default_context(cafile=ca)
with context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10), server_hostname="127.0.0.1") as s:
    s.sendall(b"GET /lookup?id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    time.sleep(0.2)
    os.kill(pid, signal.SIGSTOP)
    time.sleep(11)
    os.kill(pid, signal.SIGCONT)
    time.sleep(0.2)
    try:
        s.sendall(b"\r\n")
        reply = s.recv(4096)
    except OSError as e:
        reply = repr(e).encode()
    if not reply.startswith(b"HTTP/1.1 200"):
        print("FAILED: stopped for 11 s, the head finished after: %r" % reply[:200], file=sys.stderr)
PYTHON
    client_said $? "a stopped service: " "$work/stop-out" "$work/stop-err"
    kill -TERM "$pid"
    wait "$pid" || fail "a stopped service did not end cleanly: $(cat "$work/err")"
    ;;
  service-output)
    # the service's start lines lost: status 1 and one line, and its certificate goes with it
    mkdir "$work/tmp"
    full_output "the service" orvane-service env TMPDIR="$work/tmp" "$service" --port 0
    [ -z "$(ls -A "$work/tmp")" ] || fail "the service on /dev/full left $(ls -A "$work/tmp")"
    # standard output closed: refused at once, nothing made
    TMPDIR="$work/tmp" timeout 30 "$service" --port 0 >&- 2>"$work/err"
    status=$?
    [ "$status" -eq 1 ] || fail "closed standard output: exit status $status"
    one_line_error "closed standard output" "^orvane-service: cannot write standard output: Bad file descriptor$"
    [ -z "$(ls -A "$work/tmp")" ] || fail "closed standard output: made $(ls -A "$work/tmp")"
    # its other standard streams closed: they stay /dev/null, never a file of its certificate folder
    TMPDIR="$work/tmp" "$service" --port 0 <&- 2>&- >"$work/service" &
    pid=$!
    started "the service with closed streams" "$work/service"
    for fd in 0 2; do
      [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] || fail "closed streams: descriptor $fd is $(readlink "/proc/$pid/fd/$fd")"
    done
    kill -TERM "$pid"
    wait "$pid" || fail "closed streams: the service did not end cleanly"
    grep -q "^orvane-service: stopped$" "$work/service" || fail "closed streams: no stopped line"
    # its last line lost: a file it may not make larger, filled to its limit once the service has
    # started: the write fails, the service is not killed
    (ulimit -f 1 && TMPDIR="$work/tmp" exec "$service" --port 0 >>"$work/limited" 2>"$work/err") &
    pid=$!
    started "the service on a limited file" "$work/limited"
    head -c $((1024 - $(stat -c %s "$work/limited"))) /dev/zero >>"$work/limited"
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 1 ] || fail "last line lost: exit status $status"
    one_line_error "last line lost" "^orvane-service: cannot write standard output: File too large$"
    [ -z "$(ls -A "$work/tmp")" ] || fail "last line lost: left $(ls -A "$work/tmp")"
    # no file may grow at all: its certificate cannot be written either, and it says so (on a pipe:
    # a file could not take the line). ThreadSanitizer's runtime writes a file of its own before
    # main, and cannot start so.
    if bash -c 'ulimit -f 0 && "$1" --help >/dev/null 2>&1' _ "$service" 2>/dev/null; then
      (ulimit -f 0 && TMPDIR="$work/tmp" exec "$service" --port 0 >"$work/limited-out") 2>&1 | cat >"$work/err"
      status=${PIPESTATUS[0]}
      [ "$status" -eq 1 ] || fail "no file may grow: exit status $status: $(head -c 300 "$work/err")"
      one_line_error "no file may grow" "^orvane-service: .*File too large$"
      [ -z "$(ls -A "$work/tmp")" ] || fail "no file may grow: left $(ls -A "$work/tmp")"
    else
      echo "no file may grow: skipped (the program's runtime cannot start without writing a file)"
    fi
    # its reader gone by the time it stops: the lost last line is said, not passed over
    mkfifo "$work/fifo"
    TMPDIR="$work/tmp" "$service" --port 0 >"$work/fifo" 2>"$work/err" &
    pid=$!
    exec 3<"$work/fifo"
    read -r -t 30 _ <&3
    read -r -t 30 _ <&3
    exec 3<&-
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 141 ] || fail "reader gone: exit status $status"
    one_line_error "reader gone" "^orvane-service: standard output closed$"
    [ -z "$(ls -A "$work/tmp")" ] || fail "the services left $(ls -A "$work/tmp")"
    ;;
  bad-device)
    echo x >"$work/file"
    expect 1 "a file as device" "$orvane" --device "$work/file"
    one_line_error "a file as device"
    expect 1 "under a file" "$orvane" --device "$work/file/device"
    one_line_error "under a file"
    expect 1 "empty device" "$orvane" --device ""
    one_line_error "empty device"
    if [ "$(id -u)" -ne 0 ]; then
      mkdir "$work/locked" && chmod 500 "$work/locked"
      expect 1 "not writable" "$orvane" --device "$work/locked/device"
      one_line_error "not writable"
    fi
    # a folder where the lock file belongs is kept aside and the session goes on
    mkdir -p "$work/locked-out/.device-lock"
    printf 'wait-home\n' >"$work/short"
    expect 0 "lock file a directory" "$orvane" --device "$work/locked-out" --script "$work/short" --virtual-time
    [ -d "$work/locked-out/.device-lock.damaged" ] && [ -f "$work/locked-out/.device-lock" ] ||
      fail "lock file a directory: not kept aside"
    # the service's certificate has nowhere to go; a session keeps its own on the device
    temporaries=("$work/file" "$work/no-such-dir")
    [ -d "$work/locked" ] && temporaries+=("$work/locked")
    printf 'wait-home\n' >"$work/short"
    for tmp in "${temporaries[@]}"; do
      TMPDIR="$tmp" expect 1 "service, temporary directory $tmp" "$service" --port 0
      one_line_error "service, temporary directory $tmp" "^orvane-service: .*temporary directory"
      TMPDIR="$tmp" expect 0 "session, temporary directory $tmp" "$orvane" --device "$work/device" \
        --script "$work/short" --virtual-time
    done
    # a program in a container is always pid 1: what a killed run of it left (its temporaries
    # bear the same pid) is cleared when the device opens, and later runs go through
    if unshare --pid --fork --mount-proc true 2>/dev/null; then
      d="$work/container"
      expect 0 "container, first run" unshare --pid --fork --mount-proc "$orvane" --device "$d" \
        --script "$work/short" --virtual-time
      for n in 0 1 2 3 4 5 6 7 8 9; do
        for left in .loopback-ca.pem .vpn-preferences.json Library/Preferences/.com.orvane.vpn.json; do
          echo half >"$d/$left.tmp.1.$n"
        done
      done
      for run in 2 3; do
        expect 0 "container, run $run" unshare --pid --fork --mount-proc "$orvane" --device "$d" \
          --script "$work/short" --virtual-time
      done
      [ -z "$(find "$d" -name '.*.tmp.*')" ] || fail "container: temporaries left: $(find "$d" -name '.*.tmp.*')"
    fi
    ;;
  own-files)
    # what only looks like a leftover of the device's writes is the user's: it survives a session,
    # while the device's own leftovers go
    printf 'wait-home\nwait-list\n' >"$work/short"
    d="$work/device"
    expect 0 "first session" "$orvane" --device "$d" --script "$work/short" --virtual-time
    theirs=() ours=()
    for dir in "$d" "$d/Library/Preferences"; do
      for name in .x.tmp.1.2 .notes.tmp.1.2; do echo "the user's" >"$dir/$name" && theirs+=("$dir/$name"); done
    done
    for name in .vpn-preferences.json.tmp.1.2 .loopback-ca.pem.tmp.1.3 Library/Preferences/.com.orvane.vpn.json.tmp.1.2; do
      echo half >"$d/$name" && ours+=("$d/$name")
    done
    expect 0 "session with the user's files" "$orvane" --device "$d" --script "$work/short" --virtual-time
    for f in "${theirs[@]}"; do [ "$(cat "$f" 2>/dev/null)" = "the user's" ] || fail "$f did not survive a session"; done
    for f in "${ours[@]}"; do [ ! -e "$f" ] || fail "the leftover $f was not removed"; done
    # the device directory is a link the user chose, flipped to another folder while sessions
    # start: each session trusts the certificate of the folder it holds, never the other's
    real="$work/real-device" outside="$work/outside"
    mv "$d" "$real"
    mkdir "$outside"
    # another service's certificate, its key gone with it
    "$service" --port 0 >"$work/other" 2>&1 &
    other=$!
    for _ in $(seq 100); do grep -q "certificate authority" "$work/other" && break; sleep 0.1; done
    cp "$(sed -n 's|.*certificate authority ||p' "$work/other")" "$outside/loopback-ca.pem" ||
      fail "no other certificate: $(cat "$work/other")"
    kill -TERM "$other"
    wait "$other"
    cp "$outside/loopback-ca.pem" "$work/outside-ca"
    exec 9>"$outside/.device-lock"
    flock -n 9 || fail "cannot hold the outside folder"  # a session that opens it is refused
    ln -s "$real" "$d"
    (
      while [ ! -e "$work/stop" ]; do
        ln -sfn "$outside" "$work/flip" && mv -T "$work/flip" "$d"
        sleep 0.005
        ln -sfn "$real" "$work/flip" && mv -T "$work/flip" "$d"
        sleep 0.015
      done
    ) 9>&- &
    flipper=$!
    held=0
    for run in $(seq 30); do
      timeout 60 "$orvane" --device "$d" --script "$work/short" --virtual-time >"$work/out" 2>"$work/err" 9>&-
      status=$?
      if [ "$status" -eq 0 ] && grep -q "^OrvaneVPN: the server list:" "$work/out"; then
        held=$((held + 1))
      elif [ "$status" -ne 1 ] || ! grep -q "in use by another process" "$work/err"; then
        fail "flipped device, session $run: exit status $status: $(head -c 300 "$work/err")"
      fi
    done
    touch "$work/stop"
    wait "$flipper"
    exec 9>&-
    [ "$held" -gt 0 ] || fail "flipped device: no session ran on the device"
    cmp -s "$outside/loopback-ca.pem" "$work/outside-ca" || fail "flipped device: the outside certificate changed"
    ;;
  damaged-device)
    # each file the device keeps, damaged in its own way: each is kept aside with one line and the
    # session still goes through, and the next one meets no damage
    expect 0 "first session" "$orvane" --device "$work/device" --virtual-time
    d="$work/device"
    printf '\377' | dd of="$d/keychain.sqlite" bs=1 seek=18 conv=notrunc status=none
    rm "$d/vpn-preferences.json" "$d/Library/Preferences/com.orvane.vpn.json"
    mkdir "$d/vpn-preferences.json" "$d/Library/Preferences/com.orvane.vpn.json"
    printf zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz >"$d/identifier-for-vendor"
    expect 0 "damaged session" "$orvane" --device "$d" --virtual-time
    for file in keychain.sqlite vpn-preferences.json Library/Preferences/com.orvane.vpn.json identifier-for-vendor; do
      grep -q "$d/$file is damaged (.*); kept it as $d/$file.damaged and" "$work/out" || fail "$file was not kept aside"
    done
    grep -q "OrvaneVPN: tunnel connected" "$work/out" || fail "the damaged device never connected"
    expect 0 "session after the damage" "$orvane" --device "$d" --virtual-time
    ! grep -q "damaged" "$work/out" || fail "damage met again: $(grep damaged "$work/out")"
    # a damaged memory of the service is kept aside, said in one line, and the session goes on
    printf 'wait-home\n' >"$work/short"
    printf '{"issued":2,"tokens":{}}' >"$work/outside.json"
    for damage in empty cut directory link; do
      rm -rf "$d/local-service.json"*
      case "$damage" in
        empty) : >"$d/local-service.json" ;;
        cut) printf '{"issued":2,"tok' >"$d/local-service.json" ;;
        directory) mkdir "$d/local-service.json" ;;
        link) ln -s "$work/outside.json" "$d/local-service.json" ;;
      esac
      expect 0 "service memory $damage" "$orvane" --device "$d" --script "$work/short" --virtual-time
      # on standard output with the others, nothing on standard error
      grep -q "^Local service: $d/local-service.json is damaged (.*); kept it as $d/local-service.json.damaged and started afresh$" \
        "$work/out" || fail "service memory $damage: no line for it: $(grep damaged "$work/out" "$work/err")"
      [ ! -s "$work/err" ] || fail "service memory $damage: on standard error: $(cat "$work/err")"
      [ -e "$d/local-service.json.damaged" ] || fail "service memory $damage: not kept aside"
    done
    # the link itself is kept aside; what it points at is neither read nor written
    [ -L "$d/local-service.json.damaged" ] || fail "service memory link: the link itself was not kept aside"
    [ "$(cat "$work/outside.json")" = '{"issued":2,"tokens":{}}' ] || fail "service memory link: written through"
    [ -f "$d/local-service.json" ] && [ ! -L "$d/local-service.json" ] || fail "service memory link: not made afresh"
    ;;
  device-outside)
    # links in the device to folders outside it: nothing outside is made, written or changed
    printf 'wait-home\nwait-list\n' >"$work/short"
    d="$work/device"
    mkdir -p "$d/Library" "$work/outside-tmp" "$work/outside-prefs"
    chmod 755 "$work/outside-tmp" "$work/outside-prefs"
    ln -s "$work/outside-tmp" "$d/tmp"
    ln -s "$work/outside-prefs" "$d/Library/Preferences"
    expect 0 "links to outside" "$orvane" --device "$d" --script "$work/short" --virtual-time
    for outside in outside-tmp outside-prefs; do
      [ -z "$(ls -A "$work/$outside")" ] || fail "links to outside: $outside got $(ls -A "$work/$outside")"
      [ "$(stat -c %a "$work/$outside")" = 755 ] || fail "links to outside: $outside mode changed"
    done
    [ -L "$d/tmp.damaged" ] && [ -d "$d/tmp" ] && [ ! -L "$d/tmp" ] || fail "links to outside: tmp not kept aside"
    grep -q "$d/Library/Preferences is damaged (it is a symbolic link); kept it as" "$work/out" ||
      fail "links to outside: no line for Library/Preferences"
    # a defaults file its user cannot read stops the session with one line naming it, untouched
    if [ "$(id -u)" -eq 0 ]; then
      as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      chmod 711 "$work"
      chown -R 65534:65534 "$d"
    else
      as_user=()
    fi
    defaults="$d/Library/Preferences/com.orvane.vpn.json"
    [ -f "$defaults" ] || fail "unreadable defaults: the session kept no defaults file"
    cp "$defaults" "$work/defaults-before"
    chmod 000 "$defaults"
    expect 1 "unreadable defaults" "${as_user[@]}" "$orvane" --device "$d" --script "$work/short" --virtual-time
    one_line_error "unreadable defaults" "^orvane: .*cannot read $defaults: Permission denied$"
    chmod 600 "$defaults"
    cmp -s "$defaults" "$work/defaults-before" || fail "unreadable defaults: the file changed"
    [ ! -e "$defaults.damaged" ] || fail "unreadable defaults: called damaged"
    ;;
  script)
    # a script of its own on the virtual clock: the auto row, connected, then down again
    printf '# auto pick\nwait-home\nwait-list\n\npicker\npick auto\nwait-connected\nwait 2.5\nswipe\nwait-disconnected\n' \
      >"$work/script"
    expect 0 "scripted session" "$orvane" --device "$work/device" --script "$work/script" --virtual-time
    grep -q "OrvaneVPN: step 4: pick auto" "$work/out" || fail "the script's pick did not run"
    grep -q "OrvaneVPN: tap Auto Select" "$work/out" || fail "the auto row was not tapped"
    grep -q "OrvaneVPN: after 2.5 s:" "$work/out" || fail "the wait did not run"
    grep -q "OrvaneVPN: tunnel connected" "$work/out" || fail "the scripted session never connected"
    grep -q "OrvaneVPN: session ended" "$work/out" || fail "the scripted session did not end"
    # a step that cannot happen fails with the reason
    printf 'wait-home\npick 1\n' >"$work/early"
    expect 1 "pick without the picker" "$orvane" --device "$work/device" --script "$work/early" --virtual-time
    grep -q "the server picker is not shown" "$work/err" || fail "no reason for the failed step: $(cat "$work/err")"
    printf 'wait-home\nfly away\n' >"$work/bad"
    usage_error "unknown step" orvane "orvane: $work/bad:2: unknown step \"fly\"" "$orvane" --script "$work/bad"
    expect 1 "missing script" "$orvane" --script "$work/none"
    one_line_error "missing script" "^orvane: cannot read the script $work/none: No such file or directory$"
    expect 1 "script a directory" "$orvane" --script "$work"
    one_line_error "script a directory" "^orvane: the script $work is a directory$"
    # a script past 1 MiB is refused with one line before the device is touched, however it comes:
    # a file, /dev/zero, an endless pipe or FIFO; it is never held whole (peak memory well below
    # what the endless ones would take). 1 MiB of steps is held in little more than its size, and
    # a line of 1 MiB that is no step is named in a line.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"  # freed memory is not held
    python3 - "$orvane" "$work" >"$work/bound-out" 2>"$work/bound-err" <<'PYTHON'
import os, shutil, signal, subprocess, sys, tempfile, threading
orvane, work = sys.argv[1:3]
device = os.path.join(work, "untouched")
def fail(what):
    print("FAILED: " + what, file=sys.stderr)
def run(arguments, stdin=None):
    """Exit status, standard error and peak memory (kB) of the program, killed after 30 s."""
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen([orvane] + arguments, stdin=stdin, stdout=subprocess.DEVNULL, stderr=err)
        timer = threading.Timer(30, p.kill)
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return p.returncode, err.read().decode(errors="replace"), usage.ru_maxrss
_, _, at_rest = run(["--help"])
# a sanitizer's runtime alone takes near 64 MB: there, what the program takes beyond it counts
limit = 65536 if at_rest < 32768 else at_rest + 16384
def refused(name, script, stdin=None):
    status, err, peak = run(["--device", device, "--script", script], stdin)
    print("%s: peak memory %d kB (at rest %d kB)" % (name, peak, at_rest))
    if status != 1 or err != "orvane: the script %s is larger than 1 MiB\n" % script:
        fail("%s: exit status %d: %r" % (name, status, err[:300]))
    if peak >= limit:
        fail("%s: took %d kB of memory, not under %d kB" % (name, peak, limit))
    if os.path.exists(device):
        fail("%s: the device was made" % name)
        shutil.rmtree(device)
past = os.path.join(work, "past")
with open(past, "w") as f:
    f.write("wait-home\n" * ((1 << 20) // 10 + 1))
refused("a file past the bound", past)
refused("/dev/zero", "/dev/zero")
endless = subprocess.Popen(["yes", "wait-home"], stdout=subprocess.PIPE)
refused("an endless pipe", "/dev/stdin", endless.stdout)
endless.stdout.close()
endless.wait()
fifo = os.path.join(work, "fifo")
os.mkfifo(fifo)
def feed():
    try:
        with open(fifo, "w") as f:
            while True:
                f.write("wait-home\n" * 1000)
    except BrokenPipeError:
        pass
feeder = threading.Thread(target=feed)
feeder.start()
refused("an endless FIFO", fifo)
feeder.join()

def session(script, until=None):
    """Exit status and peak memory (kB) of a session on the virtual clock: to its end, or
    interrupted (SIGTERM) once it has begun step UNTIL."""
    p = subprocess.Popen([orvane, "--device", os.path.join(work, "sessions"), "--script", script, "--virtual-time"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    timer = threading.Timer(60, p.kill)
    timer.start()
    for line in p.stdout:
        if until and line.startswith(b"OrvaneVPN: step %d:" % until):
            p.send_signal(signal.SIGTERM)
            until = None
    _, status, usage = os.wait4(p.pid, 0)
    timer.cancel()
    p.stdout.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, usage.ru_maxrss
few = os.path.join(work, "few")
with open(few, "w") as f:
    f.write("wait-home\n" * 10)
status, resting = session(few)
if status != 0:
    fail("a session of ten steps: exit status %d" % status)
steps = os.path.join(work, "steps")
with open(steps, "w") as f:
    f.write("wait-home\n" * ((1 << 20) // 10))
status, peak = session(steps, 10)
print("1 MiB of steps: peak memory %d kB (%d kB with ten steps)" % (peak, resting))
if status != 143:
    fail("1 MiB of steps: exit status %d, expected 143 (interrupted at its tenth step)" % status)
# a sanitizer's runtime (a session then takes over 64 MB at rest) adds to what each byte costs
margin = 12288 if resting < 49152 else 24576
if peak - resting >= margin:
    fail("1 MiB of steps: peak memory %d kB, %d kB with ten steps" % (peak, resting))

line = os.path.join(work, "line")
with open(line, "w") as f:
    f.write("x" * (1 << 20))
status, err, _ = run(["--device", device, "--script", line])
said = "orvane: %s:1: unknown step \"%s...\"\nTry 'orvane --help' for more information.\n" % (line, "x" * 80)
if status != 2 or err != said:
    fail("a line of 1 MiB: exit status %d: %r" % (status, err[:300]))
if os.path.exists(device):
    fail("a line of 1 MiB: the device was made")
PYTHON
    client_said $? "a script's size: " "$work/bound-out" "$work/bound-err"
    ;;
  interrupted-output)
    # standard output a pipe nobody reads, full: the first SIGINT or SIGTERM still ends a session
    # within about a second with its status and its line, and the standalone service, its start
    # lines held there, as soon, its certificate folder cleared
    mkdir "$work/tmp"
    python3 - "$orvane" "$service" "$work" >"$work/ended-out" 2>"$work/ended-err" <<'PYTHON'
import array, fcntl, os, signal, subprocess, sys, termios, time
orvane, service, work = sys.argv[1:4]
def fail(what):
    print("FAILED: " + what, file=sys.stderr)
def queued(fd):
    n = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, n)
    return n[0]
def ends(name, p, sig, status, line):
    start = time.monotonic()
    p.send_signal(sig)
    try:
        err = p.communicate(timeout=10)[1].decode()
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return fail("%s: still running 10 s after %s" % (name, sig.name))
    took = time.monotonic() - start
    print("%s: ended %.2f s after %s" % (name, took, sig.name))
    if took > 2:
        fail("%s: ended %.2f s after %s" % (name, took, sig.name))
    if p.returncode != status or err != line:
        fail("%s: exit status %d, expected %d: %r" % (name, p.returncode, status, err[:300]))

# far more than a pipe holds, at once on the virtual clock
script = os.path.join(work, "many")
with open(script, "w") as f:
    f.write("wait-home\n" + "wait 1\n" * 400)
for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
    name = "a session on a full pipe"
    r, w = os.pipe()
    p = subprocess.Popen([orvane, "--device", os.path.join(work, "device"), "--script", script, "--virtual-time"],
                         stdout=w, stderr=subprocess.PIPE)
    os.close(w)
    # full once what it has written stops growing
    last, since, deadline = -1, time.monotonic(), time.monotonic() + 60
    while p.poll() is None and time.monotonic() < deadline:
        n = queued(r)
        if n != last:
            last, since = n, time.monotonic()
        elif n > 32768 and time.monotonic() - since > 0.5:
            break
        time.sleep(0.05)
    if p.poll() is not None:
        fail("%s: ended before the pipe was full: %r" % (name, p.stderr.read()[:300]))
    else:
        ends(name, p, sig, status, "orvane: interrupted by %s\n" % sig.name)
    os.close(r)
# each ended through its own teardown: the device holds no half-written file
for folder, _, files in os.walk(os.path.join(work, "device")):
    for left in (f for f in files if ".tmp." in f):
        fail("a session on a full pipe left %s" % os.path.join(folder, left))

name = "the service on a full pipe"
tmp = os.path.join(work, "tmp")
r, w = os.pipe()
os.set_blocking(w, False)
try:
    while True:
        os.write(w, b"x" * 4096)
except BlockingIOError:
    pass
os.set_blocking(w, True)
p = subprocess.Popen([service, "--port", "0"], stdout=w, stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=tmp))
os.close(w)
deadline = time.monotonic() + 30
while not os.listdir(tmp) and p.poll() is None and time.monotonic() < deadline:
    time.sleep(0.05)
time.sleep(0.3)  # on to its start lines
ends(name, p, signal.SIGTERM, 1, "orvane-service: cannot write standard output: Resource temporarily unavailable\n")
if os.listdir(tmp):
    fail("%s left %s" % (name, os.listdir(tmp)))
PYTHON
    client_said $? "" "$work/ended-out" "$work/ended-err"
    ;;
  session-sh)
    # scripts/session.sh run from another folder: a relative --device, $ORVANE_DEVICE or --script
    # is the caller's, and the default device is the checkout's build/session-device. Run as a copy
    # in a stand-in checkout whose build is done (the program itself) and whose tools do nothing.
    fake="$work/checkout"
    mkdir -p "$fake/scripts" "$fake/build/tools" "$work/bin" "$work/here"
    cp "$tools/../../scripts/session.sh" "$fake/scripts/"
    printf '#!/bin/sh\nexit 0\n' | tee "$fake/scripts/install-deps.sh" >"$work/bin/cmake"
    chmod +x "$fake/scripts/install-deps.sh" "$work/bin/cmake"
    touch "$fake/build/CMakeCache.txt"
    ln -s "$orvane" "$fake/build/tools/orvane"
    printf 'wait-home\n' >"$work/here/short"
    while read -r name environment flag expected; do
      [ "$environment" = - ] && environment=(-u ORVANE_DEVICE) || environment=(ORVANE_DEVICE="$environment")
      [ "$flag" = - ] && flag=() || flag=(--device "$flag")
      expect 0 "session.sh, $name" env -C "$work/here" "${environment[@]}" PATH="$work/bin:$PATH" \
        "$fake/scripts/session.sh" "${flag[@]}" --script short --virtual-time
      [ -f "$work/$expected/keychain.sqlite" ] || fail "session.sh, $name: the session was not on $expected"
      rm -rf "${work:?}/$expected"
    done <<'ROWS'
flag env-device flag-device here/flag-device
environment env-device - here/env-device
neither - - checkout/build/session-device
ROWS
    [ -z "$(ls -A "$fake" | grep -v -x -e scripts -e build)" ] || fail "session.sh made $(ls -A "$fake")"
    ;;
  command-line)
    expect 0 "--help" "$orvane" --help
    grep -q "^usage: orvane" "$work/out" || fail "--help prints no usage on standard output"
    grep -q "pick N|auto|other" "$work/out" || fail "--help does not list the steps"
    grep -q "more than 1 MiB is refused" "$work/out" || fail "--help does not give the script's bound"
    full_output "--help" orvane "$orvane" --help
    # a usage error is its one line and where the usage is, not the whole usage
    usage_error "unknown argument" orvane 'orvane: unknown argument "--bogus"' "$orvane" --bogus
    usage_error "unknown argument after one" orvane 'orvane: unknown argument "-x"' "$orvane" --virtual-time -x
    usage_error "missing device" orvane "orvane: --device needs a directory" "$orvane" --device
    usage_error "missing script" orvane "orvane: --script needs a file" "$orvane" --script
    ;;
  service-command-line)
    expect 0 "--help" "$service" --help
    grep -q "^usage: orvane-service" "$work/out" || fail "--help prints no usage"
    full_output "--help" orvane-service "$service" --help
    usage_error "port with junk" orvane-service 'orvane-service: --port needs a number from 0 to 65535, not "47123x"' \
      "$service" --port 47123x
    usage_error "port out of range" orvane-service \
      'orvane-service: --port needs a number from 0 to 65535, not "70000"' "$service" --port 70000
    usage_error "missing port" orvane-service "orvane-service: --port needs a number from 0 to 65535" "$service" --port
    usage_error "missing fixtures" orvane-service "orvane-service: --fixtures needs a directory" "$service" --fixtures
    usage_error "unknown argument" orvane-service 'orvane-service: unknown argument "--bogus"' "$service" --bogus
    # a port already in use is refused, not shared
    "$service" --port 0 >"$work/first" 2>&1 &
    first=$!
    for _ in $(seq 100); do grep -q "listening" "$work/first" && break; sleep 0.1; done
    port=$(sed -n 's|.*https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/first")
    ca=$(sed -n 's|.*certificate authority ||p' "$work/first")
    if [ -z "$port" ]; then
      fail "the first service did not start: $(cat "$work/first")"
    else
      expect 1 "port in use" "$service" --port "$port"
      grep -q "cannot listen" "$work/err" || fail "port in use: $(cat "$work/err")"
    fi
    # SIGTERM ends it cleanly and its certificate goes with it
    kill -TERM "$first"
    wait "$first" || fail "the service did not end cleanly on SIGTERM"
    [ -n "$ca" ] && [ ! -e "$ca" ] && [ ! -e "$(dirname "$ca")" ] || fail "the certificate $ca was left behind"
    # folders of the service's look that no run holds, an hour old unless fresh: a start removes
    # one of this user that holds nothing but the service's own files, and leaves any other, and
    # all it holds, as it was
    mkdir -p "$work/tmp" "$work/outside"
    echo outside >"$work/outside/loopback-ca.pem"
    kept=()
    while read -r name fate contents; do
      [ "$name" = other1 ] && [ "$(id -u)" -ne 0 ] && continue  # only root can make another user's
      d="$work/tmp/orvane-service-$name"
      [ "$fate" = kept ] && kept+=("orvane-service-$name")
      if [ "$name" = link01 ]; then ln -s "$work/outside" "$d" && continue; fi
      mkdir "$d"
      for entry in $contents; do
        case "$entry" in
          */) mkdir "$d/$entry" ;;
          *) echo "$name" >"$d/$entry" ;;
        esac
      done
      [ "$name" = other1 ] && chown -R 65534:65534 "$d"
      [ "$name" = fresh1 ] || touch -d '1 hour ago' "$d"
    done <<'ROWS'
cert01 removed loopback-ca.pem
write1 removed loopback-ca.pem .loopback-ca.pem.tmp.4242.0
empty1 removed
fresh1 kept
mixed1 kept loopback-ca.pem notes
notes1 kept notes
folder kept loopback-ca.pem/
link01 kept
other1 kept loopback-ca.pem
ROWS
    # killed outright, it leaves its certificate behind, and the next start removes it
    for run in killed next; do
      TMPDIR="$work/tmp" "$service" --port 0 >"$work/$run" 2>&1 &
      eval "$run=\$!"
      for _ in $(seq 100); do grep -q "listening" "$work/$run" && break; sleep 0.1; done
      grep -q "listening" "$work/$run" || fail "the $run service did not start: $(cat "$work/$run")"
    done
    kill -KILL "$killed"
    wait "$killed" 2>/dev/null
    left=$(sed -n 's|.*certificate authority ||p' "$work/killed")
    [ -e "$left" ] || fail "the killed service's certificate $left is not there to be removed"
    # a running service's certificate stays, as does what is not the service's
    TMPDIR="$work/tmp" "$service" --port 0 >"$work/third" 2>&1 &
    third=$!
    for _ in $(seq 100); do grep -q "listening" "$work/third" && break; sleep 0.1; done
    [ ! -e "$(dirname "$left")" ] || fail "the killed service's certificate $left was left behind"
    ca=$(sed -n 's|.*certificate authority ||p' "$work/next")
    [ -e "$ca" ] || fail "a running service's certificate $ca was removed"
    for d in "${kept[@]}"; do
      [ -e "$work/tmp/$d" ] || { fail "$d was removed"; continue; }
      [ -L "$work/tmp/$d" ] && continue
      for f in "$work/tmp/$d"/* "$work/tmp/$d"/.[!.]*; do
        [ -f "$f" ] && [ "$(cat "$f")" != "${d#orvane-service-}" ] && fail "$f was changed"
      done
    done
    [ -z "$(ls "$work/tmp/orvane-service-mixed1/loopback-ca.pem" "$work/tmp/orvane-service-mixed1/notes" 2>&1 >/dev/null)" ] ||
      fail "the certificate was taken from a folder that holds something else"
    [ "$(cat "$work/outside/loopback-ca.pem")" = outside ] || fail "a link was followed"
    kill -TERM "$next" "$third"
    wait "$next" "$third"
    [ "$(ls -A "$work/tmp" | sort)" = "$(printf '%s\n' "${kept[@]}" | sort)" ] || fail "the services left: $(ls -A "$work/tmp")"
    ;;
  service-memory)
    # left running, the service's memory stays flat under a stream of large requests: it keeps
    # no record of what it answered
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"  # freed memory is not held
    envelope "$work/body" 65536
    envelope "$work/bound" 1048576  # a body of the bound itself is still read and answered
    if start_service; then
      refuses_past_bound "the service" "$pid" "$port" "$ca"
      send "$port" "$ca" "$work/bound" 1 1
      # 500 requests of 64 KiB kept would be well over 60 MB
      stays_flat "the service" "$pid" "$port" "$ca" "$work/body" 200 50 10 50 16384
    fi
    kill -TERM "$pid"
    wait "$pid" || fail "the service did not end cleanly on SIGTERM: $(cat "$work/service")"
    ;;
  session-memory)
    # while a session waits, the service inside it refuses a body past the bound and keeps
    # nothing of what it answers: the session's memory stays flat
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"  # freed memory is not held
    # a page, not an envelope: read whole, answered at once (deciphering takes long under sanitizers)
    head -c 1000000 /dev/zero | tr '\0' A >"$work/body"
    if start_waiting_session 120; then
      refuses_past_bound "the session" "$pid" "$port" "$ca"
      # 150 requests of 1 MB kept would be well over 150 MB
      stays_flat "the session" "$pid" "$port" "$ca" "$work/body" 400 2 3 50 32768
    fi
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 143 ] || fail "the session did not end on SIGTERM as interrupted: status $status"
    ;;
  keychain)
    # a second name made for the keychain while a session runs is kept aside before the next
    # write: from then on the file under the other name is never written
    d="$work/device"
    printf 'wait-home\n' >"$work/short"
    expect 0 "first session" "$orvane" --device "$d" --script "$work/short" --virtual-time
    printf 'wait-home\nwait 3\nbring-down\nswipe\nwait-connected\nswipe\nwait-disconnected\n' >"$work/linked"
    "$orvane" --device "$d" --script "$work/linked" >"$work/session" 2>&1 &
    pid=$!
    for _ in $(seq 300); do grep -qs "step 2: wait 3" "$work/session" && break; sleep 0.1; done
    ln "$d/keychain.sqlite" "$work/outside.sqlite"
    cp "$work/outside.sqlite" "$work/outside-before"
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "hard link: exit status $status: $(tail -3 "$work/session")"
    grep -q "^Keychain: $d/keychain.sqlite is damaged (it has more than one hard link); kept it as $d/keychain.sqlite.damaged and" \
      "$work/session" || fail "hard link: not kept aside: $(grep Keychain "$work/session")"
    cmp -s "$work/outside.sqlite" "$work/outside-before" || fail "hard link: the file under the other name was written"
    # the device's files at a file-size limit (ulimit -f, in blocks of 1 KiB; standard output
    # elsewhere): the session fails with the system's reason, and the next one, with room, uses
    # the device as it was left
    for limit in 4 8 16; do
      rm -rf "$work/limited"
      (ulimit -f "$limit" && exec timeout 60 "$orvane" --device "$work/limited" --virtual-time) >/dev/null 2>"$work/err"
      status=$?
      [ "$status" -eq 1 ] || fail "ulimit -f $limit: exit status $status: $(head -c 300 "$work/err")"
      one_line_error "ulimit -f $limit" "^orvane: .*: File too large"
      expect 0 "after ulimit -f $limit" "$orvane" --device "$work/limited" --virtual-time
      ! grep -q damaged "$work/out" "$work/err" || fail "after ulimit -f $limit: $(grep -h damaged "$work/out" "$work/err")"
    done
    # on a full disk an existing keychain is still read: the session keeps the device's install
    if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
      mkdir "$work/small"
      unshare --mount sh -c '
        mount -t tmpfs -o size=1m tmpfs "$1" || exit 3
        "$2" --device "$1/device" --script "$3" --virtual-time >"$4/roomy" 2>&1 || exit 4
        dd if=/dev/zero of="$1/fill" bs=4k 2>/dev/null
        truncate -s -8K "$1/fill"
        "$2" --device "$1/device" --script "$3" --virtual-time >"$4/full" 2>&1
        exit 0' sh "$work/small" "$orvane" "$work/short" "$work"
      status=$?
      [ "$status" -eq 0 ] || fail "full disk: the first session or the small disk failed ($status): $(tail -3 "$work/roomy")"
      id1=$(grep "install identifier" "$work/roomy")
      id2=$(grep "install identifier" "$work/full")
      [ -n "$id1" ] && [ "$id1" = "$id2" ] ||
        fail "full disk: the install identifier changed: $id1 / $id2: $(grep -i keychain "$work/full")"
      ! grep -q "keychain is unavailable" "$work/full" || fail "full disk: $(grep "keychain is unavailable" "$work/full")"
    else
      echo "full disk: skipped (needs root and a mount namespace)"
    fi
    ;;
  service-flood)
    start_service && flood "the service" "$pid" "$port" "$ca"
    kill -TERM "$pid"
    wait "$pid" || fail "the service did not end cleanly on SIGTERM: $(tail -3 "$work/service")"
    ;;
  service-connections)
    start_service && connections "the service" "$pid" "$port" "$ca"
    kill -TERM "$pid"
    wait "$pid" || fail "the service did not end cleanly on SIGTERM: $(tail -3 "$work/service")"
    ;;
  session-flood)
    # the flood is held while the session waits; then it goes on and connects as usual
    if start_waiting_session 25 'wait-list\npicker\npick auto\nwait-connected\nswipe\nwait-disconnected\n'; then
      flood "the session" "$pid" "$port" "$ca"
      went_on_after_flood
    else
      kill -TERM "$pid" 2>/dev/null
      wait "$pid"
    fi
    ;;
  service-shapes)
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"  # freed memory is not held
    start_service && shapes "the service" "$pid" "$port" "$ca"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" || fail "the service did not end cleanly on SIGTERM: $(tail -3 "$work/service")"
    ;;
  session-shapes)
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"  # freed memory is not held
    start_waiting_session 120 && shapes "the session" "$pid" "$port" "$ca"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    [ "$status" -eq 143 ] || fail "the session did not end on SIGTERM as interrupted: status $status: $(tail -3 "$work/session")"
    ;;
  service-slow-body|service-slow-read|service-held-body)
    # freed bodies are not held
    [ "$check" = service-held-body ] && export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"
    start_service && slow_flood "the service" "$pid" "$port" "$ca" "${check#service-}"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" || fail "the service did not end cleanly on SIGTERM: $(tail -3 "$work/service")"
    ;;
  session-slow-body|session-slow-read|session-held-body)
    # the flood is held while the session waits; then it goes on and connects as usual
    [ "$check" = session-slow-body ] && waiting=30 || waiting=26
    [ "$check" = session-held-body ] && export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"
    if start_waiting_session "$waiting" 'wait-list\npicker\npick auto\nwait-connected\nswipe\nwait-disconnected\n'; then
      slow_flood "the session" "$pid" "$port" "$ca" "${check#session-}"
      went_on_after_flood
    else
      kill -TERM "$pid" 2>/dev/null
      wait "$pid"
    fi
    ;;
  session-connections)
    start_waiting_session 120 && connections "the session" "$pid" "$port" "$ca"
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 143 ] || fail "the session did not end on SIGTERM as interrupted: status $status"
    ;;
  *)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ]
