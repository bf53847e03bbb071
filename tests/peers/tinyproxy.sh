#!/bin/bash
# Starts or stops a tinyproxy on 127.0.0.1 for the tests.
#
#   tinyproxy.sh start DIR   writes a config into DIR, starts tinyproxy on a free port and
#                            prints the port; it logs each request to DIR/tinyproxy.log.
#   tinyproxy.sh stop DIR    stops the tinyproxy started with DIR.
set -eu
cmd=${1:?start or stop}
dir=${2:?directory}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case $cmd in
start)
    mkdir -p "$dir"
    chmod 755 "$dir"
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        cat >"$dir/tinyproxy.conf" <<CONF
Port $port
Listen 127.0.0.1
Timeout 30
LogFile "$dir/tinyproxy.log"
LogLevel Info
PidFile "$dir/tinyproxy.pid"
MaxClients 16
Allow 127.0.0.1
ViaProxyName "tinyproxy"
CONF
        : >"$dir/tinyproxy.log"
        chmod 666 "$dir/tinyproxy.log"
        rm -f "$dir/tinyproxy.pid"
        if tinyproxy -c "$dir/tinyproxy.conf" 2>>"$dir/start.log"; then
            for _ in $(seq 50); do
                if [ -s "$dir/tinyproxy.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
                    echo "$port"
                    exit 0
                fi
                sleep 0.1
            done
            [ -s "$dir/tinyproxy.pid" ] && kill "$(cat "$dir/tinyproxy.pid")" 2>/dev/null || true
        fi
    done
    echo "tinyproxy did not start; see $dir/start.log and $dir/tinyproxy.log" >&2
    exit 1
    ;;
stop)
    if [ -s "$dir/tinyproxy.pid" ]; then
        pid=$(cat "$dir/tinyproxy.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || exit 0
            sleep 0.1
        done
    fi
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
