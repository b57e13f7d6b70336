#!/usr/bin/env bash
# Runs the Windows test host under Wine against local servers, with the
# Linux build's quodra tool as the reference: every case of cases.txt and
# every scripted-peer scenario is first run by the Linux tool, whose result
# codes and reply bodies the host then expects byte for byte from the
# Windows DLL. The scenarios that need a short no-progress limit run on
# Linux in the e2e tests; here the host sets the limit through
# httpSetOption, and their expected result and body come from the
# scenario table.
#
# For https a test CA is made here (tests/servers/make-certs.sh): the Linux
# tool trusts it through SSL_CERT_FILE, Wine through its prefix's own root
# store in the prefix's registry. Nothing of the machine's trust changes.
#
#   run-wine.sh WIN64_BUILD LINUX_BUILD
#
# WIN64_BUILD holds quodra.dll and host.exe (the 64-bit twin: Debian's Wine
# here runs 64-bit programs only); LINUX_BUILD holds the quodra tool and
# scripted_peer. Builds nothing. The Wine prefix is WIN64_BUILD/wineprefix
# unless QUODRA_WINEPREFIX names another; its first creation takes 10 to 20
# seconds. Every step that can wait is bounded.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 WIN64_BUILD LINUX_BUILD" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
prefix=${QUODRA_WINEPREFIX:-$win/wineprefix}

fail() { echo "run-wine: $*" >&2; exit 1; }
# The cases name their proxies themselves; the machine's would carry the
# Linux reference's loopback calls elsewhere.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

for f in "$win/quodra.dll" "$win/host.exe"; do
  [ -f "$f" ] || fail "$f is missing (build the 64-bit Windows tree first)"
done
cli=$linux/quodra
[ -x "$cli" ] || fail "$cli is missing (build the Linux tree first)"
peer=$(find "$linux" -name scripted_peer -type f -perm -u+x | head -n 1)
[ -n "$peer" ] || fail "scripted_peer is missing from $linux"
[ -x "$wine" ] || fail "$wine is missing (package wine64)"
command -v xvfb-run >/dev/null || fail "xvfb-run is missing (package xvfb)"
command -v openssl >/dev/null || fail "openssl is missing (package openssl)"
command -v tinyproxy >/dev/null || fail "tinyproxy is missing (package tinyproxy-bin)"

work=$win/wine-run
rm -rf "$work"
mkdir -p "$work/bin" "$work/data" "$work/expect" "$work/out" "$work/peers"
certs=$work/certs
bash "$root/tests/servers/make-certs.sh" "$certs" || fail "the test certificates could not be made"
# Wine shares the machine's files; Z: is its root.
winpath() { printf 'Z:%s' "$1"; }

peer_pids=()
cleanup() {
  for pid in "${peer_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${proxy_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  bash "$root/tests/servers/stop-servers.sh" "$work/servers" >/dev/null 2>&1 || true
  if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix timeout 30 "$wineserver" -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

# ---- servers ------------------------------------------------------------------
accepting() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    accepting "$p" || { echo "$p"; return 0; }
  done
  return 1
}
docroot=$work/docroot
# basic/, md5/ and sha/ ask for credentials (start-servers.sh).
mkdir -p "$docroot/fixed" "$docroot/basic" "$docroot/md5" "$docroot/sha"
started=0
for _ in 1 2 3; do
  dav_port=$(free_port) && php_port=$(free_port) && tls_port=$(free_port) || fail "no free port"
  [ "$dav_port" != "$php_port" ] && [ "$tls_port" != "$dav_port" ] && [ "$tls_port" != "$php_port" ] || continue
  if timeout 30 bash "$root/tests/servers/start-servers.sh" "$work/servers" \
       "$dav_port" "$php_port" "$docroot" "$tls_port" "$certs" > "$work/servers.txt"; then
    started=1
    break
  fi
done
[ "$started" = 1 ] || fail "the servers did not start"

# Two forward proxies (tinyproxy), one open and one that asks for Basic
# credentials, each letting CONNECT through to the TLS server only.
proxy_pids=()
start_proxy() {  # name auth-line -> proxy_port
  local conf=$work/$1.conf
  for _ in 1 2 3; do
    proxy_port=$(free_port) || return 1
    sed -e "s/@PORT@/$proxy_port/" -e "s/@CONNECT_PORTS@/ConnectPort $tls_port/" -e "s/@AUTH@/$2/" \
      "$root/tests/servers/tinyproxy.conf.in" > "$conf"
    tinyproxy -d -c "$conf" > "$work/$1.log" 2>&1 &
    proxy_pids+=($!)
    for _ in $(seq 1 100); do
      accepting "$proxy_port" && return 0
      sleep 0.05
    done
    kill -TERM "${proxy_pids[-1]}" 2>/dev/null || true
  done
  return 1
}
start_proxy tinyproxy "" || fail "tinyproxy did not start: $(cat "$work/tinyproxy.log")"
open_proxy_port=$proxy_port
start_proxy tinyproxy-auth "BasicAuth alice s3cret" || fail "tinyproxy did not start: $(cat "$work/tinyproxy-auth.log")"
proxy=http://127.0.0.1:$open_proxy_port
authproxy=http://alice:s3cret@127.0.0.1:$proxy_port
authproxybare=http://127.0.0.1:$proxy_port

# ---- files --------------------------------------------------------------------
head -c 300000 /dev/urandom > "$work/data/data.bin"
printf 'small text\r\nsecond line\n' > "$work/data/small.txt"
cat > "$work/data/props.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:"><D:prop><D:getcontentlength/><D:resourcetype/></D:prop></D:propfind>
EOF
cat > "$work/data/note.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<D:propertyupdate xmlns:D="DAV:" xmlns:Q="urn:quodra:test"><D:set><D:prop><Q:note>café</Q:note></D:prop></D:set></D:propertyupdate>
EOF
cat > "$work/data/note-ask.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:" xmlns:Q="urn:quodra:test"><D:prop><Q:note/></D:prop></D:propfind>
EOF
cp "$work/data/data.bin" "$work/data/small.txt" "$docroot/fixed/"

# ---- scripted peers -------------------------------------------------------------
# One peer per scenario, each on its own port; the peer answers every
# connection the same way, so the Linux tool and the host meet the same script.
start_peer() {  # scenario [seconds] -> peer_port
  local log=$work/peers/$1.log
  : > "$log"  # made before the peer starts: reading it never races its creation
  "$peer" "$1" --port 0 --for "${2:-290}" --certs "$certs" > "$log" 2>&1 &
  peer_pids+=($!)
  peer_port=
  for _ in $(seq 1 100); do
    peer_port=$(sed -n 's/^port //p' "$log" | head -n 1)
    [ -z "$peer_port" ] || return 0
    sleep 0.05
  done
  return 1
}

# Wine reports a peer's reset as an orderly close (FD_CLOSE without an error,
# then recv giving 0) where Windows reports WSAECONNRESET; in these scenarios
# that changes the result, so only their bodies and the rest are compared.
wine_reset_as_close=" reset-mid-body reset-after-unsized-reply tls-reset-mid-body reset-before-reply resume-cut "
# Wine's SChannel never reports the peer's closing notice, so a TLS body
# without a length, ended by that notice, is not known to be whole there.
wine_no_close_notice=" tls-unsized-close-notice "
# A send after a reset fails with the reset's own error under Wine
# (WSAECONNRESET), while on POSIX the reset has already been taken by the
# look for readable bytes and the send finds the connection shut (10058).
wine_send_after_reset=" reset-while-sending "

# A socket of the IPv6 family takes no IPv4-mapped peer on Windows (its
# IPV6_V6ONLY is on from the start), and none under Wine: a URL naming one
# cannot connect there, so these scenarios are not run.
wine_not_run=" tls-mapped-literal "

cases=$work/cases.txt
cp "$here/cases.txt" "$cases"
scenarios=0
while IFS=$'\t' read -r name call expected size kept idle upload scheme host proxied options before beforetime modified about; do
  case $wine_not_run in
    *" $name "*) echo "run-wine: $name not run: an IPv4-mapped peer cannot be reached here"; continue ;;
  esac
  start_peer "$name" || fail "scripted_peer $name did not start"
  checks="!code=$expected"
  quirk=
  if [ "$idle" != 0 ]; then
    # The scenario table is the reference; the e2e tests hold the Linux side.
    checks="$checks !idle=$idle"
    echo "$expected" > "$work/expect/peer-$name.code"
    [ "$kept" = 0 ] || "$peer" --body "$name" > "$work/expect/peer-$name.out"
  fi
  case $wine_reset_as_close in
    *" $name "*) quirk="!noresult=Wine_reports_the_reset_as_an_orderly_close" ;;
  esac
  case $wine_no_close_notice in
    *" $name "*) quirk="!noresult=Wine_never_reports_the_closing_notice" ;;
  esac
  case $wine_send_after_reset in
    *" $name "*) quirk="!noresult=Wine's_send_reports_the_reset_itself" ;;
  esac
  [ -z "$quirk" ] || checks=$quirk
  # The output the scenario starts from, or, when it makes none, an earlier
  # file that must stay as it was.
  earlier=
  if [ "$before" != - ]; then
    checks="$checks !before=$before"
    [ "$beforetime" = 0 ] || checks="$checks !beforetime=$beforetime"
  elif [ "$kept" = 0 ]; then
    earlier="earlier_output_of_$name"
    [ "$idle" = 0 ] || echo -n "${earlier//_/ }" > "$work/expect/peer-$name.out"
    checks="$checks !before=$earlier"
  fi
  [ "$modified" = -1 ] || checks="$checks !mtime=$modified"
  if [ "$kept" = 1 ]; then
    "$peer" --body "$name" > "$work/data/peer-$name.body"
    checks="$checks !same={data}/peer-$name.body"
  fi
  # Each certificate the checks reject says why, in the words both TLS
  # engines share.
  case $name in
    tls-rogue) checks="$checks !why=certificate_of_ !why=issuer_not_trusted" ;;
    tls-other-name) checks="$checks !why=certificate_of_ !why=names_other.invalid,_not_" ;;
    tls-expired) checks="$checks !why=certificate_of_ !why=has_expired_(notAfter_2020-01-31)" ;;
    tls-name-in-cn-only) checks="$checks !why=certificate_of_ !why=names_no_host,_not_" ;;
  esac
  url="$scheme://$host:$peer_port/$name"
  # The peer that plays the proxy is reached as the call's proxy.
  via=
  [ "$proxied" = 0 ] || via="-x http://127.0.0.1:$peer_port "
  case $call in
    GET) line="get $via$url {out}" ;;
    HEAD) line="head $via$url {out}" ;;
    PUT)
      head -c "$upload" /dev/zero > "$work/data/upload-$name.bin"
      line="put $via$url {data}/upload-$name.bin {out}" ;;
    *) fail "scenario $name: unknown call $call" ;;
  esac
  [ "$options" = - ] || line="$line $options"
  printf 'peer-%s %s %s\n' "$name" "$line" "$checks" >> "$cases"
  scenarios=$((scenarios + 1))
  # Once more keeping the old output until the new one is whole, over an
  # earlier file: the Linux tool's result and output are the reference. Not
  # for a scenario that asks about its file already, nor one whose ending
  # Wine reports otherwise (the output would then differ with the result).
  if [ "$options" = - ] && [ "$idle" = 0 ] && [ -z "$quirk" ]; then
    printf 'peer-%s-kept %s --keep-until-complete !before=earlier_output_of_%s\n' \
      "$name" "$line" "$name" >> "$cases"
  fi
done < <("$peer" --list)
[ "$scenarios" -gt 0 ] || fail "scripted_peer --list gave no scenario"

# A port nobody listens on: a peer's, once it has stopped.
start_peer record 1 || fail "scripted_peer record did not start"
closed_port=$peer_port
timeout 10 tail --pid="${peer_pids[-1]}" -f /dev/null || fail "the port-taking peer did not stop"

dav=http://127.0.0.1:$dav_port
dav6=http://[::1]:$dav_port
davname=http://localhost:$dav_port
php=http://127.0.0.1:$php_port
tls=https://127.0.0.1:$tls_port
tlsname=https://localhost:$tls_port
# The user and password start-servers.sh gave the servers, as a URL
# writes them.
davauth=http://quodra:s3cret%3Apass@127.0.0.1:$dav_port
tlsauth=https://quodra:s3cret%3Apass@127.0.0.1:$tls_port
# A peer that never answers, for the time limit.
slow=http://127.0.0.1:$(sed -n 's/^port //p' "$work/peers/silent.log" | head -n 1)

# ---- the Linux reference ----------------------------------------------------------
fill() {  # run data out words... -> filled words, '!' checks dropped
  local run=$1 data=$2 out=$3 w
  shift 3
  for w in "$@"; do
    case $w in '!'*) continue ;; esac
    w=${w//\{dav\}/$dav}
    w=${w//\{dav6\}/$dav6}
    w=${w//\{davname\}/$davname}
    w=${w//\{php\}/$php}
    w=${w//\{tls\}/$tls}
    w=${w//\{tlsname\}/$tlsname}
    w=${w//\{davauth\}/$davauth}
    w=${w//\{tlsauth\}/$tlsauth}
    w=${w//\{data\}/$data}
    w=${w//\{run\}/$run}
    w=${w//\{out\}/$out}
    w=${w//\{closedport\}/$closed_port}
    w=${w//\{proxy\}/$proxy}
    w=${w//\{authproxy\}/$authproxy}
    w=${w//\{authproxybare\}/$authproxybare}
    w=${w//\{slow\}/$slow}
    printf '%s\n' "$w"
  done
}

echo "run-wine: Linux reference, $(grep -c '^[a-z]' "$cases") cases"
while read -r -a words; do
  [ ${#words[@]} -gt 0 ] || continue
  case ${words[0]} in '#'*) continue ;; esac
  name=${words[0]}
  case " ${words[*]} " in *" !idle="*) continue ;; esac  # reference written above
  # The tool never cancels: a call cancelled at its first report ends with
  # 14 and makes no output.
  case " ${words[*]} " in *" !cancel=1 "*) echo 14 > "$work/expect/$name.code"; rm -f "$work/expect/$name.out"; continue ;; esac
  mapfile -t call < <(fill linux "$work/data" "$work/expect/$name.out" "${words[@]:1}")
  # The output as the host will have it before the call, its time too.
  rm -f "$work/expect/$name.out"
  for w in "${words[@]:1}"; do
    case $w in '!before='*) b=${w#!before=}; echo -n "${b//_/ }" > "$work/expect/$name.out" ;; esac
  done
  for w in "${words[@]:1}"; do
    case $w in '!beforetime='*) touch -m -d "@${w#!beforetime=}" "$work/expect/$name.out" ;; esac
  done
  # The library's own result, as --write-out reports it; --no-include keeps
  # the output file to the reply body alone for head and options too, and
  # the output is written as the reply arrives, as the host's calls write it,
  # unless the case's own words keep it.
  set +e
  code=$(SSL_CERT_FILE=$certs/ca.pem timeout 120 "$cli" --silent --no-include --no-keep-until-complete --write-out '%{result}' "${call[@]}" 2> "$work/expect/$name.err")
  status=$?
  set -e
  case $status in
    124) fail "$name: the Linux tool did not finish in 120 s" ;;
    2) fail "$name: the Linux tool took the case for a usage slip: $(cat "$work/expect/$name.err")" ;;
  esac
  [[ $code =~ ^-?[0-9]+$ ]] || fail "$name: the Linux tool exited $status without a result: $(cat "$work/expect/$name.err")"
  echo "$code" > "$work/expect/$name.code"
done < "$cases"

# ---- Wine ---------------------------------------------------------------------
# The host and the DLL side by side, as a Windows program ships them.
cp "$win/quodra.dll" "$win/host.exe" "$work/bin/"
export WINEDEBUG=-all WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  echo "run-wine: creating the Wine prefix $prefix"
  timeout 180 xvfb-run -a "$wine" wineboot -u > "$work/wineboot.log" 2>&1 \
    || fail "creating the Wine prefix failed or timed out: $(tail -n 5 "$work/wineboot.log")"
fi

# The test CA joins the prefix's own root store (the registry's, read by
# Wine's certificate chain engine), replacing the one of an earlier run:
# a serialized certificate property (id 32, then 1, then the length, all
# 32-bit little-endian) followed by the certificate's DER bytes.
trust_test_ca() {
  local key='HKEY_LOCAL_MACHINE\Software\Microsoft\SystemCertificates\Root\Certificates'
  local thumb len reg=$work/test-ca.reg
  thumb=$(openssl x509 -in "$certs/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr a-f A-F)
  len=$(stat -c %s "$certs/ca.der")
  {
    printf 'REGEDIT4\r\n\r\n'
    if [ -f "$prefix/quodra-test-ca" ]; then
      printf '[-%s\\%s]\r\n\r\n' "$key" "$(cat "$prefix/quodra-test-ca")"
    fi
    printf '[%s\\%s]\r\n"Blob"=hex:20,00,00,00,01,00,00,00,%02x,%02x,%02x,%02x' "$key" "$thumb" \
      $((len & 255)) $((len >> 8 & 255)) $((len >> 16 & 255)) $((len >> 24 & 255))
    od -An -v -tx1 "$certs/ca.der" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ /,/g; s/^/,/'
    printf '\r\n\r\n'
  } > "$reg"
  timeout 60 xvfb-run -a "$wine" regedit /S "$(winpath "$reg")" > "$work/regedit.log" 2>&1 \
    || fail "the test CA could not be added to the Wine prefix: $(tail -n 5 "$work/regedit.log")"
  echo "$thumb" > "$prefix/quodra-test-ca"
}
trust_test_ca

echo "run-wine: host under Wine"
set +e
(cd "$work/bin" && timeout 300 xvfb-run -a env WINEDEBUG=-all WINEPREFIX="$prefix" \
  "$wine" host.exe \
  dll="$(winpath "$work/bin/quodra.dll")" \
  cases="$(winpath "$cases")" \
  expect="$(winpath "$work/expect")" \
  outdir="$(winpath "$work/out")" \
  data="$(winpath "$work/data")" \
  dav="$dav" dav6="$dav6" davname="$davname" php="$php" tls="$tls" tlsname="$tlsname" \
  davauth="$davauth" tlsauth="$tlsauth" \
  run=wine closedport="$closed_port" slow="$slow" \
  proxy="$proxy" authproxy="$authproxy" authproxybare="$authproxybare" \
  calllimit=60000) 2>&1 | tee "$work/host.log"
status=${PIPESTATUS[0]}
set -e
if [ "$status" = 124 ]; then
  echo "run-wine: the host did not finish within 300 s" >&2
elif ! grep -Eq '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped'$'\r''?$' "$work/host.log"; then
  echo "run-wine: the host ended without its closing line (exit $status)" >&2
  [ "$status" != 0 ] || status=1
fi

# ---- the C example with a progress callback, under Wine ------------------------------
# examples/progress.c against the 64-bit import library; it cancels the
# slow scenario's 2000-byte reply once half has come.
gcc64=${MINGW_GCC64:-x86_64-w64-mingw32-gcc}
example_ok=
if "$gcc64" -std=c99 -Wall -Wextra -Werror -I"$root/include" -I"$win/generated/include" \
     "$root/examples/progress.c" -L"$win" -lquodra -o "$work/bin/progress.exe" 2> "$work/progress-cc.log"; then
  slow_port=$(sed -n 's/^port //p' "$work/peers/slow-within-idle-limit.log" | head -n 1)
  (cd "$work/bin" && timeout 120 xvfb-run -a env WINEDEBUG=-all WINEPREFIX="$prefix" \
    "$wine" progress.exe "http://127.0.0.1:$slow_port/x" "$(winpath "$work/out/progress.out")") \
    > "$work/progress.log" 2>&1 && tr -d '\r' < "$work/progress.log" |
    grep -Eq '^result 14 after [0-9]+ reports, 1[0-9]{3} of 2000 bytes: the progress callback cancelled the call$' &&
    example_ok=1
  cat "$work/progress.log"
else
  cat "$work/progress-cc.log"
fi
if [ -n "$example_ok" ]; then
  echo "run-wine: examples/progress.c cancelled halfway under Wine"
else
  echo "run-wine: examples/progress.c did not cancel halfway under Wine" >&2
  [ "$status" != 0 ] || status=1
fi
exit "$status"
