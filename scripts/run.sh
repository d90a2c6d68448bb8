#!/usr/bin/env bash
# Builds Tavo Quietbird optimised and runs it.
#
#   scripts/run.sh [--server HOST[:PORT] --server-key FILE] [program arguments...]
#
# Without --server it starts the loopback server (tq_loopback_server) on
# 127.0.0.1, port 4100 unless TQ_SERVER_PORT names another, gives the program
# that server's public key (server.dat), and stops the server when the program
# ends. The loopback server keeps accounts in memory only, so each such run
# starts with a new account: the account's files of the run before are moved
# aside into "previous-run/". With --server, the named server's public key file
# is needed once (--server-key); the program's files are left as they are.
#
# The program folder is the program's own: build/run/app/. Its network options
# are preset to the server when it has no options.ini yet; after that they are
# the user's (Networking Wizard in the program's menu).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

server=""
serverKey=""
args=()
while (($#)); do
    case "$1" in
    --server) server="$2"; shift 2 ;;
    --server-key) serverKey="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "There is no display to show the program on. To run it on a virtual one:" >&2
    echo "    xvfb-run -a -s \"-screen 0 1280x800x24\" $0 ${args[*]:-}" >&2
    exit 1
fi

"$here/scripts/deps.sh"
build="${TQ_RUN_BUILD_DIR:-$here/build/run}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF -DTQ_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${TQ_JOBS:-$(nproc)}" --target TavoQuietbird tq_loopback_server

program="$build/app/TavoQuietbird"
appdir="$build/app"
serverPid=""
stop_server() {
    if [ -n "$serverPid" ]; then
        kill "$serverPid" 2>/dev/null || true
        wait "$serverPid" 2>/dev/null || true
    fi
}
trap stop_server EXIT

if [ -z "$server" ]; then
    port="${TQ_SERVER_PORT:-4100}"
    serverDir="$build/loopback-server"
    mkdir -p "$serverDir"
    portFile="$serverDir/port"
    rm -f "$portFile"
    "$build/tests/support/tq_loopback_server" "$serverDir" "$port" >"$portFile" &
    serverPid=$!
    for _ in $(seq 100); do
        [ -s "$portFile" ] && break
        kill -0 "$serverPid" 2>/dev/null || { echo "The loopback server did not start (port $port in use?)" >&2; exit 1; }
        sleep 0.1
    done
    port="$(head -n1 "$portFile")"
    host=127.0.0.1
    cp "$serverDir/server.dat" "$appdir/server.dat"
    # A new server knows no account yet.
    old=()
    for f in identity.dat friends.dat messages.idx messages.dat; do [ -e "$appdir/$f" ] && old+=("$f"); done
    if ((${#old[@]})); then
        rm -rf "$appdir/previous-run"
        mkdir -p "$appdir/previous-run"
        for f in "${old[@]}"; do mv "$appdir/$f" "$appdir/previous-run/"; done
        echo "The account of the last run was moved to $appdir/previous-run/."
    fi
    echo "Loopback server on $host:$port"
else
    host="${server%%:*}"
    port="4100"
    [[ "$server" == *:* ]] && port="${server##*:}"
    if [ -n "$serverKey" ]; then
        cp "$serverKey" "$appdir/server.dat"
    elif [ ! -f "$appdir/server.dat" ]; then
        echo "The server's public key is needed once: --server-key FILE (its server.dat)." >&2
        exit 1
    fi
fi

if [ ! -f "$appdir/options.ini" ]; then
    umask 077
    printf '[Network]\r\nServer Address=%s\r\nServer Port=%s\r\n' "$host" "$port" >"$appdir/options.ini"
fi

set +e
"$program" "${args[@]}"
code=$?
set -e
exit "$code"
