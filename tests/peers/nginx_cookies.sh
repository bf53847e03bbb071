#!/bin/bash
# Starts or stops an nginx on 127.0.0.1 that signs users in with cookies, over HTTP and over TLS
# with a test CA made here.
#
#   nginx_cookies.sh start DIR   writes a config into the empty directory DIR, starts nginx and
#                                prints the HTTP port; DIR/ports holds "http https";
#                                DIR/pki/ca.pem is the CA to trust (TALVIRA_CA_FILE).
#   Both servers answer any host name (so the HTTP port also serves as a proxy for made-up
#   names: a request line with a whole URL names the host):
#     /signin.html  a sign-in form that posts to /signin
#     /signin       POST only: 302 to /account with the session cookie "session=s3cr3t"
#                   (HttpOnly) and the persistent "remember=alice" (one hour)
#     /account      "Signed in" when the session cookie came, else "Please sign in"
#     /echo, /e/... the Cookie line received, as "cookie=[...]"
#     /set/NAME     sets the cookies of the table below; /pixel.gif a GIF that sets "tracker=1"
#     /page.html    a page with the pictures /pixel.gif and //localhost:PORT/pixel.gif
#   nginx_cookies.sh stop DIR    stops the nginx started with DIR.
set -eu
cmd=${1:?start or stop}
dir=${2:?directory}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case $cmd in
start)
    mkdir -p "$dir/tmp" "$dir/pki"
    pki=$dir/pki
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Talvira cookie test CA" -keyout "$pki/ca.key" -out "$pki/ca.pem" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=127.0.0.1" -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
        >"$pki/server.ext"
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
        -CAcreateserial -days 2 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
    user_line=
    [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
    for attempt in 1 2 3 4 5; do
        http=$(free_port); https=$(free_port)
        cat >"$dir/cookies.conf" <<CONF
        default_type text/html;
        location = /signin.html {
            return 200 '<html><head><title>Sign in</title></head><body><h1>Sign in</h1>
<form method="post" action="/signin"><p>Name <input name="user" value="alice">
<input type="submit" value="Sign in"></p></form></body></html>
';
        }
        location = /signin {
            if (\$request_method != POST) { return 405; }
            add_header Set-Cookie "session=s3cr3t; Path=/; HttpOnly" always;
            add_header Set-Cookie "remember=alice; Path=/; Max-Age=3600" always;
            return 302 /account;
        }
        location = /account {
            if (\$cookie_session = "s3cr3t") {
                return 200 '<html><head><title>Account</title></head><body><h1>Signed in</h1>
<p>Welcome back, \$cookie_remember.</p></body></html>
';
            }
            return 200 '<html><head><title>Account</title></head><body><h1>Please sign in</h1>
<p>Remembered: [\$cookie_remember]</p></body></html>
';
        }
        location = /echo { default_type text/plain; return 200 "cookie=[\$http_cookie]\n"; }
        location /e/ { default_type text/plain; return 200 "cookie=[\$http_cookie]\n"; }
        location = /set/secure { add_header Set-Cookie "sec=1; Secure; Path=/; Max-Age=3600" always; return 200 "set\n"; }
        location = /set/plain-sec { add_header Set-Cookie "sec=evil; Path=/" always; return 200 "set\n"; }
        location = /set/path { add_header Set-Cookie "p=1; Path=/e/in" always; return 200 "set\n"; }
        location = /set/domain { add_header Set-Cookie "d=1; Domain=shop.test; Path=/; Max-Age=3600" always; return 200 "set\n"; }
        location = /set/tld { add_header Set-Cookie "t=1; Domain=test; Path=/" always; return 200 "set\n"; }
        location = /set/other { add_header Set-Cookie "o=1; Domain=other.test; Path=/" always; return 200 "set\n"; }
        location = /set/persist {
            add_header Set-Cookie "keep=1; Max-Age=3600; Path=/" always;
            add_header Set-Cookie "hk=2; Expires=Fri, 31 Dec 9999 23:59:59 GMT; Path=/; HttpOnly" always;
            add_header Set-Cookie "temp=1; Path=/" always;
            return 200 "set\n";
        }
        location = /set/delete { add_header Set-Cookie "keep=; Max-Age=0; Path=/" always; return 200 "set\n"; }
        location = /pixel.gif {
            default_type image/gif;
            add_header Set-Cookie "tracker=1; Path=/; Max-Age=3600" always;
            return 200 "GIF89a";
        }
        location = /page.html {
            return 200 '<html><body><p>Pictures: <img src="/pixel.gif" alt="same">
<img src="http://localhost:$http/pixel.gif" alt="other"></p></body></html>
';
        }
CONF
        cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    log_format cookies '\$request_method \$host \$request_uri cookie=[\$http_cookie]';
    access_log $dir/access.log cookies;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    server {
        listen 127.0.0.1:$http default_server;
        server_name _;
        include $dir/cookies.conf;
    }
    server {
        listen 127.0.0.1:$https ssl default_server;
        server_name _;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
        include $dir/cookies.conf;
    }
}
CONF
        if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/start.log"; then
            for _ in $(seq 50); do
                if [ -s "$dir/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$https") 2>/dev/null; then
                    echo "$http $https" >"$dir/ports"
                    echo "$http"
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
