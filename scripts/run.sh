#!/usr/bin/env bash
# Builds Tavo Quietbird optimised and runs it.
#
#   scripts/run.sh [--as NAME] [--server HOST[:PORT] --server-key FILE] [program arguments...]
#
# Without --server it runs the program against the loopback server
# (tq_loopback_server), which keeps its accounts, friendships and waiting
# letters in build/run/loopback-server/, so every run logs in to the same
# account. The server is shared: a run finds it running, or starts it on
# 127.0.0.1, port 4100 unless TQ_SERVER_PORT names another. It stops when the
# last program a run started on it has ended; a program that starts itself
# again (after the Networking Wizard) counts until its new copy ends, and the
# run waits for that copy. Ctrl-C ends the run's program in order, then the
# server unless another program still uses it.
#
# The program folder is the program's own: build/run/app/, or with --as NAME
# build/run/as/NAME/, a further person against the same server (its main window
# opens further left). A new folder is given the server's key (server.dat) and
# network options preset to the server; after that the options are the user's.
# Nothing in a folder is touched while a copy of the program runs on it.
# With --server, the named server's public key file is needed once
# (--server-key).
#
# For tests: TQ_RUN_PROGRAM and TQ_RUN_SERVER name the program and the server
# program to use instead of building; TQ_RUN_BUILD_DIR the folder of it all.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

server=""
serverKey=""
person=""
args=()
while (($#)); do
    case "$1" in
    --server) server="$2"; shift 2 ;;
    --server-key) serverKey="$2"; shift 2 ;;
    --as) person="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done
if [ -n "$person" ] && ! [[ "$person" =~ ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$ ]]; then
    echo "--as takes a name of letters, digits, \".\", \"_\" and \"-\"." >&2
    exit 2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "There is no display to show the program on. To run it on a virtual one:" >&2
    echo "    xvfb-run -a -s \"-screen 0 1280x800x24\" $0 ${args[*]:-}" >&2
    exit 1
fi

build="${TQ_RUN_BUILD_DIR:-$here/build/run}"
mkdir -p "$build"
build="$(cd "$build" && pwd -P)"
mainDir="$build/app"
appdir="$mainDir"
[ -n "$person" ] && appdir="$build/as/$person"

# The processes that run the program of a folder: a copy that started itself
# again is one of them from its start, before it holds the folder.
runners() {
    find /proc -mindepth 2 -maxdepth 2 -name exe \( -lname "$1/TavoQuietbird" -o -lname "$1/TavoQuietbird (deleted)" \) \
        2>/dev/null | cut -d/ -f3
}
# True when someone holds the lock file.
held() {
    [ -e "$1" ] || return 1
    local code=0
    flock -n -E 75 "$1" true || code=$?
    [ "$code" -eq 75 ]
}
in_use() {
    [ -n "$(runners "$1")" ] || held "$1/instance.lock"
}
every_folder() {
    echo "$mainDir"
    [ -d "$build/as" ] && find "$build/as" -mindepth 1 -maxdepth 1 -type d
    return 0
}
# True while a process this shell started in the background runs. Once the
# shell has reaped it, its ID may be another process's: it is then neither
# signalled nor waited for.
alive() {
    [[ $'\n'"$(jobs -rp)"$'\n' == *$'\n'"$1"$'\n'* ]]
}

if in_use "$appdir"; then
    echo "A copy of Tavo Quietbird is running on $appdir (process $(runners "$appdir" | paste -sd ' ')); its files are left as they are." >&2
    echo "End it first, or run a further person: $0 --as NAME" >&2
    exit 1
fi

# The programs: built here, or given.
program="${TQ_RUN_PROGRAM:-}"
serverProgram="${TQ_RUN_SERVER:-}"
if [ -z "$program" ] || [ -z "$serverProgram" ]; then
    program="$mainDir/TavoQuietbird"
    serverProgram="$build/tests/support/tq_loopback_server"
    if [ "$appdir" != "$mainDir" ] && in_use "$mainDir"; then
        # The build would replace the program under the copy that runs there.
        echo "A copy runs on $mainDir: its program is used as it is, without building."
    else
        "$here/scripts/deps.sh"
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF -DTQ_BENCH=OFF >/dev/null
        cmake --build "$build" --parallel "${TQ_JOBS:-$(nproc)}" --target TavoQuietbird tq_loopback_server
    fi
fi

serverDir="$build/loopback-server"
users=""
gate=""
serverPid=""
# Starts a command in the background without this run's hold on the server:
# a process that outlives the run (a sleep, which ignores Ctrl-C in the
# background; a copy the program starts of itself) would keep the server in
# use after the run.
unlocked() {
    if [ -n "$users" ]; then "$@" {users}>&- & else "$@" & fi
}
# A pause that a signal to this run cuts short.
nap() {
    unlocked sleep "$1"
    wait $!
}
# This run stops using the server; the last one out stops it, while no
# program of any folder runs. Under the gate, so that no run finds the
# server in between and uses it as it goes.
leave_server() {
    [ -n "$users" ] || return 0
    exec {users}>&-
    users=""
    # An exit while this run held the gate lets go of it first.
    if [ -n "$gate" ]; then exec {gate}>&-; fi
    exec {gate}>>"$serverDir/start.lock"
    flock -x "$gate"
    local busy=""
    held "$serverDir/users.lock" && busy=1
    while IFS= read -r dir; do [ -n "$(runners "$dir")" ] && busy=1; done < <(every_folder)
    if [ -z "$busy" ] && held "$serverDir/server.lock"; then
        local pid
        pid="$(cat "$serverDir/pid" 2>/dev/null || true)"
        if [ -n "$pid" ] && [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$(readlink -f "$serverProgram")"* ]]; then
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 200); do held "$serverDir/server.lock" || break; sleep 0.1; done
            echo "The loopback server has stopped; it keeps its accounts in $serverDir."
        fi
    fi
    exec {gate}>&-
    gate=""
}
trap leave_server EXIT

if [ -z "$server" ]; then
    mkdir -p "$serverDir"
    # Only this shell holds it: what the run starts or waits in goes without
    # it, not to keep the server in use after the run, however it ends.
    exec {users}>>"$serverDir/users.lock"
    flock -s "$users"
    exec {gate}>>"$serverDir/start.lock"
    flock -x "$gate" {users}>&-
    if held "$serverDir/server.lock"; then
        port="$(head -n1 "$serverDir/port" 2>/dev/null || true)"
        if [ -z "$port" ] || [ ! -e "$serverDir/state.id" ]; then
            echo "A loopback server runs on $serverDir that this script did not start; its port is not known." >&2
            exit 1
        fi
        echo "The loopback server runs already, on 127.0.0.1:$port."
    else
        [ -e "$serverDir/state.dat" ] ||
            echo "The loopback server starts with no accounts; from now on it keeps them in $serverDir."
        port="${TQ_SERVER_PORT:-4100}"
        rm -f "$serverDir/port"
        # A session of its own: Ctrl-C in the terminal is for this run's
        # program, not for a server that others may use.
        setsid "$serverProgram" "$serverDir" "$port" >"$serverDir/port" 2>"$serverDir/server.log" \
            </dev/null {users}>&- {gate}>&- &
        serverPid=$!
        echo "$serverPid" >"$serverDir/pid"
        for _ in $(seq 300); do
            [ -s "$serverDir/port" ] && break
            if ! alive "$serverPid"; then
                echo "The loopback server did not start on port $port:" >&2
                tail -n 5 "$serverDir/server.log" >&2
                exit 1
            fi
            sleep 0.1 {users}>&-
        done
        port="$(head -n1 "$serverDir/port")"
        echo "Loopback server on 127.0.0.1:$port"
    fi
    exec {gate}>&-
    gate=""
    host=127.0.0.1
else
    host="${server%%:*}"
    port="4100"
    [[ "$server" == *:* ]] && port="${server##*:}"
fi

# The program folder, while no copy runs on it (checked again: a run may
# have started one while this one built).
if in_use "$appdir"; then
    echo "A copy of Tavo Quietbird has started on $appdir meanwhile; its files are left as they are." >&2
    exit 1
fi
mkdir -p "$appdir"
# A file replaced in one step: a copy next to it, renamed over it.
put() {
    [ "$1" -ef "$2" ] && return 0
    cmp -s "$1" "$2" && return 0
    cp "$1" "$2.new"
    mv -f "$2.new" "$2"
}
if [ -z "$server" ]; then
    # Which kept state the folder's account was made on: an account the
    # server does not know would only be refused at login.
    stateId="$(cat "$serverDir/state.id")"
    record="$appdir/loopback-state.id"
    account=(identity.dat friends.dat messages.idx messages.dat)
    if [ -e "$appdir/identity.dat" ] && [ -e "$record" ] && [ "$(cat "$record")" != "$stateId" ]; then
        {
            echo "The account in $appdir was made on a loopback server whose accounts are gone"
            echo "($serverDir/state.dat was made anew), so this server would refuse its login."
            echo "To make a new account there, move the old one's files away first:"
            echo "    mkdir -p OLD && mv ${account[*]/#/$appdir/} OLD/"
            echo "or run a further person: $0 --as NAME"
        } >&2
        exit 1
    fi
fi
put "$program" "$appdir/TavoQuietbird"
if [ -z "$server" ]; then
    put "$serverDir/server.dat" "$appdir/server.dat"
    if [ ! -e "$appdir/identity.dat" ]; then
        echo "$stateId" >"$record"
    elif [ ! -e "$record" ]; then
        echo "The account in $appdir was not made through this script; if the loopback server does not know it," \
            "the program will say that the name is not known. Its files are then to be moved away:" \
            "mkdir -p OLD && mv ${account[*]/#/$appdir/} OLD/"
    fi
elif [ -n "$serverKey" ]; then
    put "$serverKey" "$appdir/server.dat"
elif [ ! -f "$appdir/server.dat" ]; then
    echo "The server's public key is needed once: --server-key FILE (its server.dat)." >&2
    exit 1
fi

if [ ! -f "$appdir/options.ini" ]; then
    (
        umask 077
        {
            printf '[Network]\r\nServer Address=%s\r\nServer Port=%s\r\n' "$host" "$port"
            if [ "$appdir" != "$mainDir" ]; then
                # Each further person opens left of the one before, not on top of it.
                n="$(find "$build/as" -mindepth 1 -maxdepth 1 -type d | wc -l)"
                printf '[Window]\r\nLeft=%s\r\n' "$(((n - 1) * 170))"
            fi
        } >"$appdir/options.ini.new"
    )
    mv "$appdir/options.ini.new" "$appdir/options.ini"
fi

# The program, and the copy it may start again of itself, until they end or
# this run is interrupted.
stop=""
trap 'stop=1' INT TERM HUP
set +e
unlocked "$appdir/TavoQuietbird" "${args[@]}"
child=$!
code=0
while alive "$child" && [ -z "$stop" ]; do
    wait "$child"
    code=$?
done
told=""
while [ -z "$stop" ] && [ -n "$(runners "$appdir")" ]; do
    if [ -z "$told" ]; then
        echo "The program has started again (process $(runners "$appdir" | paste -sd ' ')); this run waits for it."
        told=1
    fi
    nap 1
done
if [ -n "$stop" ]; then
    # Ended in order: each copy logs out, stops its threads and empties Temp.
    # Each is told once, as it is found running the folder's program, a copy
    # started again meanwhile too.
    signalled=" "
    for _ in $(seq 600); do
        copies="$(runners "$appdir")"
        [ -z "$copies" ] && ! alive "$child" && break
        for p in $copies; do
            [[ "$signalled" == *" $p "* ]] && continue
            kill -TERM "$p" 2>/dev/null
            signalled+="$p "
        done
        nap 0.1
    done
    wait "$child" 2>/dev/null
    code=130
fi
set -e
exit "$code"
