#!/usr/bin/env bash
# The command-line tool, against the local WebDAV and form servers and the
# scripted peer: exit statuses and messages per failure class, standard
# output and input, --fail, -i, -D, -w and -v, header values, properties
# and locks, --depth and the lock's options on the wire, proxies (-x, -U,
# --noproxy and the environment; a proxy's refusal and its name not found),
# -u and -H on the wire, redirects and --max-redirs, no user or password in
# what the tool prints,
# usage slips, the progress line's summary on a pseudo-terminal, and OpenSSL
# loaded by an https call only.
#
#   quodra_tool_test.sh TOOL SCRIPTED_PEER VERSION
set -uo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
peer=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
servers=$here/../servers
work=$(mktemp -d /tmp/quodra-cli-XXXXXX)
peer_pids=()
cleanup() {
  for pid in "${peer_pids[@]}"; do kill "$pid" 2>/dev/null; done
  bash "$servers/stop-servers.sh" "$work/servers" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

# The machine's proxy would carry the loopback calls elsewhere: the tests
# name their proxies themselves.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# Every run keeps its scratch files in a folder of the test's own, which
# must be empty again afterwards.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/files"

# run NAME EXIT PATTERN ARGS...: runs the tool with standard input from
# $stdin (default /dev/null) and standard output closed when $shut is set,
# expects exit status EXIT and, unless PATTERN
# is empty, a line of standard error matching PATTERN (extended regex).
# Standard output is left in $work/out, standard error in $work/err.
run() {
  local name=$1 want=$2 pattern=$3
  shift 3
  if [ -n "${shut:-}" ]; then
    "$tool" "$@" <"${stdin:-/dev/null}" >&- 2>"$work/err"
  else
    "$tool" "$@" <"${stdin:-/dev/null}" >"$work/out" 2>"$work/err"
  fi
  local got=$?
  if [ "$got" != "$want" ]; then
    fail "$name: exit $got, want $want; stderr: $(cat "$work/err")"
  elif [ -n "$pattern" ] && ! grep -Eq -- "$pattern" "$work/err"; then
    fail "$name: stderr lacks /$pattern/: $(cat "$work/err")"
  elif [ -n "$(ls -A "$TMPDIR")" ]; then
    fail "$name: scratch files left behind: $(ls -A "$TMPDIR")"
    rm -rf "${TMPDIR:?}"/*
  else
    pass
  fi
}
# Checks of the last run's standard output and error.
out_is() { cmp -s "$1" "$work/out" && pass || fail "$2: standard output differs from $1 ($(wc -c <"$work/out") bytes)"; }
out_has() { grep -Eq -- "$1" "$work/out" && pass || fail "$2: standard output lacks /$1/: $(head -c 300 "$work/out")"; }
out_empty() { [ ! -s "$work/out" ] && pass || fail "$1: standard output not empty: $(head -c 300 "$work/out")"; }
err_lines() { [ "$(wc -l <"$work/err")" = "$1" ] && pass || fail "$2: $(wc -l <"$work/err") lines on standard error, want $1: $(cat "$work/err")"; }
same() { cmp -s "$1" "$2" && pass || fail "$3: $2 differs from $1"; }
# The same, but for the Date line of a head: two replies a second apart
# differ there and nowhere else.
undated() { sed 's/^Date: .*$/Date: -/' "$1"; }
same_but_date() { cmp -s <(undated "$1") <(undated "$2") && pass || fail "$3: $2 differs from $1"; }

# ---- servers and peers --------------------------------------------------------
accepting() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
started=
for _ in 1 2 3; do
  dav_port=$((20000 + RANDOM % 40000)) php_port=$((20000 + RANDOM % 40000))
  [ "$dav_port" != "$php_port" ] && ! accepting "$dav_port" && ! accepting "$php_port" || continue
  if timeout 30 bash "$servers/start-servers.sh" "$work/servers" "$dav_port" "$php_port" \
       "$work/docroot" >"$work/servers.log" 2>&1; then
    started=1
    break
  fi
done
[ -n "$started" ] || { cat "$work/servers.log"; echo "the servers did not start"; exit 1; }
dav=http://127.0.0.1:$dav_port
php=http://127.0.0.1:$php_port

# start_peer SCENARIO [ARGS...]: a scripted peer for at most 60 s; its port
# in $peer_port.
start_peer() {
  local log=$work/peer-$1.log
  : >"$log"  # made before the peer starts: reading it never races its creation
  "$peer" "$@" --port 0 --for 60 >"$log" 2>&1 &
  peer_pids+=($!)
  peer_port=
  for _ in $(seq 100); do
    peer_port=$(sed -n 's/^port //p' "$log" | head -n 1)
    [ -z "$peer_port" ] || return 0
    sleep 0.05
  done
  echo "scripted_peer $1 did not start: $(cat "$log")"
  exit 1
}
# peer_at SCENARIO: such a peer, its URL in $purl (started here, not in a
# subshell, so that the clean-up knows it).
peer_at() { start_peer "$1"; purl=http://127.0.0.1:$peer_port/$1; }

# A port nobody listens on, held for the whole run: a socket bound to it that
# never listens refuses every connect, and no other test running beside
# this one can take the port meanwhile.
python3 -c 'import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(3600)' >"$work/closed.log" &
peer_pids+=($!)
for _ in $(seq 50); do [ -s "$work/closed.log" ] && break; sleep 0.1; done
closed=$(head -n 1 "$work/closed.log")
[ -n "$closed" ] || { echo "no port to hold closed" >&2; exit 1; }

files=$work/files
docroot=$work/docroot
mkdir -p "$docroot/f/sub"
head -c 300000 /dev/urandom >"$docroot/f/data.bin"
printf 'small text\r\nsecond line\n' >"$docroot/f/small.txt"
printf 'deep\n' >"$docroot/f/sub/deep.txt"
cp "$docroot/f/data.bin" "$docroot/f/small.txt" "$files/"
mkfifo "$files/fifo"
cat >"$files/query.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:"><D:prop><D:getcontentlength/></D:prop></D:propfind>
XML
cat >"$files/note.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<D:propertyupdate xmlns:D="DAV:" xmlns:Q="urn:quodra:test"><D:set><D:prop><Q:note>kept by the tool</Q:note></D:prop></D:set></D:propertyupdate>
XML
cat >"$files/note-ask.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:" xmlns:Q="urn:quodra:test"><D:prop><Q:note/></D:prop></D:propfind>
XML

# ---- exit status and message for each failure class ------------------------------
#   name                exit pattern on standard error                                     arguments
run "complete reply"     0   ''                                                                 -s get "$dav/f/small.txt" "$work/o"
run "connection refused" 7   "connect to 127\.0\.0\.1:$closed: connection refused \(result 1, error 10061\)" get "http://127.0.0.1:$closed/" "$work/o"
run "host not found"     6   'host "no-such-host\.invalid".* \(result 1100[12]\)'               get "http://no-such-host.invalid/" "$work/o"
err_lines 1 "host not found, said once"
run "URL without a host" 3   'the URL cannot be used: .* \(result 1\)$'                         get "http://" "$work/o"
run "URL of another scheme" 3 'the URL cannot be used: .*scheme http or https.* \(result 1\)$' get "ftp://127.0.0.1:$closed/" "$work/o"
peer_at short-body
run "reply ended early"  18  'the reply from 127\.0\.0\.1:[0-9]+ ended after [0-9]+ of [0-9]+ body bytes \(result 4\)' get "$purl" "$work/o"
peer_at conflicting-lengths
run "malformed head"     8   'the reply head from 127\.0\.0\.1:[0-9]+ has no single Content-Length.* \(result 6\)' get "$purl" "$work/o"
peer_at reset-mid-body
run "connection reset"   56  'receiving the reply from 127\.0\.0\.1:[0-9]+: connection reset by peer \(result 10054\)' get "$purl" "$work/o"
peer_at silent
run "no progress"        28  'no progress for 1 s, while waiting for the reply from .* \(result 10060\) \(1 s; --max-idle sets the limit\)' --max-idle 1 get "$purl" "$work/o"
peer_at slow-within-idle-limit
run "time limit"         28  'took longer than its time limit of 1 s, while (waiting for|receiving) the reply from .* \(result 15\) \(1 s; --max-time sets the limit\)' -m 1 get "$purl" "$work/o"
peer_at oversized-head
run "head too large"     23  'the reply head from .* is over 256 KiB \(result 3\)'              get "$purl" "$work/o"
run "no such folder"     23  "output \"$work/no/o\": no such file or directory \(result 3, error 2\)" get "$dav/f/small.txt" "$work/no/o"
run "output is a folder" 23  "output \"$work\": is a directory \(result 3, error 21\)"       get "$dav/f/small.txt" "$work"
run "full device"        23  '/dev/full: No space left on device'                               get "$dav/f/small.txt" /dev/full
shut=1 run "closed stdout" 23  'standard output: Bad file descriptor'                             get "$dav/f/small.txt" -o - 1>&-
run "no body file"       26  "body file \"$files/none\": no such file or directory \(result 5, error 2\)" put "$dav/x" "$files/none"
run "body is a FIFO"     26  "body file \"$files/fifo\": not a regular file"                   put "$dav/x" "$files/fifo"
# Nothing went out for either: the server made no file.
[ ! -e "$docroot/x" ] && pass || fail "a PUT without its body file made $docroot/x"
run "no body file, over a file" 26 'body file ".*none": no such file or directory'              put "$dav/f/small.txt" "$files/none"
same "$files/small.txt" "$docroot/f/small.txt" "a PUT without its body file left the server's file"
run "delete, no folder"  23  "output \"$work/no/o\": no such file or directory"               delete "$dav/f/small.txt" "$work/no/o"
[ -e "$docroot/f/small.txt" ] && pass || fail "a DELETE whose output cannot be made was carried out"
# A self-signed certificate: rejected (60) unless -k takes any.
bash "$here/../servers/make-certs.sh" "$work/certs" >"$work/certs.log" 2>&1 || { cat "$work/certs.log"; exit 1; }
start_peer record --certs "$work/certs" --cert rogue
rogue=https://127.0.0.1:$peer_port/
run "certificate rejected" 60 'certificate of 127\.0\.0\.1: issuer not trusted .*\(result 10\)' get "$rogue" "$work/o"
run "-k takes it"        0   ''                                                                 -k get "$rogue" "$work/ok"
[ "$(cat "$work/ok")" = ok ] && pass || fail "-k stores the reply"
# OpenSSL is loaded by the first https call, not at start-up: a plain GET
# loads neither libssl nor libcrypto (as the loader reports them), an https
# GET loads both.
openssl_loaded_by() {
  rm -f "$work/ld".*
  LD_DEBUG=files LD_DEBUG_OUTPUT=$work/ld "$tool" "$@" </dev/null >/dev/null 2>&1
  cat "$work/ld".* 2>/dev/null | grep -oE 'file=lib(ssl|crypto)\.so\.3' | sort -u | tr '\n' ' '
  rm -f "$work/ld".*
}
got=$(openssl_loaded_by get "$dav/f/small.txt" "$work/o")
[ -z "$got" ] && pass || fail "a plain GET loaded $got"
got=$(openssl_loaded_by -k get "$rogue" "$work/o")
[ "$got" = "file=libcrypto.so.3 file=libssl.so.3 " ] && pass || fail "an https GET loaded '$got', want libcrypto and libssl"
run "404 without --fail" 0   ''                                                                 get "$dav/f/none" "$work/o404"
run "404 with --fail"    22  'the server answered 404 Not Found'                                -f --no-keep-until-complete get "$dav/f/none" "$work/o404f"
same "$work/o404" "$work/o404f" "--fail without keeping stores the body"
printf 'earlier\n' >"$work/kept404"
run "404 with --fail, kept" 22 'the server answered 404 Not Found'                              -f get "$dav/f/none" "$work/kept404"
[ "$(cat "$work/kept404")" = earlier ] && pass || fail "--fail replaced a kept file: $(cat "$work/kept404")"

# ---- the output file: kept until the new one is whole, resumed, only if newer ----------------
# names_left DIR: what DIR holds besides the files named after it.
names_left() { local d=$1; shift; ls -A "$d" | grep -vxF "$(printf '%s\n' "$@")"; }
mkdir -p "$work/keep"
printf 'earlier contents\n' >"$work/keep/cut"
cp "$work/keep/cut" "$work/keep/earlier"
peer_at reset-mid-body
run "a cut over a kept file" 56 'result 10054'                                                  get "$purl" "$work/keep/cut"
same "$work/keep/earlier" "$work/keep/cut" "a cut call kept the old file"
run "a cut, -i into a kept file" 56 'result 10054'                                              -i get "$purl" "$work/keep/cut"
same "$work/keep/earlier" "$work/keep/cut" "a cut call with -i kept the old file"
[ -z "$(names_left "$work/keep" cut earlier)" ] && pass || fail "a new file left beside the output: $(ls -A "$work/keep")"
run "a cut, not kept" 56 'result 10054'                                                         --no-keep-until-complete get "$purl" "$work/keep/cut"
[ "$(wc -c <"$work/keep/cut")" = 500 ] && pass || fail "--no-keep-until-complete: $(wc -c <"$work/keep/cut") bytes, want the 500 that came"
chmod 640 "$work/keep/earlier"
run "a whole reply replaces a kept file" 0 ''                                                   --keep-until-complete get "$dav/f/small.txt" "$work/keep/earlier"
same "$files/small.txt" "$work/keep/earlier" "the kept file replaced"
[ "$(stat -c %a "$work/keep/earlier")" = 640 ] && pass || fail "the new file's mode: $(stat -c %a "$work/keep/earlier")"
[ -z "$(names_left "$work/keep" cut earlier)" ] && pass || fail "a new file left beside the output: $(ls -A "$work/keep")"
# -C -: the rest from the output's end, appended; a 200 replaces the file.
head -c 1000 "$files/data.bin" >"$work/keep/data.bin"
peer_at resume-rest
printf '0123456789' >"$work/keep/resumed"
run "-C - appends the rest" 0 '' -w '%{http_code} %{size_download}' -C - get "$purl" "$work/keep/resumed"
[ "$(cat "$work/keep/resumed")" = 0123456789abcdefghij ] && pass || fail "-C -: $(cat "$work/keep/resumed")"
out_has '^206 10$' "-C -: the bytes received are the rest"
run "-C - against lighttpd" 0 '' --continue-at - get "$dav/f/data.bin" "$work/keep/data.bin"
same "$files/data.bin" "$work/keep/data.bin" "-C -: the server sent the whole file"
peer_at resume-wrong-start
printf '0123456789' >"$work/keep/resumed"
run "-C -, a part from elsewhere" 33 'does not start where the output ends'                     -C - get "$purl" "$work/keep/resumed"
[ "$(cat "$work/keep/resumed")" = 0123456789 ] && pass || fail "-C -, refused: $(cat "$work/keep/resumed")"
peer_at resume-other-length
run "-C -, another length" 33 'answered 416 .*longer than the server'"'"'s file'                 -C - get "$purl" "$work/keep/resumed"
peer_at resume-already-whole
run "-C -, whole already" 0 ''                                                                  -C - get "$purl" "$work/keep/resumed"
[ "$(cat "$work/keep/resumed")" = 0123456789 ] && pass || fail "-C -, whole: $(cat "$work/keep/resumed")"
# -z OUT: the server's time, then 304 leaves the file alone.
touch -d @1600000000 "$docroot/f/small.txt"
rm -f "$work/keep/newer"
run "-z, first" 0 '' -z "$work/keep/newer" get "$dav/f/small.txt" "$work/keep/newer"
[ "$(stat -c %Y "$work/keep/newer")" = 1600000000 ] && pass || fail "-z: the output's time is $(stat -c %Y "$work/keep/newer")"
printf 'local\n' >"$work/keep/newer"
touch -d @1600000000 "$work/keep/newer"
run "-z, not newer" 0 '' -w '%{http_code}' --time-cond "$work/keep/newer" get "$dav/f/small.txt" "$work/keep/newer"
out_has '^304$' "-z: 304"
[ "$(cat "$work/keep/newer")" = local ] && pass || fail "-z: a 304 changed the file"
[ -z "$(names_left "$work/keep" cut earlier data.bin resumed newer)" ] && pass || fail "files left beside the outputs: $(ls -A "$work/keep")"

# ---- standard output and input ------------------------------------------------------
run "get to stdout"         0 '' get "$dav/f/data.bin";                 out_is "$files/data.bin" "get to stdout"
run "get -o -"              0 '' get "$dav/f/data.bin" -o -;            out_is "$files/data.bin" "get -o -"
run "get -o FILE"           0 '' get "$dav/f/data.bin" -o "$work/d1";   out_empty "get -o FILE"
same "$files/data.bin" "$work/d1" "get -o FILE"
# Standard output as the shell opened it: appending keeps what was there.
printf 'kept\n' >"$work/appended"
"$tool" -s get "$dav/f/data.bin" >>"$work/appended" 2>"$work/err" && pass || fail "get >>: $(cat "$work/err")"
{ printf 'kept\n'; cat "$files/data.bin"; } >"$work/want-appended"
same "$work/want-appended" "$work/appended" "get >> FILE appends the body"
# A reply to standard output streams through a FIFO: while a slow one
# comes, the scratch folder holds that FIFO and no file that could grow.
peer_at slow-within-idle-limit
"$tool" -s -w '%{size_download}' get "$purl" >"$work/streamed" 2>"$work/err" &
stream_pid=$!
fifo_seen= file_seen=
for _ in $(seq 40); do
  [ -n "$(find "$TMPDIR" -type p -name body)" ] && fifo_seen=1
  [ -n "$(find "$TMPDIR" -type f)" ] && file_seen=$(find "$TMPDIR" -type f)
  kill -0 "$stream_pid" 2>/dev/null || break
  sleep 0.05
done
wait "$stream_pid" && pass || fail "streamed get: $(cat "$work/err")"
[ -n "$fifo_seen" ] && [ -z "$file_seen" ] && pass || fail "streamed get: FIFO seen '$fifo_seen', files '$file_seen'"
[ "$(wc -c <"$work/streamed")" = 2004 ] && [ "$(tail -c +2001 "$work/streamed")" = 2000 ] && pass ||
  fail "streamed get: $(wc -c <"$work/streamed") bytes: $(tail -c 20 "$work/streamed")"
[ -z "$(ls -A "$TMPDIR")" ] && pass || fail "streamed get left $(ls -A "$TMPDIR")"
run "get into /dev/null"    0 '' -w '%{size_download}' get "$dav/f/data.bin" /dev/null
out_has '^300000$' "size of a body sent to /dev/null"
stdin=$files/data.bin run "put from stdin" 0 '' put "$dav/f/up.bin" -
out_empty "put discards the reply"
same "$files/data.bin" "$docroot/f/up.bin" "put from stdin"
stdin=$files/query.xml run "propfind --body -" 0 '' propfind "$dav/f/small.txt" --depth 0 --body -
out_has '<D:getcontentlength>24</D:getcontentlength>' "propfind --body - to stdout"
run "put -i"                0 '' -i put "$dav/f/up2.bin" "$files/small.txt"
out_has '^HTTP/1\.[01] 201 ' "put -i shows the head"
run "post"                  0 '' post "$php/upload.php" "$files/small.txt" -
out_has 'small.txt' "post to stdout"
run "head"                  0 '' head "$dav/f/data.bin"
out_has '^Content-Length: 300000' "head writes the head"
run "head --no-include"     0 '' --no-include head "$dav/f/data.bin"; out_empty "head --no-include"
run "options"               0 '' options "$dav/f/"
out_has '^Allow: .*PROPFIND' "options shows the head"
run "mkcol, copy, move, delete" 0 '' mkcol "$dav/g/"
# The Destination names the port, as the Host line does: lighttpd compares them.
run "copy"   0 '' copy "$dav/f/small.txt" "$dav/g/a.txt"
run "move"   0 '' move "$dav/g/a.txt" "$dav/g/b.txt"
same "$files/small.txt" "$docroot/g/b.txt" "copy then move"
run "delete" 0 '' delete "$dav/g/b.txt"
[ ! -e "$docroot/g/b.txt" ] && pass || fail "delete left the file"
( cd "$work" && "$tool" -s get "$dav/f/small.txt" -- -v 2>"$work/err" )
same "$files/small.txt" "$work/-v" "-- ends the options"

# ---- what the tool shows of the reply: -i, -D, -w, -v ----------------------------------
run "-D FILE"  0 '' -D "$work/head" get "$dav/f/small.txt" "$work/body"
grep -q $'^HTTP/1\\.[01] 200 OK\r$' "$work/head" && [ "$(tail -c 4 "$work/head" | od -An -c | tr -d ' ')" = '\r\n\r\n' ] && pass ||
  fail "-D FILE: not a whole head: $(cat "$work/head")"
cat "$work/head" "$files/small.txt" >"$work/head+body"
run "-i"       0 '' -i get "$dav/f/small.txt";      same_but_date "$work/head+body" "$work/out" "-i: the head, then the body"
run "-D -"     0 '' -D - get "$dav/f/small.txt";    same_but_date "$work/head+body" "$work/out" "-D -: the head, then the body"
run "-i -o"    0 '' -i -o "$work/ib" get "$dav/f/small.txt"
same_but_date "$work/head+body" "$work/ib" "-i into a file"
run "-w sizes" 0 '' -w '%{http_code} %{size_download} %{size_header} %{content_type}\n' get "$dav/f/small.txt" "$work/o"
[ "$(cat "$work/out")" = "200 24 $(wc -c <"$work/head") application/octet-stream" ] && pass ||
  fail "-w sizes: $(cat "$work/out")"
run "-w time"  0 '' -w '%{time_total}' get "$dav/f/small.txt" "$work/o"
out_has '^[0-9]+\.[0-9]{6}$' "-w %{time_total}"
run "-w failure" 7 '' -w '%{http_code}|%{exitcode}|%{result}|%{errormsg}' get "http://127.0.0.1:$closed/" "$work/o"
out_has "^000\\|7\\|1\\|connect to 127\\.0\\.0\\.1:$closed: connection refused \\(result 1, error 10061\\)\$" "-w on a failed call"
run "-w escapes" 0 '' -w 'a\tb%%\\%{response_code}\n' get "$dav/f/small.txt" "$work/o"
[ "$(cat "$work/out")" = $'a\tb%\\200' ] && pass || fail "-w escapes: $(cat -A "$work/out")"
run "-v" 0 '^< HTTP/1\.[01] 200 OK$' -v get "$dav/f/small.txt" "$work/o"
# The request's lines are the library's, as sent: the line, then Host with
# the port, before the reply's.
grep -q '^> GET /f/small.txt HTTP/1.0$' "$work/err" && pass || fail "-v: no request line: $(cat "$work/err")"
grep -q "^> Host: 127.0.0.1:$dav_port\$" "$work/err" && pass || fail "-v: no Host line: $(cat "$work/err")"
[ "$(grep -n '^[<>]' "$work/err" | sed -n '1s/^1:>.*/first/p')" = first ] && [ "$(grep -c '^>' "$work/err")" -ge 2 ] &&
  [ "$(grep '^[<>]' "$work/err" | sed -n '$s/^<.*/last/p')" = last ] && pass || fail "-v: request lines before the reply's: $(cat "$work/err")"

# ---- proxies: -x, -U, --noproxy and the environment ---------------------------------------
# The scripted peer as the proxy: what it received, and its refusals.
mkdir -p "$work/proxied"
start_peer record --record "$work/proxied"
proxy_pid=${peer_pids[-1]}
proxy=http://127.0.0.1:$peer_port
run "-x -U"            0 '' -x "$proxy" -U 'me:p@ss' get http://origin.invalid:8080/a "$work/o"
http_proxy=$proxy run "http_proxy" 0 '' get http://origin.invalid/b "$work/o"
# Reached directly, origin.invalid is looked up: host not found.
http_proxy=$proxy run "--noproxy" 6 'host "origin\.invalid".* \(result 1100[12]\)' --noproxy '*' get http://origin.invalid/c "$work/o"
http_proxy=$proxy run "-x \"\"" 0 '' -x "" get "$dav/f/small.txt" "$work/o"
same "$files/small.txt" "$work/o" "-x \"\" goes direct"
kill -TERM "$proxy_pid"
timeout 10 tail --pid="$proxy_pid" -f /dev/null
grep -q $'^GET http://origin.invalid:8080/a HTTP/1.0\r$' "$work/proxied/conn-0.bin" &&
  grep -q $'^Proxy-Authorization: Basic bWU6cEBzcw==\r$' "$work/proxied/conn-0.bin" && pass ||
  fail "-x -U: the proxy received $(cat -A "$work/proxied/conn-0.bin")"
grep -q $'^GET http://origin.invalid/b HTTP/1.0\r$' "$work/proxied/conn-1.bin" &&
  ! grep -q 'Proxy-Authorization' "$work/proxied/conn-1.bin" && pass ||
  fail "http_proxy: the proxy received $(cat -A "$work/proxied/conn-1.bin")"
[ ! -e "$work/proxied/conn-2.bin" ] && pass || fail "--noproxy '*' still went through the proxy"
start_peer proxy-forbidden
run "proxy refused"    56  "the proxy refused the request: it answered 403 Forbidden \(result 12\)" -D "$work/ph" -x "http://127.0.0.1:$peer_port" get https://origin.invalid/ "$work/o"
grep -q $'^HTTP/1.0 403 Forbidden\r$' "$work/ph" && pass || fail "-D shows the proxy's head: $(cat "$work/ph")"
run "proxy not found"  5   'proxy host "no-such-proxy\.invalid".* \(result 1, error 1100[12]\)' -x http://no-such-proxy.invalid:3128 get "http://127.0.0.1:$closed/" "$work/o"
err_lines 1 "proxy not found, said once"
run "-x not a proxy"   2   '^quodra: -x takes a proxy URL'                                   -x ftp://p get "$dav/f/small.txt" "$work/o"
https_proxy=socks5://p:1080 run "environment not a proxy" 3 'the proxy setting cannot be used: .* \(result 1\)$'    get https://127.0.0.1:1/ "$work/o"
run "-w header:NAME" 0 '' -w '%{header:content-length}|%{header:X-None}|%{header:SERVER}\n' get "$dav/f/small.txt" "$work/o"
out_has '^24\|\|lighttpd/' "-w %{header:NAME}, in any case, empty for a line the head lacks"
run "--header-value" 0 '' --header-value ETag --header-value X-None get "$dav/f/small.txt"
[ "$(head -c 24 "$work/out")" = "$(cat "$files/small.txt")" ] &&
  [ "$(tail -n +3 "$work/out")" = "$(printf '"%s"\n' "$(sed -n 's/^ETag: "\(.*\)"\r$/\1/p' "$work/head")")" ] &&
  [ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" = '\n' ] && [ "$(wc -l <"$work/out")" = 4 ] && pass ||
  fail "--header-value: the body, then the ETag line and an empty one: $(cat -A "$work/out")"

# ---- properties and locks ------------------------------------------------------------------
run "proppatch" 0 '' -w '%{http_code}' proppatch "$dav/f/small.txt" "$files/note.xml"
out_has '^204$' "proppatch: lighttpd says 204 when every property was set"
run "proppatch read back" 0 '' propfind --depth 0 --body "$files/note-ask.xml" "$dav/f/small.txt"
out_has '>kept by the tool</' "proppatch: the property reads back"
cp "$files/small.txt" "$docroot/f/locked.txt"
run "lock" 0 '' -s lock --depth 0 --timeout 60 "$dav/f/locked.txt"
out_has '^<urn:uuid:[^>]+>$' "lock prints the token"
token=$(cat "$work/out")
run "lock, refused" 22 'the server answered 423 Locked' -f lock "$dav/f/locked.txt"
out_empty "a refused lock prints no token"
run "put under the lock" 0 '' -w '%{http_code}' put "$dav/f/locked.txt" "$files/data.bin"
out_has '^423$' "a PUT without the token is refused"
same "$files/small.txt" "$docroot/f/locked.txt" "the locked file kept"
run "unlock, a token that is no URI" 3 'token is no URI' unlock "$dav/f/locked.txt" "${token} x"
run "unlock" 0 '' -w '%{http_code}' unlock "$dav/f/locked.txt" "$token"
out_has '^204$' "unlock releases the lock"
run "put after unlock" 0 '' put "$dav/f/locked.txt" "$files/data.bin"
same "$files/data.bin" "$docroot/f/locked.txt" "the PUT after the unlock"

# ---- --depth on the wire ---------------------------------------------------------------
mkdir -p "$work/record"
start_peer record --record "$work/record"
record_pid=${peer_pids[-1]}
for depth in 0 1 infinity; do
  run "--depth $depth" 0 '' -s propfind "http://127.0.0.1:$peer_port/d" --depth "$depth" "$work/o"
done
kill -TERM "$record_pid"
timeout 10 tail --pid="$record_pid" -f /dev/null
i=0
for want in 'Depth: 0' 'Depth: 1' ''; do
  got=$(grep -ao 'Depth: [^[:cntrl:]]*' "$work/record/conn-$i.bin")
  [ "$got" = "$want" ] && pass || fail "request $i: '$got', want '${want:-no Depth line}'"
  i=$((i + 1))
done
# lock's and unlock's options, as the lines they give.
rm -rf "$work/record" && mkdir -p "$work/record"
start_peer record --record "$work/record"
record_pid=${peer_pids[-1]}
purl=http://127.0.0.1:$peer_port/l
run "lock, the defaults" 0 '' -s lock "$purl"
run "lock, a refresh" 0 '' -s lock --depth 0 --timeout infinite --body '' "$purl"
run "lock --body" 0 '' -s lock --timeout 7 --body "$files/query.xml" "$purl"
run "unlock on the wire" 0 '' -s unlock "$purl" urn:uuid:1
kill -TERM "$record_pid"
timeout 10 tail --pid="$record_pid" -f /dev/null
lines_of() { grep -aoE '^(LOCK|UNLOCK|Depth|Timeout|Lock-Token|Content-Length|Content-Type)[^[:cntrl:]]*' "$work/record/conn-$1.bin" | tr '\n' '|'; }
xml='Content-Type: application/xml; charset="utf-8"'
# The library's own body names the product, Quodra/VERSION, as the owner.
own=$((182 + ${#version}))
i=0
for want in "LOCK /l HTTP/1.0|Depth: infinity|Content-Length: $own|$xml|" \
            "LOCK /l HTTP/1.0|Depth: 0|Timeout: Infinite|" \
            "LOCK /l HTTP/1.0|Depth: infinity|Timeout: Second-7|Content-Length: $(wc -c <"$files/query.xml")|$xml|" \
            "UNLOCK /l HTTP/1.0|Lock-Token: <urn:uuid:1>|"; do
  got=$(lines_of $i)
  [ "$got" = "$want" ] && pass || fail "request $i: '$got', want '$want'"
  i=$((i + 1))
done
run "--depth 1 lists the children" 0 '' propfind "$dav/f/" --depth 1
out_has '<D:href>/f/sub/</D:href>' "--depth 1"
grep -q 'deep.txt' "$work/out" && fail "--depth 1 went deeper" || pass

# ---- usage slips: one line, exit 2 ------------------------------------------------------
#   name                 pattern                                                arguments
trim() { local t=${1%"${1##*[![:space:]]}"}; printf '%s' "$t"; }
while IFS='|' read -r name pattern args; do
  name=$(trim "$name") pattern=$(trim "$pattern")
  eval "set -- $args"
  run "slip: $name" 2 "^quodra: $pattern; try 'quodra --help'\$" "$@"
  err_lines 1 "slip: $name"
done <<'TABLE'
no command          |no command given \(get, head, .*unlock\)               |
unknown command     |'fetch' is not a command \(get, .*\)                   |fetch a b
missing URL         |get takes URL \[OUT\]                                  |get
missing body file   |put takes URL FILE \[OUT\]                             |put http://h/
too many            |move takes URL DEST \[OUT\]                            |move a b c d
output twice        |get takes URL \[OUT\], and the output once: -o OUT or OUT |get a b -o c
unknown long option |unknown option '--bogus'                               |--bogus get a
unknown short option|unknown option '-Q'                                    |-Qs get a
proxy user alone    |-U goes with -x: the proxy its credentials are for     |-U me:pw get a
option needs a value|option '--output' needs a value                        |get a --output
short needs a value |option '-w' needs a value                              |get a -w
depth out of range  |--depth takes 0, 1 or infinity, not '2'                |propfind a --depth 2
depth elsewhere     |--depth and --body go with propfind and lock           |get a --depth 1
lock depth 1        |lock takes --depth 0 or infinity, not '1'              |lock a --depth 1
timeout elsewhere   |--timeout goes with lock                               |get a --timeout 5
timeout zero        |--timeout takes whole seconds from 1 to 2147483647 or infinite, not '0' |lock a --timeout 0
missing token       |unlock takes URL TOKEN \[OUT\]                         |unlock a
header without name |--write-out knows no variable 'header:'               |-w '%{header:}' get a
header value name   |--header-value takes a header name, not 'a b'          |--header-value 'a b' get a
idle not a number   |--max-idle takes whole seconds from 0 to 2147483, not 'x' |--max-idle x get a
resume from a number|--continue-at takes - \(the output's end\), not '5'    |-C 5 get a b
resume another call |--continue-at goes with get                           |-C - put a b c
resume to stdout    |--continue-at needs an output file holding the body alone |-C - get a
resume with -i      |--continue-at needs an output file holding the body alone |-C - -i get a b
time of another file|--time-cond takes the output file \(b\), not 'c'      |-z c get a b
redirects too many  |--max-redirs takes a count from 0 to 20, not '21'     |--max-redirs 21 get a
redirects negative  |--max-redirs takes a count from 0 to 20, not '-1'     |--max-redirs -1 get a
unknown variable    |--write-out knows no variable 'nope'                   |-w '%{nope}' get a
include both ways   |-i and --no-include contradict each other              |-i --no-include head a
TABLE
run "--help" 0 '' --help
out_has '^usage: quodra ' "--help"
out_has '^ +22  --fail' "--help's exit status table"
# The exit status table is written three times: --help (from the tool's
# own table), the man page and the README. Each status must name the same
# numbers in all three.
numbers_by_status() {  # "STATUS<tab>text" lines -> "STATUS: sorted numbers"
  while IFS=$'\t' read -r status text; do
    printf '%s:%s\n' "$status" "$(grep -o '[0-9]\+' <<<"$text" | sort -n | uniq | tr '\n' ' ')"
  done
}
"$tool" --help | awk '/^Exit status/ { on = 1; next }
  on && /^ +[0-9]+  / { if (k != "") print k "\t" v; k = $1; v = $0; sub(/^ +[0-9]+ /, "", v); next }
  on { v = v " " $0 } END { print k "\t" v }' | numbers_by_status >"$work/exit-help"
sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$here/../../cli/quodra.1" |
  awk '/^\.TP/ { if (k != "") print k "\t" v; k = ""; v = ""; getline; k = $2; next }
       k != "" { v = v " " $0 } END { print k "\t" v }' | numbers_by_status >"$work/exit-man"
awk -F'|' '/^\| Exit \|/ { on = 1; next } on && /^\|---/ { next }
  on && /^\|/ { gsub(/ /, "", $2); print $2 "\t" $3 " " $4; next } on { exit }' \
  "$here/../../README.md" | numbers_by_status >"$work/exit-readme"
[ "$(wc -l <"$work/exit-help")" -ge 15 ] && pass || fail "--help's exit table: $(cat "$work/exit-help")"
for doc in man readme; do
  diff "$work/exit-help" "$work/exit-$doc" >"$work/exit.diff" && pass ||
    fail "the $doc exit table differs from --help's: $(cat "$work/exit.diff")"
done
# So are the options: --help, the man page's OPTIONS and the README's table
# of them name the same long options.
long_options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
"$tool" --help | sed -n '/^Options:/,/^$/p' | long_options >"$work/options-help"
sed -n '/^\.SH OPTIONS/,/^\.SH PROGRESS/p' "$here/../../cli/quodra.1" | sed 's/\\-/-/g' |
  long_options >"$work/options-man"
awk -F'|' '/^\| Option \| What it does \|$/ { on = 1; next } on && /^\|---/ { next }
  on && /^\|/ { print $2; next } on { exit }' "$here/../../README.md" | long_options >"$work/options-readme"
[ "$(wc -l <"$work/options-help")" -ge 20 ] && pass || fail "--help's options: $(cat "$work/options-help")"
for doc in man readme; do
  diff "$work/options-help" "$work/options-$doc" >"$work/options.diff" && pass ||
    fail "the $doc options differ from --help's: $(cat "$work/options.diff")"
done
run "--version" 0 '' --version
[ "$(cat "$work/out")" = "quodra $version" ] && pass || fail "--version: $(cat "$work/out")"

# ---- the progress line on a terminal ------------------------------------------------------
# on_terminal ARGS...: runs the tool under script(1), whose pseudo-terminal
# is both its standard output and error; what it wrote, in $work/tty.
on_terminal() {
  local line
  printf -v line '%q ' "$tool" "$@"
  script -qec "$line" /dev/null </dev/null >"$work/tty" 2>&1
}
# The last line drawn: what follows the last carriage return, without the
# erase-line sequence.
last_line() { tr -d '\n' <"$work/tty" | awk -v RS='\r' 'NF { l = $0 } END { print l }' | sed 's/\x1b\[K//g'; }

on_terminal get "$dav/f/data.bin" "$work/t1"
last_line | grep -Eq '^GET data\.bin: 200 OK, received 293\.0 KiB in [0-9.]+ s' && pass ||
  fail "summary of a download: $(cat -A "$work/tty")"
grep -q 'HTTP: sent' "$work/tty" && fail "the library drew its own line too" || pass
on_terminal -s get "$dav/f/data.bin" "$work/t2"
[ ! -s "$work/tty" ] && pass || fail "-s on a terminal: $(cat -A "$work/tty")"
on_terminal get "$dav/f/small.txt"
grep -q 'received' "$work/tty" && fail "summary drawn over a reply on the terminal: $(cat -A "$work/tty")" || pass
peer_at slow-within-idle-limit
on_terminal get "$purl" "$work/t3"
grep -q $'\rGET slow-within-idle-limit: received' "$work/tty" && pass || fail "no line while the reply came: $(cat -A "$work/tty")"
# The reply announces 2000 bytes: the line counts against them.
grep -Eq $'\rGET slow-within-idle-limit: received [0-9.]+ K?i?B of 2\\.0 KiB \\([0-9]+%\\)' "$work/tty" && pass ||
  fail "no per cent of the announced length: $(cat -A "$work/tty")"
last_line | grep -Eq '^GET slow-within-idle-limit: 200 OK, received 2\.0 KiB in ' && pass ||
  fail "summary after the line: $(cat -A "$work/tty")"
on_terminal get "http://127.0.0.1:$closed/" "$work/t4"
last_line | grep -q 'connect to .*: connection refused (result 1, error 10061)' && pass || fail "refused on a terminal: $(cat -A "$work/tty")"

# An upload to a reader that takes its time: the line counts the body file
# against its size until the reply starts.
php -r '
  $s = stream_socket_server("tcp://127.0.0.1:0");
  $n = stream_socket_get_name($s, false);
  echo "port ", substr($n, strrpos($n, ":") + 1), "\n";
  $c = @stream_socket_accept($s, 30);
  if (!$c) exit(1);
  $got = ""; $total = 0; $end = microtime(true) + 30;
  while (microtime(true) < $end) {
    $d = fread($c, 16384);
    if ($d === false || $d === "") break;
    $total += strlen($d);
    if (strlen($got) < 65536) $got .= $d;
    $head = strpos($got, "\r\n\r\n");
    if ($head !== false && $total >= $head + 4 + (int)$argv[1]) break;
    usleep(5000);
  }
  fwrite($c, "HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n");
  fclose($c);' 12582912 >"$work/reader.log" 2>&1 &
peer_pids+=($!)
for _ in $(seq 200); do grep -qs '^port ' "$work/reader.log" && break; sleep 0.05; done
reader_port=$(sed -n 's/^port //p' "$work/reader.log")
[ -n "$reader_port" ] || { echo "the slow reader did not start: $(cat "$work/reader.log")"; exit 1; }
head -c 12582912 /dev/zero >"$files/big.bin"
on_terminal put "http://127.0.0.1:$reader_port/big.bin" "$files/big.bin"
grep -Eq $'\rPUT big\\.bin: sent [0-9.]+ [KM]i?B of 12\\.0 MiB \\([0-9]+%\\)' "$work/tty" && pass ||
  fail "no count against the size: $(cat -A "$work/tty" | head -c 600)"
last_line | grep -Eq '^PUT big\.bin: 201 Created, sent 12\.0 MiB in ' && pass ||
  fail "summary of an upload: $(cat -A "$work/tty" | tail -c 300)"

# ---- credentials, header lines and redirects ------------------------------------------------
# replies DIR REPLY...: a server that answers its connections in turn, one
# with each REPLY (a file), keeping each request's head in DIR/req-N; its
# port in $reply_port.
replies() {
  local dir=$1
  shift
  mkdir -p "$dir"
  php -r '
    $dir = $argv[1];
    $s = stream_socket_server("tcp://127.0.0.1:0");
    $n = stream_socket_get_name($s, false);
    file_put_contents("$dir/port.tmp", substr($n, strrpos($n, ":") + 1));
    rename("$dir/port.tmp", "$dir/port");
    foreach (array_slice($argv, 2) as $i => $reply) {
      $c = @stream_socket_accept($s, 30);
      if (!$c) exit(1);
      $got = ""; $end = microtime(true) + 30;
      while (strpos($got, "\r\n\r\n") === false && microtime(true) < $end) {
        $d = fread($c, 8192);
        if ($d === false || $d === "") break;
        $got .= $d;
      }
      file_put_contents("$dir/req-$i", $got);
      fwrite($c, file_get_contents($reply));
      fclose($c);
    }' "$dir" "$@" >"$dir/log" 2>&1 &
  peer_pids+=($!)
  for _ in $(seq 200); do [ -e "$dir/port" ] && break; sleep 0.05; done
  reply_port=$(cat "$dir/port" 2>/dev/null)
  [ -n "$reply_port" ] || { echo "the reply server did not start: $(cat "$dir/log")"; exit 1; }
}
printf 'HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm="r"\r\nContent-Length: 2\r\n\r\nno' >"$files/401"
printf 'HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok' >"$files/200"
printf 'HTTP/1.0 302 Found\r\nLocation: /final\r\nContent-Length: 4\r\n\r\nhop!' >"$files/302"

# -u answers the 401 on a new connection, the user and password encoded
# for the URL and the Basic line as they were typed.
replies "$work/u1" "$files/401" "$files/200"
run "-u USER:PASSWORD" 0 '' -s -u 'al ice:p@ss:w%rd' get "http://127.0.0.1:$reply_port/a" "$work/o"
[ "$(cat "$work/o")" = ok ] && pass || fail "-u: the reply after the answer: $(cat "$work/o")"
grep -q 'Authorization' "$work/u1/req-0" && fail "-u: credentials before the 401" || pass
# "al ice:p@ss:w%rd" in Base64.
grep -q $'^Authorization: Basic YWwgaWNlOnBAc3M6dyVyZA==\r$' "$work/u1/req-1" && pass ||
  fail "-u: the answer: $(cat -A "$work/u1/req-1")"
grep -q $'^Host: 127.0.0.1:'"$reply_port"$'\r$' "$work/u1/req-1" && pass || fail "-u: the Host line: $(cat -A "$work/u1/req-1")"
# Without a password and without a terminal to ask on: a usage slip.
setsid -w "$tool" -u alice get "http://127.0.0.1:$closed/" "$work/o" </dev/null >"$work/out" 2>"$work/err"
[ $? = 2 ] && grep -q "^quodra: -u alice: no terminal to ask for the password on" "$work/err" && pass ||
  fail "-u USER without a terminal: $(cat "$work/err")"
# With a terminal, it is asked for there.
replies "$work/u2" "$files/401" "$files/200"
printf -v line '%q ' "$tool" -s -u alice get "http://127.0.0.1:$reply_port/a" "$work/o"
{ sleep 1; printf 'typed secret\n'; } | script -qec "$line" /dev/null >"$work/tty" 2>&1
grep -q "Enter password for user 'alice': " "$work/tty" && pass || fail "-u USER: no prompt: $(cat -A "$work/tty")"
# "alice:typed secret" in Base64.
grep -q $'^Authorization: Basic YWxpY2U6dHlwZWQgc2VjcmV0\r$' "$work/u2/req-1" && pass ||
  fail "-u USER: the answer with the typed password: $(cat -A "$work/u2/req-1" 2>&1)"

# No user or password in anything the tool prints: a failure line, -w,
# -v, the progress line and its summary.
run "userinfo, failure line" 7 'connection refused' -v -w '%{url_effective}|%{errormsg}' \
  get "http://alice:secret@127.0.0.1:$closed/x" "$work/o"
grep -q "get http://127.0.0.1:$closed/x: connect to 127.0.0.1:$closed: connection refused (result 1, error 10061)" "$work/err" && pass || fail "the failure line: $(cat "$work/err")"
[ "$(cat "$work/out")" = "http://127.0.0.1:$closed/x|connect to 127.0.0.1:$closed: connection refused (result 1, error 10061)" ] &&
  pass || fail "-w of a failed call with userinfo: $(cat "$work/out")"
on_terminal -u alice:secret get "http://bob:other@127.0.0.1:$closed" "$work/o"
cat "$work/out" "$work/err" "$work/tty" | grep -Eq 'secret|alice|bob|other' &&
  fail "a user or password was printed: $(cat "$work/err" "$work/tty")" || pass

# -H lines go into the request; lines the library refuses are a slip.
mkdir -p "$work/record-h"
start_peer record --record "$work/record-h"
record_pid=${peer_pids[-1]}
run "-H" 0 '' -s -H 'X-One: 1' -H 'User-Agent: mine/1' get "http://127.0.0.1:$peer_port/h" "$work/o"
kill -TERM "$record_pid"
timeout 10 tail --pid="$record_pid" -f /dev/null
grep -q $'^X-One: 1\r$' "$work/record-h/conn-0.bin" && grep -q $'^User-Agent: mine/1\r$' "$work/record-h/conn-0.bin" &&
  ! grep -q 'Quodra/' "$work/record-h/conn-0.bin" && pass || fail "-H lines: $(cat -A "$work/record-h/conn-0.bin")"
run "-H refused" 2 '^quodra: -H: the library refuses these header lines' -H 'Host: x' get "http://127.0.0.1:$closed/" "$work/o"

# Redirects: followed by default (-L changes nothing), bounded by
# --max-redirs, 47 past it; -w says where the reply came from.
replies "$work/r1" "$files/302" "$files/200"
run "redirect followed" 0 '' -s -L -w '%{http_code} %{num_redirects} %{url_effective}' \
  get "http://127.0.0.1:$reply_port/start" "$work/o"
[ "$(cat "$work/out")" = "200 1 http://127.0.0.1:$reply_port/final" ] && pass || fail "-w after a redirect: $(cat "$work/out")"
[ "$(cat "$work/o")" = ok ] && pass || fail "a redirect's body was stored: $(cat "$work/o")"
grep -q '^GET /final HTTP/1.0' "$work/r1/req-1" && pass || fail "the redirect: $(cat -A "$work/r1/req-1")"
peer_at redirect-loop
rm -f "$work/o"
run "too many redirects" 47 'too many redirects \(result 11\)' --max-redirs 3 get "$purl" "$work/o"
[ ! -e "$work/o" ] && pass || fail "too many redirects made the output"
run "no redirects" 0 '' -s --max-redirs 0 -w '%{http_code} %{num_redirects} %{url_effective}' get "$purl" "$work/o"
[ "$(cat "$work/out")" = "307 0 $purl" ] && pass || fail "--max-redirs 0: $(cat "$work/out")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
