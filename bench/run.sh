#!/usr/bin/env bash
# Benchmarks torvik-get against curl, wget, aria2c and axel on servers of this machine: nginx
# (HTTP, HTTPS, a throttled location) and vsftpd (FTP), both on 127.0.0.1, serving one file.
#
# Scenarios: one HTTP connection; 16 connections; one HTTPS connection (a test CA made here);
# one FTP connection; 10 connections throttled to 2 MiB/s each by nginx; 8 connections killed
# (SIGKILL) half way and resumed; 16 connections on a bigger file (big16); many small files
# (small: BENCH_SMALL_COUNT files of BENCH_SMALL_SIZE from one list, 16 downloads at once for
# the programs that run several, curl with --parallel, wget one after another). A download adds its
# second connection only 1.2 s after the first one started, so on loopback most of a 1 GiB file
# has arrived over one connection by then: big16 is where the sections' own speed shows. For each program and scenario: wall time, throughput, CPU
# seconds per GiB (user + system), peak memory (max RSS) and the bytes the server sent (nginx's
# $bytes_sent, vsftpd's transfer log). Every downloaded file is compared with the original.
# Programs that cannot open several connections (curl, wget) run only where one connection is
# the scenario, and resume over their single connection.
#
# Far scenarios (far1, far8, far16): FAR_SIZE (default 100M) from nginx over a far-away link made
# on this machine (bench/far-link.sh: two network namespaces, 50 ms delay and 1 % loss each way,
# so a 100 ms round trip) with 1, 8 and 16 connections, curl, aria2c, axel and torvik-get side
# by side. They need root (namespaces); without it they are left out with a message. Their nginx
# logs "$msec $request_time $status $bytes_sent $connection $http_range" (logs/far-access.log,
# kept with BENCH_KEEP=1), which shows where the time of a download goes.
#
# Usage: bench/run.sh [scenario...]       scenarios: http1 http16 https1 ftp1 throttled resume big16
#                                                   small far1 far8 far16
# Environment:
#   BENCH_SIZE        size of the test file in bytes, or with a K/M/G suffix (default 1G)
#   BENCH_QUICK=1     a quick run: BENCH_SIZE defaults to 128M
#   BENCH_THROTTLE_SIZE  file size of the throttled scenario (default min(BENCH_SIZE, 512M))
#   BENCH_BIG_SIZE    file size of big16 (default 4 x BENCH_SIZE, 3 x when memory is short for
#                     that; the scenario is left out when even that does not fit)
#   BENCH_SMALL_COUNT files of the small scenario (default 1000)
#   BENCH_SMALL_SIZE  size of each of them (default 100K)
#   BENCH_TOOLS       programs to run (default "curl wget aria2c axel torvik-get")
#   BENCH_REPEAT      runs per program and scenario; the fastest counts (default 1)
#   BENCH_BUILD       build folder of the Release build (default <repo>/build-bench)
#   BENCH_WORK        parent of the work folder (default /dev/shm when it has room, else /tmp)
#   BENCH_OUT         where the result table is written (default <BENCH_BUILD>/bench-results.txt)
#   BENCH_NO_INSTALL=1  do not run scripts/install-deps.sh bench
#   BENCH_NO_BUILD=1  use the programs of BENCH_BUILD as they are
#   BENCH_KEEP=1      keep the work folder (files, logs, server configurations)
#   BENCH_NO_LIST=1   skip bench_downloads_file (saving and loading a list of 10 000 downloads)
#   FAR_SIZE          file size of the far scenarios (default 100M)
#   FAR_DELAY_MS, FAR_LOSS  the far link's delay (ms) and loss (%) each way (default 50 and 1)
# The work folder lies on tmpfs by default so that the disk's speed does not decide the result.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
TOOLS=${BENCH_TOOLS:-curl wget aria2c axel torvik-get}
REPEAT=${BENCH_REPEAT:-1}
ALL_SCENARIOS="http1 http16 https1 ftp1 throttled resume big16 small far1 far8 far16"
SCENARIOS=${*:-$ALL_SCENARIOS}
TIME=/usr/bin/time

log() { printf '[bench] %s\n' "$*" >&2; }
die() { printf '[bench] error: %s\n' "$*" >&2; exit 1; }

# "1G" -> 1073741824; plain numbers stay.
to_bytes() {
    local v=$1
    case "$v" in
        *[kK]) echo $(( ${v%?} * 1024 )) ;;
        *[mM]) echo $(( ${v%?} * 1024 * 1024 )) ;;
        *[gG]) echo $(( ${v%?} * 1024 * 1024 * 1024 )) ;;
        *[!0-9]*|"") die "not a size: $v" ;;
        *) echo "$v" ;;
    esac
}

if [ "${BENCH_QUICK:-0}" = 1 ]; then
    SIZE=$(to_bytes "${BENCH_SIZE:-128M}")
else
    SIZE=$(to_bytes "${BENCH_SIZE:-1G}")
fi
[ "$SIZE" -ge 1048576 ] || die "BENCH_SIZE must be at least 1M"
SMALL_COUNT=${BENCH_SMALL_COUNT:-1000}
SMALL_SIZE=$(to_bytes "${BENCH_SMALL_SIZE:-100K}")
THROTTLE_SIZE=$(to_bytes "${BENCH_THROTTLE_SIZE:-$(( SIZE < 536870912 ? SIZE : 536870912 ))}")
[ "$THROTTLE_SIZE" -le "$SIZE" ] || THROTTLE_SIZE=$SIZE
for s in $SCENARIOS; do
    case " $ALL_SCENARIOS " in *" $s "*) ;; *) die "unknown scenario: $s" ;; esac
done

FAR_SIZE=$(to_bytes "${FAR_SIZE:-100M}")
# The far scenarios make network namespaces: root only, with iproute2's netns support.
case " $SCENARIOS " in
    *" far"*)
        why=""
        if [ "$(id -u)" -ne 0 ]; then
            why="they need root (network namespaces)"
        elif ! ip netns list >/dev/null 2>&1; then
            why="ip netns does not work here"
        fi
        if [ -n "$why" ]; then
            printf '[bench] far-link scenarios left out: %s\n' "$why" >&2
            SCENARIOS=$(echo " $SCENARIOS " | sed 's/ far1 / /; s/ far8 / /; s/ far16 / /')
        fi
        ;;
esac

# big16 needs its file and one download of it at a time, both in memory when the work folder is
# tmpfs: take the size that leaves room for the rest (and 2 GiB for everything else).
BIG_SIZE=0
case " $SCENARIOS " in
    *" big16 "*)
        available=$(awk '/^MemAvailable:/ { printf "%.0f\n", $2 * 1024 }' /proc/meminfo)
        others=$(( SIZE * 3 + THROTTLE_SIZE + 2147483648 ))
        if [ -n "${BENCH_BIG_SIZE:-}" ]; then
            BIG_SIZE=$(to_bytes "$BENCH_BIG_SIZE")
        else
            for factor in 4 3; do
                if [ $(( SIZE * factor * 2 + others )) -le "$available" ]; then
                    BIG_SIZE=$(( SIZE * factor ))
                    break
                fi
            done
        fi
        if [ "$BIG_SIZE" -le 0 ]; then
            printf '[bench] %s\n' "big16 left out: $(( available >> 20 )) MiB of memory available" >&2
            SCENARIOS=$(echo " $SCENARIOS " | sed 's/ big16 / /')
        fi
        ;;
esac

# ---- Tools and build ----------------------------------------------------------------------

if [ "${BENCH_NO_INSTALL:-0}" != 1 ]; then
    bash "$ROOT/scripts/install-deps.sh" bench
fi
for p in nginx vsftpd; do [ -x /usr/sbin/$p ] || die "/usr/sbin/$p is missing"; done
[ -x $TIME ] || die "$TIME is missing (package time)"
command -v ss >/dev/null || die "ss is missing (package iproute2)"
command -v openssl >/dev/null || die "openssl is missing"

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    log "building Release in $BUILD"
    mkdir -p "$BUILD"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DTORVIK_BUILD_UI=OFF -DTORVIK_BUILD_TESTS=OFF >"$BUILD/bench-cmake.log" 2>&1 ||
        { tail -20 "$BUILD/bench-cmake.log" >&2; die "cmake failed"; }
    # torvik-get and the benchmarks this configuration builds by default (one that needs the
    # interface or the test servers is left out of a build without them).
    targets=$( { ninja -C "$BUILD" -t targets all 2>/dev/null | sed -n 's/^\(torvik-get\): .*/\1/p'
                 ninja -C "$BUILD" -t query bench/all 2>/dev/null |
                     sed -n 's|^ *bench/\(bench_[A-Za-z0-9_]*\)$|\1|p'; } | sort -u | tr '\n' ' ')
    [ -n "$targets" ] && ninja -C "$BUILD" -j "${BENCH_JOBS:-6}" $targets >&2
fi
TORVIK_GET=$BUILD/src/cli/torvik-get
if [ ! -x "$TORVIK_GET" ]; then
    log "torvik-get is not built yet; running the other programs only"
    TOOLS=$(echo " $TOOLS " | sed 's/ torvik-get / /')
fi
for t in $TOOLS; do
    case $t in
        torvik-get) ;;
        *) command -v "$t" >/dev/null || die "$t is missing" ;;
    esac
done

# ---- Work folder, test file, certificates -------------------------------------------------

parent=${BENCH_WORK:-}
if [ -z "$parent" ]; then
    need=$(( SIZE * 3 + THROTTLE_SIZE + BIG_SIZE * 2 + 268435456 ))
    if [ -d /dev/shm ] && [ "$(df -B1 --output=avail /dev/shm | tail -1)" -gt "$need" ]; then
        parent=/dev/shm
    else
        parent=${TMPDIR:-/tmp}
    fi
fi
WORK=$(mktemp -d "$parent/torvik-bench.XXXXXX")
chmod 755 "$WORK"
NGINX_PID=""
VSFTPD_PID=""
FAR_UP=0
FAR_NGINX_PID=""
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    [ -n "$FAR_NGINX_PID" ] && kill "$FAR_NGINX_PID" 2>/dev/null && wait "$FAR_NGINX_PID" 2>/dev/null
    if [ "$FAR_UP" = 1 ]; then
        FAR_DIR=$WORK/far-link bash "$ROOT/bench/far-link.sh" down >/dev/null 2>&1 || true
    fi
    if [ -n "$VSFTPD_PID" ]; then
        kill -9 -- "-$VSFTPD_PID" 2>/dev/null || true
        wait "$VSFTPD_PID" 2>/dev/null || true
    fi
    if [ "${BENCH_KEEP:-0}" = 1 ]; then log "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

WWW=$WORK/www
FTPROOT=$WORK/ftp/root
mkdir -p "$WWW/throttled" "$FTPROOT" "$WORK/ftp/empty" "$WORK/home" "$WORK/out" "$WORK/logs" \
         "$WORK/nginx/temp"
chmod 755 "$WORK/ftp" "$FTPROOT" "$WORK/ftp/empty" "$WWW" "$WWW/throttled"
FILE=bench.bin
log "making a test file of $SIZE bytes in $WORK"
head -c "$SIZE" /dev/urandom >"$WWW/$FILE"
head -c "$THROTTLE_SIZE" "$WWW/$FILE" >"$WWW/throttled/$FILE"
ln "$WWW/$FILE" "$FTPROOT/$FILE" 2>/dev/null || cp "$WWW/$FILE" "$FTPROOT/$FILE"
chmod 644 "$WWW/$FILE" "$WWW/throttled/$FILE" "$FTPROOT/$FILE"
BIG_FILE=big.bin
if [ "$BIG_SIZE" -gt 0 ]; then
    log "making a test file of $BIG_SIZE bytes for big16"
    # A key stream: random like the other file, made many times faster than /dev/urandom.
    openssl enc -aes-128-ctr -nosalt -pass "pass:$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
        </dev/zero 2>/dev/null | head -c "$BIG_SIZE" >"$WWW/$BIG_FILE" || true # openssl ends on SIGPIPE
    [ "$(stat -c %s "$WWW/$BIG_FILE")" -eq "$BIG_SIZE" ] || die "cannot make the big test file"
    chmod 644 "$WWW/$BIG_FILE"
fi

SMALL_LIST=$WORK/small-list.txt
case " $SCENARIOS " in
    *" small "*)
        log "making $SMALL_COUNT files of $SMALL_SIZE bytes for small"
        mkdir -p "$WWW/small"
        head -c $(( SMALL_COUNT * SMALL_SIZE )) /dev/urandom |
            (cd "$WWW/small" && split -b "$SMALL_SIZE" -a 5 -d --additional-suffix=.bin - s)
        chmod 755 "$WWW/small"
        chmod 644 "$WWW/small"/*.bin
        ;;
esac

CERTS=$WORK/certs
mkdir -p "$CERTS"
(
    cd "$CERTS"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Bench Test CA" \
        -keyout ca.key -out ca.pem \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile ext.cnf -out server.pem
) >"$WORK/logs/certs.log" 2>&1 || { cat "$WORK/logs/certs.log" >&2; die "cannot make certificates"; }
CA=$CERTS/ca.pem

# ---- Servers ------------------------------------------------------------------------------

# A port of 127.0.0.1 that nothing uses now (above the passive range given to vsftpd).
free_port() {
    local p i
    for i in $(seq 100); do
        p=$(( 40000 + RANDOM % 20000 ))
        if [ -z "$(ss -Htan "( sport = :$p or dport = :$p )" 2>/dev/null)" ]; then
            echo "$p"
            return 0
        fi
    done
    die "no free port"
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

ACCESS_LOG=$WORK/logs/access.log
start_nginx() {
    local attempt
    for attempt in 1 2 3 4; do
        HTTP_PORT=$(free_port); HTTPS_PORT=$(free_port)
        [ "$HTTP_PORT" != "$HTTPS_PORT" ] || continue
        local user_line=""
        [ "$(id -u)" -eq 0 ] && user_line="user root;"
        cat >"$WORK/nginx/nginx.conf" <<EOF
daemon off;
$user_line
worker_processes ${BENCH_NGINX_WORKERS:-4};
pid $WORK/nginx/nginx.pid;
error_log $WORK/logs/nginx-error.log warn;
events { worker_connections 1024; }
http {
  log_format bench '\$connection \$status \$bytes_sent \$body_bytes_sent "\$request"';
  access_log $ACCESS_LOG bench;
  client_body_temp_path $WORK/nginx/temp;
  proxy_temp_path $WORK/nginx/temp;
  fastcgi_temp_path $WORK/nginx/temp;
  uwsgi_temp_path $WORK/nginx/temp;
  scgi_temp_path $WORK/nginx/temp;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 60;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$HTTP_PORT;
    listen 127.0.0.1:$HTTPS_PORT ssl;
    server_name localhost;
    ssl_certificate $CERTS/server.pem;
    ssl_certificate_key $CERTS/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WWW;
    location /throttled/ { limit_rate 2m; }
  }
}
EOF
        /usr/sbin/nginx -p "$WORK/nginx/" -c "$WORK/nginx/nginx.conf" \
            -e "$WORK/logs/nginx-error.log" >>"$WORK/logs/nginx.out" 2>&1 &
        NGINX_PID=$!
        local i
        for i in $(seq 200); do
            if port_open "$HTTP_PORT" && port_open "$HTTPS_PORT"; then return 0; fi
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill "$NGINX_PID" 2>/dev/null; wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=""
    done
    tail -20 "$WORK/logs/nginx-error.log" >&2
    die "nginx did not start"
}

XFERLOG=$WORK/logs/xferlog
start_vsftpd() {
    local ftp_user=nobody attempt
    getent passwd ftp >/dev/null && ftp_user=ftp
    for attempt in 1 2 3 4; do
        FTP_PORT=$(free_port)
        local pasv=$(( 20000 + ($$ * 131 + FTP_PORT) % 10000 ))
        {
            echo "listen=YES"; echo "listen_ipv6=NO"; echo "listen_address=127.0.0.1"
            echo "pasv_address=127.0.0.1"; echo "listen_port=$FTP_PORT"; echo "background=NO"
            echo "anonymous_enable=YES"; echo "no_anon_password=YES"; echo "anon_root=$FTPROOT"
            echo "local_enable=NO"; echo "write_enable=NO"; echo "pasv_enable=YES"
            echo "pasv_min_port=$pasv"; echo "pasv_max_port=$(( pasv + 199 ))"
            echo "port_enable=YES"; echo "connect_from_port_20=NO"
            echo "seccomp_sandbox=NO"; echo "isolate=NO"; echo "isolate_network=NO"
            echo "xferlog_enable=YES"; echo "xferlog_std_format=YES"; echo "xferlog_file=$XFERLOG"
            echo "syslog_enable=NO"; echo "dual_log_enable=NO"
            echo "use_localtime=YES"; echo "dirmessage_enable=NO"
            echo "secure_chroot_dir=$WORK/ftp/empty"
            echo "ftp_username=$ftp_user"; echo "nopriv_user=nobody"
            echo "max_clients=64"; echo "max_per_ip=64"
            [ "$(id -u)" -ne 0 ] && echo "run_as_launching_user=YES"
        } >"$WORK/ftp/vsftpd.conf"
        setsid /usr/sbin/vsftpd "$WORK/ftp/vsftpd.conf" </dev/null >>"$WORK/logs/vsftpd.out" 2>&1 &
        VSFTPD_PID=$!
        local i
        for i in $(seq 200); do
            if port_open "$FTP_PORT"; then return 0; fi
            kill -0 "$VSFTPD_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill -9 -- "-$VSFTPD_PID" 2>/dev/null; wait "$VSFTPD_PID" 2>/dev/null || true
        VSFTPD_PID=""
    done
    cat "$WORK/logs/vsftpd.out" >&2
    die "vsftpd did not start"
}

start_nginx
start_vsftpd
log "nginx on 127.0.0.1:$HTTP_PORT (HTTPS $HTTPS_PORT), vsftpd on 127.0.0.1:$FTP_PORT"
touch "$XFERLOG"

# The far link and its own nginx (in the server's namespace, same files), when a far scenario runs.
FAR_NS=${FAR_NS:-tvb}
export FAR_NS
FAR_HOST=192.168.251.1
FAR_PORT=8080
FAR_LOG=$WORK/logs/far-access.log
FAR_FILE=far.bin
start_far() {
    if ip netns list 2>/dev/null | grep "^${FAR_NS}srv\b" >/dev/null; then
        die "the far link's namespaces are there already (FAR_NS=$FAR_NS): another run, or left over (bench/far-link.sh down)"
    fi
    FAR_UP=1
    FAR_DIR=$WORK/far-link bash "$ROOT/bench/far-link.sh" up "${FAR_DELAY_MS:-50}" "${FAR_LOSS:-1}" \
        >"$WORK/logs/far-link.log" 2>&1 || { cat "$WORK/logs/far-link.log" >&2; die "cannot make the far link"; }
    head -c "$FAR_SIZE" "$WWW/$FILE" >"$WWW/$FAR_FILE"
    if [ "$(file_size "$WWW/$FAR_FILE")" -lt "$FAR_SIZE" ]; then
        head -c "$FAR_SIZE" /dev/urandom >"$WWW/$FAR_FILE"
    fi
    chmod 644 "$WWW/$FAR_FILE"
    mkdir -p "$WORK/far-nginx/temp"
    cat >"$WORK/far-nginx/nginx.conf" <<EOF
daemon off;
user root;
worker_processes ${BENCH_NGINX_WORKERS:-4};
pid $WORK/far-nginx/nginx.pid;
error_log $WORK/logs/far-nginx-error.log warn;
events { worker_connections 1024; }
http {
  log_format far '\$msec \$request_time \$status \$bytes_sent \$connection \$http_range';
  access_log $FAR_LOG far;
  client_body_temp_path $WORK/far-nginx/temp;
  proxy_temp_path $WORK/far-nginx/temp;
  fastcgi_temp_path $WORK/far-nginx/temp;
  uwsgi_temp_path $WORK/far-nginx/temp;
  scgi_temp_path $WORK/far-nginx/temp;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 60;
  keepalive_requests 100000;
  server { listen $FAR_HOST:$FAR_PORT; root $WWW; }
}
EOF
    touch "$FAR_LOG"
    ip netns exec "${FAR_NS}srv" /usr/sbin/nginx -p "$WORK/far-nginx/" -c "$WORK/far-nginx/nginx.conf" \
        -e "$WORK/logs/far-nginx-error.log" >>"$WORK/logs/far-nginx.out" 2>&1 &
    FAR_NGINX_PID=$!
    local i
    for i in $(seq 100); do
        if ip netns exec "${FAR_NS}cli" curl -s -o /dev/null -r 0-0 "http://$FAR_HOST:$FAR_PORT/$FAR_FILE"; then
            log "far link: nginx on $FAR_HOST:$FAR_PORT in ${FAR_NS}srv; $(tail -1 "$WORK/logs/far-link.log")"
            return 0
        fi
        sleep 0.1
    done
    die "the far nginx does not answer"
}
# ---- Measurement --------------------------------------------------------------------------

# Everything the programs read from the home folder is this run's own.
export HOME=$WORK/home
export XDG_CONFIG_HOME=$WORK/home/.config
export XDG_DATA_HOME=$WORK/home/.local/share
unset http_proxy https_proxy ftp_proxy all_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY no_proxy
export SSL_CERT_FILE=$CA

file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Waits until no client connection to the port is left (the server then logged everything).
wait_port_idle() {
    local port=$1 i
    for i in $(seq 200); do
        [ -z "$(ss -Htn state established "( sport = :$port )" 2>/dev/null)" ] && return 0
        sleep 0.025
    done
    log "connections to port $port did not end"
}

# Bytes the servers sent, and the requests (transfers) they served, after a log offset.
http_sent_since() { tail -c +$(( $1 + 1 )) "$ACCESS_LOG" | awk '{ s += $3 } END { printf "%.0f %d\n", s, NR }'; }
far_sent_since() { tail -c +$(( $1 + 1 )) "$FAR_LOG" | awk '{ s += $4 } END { printf "%.0f %d\n", s, NR }'; }
# Waits until the far server has no client connection left (it logged everything then).
far_idle() {
    local i
    for i in $(seq 200); do
        [ -z "$(ip netns exec "${FAR_NS}srv" ss -Htn state established "( sport = :$FAR_PORT )" 2>/dev/null)" ] && return 0
        sleep 0.025
    done
    log "connections to the far server did not end"
}
ftp_sent_since() { tail -c +$(( $1 + 1 )) "$XFERLOG" | awk '{ s += $8 } END { printf "%.0f %d\n", s, NR }'; }

# Bytes on disk below the folder (allocated blocks: holes of sparse files do not count).
bytes_on_disk() { du -s -B1 "$1" 2>/dev/null | cut -f1; }

# The command line of a program for a scenario: fills CMD.
# Arguments: tool, url, connections, output folder, resume (1 on the second run), file size.
build_command() {
    local tool=$1 url=$2 n=$3 dir=$4 resume=$5 size_now=$6
    local out=$dir/$FILE
    case $tool in
        curl)
            CMD=(curl -q -s -S -f --cacert "$CA")
            if [ "$resume" = 1 ]; then CMD+=(-C -); fi
            CMD+=(-o "$out" "$url")
            ;;
        wget)
            CMD=(wget -q --no-config --ca-certificate="$CA")
            if [ "$resume" = 1 ]; then CMD+=(-c); fi
            CMD+=(-O "$out" "$url")
            ;;
        aria2c)
            # Pieces of its default 20 MiB, smaller for small test files so that they still
            # get n connections (nginx lets every request start with one second's worth of
            # data, so each extra request makes a throttled download a little faster). No
            # preallocation, so that the bytes on disk show the progress of the kill scenario.
            local piece=$(( size_now / (2 * n) / 1048576 ))
            if [ "$piece" -lt 1 ]; then piece=1; fi
            if [ "$piece" -gt 20 ]; then piece=20; fi
            CMD=(aria2c -q --no-conf --ca-certificate="$CA" -x "$n" -s "$n" -k "${piece}M"
                 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false
                 --summary-interval=0 -d "$dir" -o "$FILE")
            if [ "$resume" = 1 ]; then CMD+=(-c); fi
            CMD+=("$url")
            ;;
        axel)
            # axel resumes by itself when its state file is there. Its own host name check
            # (2.17) refuses the test certificate, so over HTTPS it skips verification (-k);
            # the encryption work is the same.
            CMD=(axel -q -n "$n")
            case $url in https://*) CMD+=(-k) ;; esac
            CMD+=(-o "$out" "$url")
            ;;
        torvik-get)
            CMD=("$TORVIK_GET" -q -s "$n" -d "$dir" -o "$FILE" "$url")
            ;;
    esac
}

# Which server a URL belongs to: http or ftp.
server_of() { case $1 in ftp://*) echo ftp ;; *) echo http ;; esac; }

# Runs CMD under /usr/bin/time; sets R_WALL R_USER R_SYS R_RSS R_STATUS.
# With a kill threshold, the program is killed (SIGKILL) once that many bytes are on disk.
timed_run() {
    local tag=$1 dir=$2 kill_at=${3:-0}
    local tfile=$WORK/logs/$tag.time
    local start end
    start=$(date +%s%N)
    $TIME -f '%e %U %S %M' -o "$tfile" -- "${CMD[@]}" >"$WORK/logs/$tag.out" 2>&1 &
    local tpid=$! status=0
    if [ "$kill_at" -gt 0 ]; then
        local child="" i
        for i in $(seq 2000); do
            child=$(pgrep -P "$tpid" | head -1 || true)
            [ -n "$child" ] && break
            sleep 0.001
        done
        while kill -0 "$tpid" 2>/dev/null; do
            if [ "$(bytes_on_disk "$dir")" -ge "$kill_at" ]; then
                [ -n "$child" ] && kill -9 "$child" 2>/dev/null
                break
            fi
            sleep 0.005
        done
    fi
    wait "$tpid" || status=$?
    end=$(date +%s%N)
    R_STATUS=$status
    R_WALL=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')
    # The last line: "Command terminated by signal 9" may come first.
    read -r _ R_USER R_SYS R_RSS < <(tail -1 "$tfile")
}

case " $SCENARIOS " in *" far"*) start_far ;; esac

RESULTS=$WORK/results.tsv
: >"$RESULTS"

# One measured run of a program in a scenario (the best of BENCH_REPEAT).
run_case() {
    local scenario=$1 tool=$2 url=$3 n=$4 expected=$5 source=$6
    local best_wall="" rep
    for rep in $(seq "$REPEAT"); do
        local dir=$WORK/out/$scenario-$tool
        rm -rf "$dir"; mkdir -p "$dir"
        local far=0
        case $scenario in far*) far=1 ;; esac
        local server; server=$(server_of "$url")
        local port=$HTTP_PORT
        [ "$server" = ftp ] && port=$FTP_PORT
        case $url in https://*) port=$HTTPS_PORT ;; esac
        local offset
        if [ "$far" = 1 ]; then offset=$(file_size "$FAR_LOG")
        elif [ "$server" = ftp ]; then offset=$(file_size "$XFERLOG"); else offset=$(file_size "$ACCESS_LOG"); fi
        local wall user sys rss status note=""
        if [ "$scenario" = resume ]; then
            build_command "$tool" "$url" "$n" "$dir" 0 "$expected"
            timed_run "$scenario-$tool-first" "$dir" $(( expected / 2 ))
            wall=$R_WALL; user=$R_USER; sys=$R_SYS; rss=$R_RSS
            if [ "$R_STATUS" -eq 0 ]; then note="(finished before the kill)"; fi
            wait_port_idle "$port"
            build_command "$tool" "$url" "$n" "$dir" 1 "$expected"
            timed_run "$scenario-$tool" "$dir"
            wall=$(awk -v a="$wall" -v b="$R_WALL" 'BEGIN { printf "%.3f", a + b }')
            user=$(awk -v a="$user" -v b="$R_USER" 'BEGIN { printf "%.2f", a + b }')
            sys=$(awk -v a="$sys" -v b="$R_SYS" 'BEGIN { printf "%.2f", a + b }')
            if [ "$R_RSS" -gt "$rss" ]; then rss=$R_RSS; fi
        else
            build_command "$tool" "$url" "$n" "$dir" 0 "$expected"
            # The far client runs in its namespace, at the other end of the link.
            if [ "$far" = 1 ]; then CMD=(ip netns exec "${FAR_NS}cli" "${CMD[@]}"); fi
            timed_run "$scenario-$tool" "$dir"
            wall=$R_WALL; user=$R_USER; sys=$R_SYS; rss=$R_RSS
        fi
        status=$R_STATUS
        local sent requests
        if [ "$far" = 1 ]; then
            far_idle
            read -r sent requests < <(far_sent_since "$offset")
        elif [ "$server" = ftp ]; then
            wait_port_idle "$port"
            sleep 0.2 # vsftpd writes its transfer log when the session process ends
            read -r sent requests < <(ftp_sent_since "$offset")
        else
            wait_port_idle "$port"
            read -r sent requests < <(http_sent_since "$offset")
        fi
        local verdict=ok
        if [ "$status" -ne 0 ]; then
            verdict="exit-$status"
        elif ! cmp -s "$dir/$FILE" "$source"; then
            verdict=DIFFERS
        fi
        log "$(printf '%-9s %-10s run %d: %s s, exit %s, %s' "$scenario" "$tool" "$rep" "$wall" "$status" "$verdict $note")"
        if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
            best_wall=$wall
            best_line=$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s' \
                "$scenario" "$tool" "$n" "$expected" "$wall" "$user" "$sys" "$rss" "$sent" \
                "$verdict" "$requests")
        fi
        rm -rf "$dir"
    done
    echo "$best_line" >>"$RESULTS"
}

# The small scenario: every file of the list into one folder, compared with the originals.
run_small_case() {
    local tool=$1 n=$2
    local best_wall="" rep
    for rep in $(seq "$REPEAT"); do
        local dir=$WORK/out/small-$tool
        rm -rf "$dir"; mkdir -p "$dir"
        local offset; offset=$(file_size "$ACCESS_LOG")
        case $tool in
            torvik-get) CMD=("$TORVIK_GET" -q -j "$n" -i "$SMALL_LIST" -d "$dir") ;;
            aria2c) CMD=(aria2c -q --no-conf -j "$n" -i "$SMALL_LIST" -d "$dir"
                         --file-allocation=none --allow-overwrite=true
                         --auto-file-renaming=false --summary-interval=0) ;;
            wget) CMD=(wget -q --no-config -i "$SMALL_LIST" -P "$dir") ;;
            curl) CMD=(curl -q -s -S -f --parallel --parallel-max "$n" --output-dir "$dir"
                        --remote-name-all)
                  mapfile -t -O ${#CMD[@]} CMD <"$SMALL_LIST" ;;
        esac
        timed_run "small-$tool" "$dir"
        wait_port_idle "$HTTP_PORT"
        local sent requests
        read -r sent requests < <(http_sent_since "$offset")
        local verdict=ok
        if [ "$R_STATUS" -ne 0 ]; then
            verdict="exit-$R_STATUS"
        elif ! diff -rq "$WWW/small" "$dir" >/dev/null 2>&1; then
            verdict=DIFFERS
        fi
        log "$(printf '%-9s %-10s run %d: %s s, exit %s, %s' small "$tool" "$rep" "$R_WALL" "$R_STATUS" "$verdict")"
        if [ -z "$best_wall" ] || awk -v a="$R_WALL" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
            best_wall=$R_WALL
            best_line=$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s' \
                small "$tool" "$n" $(( SMALL_COUNT * SMALL_SIZE )) "$R_WALL" "$R_USER" "$R_SYS" \
                "$R_RSS" "$sent" "$verdict" "$requests")
        fi
        rm -rf "$dir"
    done
    echo "$best_line" >>"$RESULTS"
}

tools_for() { # scenario -> programs that take part
    local scenario=$1 t out=""
    for t in $TOOLS; do
        case "$scenario:$t" in
            http16:curl|http16:wget|throttled:curl|throttled:wget|big16:curl|big16:wget) ;;
            small:axel) ;; # no list of addresses
            far1:wget|far8:curl|far8:wget|far16:curl|far16:wget) ;;
            *) out="$out $t" ;;
        esac
    done
    echo "$out"
}

HTTP=http://127.0.0.1
for scenario in $SCENARIOS; do
    if [ "$scenario" = small ]; then
        for f in "$WWW/small"/*.bin; do echo "$HTTP:$HTTP_PORT/small/${f##*/}"; done >"$SMALL_LIST"
        for tool in $(tools_for small); do
            conns=16
            [ "$tool" = wget ] && conns=1
            run_small_case "$tool" "$conns"
        done
        continue
    fi
    case $scenario in
        http1)     url=$HTTP:$HTTP_PORT/$FILE;               n=1;  size=$SIZE; src=$WWW/$FILE ;;
        http16)    url=$HTTP:$HTTP_PORT/$FILE;               n=16; size=$SIZE; src=$WWW/$FILE ;;
        https1)    url=https://localhost:$HTTPS_PORT/$FILE;  n=1;  size=$SIZE; src=$WWW/$FILE ;;
        ftp1)      url=ftp://127.0.0.1:$FTP_PORT/$FILE;      n=1;  size=$SIZE; src=$FTPROOT/$FILE ;;
        throttled) url=$HTTP:$HTTP_PORT/throttled/$FILE;     n=10; size=$THROTTLE_SIZE; src=$WWW/throttled/$FILE ;;
        resume)    url=$HTTP:$HTTP_PORT/$FILE;               n=8;  size=$SIZE; src=$WWW/$FILE ;;
        big16)     url=$HTTP:$HTTP_PORT/$BIG_FILE;           n=16; size=$BIG_SIZE; src=$WWW/$BIG_FILE ;;
        far1|far8|far16)
            url=http://$FAR_HOST:$FAR_PORT/$FAR_FILE; n=${scenario#far}; size=$FAR_SIZE; src=$WWW/$FAR_FILE ;;
    esac
    for tool in $(tools_for "$scenario"); do
        conns=$n
        case $tool in curl|wget) conns=1 ;; esac
        run_case "$scenario" "$tool" "$url" "$conns" "$size" "$src"
    done
done

# ---- Report -------------------------------------------------------------------------------

OUT=${BENCH_OUT:-$BUILD/bench-results.txt}
mkdir -p "$(dirname "$OUT")"
{
    echo "Torvik benchmark $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -n): $(nproc) CPUs," \
         "file $SIZE bytes (throttled $THROTTLE_SIZE, big16 $BIG_SIZE, small $SMALL_COUNT x $SMALL_SIZE), work folder on $(df --output=fstype "$WORK" | tail -1)"
    echo "versions: $(curl --version | head -1 | cut -d' ' -f1-2), $(wget --version | head -1 | cut -d' ' -f1-3)," \
         "$(aria2c --version | head -1), $(axel --version | head -1 | cut -d' ' -f1-2), nginx $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///')"
    echo
    awk -F'\t' '
        function mib(b) { return b / 1048576 }
        BEGIN {
            printf "%-9s %-10s %5s %9s %9s %9s %9s %11s %7s %5s  %s\n",
                   "scenario", "program", "conns", "wall s", "MiB/s", "CPU s/GiB", "maxRSS MB",
                   "server MiB", "x file", "reqs", "check"
        }
        {
            cpu = $6 + $7
            printf "%-9s %-10s %5d %9.3f %9.1f %9.2f %9.1f %11.1f %7.3f %5d  %s\n",
                   $1, $2, $3, $5, mib($4) / $5, cpu / ($4 / 1073741824), $8 / 1024,
                   mib($9), $9 / $4, $11, $10
        }' "$RESULTS"
    echo
    echo "torvik-get against the best other program of each scenario (throughput: ours / best;"
    echo "CPU, memory, bytes: ours / lowest; > 1 is better for throughput, < 1 for the rest):"
    awk -F'\t' '
        {
            key = $1; thr = $4 / $5; cpu = ($6 + $7) / ($4 / 1073741824); rss = $8; sent = $9
            if ($10 != "ok") next
            if ($2 == "torvik-get") { ot[key] = thr; oc[key] = cpu; orss[key] = rss; os[key] = sent; seen[key] = 1; next }
            if (!(key in bt) || thr > bt[key]) { bt[key] = thr; btn[key] = $2 }
            if (!(key in bc) || cpu < bc[key]) { bc[key] = cpu; bcn[key] = $2 }
            if (!(key in br) || rss < br[key]) { br[key] = rss; brn[key] = $2 }
            if (!(key in bs) || sent < bs[key]) { bs[key] = sent; bsn[key] = $2 }
            order[key] = NR
        }
        END {
            printf "%-9s %-22s %-22s %-22s %-22s\n", "scenario", "throughput", "CPU/GiB", "max RSS", "server bytes"
            n = 0
            for (k in seen) if (k in bt) keys[++n] = k
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
                if (order[keys[j]] < order[keys[i]]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
            for (i = 1; i <= n; i++) {
                k = keys[i]
                printf "%-9s %-22s %-22s %-22s %-22s\n", k,
                       sprintf("%.2f (%s)", ot[k] / bt[k], btn[k]),
                       sprintf("%.2f (%s)", bc[k] > 0 ? oc[k] / bc[k] : 0, bcn[k]),
                       sprintf("%.2f (%s)", orss[k] / br[k], brn[k]),
                       sprintf("%.3f (%s)", os[k] / bs[k], bsn[k])
            }
        }' "$RESULTS"
    if grep -q '^small	' "$RESULTS"; then
        echo
        echo "many small files ($SMALL_COUNT x $SMALL_SIZE bytes): seconds and CPU seconds (user + system),"
        echo "each also as a ratio to the best of the other programs (< 1 is better):"
        awk -F'\t' '
            $1 == "small" {
                n++; tool[n] = $2; conns[n] = $3; wall[n] = $5; cpu[n] = $6 + $7; ok[n] = $10
                if ($2 != "torvik-get" && $10 == "ok") {
                    if (bw == "" || $5 < bw) bw = $5
                    if (bc == "" || $6 + $7 < bc) bc = $6 + $7
                }
            }
            END {
                printf "%-10s %5s %9s %9s %10s %10s  %s\n", "program", "jobs", "wall s", "CPU s", "wall/best", "CPU/best", "check"
                for (i = 1; i <= n; i++)
                    printf "%-10s %5d %9.3f %9.2f %10.2f %10.2f  %s\n", tool[i], conns[i], wall[i], cpu[i],
                           (bw > 0 ? wall[i] / bw : 0), (bc > 0 ? cpu[i] / bc : 0), ok[i]
            }' "$RESULTS"
    fi
    echo
    echo "torvik-get against axel where both open several connections (ours / axel):"
    awk -F'\t' '
        $10 == "ok" && $3 > 1 && ($2 == "torvik-get" || $2 == "axel") {
            key = $1
            if (!(key in order)) order[key] = NR
            thr[key, $2] = $4 / $5; cpu[key, $2] = ($6 + $7) / ($4 / 1073741824)
            rss[key, $2] = $8; sent[key, $2] = $9
        }
        END {
            printf "%-9s %10s %10s %10s %12s\n", "scenario", "throughput", "CPU/GiB", "max RSS", "server bytes"
            n = 0
            for (k in order) if (((k, "torvik-get") in thr) && ((k, "axel") in thr)) keys[++n] = k
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
                if (order[keys[j]] < order[keys[i]]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
            for (i = 1; i <= n; i++) {
                k = keys[i]
                c = cpu[k, "axel"] > 0 ? cpu[k, "torvik-get"] / cpu[k, "axel"] : 0
                printf "%-9s %10.2f %10.2f %10.2f %12.3f\n", k, thr[k, "torvik-get"] / thr[k, "axel"],
                       c, rss[k, "torvik-get"] / rss[k, "axel"], sent[k, "torvik-get"] / sent[k, "axel"]
            }
        }' "$RESULTS"
} | tee "$OUT"
cp "$RESULTS" "${OUT%.txt}.tsv"

# The download list at scale (the manager's downloads file), when that benchmark is built.
if [ -x "$BUILD/bench/bench_downloads_file" ] && [ "${BENCH_NO_LIST:-0}" != 1 ]; then
    {
        echo
        (cd "$WORK" && TMPDIR=$WORK "$BUILD/bench/bench_downloads_file" 10000) 2>&1 ||
            echo "bench_downloads_file failed"
    } | tee -a "$OUT"
fi
log "results in $OUT"
