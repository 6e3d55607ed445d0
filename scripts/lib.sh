# Shared by ./dev and bench/run.sh: packages, builds and the throwaway PostgreSQL and RabbitMQ
# servers.
# Sourced, not run. Every server started here listens on 127.0.0.1 only and is stopped by its pid.

readonly kPackages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libpq-dev librabbitmq-dev libboost1.74-dev libboost-context1.74-dev libhowardhinnant-date-dev
  tzdata libfmt-dev libgtest-dev libgmock-dev
  prometheus-cpp-dev libssl-dev
  postgresql postgresql-contrib rabbitmq-server erlang-base wrk curl prometheus chromium python3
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
  # The Debian packages try to start their system-wide servers; we run our own instead. The
  # machine may have a policy of its own in place: it is put back however apt ends.
  local policy=/usr/sbin/policy-rc.d saved=
  if [[ -e $policy ]]; then
    saved=$(mktemp "${TMPDIR:-/tmp}/policy-rc.d.XXXXXX")
    cp -p "$policy" "$saved"
  fi
  printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy"
  local status=0
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  if [[ -n $saved ]]; then
    cp -p "$saved" "$policy" && rm -f "$saved"
  else
    rm -f "$policy"
  fi
  ((status == 0)) || die "apt-get install failed (status $status)"
}

# Fails, naming them, when clang-format would change any of the project's C++ files.
CheckFormat() {
  command -v clang-format >/dev/null || die "clang-format is not installed"
  local files drifted
  mapfile -t files < <(cd "$kRoot" && find . \( -path './build*' -o -path './.dev' -o -path './.git' \) \
    -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
  drifted=$(cd "$kRoot" && clang-format --dry-run --Werror "${files[@]}" 2>&1 >/dev/null |
    grep -oE '^[^ :]+\.(cpp|h):' | tr -d ':' | sort -u | tr '\n' ' ') || true
  [[ -z $drifted ]] || die "clang-format would change: $drifted(run clang-format -i on them)"
}

# Build(dir, build type, target, extra cmake args...)
Build() {
  local dir=$1 type=$2 target=$3
  shift 3
  # The toolchain is Debian 12's, so its warnings are the same everywhere: none is let through.
  cmake -S "$kRoot" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTAMARIND_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$target"
}

PortIsFree() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Ports handed out by this shell: a server may not have bound its port yet when the next one is
# asked for, so the probe alone could give the same port twice.
kHandedPorts=" "

# FreePort(variable): stores a port nobody listens on and this shell has not handed out before.
# Not to be called in $(...): the subshell would forget what it handed out.
FreePort() {
  local -n port_out=$1
  local candidate
  for _ in $(seq 200); do
    candidate=$((20000 + RANDOM % 40000))
    [[ $kHandedPorts == *" $candidate "* ]] && continue
    if PortIsFree "$candidate"; then
      kHandedPorts+="$candidate "
      port_out=$candidate
      return
    fi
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

# AwaitReady(name, pid, log file, command...): polls the command until it succeeds. Stops early,
# with the end of the log, when the server's process has died, and gives up after two minutes.
AwaitReady() {
  local name=$1 pid=$2 logfile=$3
  shift 3
  local deadline=$((SECONDS + 120))
  until "$@" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -30 "$logfile" >&2
      die "$name stopped while starting (log: $logfile)"
    fi
    ((SECONDS < deadline)) || { tail -30 "$logfile" >&2; die "$name not ready after 120 s (log: $logfile)"; }
    sleep 0.2
  done
}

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
  FreePort port
  # A session of its own, so that a Ctrl+C meant for ./dev reaches the server only as the orderly
  # stop StopServers sends; setsid and setpriv exec in place, so $! is the server itself.
  setsid setpriv --reuid=postgres --regid=postgres --init-groups -- "$bindir/postgres" -D "$dir/data" -k "$dir" -p "$port" \
    -c listen_addresses=127.0.0.1 -c fsync=${TAMARIND_PG_FSYNC:-on} -c max_connections=200 \
    >"$dir/server.log" 2>&1 &
  local pid=$!
  kStartedPids+=("$pid")
  echo "$pid" >"$dir/server.pid"
  export PGPASSWORD
  PGPASSWORD=$(cat "$dir/password")
  AwaitReady PostgreSQL "$pid" "$dir/server.log" "$bindir/pg_isready" -q -h 127.0.0.1 -p "$port"
  psql -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -tAc \
    "SELECT 1 FROM pg_database WHERE datname = 'tamarind'" | grep -q 1 ||
    psql -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -c "CREATE DATABASE tamarind" >/dev/null
  export DATABASE_DSN="user=postgres host=127.0.0.1 port=$port dbname=tamarind sslmode=disable"
  log "PostgreSQL on 127.0.0.1:$port (pid $pid)"
}

# StartRabbit(state dir): sets BROKER_URL, and RABBITMQ_NODE with ERL_EPMD_PORT and
# RABBITMQ_HOME_DIR for rabbitmqctl. It returns while the broker boots; AwaitRabbit waits until
# it serves.
StartRabbit() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/mnesia" "$dir/log"
  [[ -f $dir/password ]] || { RandomSecret >"$dir/password"; chmod 600 "$dir/password"; }
  local port dist epmd_port node
  FreePort port
  FreePort dist
  FreePort epmd_port
  node="tamarind-$(printf '%s' "$dir" | md5sum | cut -c1-8)@localhost"
  : >"$dir/enabled_plugins"
  # One private epmd per broker, so that it can be stopped by its own pid.
  HOME="$dir/home" ERL_EPMD_ADDRESS=127.0.0.1 setsid epmd -port "$epmd_port" >"$dir/log/epmd.log" 2>&1 &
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
    setsid /usr/lib/rabbitmq/bin/rabbitmq-server >"$dir/log/server.out" 2>&1 &
  local pid=$!
  kStartedPids+=("$pid")
  echo "$pid" >"$dir/server.pid"
  kRabbitPid=$pid
  kRabbitPort=$port
  export RABBITMQ_HOME_DIR="$dir/home" RABBITMQ_LOG_DIR="$dir/log"
  export BROKER_URL="amqp://tamarind:$(cat "$dir/password")@127.0.0.1:$port/"
  log "RabbitMQ starting on 127.0.0.1:$port (pid $pid, epmd pid $epmd_pid, node $RABBITMQ_NODE)"
}

# Booted, and taking AMQP connections. await_startup returns at once with an error while the
# node has not yet registered with epmd, hence the polling around it.
RabbitServes() {
  HOME="$RABBITMQ_HOME_DIR" timeout 60 /usr/lib/rabbitmq/bin/rabbitmqctl -q -n "$RABBITMQ_NODE" \
    await_startup && ! PortIsFree "$kRabbitPort"
}

AwaitRabbit() {
  AwaitReady RabbitMQ "$kRabbitPid" "$RABBITMQ_LOG_DIR/server.out" RabbitServes
  log "RabbitMQ ready"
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
