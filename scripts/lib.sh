# Shared by ./dev and bench/run.sh: packages, builds and the throwaway PostgreSQL and RabbitMQ
# servers.
# Sourced, not run. Every server started here listens on 127.0.0.1 only and is stopped by its pid.

readonly kPackages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libpq-dev librabbitmq-dev libboost1.74-dev libhowardhinnant-date-dev tzdata libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql postgresql-contrib rabbitmq-server erlang-base wrk curl
)

log() { printf '[dev] %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

EnsurePackages() {
  local missing=()
  for pkg in "${kPackages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  [[ $(id -u) == 0 ]] || die "missing packages (${missing[*]}); run as root or install them"
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The Debian packages try to start their system-wide servers; we run our own instead.
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  rm -f /usr/sbin/policy-rc.d
}

# Build(dir, build type, target, extra cmake args...)
Build() {
  local dir=$1 type=$2 target=$3
  shift 3
  local werror=OFF
  [[ -n ${CI:-} ]] && werror=ON
  cmake -S "$kRoot" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTAMARIND_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$target"
}

PortIsFree() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

FreePort() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 40000))
    PortIsFree "$port" && { echo "$port"; return; }
  done
  die "no free port found"
}

RandomSecret() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

# The folder must be reachable by the postgres user, which a checkout under /root is not.
StateDir() {
  local wanted=$1
  mkdir -p "$wanted"
  if runuser -u postgres -- test -x "$wanted" 2>/dev/null; then
    echo "$wanted"
  else
    local alt
    alt="${TMPDIR:-/tmp}/tamarind-$(printf '%s' "$wanted" | md5sum | cut -c1-12)"
    mkdir -p "$alt" && chmod 755 "$alt"
    echo "$alt"
  fi
}

kStartedPids=()

# StartPostgres(state dir): sets DATABASE_DSN and PGPASSWORD; keeps the cluster if it exists.
StartPostgres() {
  local dir=$1 bindir
  bindir=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  mkdir -p "$dir"
  chown postgres:postgres "$dir"
  chmod 700 "$dir"
  if [[ ! -f $dir/data/PG_VERSION ]]; then
    RandomSecret >"$dir/password"
    chown postgres "$dir/password"
    chmod 600 "$dir/password"
    runuser -u postgres -- "$bindir/initdb" -D "$dir/data" -U postgres --auth=scram-sha-256 \
      --pwfile="$dir/password" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  fi
  local port
  port=$(FreePort)
  runuser -u postgres -- "$bindir/postgres" -D "$dir/data" -k "$dir" -p "$port" \
    -c listen_addresses=127.0.0.1 -c fsync=${TAMARIND_PG_FSYNC:-on} -c max_connections=200 \
    >"$dir/server.log" 2>&1 &
  local pid=$!
  kStartedPids+=("$pid")
  echo "$pid" >"$dir/server.pid"
  export PGPASSWORD
  PGPASSWORD=$(cat "$dir/password")
  for _ in $(seq 300); do
    "$bindir/pg_isready" -q -h 127.0.0.1 -p "$port" && break
    kill -0 "$pid" 2>/dev/null || { cat "$dir/server.log" >&2; die "PostgreSQL did not start"; }
    sleep 0.1
  done
  "$bindir/pg_isready" -q -h 127.0.0.1 -p "$port" || die "PostgreSQL is not ready"
  psql -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -tAc \
    "SELECT 1 FROM pg_database WHERE datname = 'tamarind'" | grep -q 1 ||
    psql -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -c "CREATE DATABASE tamarind" >/dev/null
  export DATABASE_DSN="user=postgres host=127.0.0.1 port=$port dbname=tamarind sslmode=disable"
  log "PostgreSQL on 127.0.0.1:$port (pid $pid)"
}

# StartRabbit(state dir): sets BROKER_URL, and RABBITMQ_NODE with ERL_EPMD_PORT and
# RABBITMQ_HOME_DIR for rabbitmqctl. AwaitRabbit waits until it serves.
StartRabbit() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/mnesia" "$dir/log"
  [[ -f $dir/password ]] || { RandomSecret >"$dir/password"; chmod 600 "$dir/password"; }
  local port dist epmd_port node
  port=$(FreePort)
  dist=$(FreePort)
  epmd_port=$(FreePort)
  node="tamarind-$(printf '%s' "$dir" | md5sum | cut -c1-8)@localhost"
  : >"$dir/enabled_plugins"
  # One private epmd per broker, so that it can be stopped by its own pid.
  HOME="$dir/home" ERL_EPMD_ADDRESS=127.0.0.1 epmd -port "$epmd_port" >"$dir/log/epmd.log" 2>&1 &
  local epmd_pid=$!
  kStartedPids+=("$epmd_pid")
  export RABBITMQ_NODE="$node" ERL_EPMD_PORT="$epmd_port"
  env HOME="$dir/home" RABBITMQ_NODENAME="$node" RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 \
    RABBITMQ_NODE_PORT="$port" RABBITMQ_DIST_PORT="$dist" ERL_EPMD_ADDRESS=127.0.0.1 \
    RABBITMQ_MNESIA_BASE="$dir/mnesia" RABBITMQ_LOG_BASE="$dir/log" \
    RABBITMQ_ENABLED_PLUGINS_FILE="$dir/enabled_plugins" RABBITMQ_CONFIG_FILE="$dir/rabbitmq" \
    RABBITMQ_ADVANCED_CONFIG_FILE="$dir/advanced.config" \
    RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}" \
    RABBITMQ_DEFAULT_USER=tamarind RABBITMQ_DEFAULT_PASS="$(cat "$dir/password")" \
    /usr/lib/rabbitmq/bin/rabbitmq-server >"$dir/log/server.out" 2>&1 &
  local pid=$!
  kStartedPids+=("$pid")
  echo "$pid" >"$dir/server.pid"
  export RABBITMQ_HOME_DIR="$dir/home" RABBITMQ_LOG_DIR="$dir/log"
  export BROKER_URL="amqp://tamarind:$(cat "$dir/password")@127.0.0.1:$port/"
  log "RabbitMQ starting on 127.0.0.1:$port (pid $pid, node $RABBITMQ_NODE)"
}

# The broker takes a few seconds to boot: start it first, await it last.
AwaitRabbit() {
  HOME="$RABBITMQ_HOME_DIR" timeout 120 /usr/lib/rabbitmq/bin/rabbitmqctl -q -n "$RABBITMQ_NODE" \
    await_startup >/dev/null 2>&1 ||
    { tail -30 "$RABBITMQ_LOG_DIR/server.out" >&2; die "RabbitMQ did not start"; }
}

StopServers() {
  local pid
  for pid in "${kStartedPids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${kStartedPids[@]}"; do
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  kStartedPids=()
}
