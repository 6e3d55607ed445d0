#!/usr/bin/env bash
# `./dev run` as a new user meets it: from a copy of the tree with no build/ and no .dev/, then
# again on the data the first run kept, then on servers given from outside. Each run is stopped
# the way Ctrl+C stops it, by SIGINT to its whole process group, and must leave no server
# running and no port taken. Run by ./dev test, whose throwaway servers the last run is given.
set -euo pipefail
kRoot=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/lib.sh
source "$kRoot/scripts/lib.sh"
: "${DATABASE_DSN:?}" "${BROKER_URL:?}"

kWork=$(mktemp -d "${TMPDIR:-/tmp}/tamarind-dev-run.XXXXXX")
kTree="$kWork/tree"
kRun=
kRunLog=
kRunAddr=

Cleanup() {
  if [[ -n $kRun ]] && kill -0 "$kRun" 2>/dev/null; then
    kill -INT -- "-$kRun" 2>/dev/null || true
    wait "$kRun" 2>/dev/null || true
  fi
  rm -rf "$kWork"
}
trap Cleanup EXIT

fail() {
  [[ -n $kRunLog && -f $kRunLog ]] && tail -40 "$kRunLog" >&2
  die "./dev run: $*"
}

# StartRun(name, env args...): starts ./dev run in the copy, in a process group of its own as a
# terminal would, and waits until it says it is ready. The first build happens here.
StartRun() {
  local name=$1 port
  shift
  FreePort port
  kRunAddr="127.0.0.1:$port"
  kRunLog="$kWork/$name.log"
  (cd "$kTree" && exec setsid env "$@" HTTP_ADDR="$kRunAddr" ./dev run) >"$kRunLog" 2>&1 &
  kRun=$!
  local deadline=$((SECONDS + 3600))
  until grep -q '^\[dev\] ready: ' "$kRunLog"; do
    kill -0 "$kRun" 2>/dev/null || fail "$name: ended before it was ready"
    ((SECONDS < deadline)) || fail "$name: not ready after an hour"
    sleep 0.5
  done
  log "dev run test: $name ready on $kRunAddr"
}

# Every pid and port the run's log names: its servers, epmd and the executable.
RunPids() { grep -oE '\bpid [0-9]+' "$kRunLog" | grep -oE '[0-9]+$' || true; }
RunPorts() { grep -oE 'on 127\.0\.0\.1:[0-9]+' "$kRunLog" | grep -oE '[0-9]+$' || true; }

# StopRun(name): SIGINT to the group, as Ctrl+C; the run ends with 0 or 130 and leaves nothing.
StopRun() {
  local name=$1 pids ports status=0
  pids=$(RunPids)
  ports="$(RunPorts) ${kRunAddr##*:}"
  kill -INT -- "-$kRun"
  wait "$kRun" || status=$?
  kRun=
  [[ $status == 0 || $status == 130 ]] || fail "$name: exit status $status after SIGINT"
  for pid in $pids; do
    ! kill -0 "$pid" 2>/dev/null || fail "$name: process $pid still running after the stop"
  done
  local left
  left=$(pgrep -af -- "$kTree" || true)
  [[ -z $left ]] || fail "$name: still running after the stop: $left"
  for port in $ports; do
    PortIsFree "$port" || fail "$name: port $port still taken after the stop"
  done
  log "dev run test: $name stopped with status $status, its processes and ports gone"
}

Register() {
  local nik=$1 body
  body=$(printf '{"Nik":"%s","Full_name":"Dev Run","Legal_name":"Dev Run","Place_birth":"Bandung","Date_birth":"1990-05-17","Salary":5000000,"Foto_ktp":"ktp.jpg","Foto_selfie":"selfie.jpg"}' "$nik")
  curl -fsS -X POST "http://$kRunAddr/konsumen/" -d "$body" | grep -qx '"Successfully insert data"' ||
    fail "POST /konsumen/ of $nik was not answered as stored"
}

IsStored() { curl -fsS "http://$kRunAddr/konsumen/" | grep -q "\"Nik\":\"$1\""; }

AwaitStored() {
  local deadline=$((SECONDS + 60))
  until IsStored "$1"; do
    ((SECONDS < deadline)) || fail "registration $1 not stored within 60 s"
    sleep 0.2
  done
}

mkdir -p "$kTree"
tar -C "$kRoot" --exclude='./build*' --exclude=./.dev --exclude=./.git -cf - . | tar -C "$kTree" -xf -

kFirst="99$(date +%s%N | tail -c 15)"
kSecond="98${kFirst:2}"
kThird="97${kFirst:2}"
kOwnServers=(-u DATABASE_DSN -u BROKER_URL -u PGPASSWORD -u RABBITMQ_NODE -u ERL_EPMD_PORT
  -u RABBITMQ_HOME_DIR -u RABBITMQ_LOG_DIR)

StartRun first "${kOwnServers[@]}"
grep -q 'PostgreSQL on ' "$kRunLog" && grep -q 'RabbitMQ ready' "$kRunLog" ||
  fail "first: did not start its own servers"
Register "$kFirst"
AwaitStored "$kFirst"
StopRun first

StartRun second "${kOwnServers[@]}"
IsStored "$kFirst" || fail "second: the first run's registration is gone"
Register "$kSecond"
AwaitStored "$kSecond"
StopRun second

StartRun given
! grep -qE 'PostgreSQL on |RabbitMQ starting' "$kRunLog" ||
  fail "given: started a server although DATABASE_DSN and BROKER_URL were given"
Register "$kThird"
AwaitStored "$kThird"
StopRun given
