#!/bin/bash
# Starts or stops an nginx on 127.0.0.1 for the tests, serving tests/fixtures/http.
#
#   nginx.sh start DIR   writes a config into the empty directory DIR, starts nginx on a free
#                        port and prints the port. DIR/gen/ is served as /gen/ for files a test
#                        makes at run time; /private/ needs Basic credentials alice:wonderland
#                        (realm "Staff"); /redirect and /moved relocate to /index.html and
#                        /plain.txt, /loop to itself, /to-private to /private/secret.html and
#                        /to-other-host to the same file under the name localhost;
#                        /nocontent answers 204.
#   nginx.sh stop DIR    stops the nginx started with DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures/http
cmd=${1:?start or stop}
dir=${2:?directory}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case $cmd in
start)
    mkdir -p "$dir/gen" "$dir/tmp"
    # Workers started by root would switch to another user who cannot read DIR; keep them
    # with the caller.
    user_line=
    [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
    htpasswd -b -c "$dir/htpasswd" alice wonderland 2>/dev/null
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    types { text/html html; text/plain txt; image/gif gif; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$port;
        server_name localhost;
        root $fixtures;
        location /gen/ { alias $dir/gen/; }
        location /private/ {
            auth_basic "Staff";
            auth_basic_user_file $dir/htpasswd;
        }
        location = /redirect { return 302 http://127.0.0.1:$port/index.html; }
        location = /moved { return 301 http://127.0.0.1:$port/plain.txt; }
        location = /loop { return 302 http://127.0.0.1:$port/loop; }
        location = /to-private { return 302 http://127.0.0.1:$port/private/secret.html; }
        location = /to-other-host { return 302 http://localhost:$port/private/secret.html; }
        location = /nocontent { return 204; }
    }
}
CONF
        if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/start.log"; then
            for _ in $(seq 50); do
                if [ -s "$dir/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
                    echo "$port"
                    exit 0
                fi
                sleep 0.1
            done
        fi
    done
    echo "nginx did not start; see $dir/start.log and $dir/error.log" >&2
    exit 1
    ;;
stop)
    if [ -s "$dir/nginx.pid" ]; then
        pid=$(cat "$dir/nginx.pid")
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
