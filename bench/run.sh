#!/usr/bin/env bash
# The service against the database's own limit, side by side, in one run:
#   bench/run.sh [build folder, default build-release]
# Needs DATABASE_DSN, PGPASSWORD and BROKER_URL of servers it may fill (./dev bench starts
# throwaway ones). Every load is bounded in time and goes to 127.0.0.1 only. Prints two
# Markdown tables, rates and CPU per request, and puts them in README.md under "## Benchmarks".
set -euo pipefail
kRoot=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kBench="$kRoot/bench"
# shellcheck source=../scripts/lib.sh
source "$kRoot/scripts/lib.sh"
kBuild=$(cd "${1:-$kRoot/build-release}" && pwd)
kTamarind="$kBuild/tamarind"
kPublish="$kBuild/tamarind_bench_publish"
kHttpFloor="$kBuild/tamarind_bench_http_floor"
kDuration=${BENCH_DURATION:-10}
# Each load and its reference run this many times, one after the other, and the medians
# are shown: on shared cores one run of either can be a fifth off.
kRounds=${BENCH_ROUNDS:-3}
kRegistrations=${BENCH_REGISTRATIONS:-20000}
kKonsumens=1000
kIngestDeadline=600

: "${DATABASE_DSN:?}" "${BROKER_URL:?}"
[[ -x $kTamarind && -x $kPublish && -x $kHttpFloor ]] || { echo "build $kBuild first" >&2; exit 1; }

kWork=$(mktemp -d "${TMPDIR:-/tmp}/tamarind-bench.XXXXXX")
kServicePid=
kFloorPid=
Cleanup() {
  local pid
  for pid in $kServicePid $kFloorPid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$kWork"
}
trap Cleanup EXIT
# The executable finds no configuration file here, so only the environment configures it.
cd "$kWork"

log() { printf '[bench] %s\n' "$*" >&2; }
Sql() { psql -X -q -v ON_ERROR_STOP=1 -tA "$DATABASE_DSN" "$@"; }

# Peak resident memory of a process, in MiB; ResetPeak starts a new measurement.
ResetPeak() { echo 5 >"/proc/$1/clear_refs"; }
PeakMiB() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# CPU time in clock ticks, of one process (all its threads) and of the whole machine (every
# core's user, system and interrupt time; time the hypervisor gave to others is not counted).
kTicksPerSecond=$(getconf CLK_TCK)
ProcessTicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
MachineTicks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 }' /proc/stat; }
# PerRequest(ticks, requests): microseconds of CPU per request.
PerRequest() {
  awk -v t="$1" -v n="$2" -v hz="$kTicksPerSecond" 'BEGIN { printf "%.0f", t * 1e6 / hz / n }'
}
# Busy(machine ticks): percent of every core's time during one load.
Busy() {
  awk -v t="$1" -v hz="$kTicksPerSecond" -v d="$kDuration" -v c="$(nproc)" \
    'BEGIN { printf "%.0f", 100 * t / (hz * d * c) }'
}

StartService() {
  "$kTamarind" >>"$kWork/service.log" 2>&1 &
  kServicePid=$!
}

StopService() {
  kill -TERM "$kServicePid"
  wait "$kServicePid" || true
  kServicePid=
}

# Pgbench(clients, script path): transactions per second and p99 latency in ms, "tps p99".
Pgbench() {
  local clients=$1 script=$2 now
  now=$(date -u '+%Y-%m-%d %H:%M:%S.000000+00:00')
  rm -rf "$kWork/pgbench" && mkdir "$kWork/pgbench"
  pgbench -n -M prepared -c "$clients" -j "$(((clients < 2) ? 1 : 2))" -T "$kDuration" \
    -l --log-prefix="$kWork/pgbench/log" \
    -D konsumens="$kKonsumens" -D now="$now" -D full_name="Budi Santoso" -D legal_name="Budi S" \
    -D place_birth=Bandung -D salary=5000000 -D foto_ktp=ktp.jpg -D foto_selfie=selfie.jpg \
    -D date_birth=1990-05-17 -D no_kontrak=K-001 -D otr=20000000 -D admin_fee=500000 \
    -D jml_cicilan=12 -D jml_bunga=300000 -D nama_aset=Motor \
    -f "$script" "$DATABASE_DSN" >"$kWork/pgbench.out" 2>&1 ||
    { cat "$kWork/pgbench.out" >&2; exit 1; }
  local tps p99
  tps=$(awk '/^tps = / { printf "%.1f", $3 }' "$kWork/pgbench.out")
  # The third field of a transaction log line is its latency in microseconds.
  p99=$(cat "$kWork"/pgbench/log* | awk '{ print $3 }' | sort -n |
    awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2f", v[i] / 1000 }')
  echo "$tps $p99"
}

# The database's own ceiling for a statement: statements per second when 4 clients send it 8
# at a time in one pipeline, as the service's pipelined connections may.
kPerPipeline=8
PipelinedRate() {
  local script=$kWork/pipelined-$1 tps
  {
    printf '%s\n' '\startpipeline'
    for _ in $(seq "$kPerPipeline"); do cat "$kBench/pgbench/$1"; done
    printf '%s\n' '\endpipeline'
  } >"$script"
  read -r tps _ <<<"$(Pgbench 4 "$script")"
  awk -v t="$tps" -v n="$kPerPipeline" 'BEGIN { printf "%.1f", t * n }'
}

# Wrk(connections, method, path, body): "rps p99 errors requests".
Wrk() {
  local connections=$1
  BENCH_METHOD=$2 BENCH_PATH=$3 BENCH_BODY=${4:-} BENCH_IDS=$kKonsumens \
    wrk -t 2 -c "$connections" -d "${kDuration}s" --timeout 5s -s "$kBench/load.lua" \
    "http://$kHttpAddr" >"$kWork/wrk.out" 2>&1 || { cat "$kWork/wrk.out" >&2; exit 1; }
  sed -n 's/^RESULT requests=\([0-9]*\) rps=\([0-9.]*\) p99_ms=\([0-9.]*\) errors=\([0-9]*\)$/\2 \3 \4 \1/p' \
    "$kWork/wrk.out"
}

# Registrations posted during a load are still being stored: the reference runs after them.
AwaitEmptyQueue() {
  local deadline=$((SECONDS + kIngestDeadline))
  until [[ $("$kRoot/scripts/rabbitmqctl" list_queues name messages | awk '$1 == "hello" { print $2 }') == 0 ]]; do
    ((SECONDS < deadline)) || { log "the queue did not drain in time"; exit 1; }
    sleep 0.5
  done
}

Median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
Highest() { printf '%s\n' "$@" | sort -g | tail -1; }

Ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

kRows=()
# Row(load, service rate, service p99, peak MiB, reference, reference rate, reference p99,
#     pipelined reference rate)
Row() {
  kRows+=("| $1 | $2 | $3 | $4 | $5 | $6 | $7 | $(Ratio "$2" "$6") | $8 | $(Ratio "$2" "$8") |")
}

# Where the CPU goes, in microseconds per request. With the cores full, a load reaches its
# reference's rate only if the whole machine spends no more on a request than the reference
# spends on a statement; what is left of that once everything but the service has taken its
# part is the most the service itself may spend.
kCpuRows=()
# CpuRow(load, cores busy %, service µs, everything else µs, reference µs or "-")
CpuRow() {
  local left='-'
  [[ $5 == - ]] || left=$(($5 - $4))
  kCpuRows+=("| $1 | $2 | $(($3 + $4)) | $3 | $4 | $5 | $left |")
}

log "schema and seed"
"$kTamarind" orm syncdb >"$kWork/syncdb.log" 2>&1 || { cat "$kWork/syncdb.log" >&2; exit 1; }
Sql -f "$kBench/seed.sql" >/dev/null

# Worker ingest: the queue is filled first, then the worker drains it alone.
log "worker ingest: $kRegistrations registrations, $kRounds times"
ingest_rates=() ingest_peaks=() insert_rates=() insert_p99s=()
for ((round = 1; round <= kRounds; round++)); do
  read -r insert_tps insert_p99 <<<"$(Pgbench 1 "$kBench/pgbench/insert_konsumen.sql")"
  insert_rates+=("$insert_tps") insert_p99s+=("$insert_p99")
  first_new=$(Sql -c 'SELECT coalesce(max(id), 0) + 1 FROM konsumens')
  "$kPublish" "$BROKER_URL" "$kRegistrations"
  StartService
  deadline=$((SECONDS + kIngestDeadline))
  until (($(Sql -c "SELECT count(*) FROM konsumens WHERE id >= $first_new") >= kRegistrations)); do
    ((SECONDS < deadline)) || { log "the worker did not store every registration in time"; exit 1; }
    kill -0 "$kServicePid" || { cat "$kWork/service.log" >&2; exit 1; }
    sleep 0.2
  done
  ingest_peaks+=("$(PeakMiB "$kServicePid")")
  StopService
  # The rows' own creation stamps time the ingest, start-up excluded.
  ingest_rates+=("$(Sql -c "SELECT round(count(*) / extract(epoch FROM max(created_date) -
    min(created_date))::numeric, 1) FROM konsumens WHERE id >= $first_new")")
done
Row "worker ingest (registrations/s)" "$(Median "${ingest_rates[@]}")" "-" \
  "$(Highest "${ingest_peaks[@]}")" "INSERT konsumens, 1 client" \
  "$(Median "${insert_rates[@]}")" "$(Median "${insert_p99s[@]}")" '-'

# HTTP: the listener and the worker in one process, as deployed.
FreePort port
kHttpAddr="127.0.0.1:$port"
log "HTTP on $kHttpAddr"
HTTP_ADDR=$kHttpAddr StartService
deadline=$((SECONDS + 30))
until curl -fs -o /dev/null "http://$kHttpAddr/konsumen/1"; do
  ((SECONDS < deadline)) || { cat "$kWork/service.log" >&2; exit 1; }
  sleep 0.1
done

kTransaksiBody='{"Id_konsumen":{id},"No_kontrak":"K-001","Otr":20000000,"Admin_fee":500000,"Jml_cicilan":12,"Jml_bunga":300000,"Nama_aset":"Motor"}'
kKonsumenBody='{"Nik":"3171000000000001","Full_name":"Budi Santoso","Legal_name":"Budi S","Place_birth":"Bandung","Date_birth":"1990-05-17","Salary":5000000,"Foto_ktp":"ktp.jpg","Foto_selfie":"selfie.jpg"}'

# HttpLoad(label, method, path, body, reference label, pgbench script[, what sets the rate])
# The last is for a load whose rate is set by something other than CPU time: its row in the
# CPU table then shows no budget.
HttpLoad() {
  log "$1"
  local out rps p99 errors requests tps ref_p99 round service machine
  local -a rates=() p99s=() peaks=() ref_rates=() ref_p99s=() busy=() service_cpu=() other_cpu=()
  local -a ref_cpu=()
  for ((round = 1; round <= kRounds; round++)); do
    ResetPeak "$kServicePid"
    service=$(ProcessTicks "$kServicePid") machine=$(MachineTicks)
    out=$(Wrk 16 "$2" "$3" "$4")
    service=$(($(ProcessTicks "$kServicePid") - service)) machine=$(($(MachineTicks) - machine))
    read -r rps p99 errors requests <<<"$out"
    ((errors == 0)) || log "$1: $errors failed requests"
    rates+=("$rps") p99s+=("$p99") peaks+=("$(PeakMiB "$kServicePid")")
    busy+=("$(Busy "$machine")") service_cpu+=("$(PerRequest "$service" "$requests")")
    other_cpu+=("$(PerRequest $((machine - service)) "$requests")")
    AwaitEmptyQueue
    machine=$(MachineTicks)
    out=$(Pgbench 16 "$kBench/pgbench/$6")
    machine=$(($(MachineTicks) - machine))
    read -r tps ref_p99 <<<"$out"
    ref_rates+=("$tps") ref_p99s+=("$ref_p99")
    ref_cpu+=("$(PerRequest "$machine" "$(awk -v t="$tps" -v d="$kDuration" 'BEGIN { print t * d }')")")
  done
  Row "$1" "$(Median "${rates[@]}")" "$(Median "${p99s[@]}")" "$(Highest "${peaks[@]}")" "$5" \
    "$(Median "${ref_rates[@]}")" "$(Median "${ref_p99s[@]}")" "$(PipelinedRate "$6")"
  local reference_cpu
  reference_cpu=$(Median "${ref_cpu[@]}")
  [[ -z ${7:-} ]] || reference_cpu=-
  CpuRow "$1" "$(Median "${busy[@]}")" "$(Median "${service_cpu[@]}")" \
    "$(Median "${other_cpu[@]}")" "$reference_cpu"
}

# FloorLoad(label, pid, host:port, path): CPU per request of a GET that needs no database.
FloorLoad() {
  log "$1"
  local out requests round own machine
  local -a busy=() own_cpu=() other_cpu=()
  for ((round = 1; round <= kRounds; round++)); do
    own=$(ProcessTicks "$2") machine=$(MachineTicks)
    out=$(kHttpAddr=$3 Wrk 16 GET "$4")
    own=$(($(ProcessTicks "$2") - own)) machine=$(($(MachineTicks) - machine))
    read -r _ _ _ requests <<<"$out"
    busy+=("$(Busy "$machine")") own_cpu+=("$(PerRequest "$own" "$requests")")
    other_cpu+=("$(PerRequest $((machine - own)) "$requests")")
  done
  CpuRow "$1" "$(Median "${busy[@]}")" "$(Median "${own_cpu[@]}")" \
    "$(Median "${other_cpu[@]}")" -
}

HttpLoad 'GET /konsumen/:id (random)' GET '/konsumen/{id}' '' \
  'SELECT by id, 16 clients' select_konsumen_by_id.sql
HttpLoad 'GET /transaksi/konsumen/:id (random)' GET '/transaksi/konsumen/{id}' '' \
  'SELECT join by consumer, 16 clients' select_transaksi_by_konsumen.sql
HttpLoad 'GET /transaksi/ (2,000 rows)' GET '/transaksi/' '' \
  'SELECT join, all rows, 16 clients' select_transaksi_all.sql
HttpLoad 'POST /transaksi/' POST '/transaksi/' "$kTransaksiBody" \
  'INSERT transaksis, 16 clients' insert_transaksi.sql
HttpLoad 'POST /konsumen/ (publish; worker stores)' POST '/konsumen/' "$kKonsumenBody" \
  'INSERT konsumens, 16 clients' insert_konsumen.sql "the broker's connection rate"

log "listener memory at 64 connections"
ResetPeak "$kServicePid"
out=$(Wrk 64 GET '/konsumen/{id}')
read -r rps64 p99_64 _ <<<"$out"
Row 'GET /konsumen/:id, 64 connections' "$rps64" "$p99_64" "$(PeakMiB "$kServicePid")" \
  '-' '-' '-' '-'

# The least an HTTP answer costs here: the service's listener answering a path it does not
# serve, and a bare responder that does nothing else.
FloorLoad 'GET of a path not served (404): the listener alone' "$kServicePid" "$kHttpAddr" \
  '/nowhere'
StopService
FreePort port
"$kHttpFloor" "$port" &
kFloorPid=$!
deadline=$((SECONDS + 30))
until curl -fs -o /dev/null "http://127.0.0.1:$port/"; do
  if ((SECONDS >= deadline)) || ! kill -0 "$kFloorPid" 2>/dev/null; then
    log "the bare responder did not start"
    exit 1
  fi
  sleep 0.1
done
FloorLoad 'GET of a bare responder (bench/http_floor.cpp)' "$kFloorPid" "127.0.0.1:$port" /
kill -TERM "$kFloorPid"
wait "$kFloorPid" || true
kFloorPid=

table=$(
  echo "Measured $(date -u '+%Y-%m-%d') on $(nproc) cores shared by the service, PostgreSQL" \
    "$(Sql -c 'SHOW server_version') (fsync $(Sql -c 'SHOW fsync')), RabbitMQ and the load" \
    "generators; ${kDuration} s per load, rates per second, p99 in ms, peak resident memory of" \
    "the executable in MiB during the load. Each load and its pgbench reference ran ${kRounds}" \
    "times in turn: rates and p99 are medians, peaks the highest."
  echo
  echo "| Load | Service | p99 | Peak MiB | Reference (pgbench -M prepared) | Reference | p99 | Ratio | Pipelined (8 per pipeline, 4 clients) | Ratio |"
  echo "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|"
  printf '%s\n' "${kRows[@]}"
  echo
  echo "CPU per request in µs, medians of the same runs: how busy the cores were, the whole" \
    "machine's CPU, the service's (or the responder's) own and everything else's (PostgreSQL," \
    "wrk, the broker); then the machine's per statement in the pgbench reference, and what" \
    "that leaves for the service to reach the reference's rate while the cores are full."
  echo
  echo "| Load | Cores busy % | Machine | Service | Everything else | Reference's machine | Left for the service |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${kCpuRows[@]}"
)
echo "$table"

# README.md: the section "## Benchmarks" is replaced (or added at the end), the rest is kept.
readme="$kRoot/README.md"
{
  awk '/^## Benchmarks$/ { exit } { print }' "$readme"
  echo "## Benchmarks"
  echo
  echo '`./dev bench` (bench/run.sh) seeds 1,000 consumers, 2,000 transactions and 6,000'
  echo 'instalments, then measures each load of the service next to pgbench running the same'
  echo 'statement on the same server. Latest run:'
  echo
  echo "$table"
  if [[ -f $kBench/notes.md ]]; then
    echo
    cat "$kBench/notes.md"
  fi
  awk 'found && /^## / { rest = 1 } rest { print } /^## Benchmarks$/ { found = 1 }' "$readme" |
    sed '1s/^/\n/'
} >"$kWork/README.md"
cp "$kWork/README.md" "$readme"
