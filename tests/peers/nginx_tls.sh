#!/bin/bash
# Starts or stops an nginx with TLS on 127.0.0.1 for the tests, with a test CA made here.
#
#   nginx_tls.sh start DIR   makes a test CA and certificates in DIR/pki, writes a config into
#                            the empty directory DIR, starts nginx and prints the HTTPS port.
#                            DIR/ports holds four ports: "https http untrusted wrongname".
#                            DIR/pki/ca.pem is the CA to trust (TALVIRA_CA_FILE).
#     https      tests/fixtures/modernweb over TLS (certificate for 127.0.0.1 and localhost);
#                DIR/gen/ as /gen/; /private/ needs Basic credentials alice:wonderland (realm
#                "Staff"), and so does /negotiate, which also offers Negotiate; /private.html
#                is index.html marked "Cache-Control: private"; /to-http relocates to http://127.0.0.1:HTTP/plain.txt; /relative
#                relocates with the relative Location "index.html"; /form echoes a POST
#                ("method=", "type=", "body=" lines); /chunked answers in several chunks.
#     http       the same files without TLS; /to-https relocates to https://127.0.0.1:HTTPS/.
#     untrusted  TLS with a certificate from another CA.
#     wrongname  TLS with a certificate of the test CA for another host name only.
#   nginx_tls.sh stop DIR    stops the nginx started with DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures/modernweb
cmd=${1:?start or stop}
dir=${2:?directory}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# make_ca NAME: a self-signed CA certificate NAME.pem with its key NAME.key.
make_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Talvira $1 CA" -keyout "$pki/$1.key" -out "$pki/$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# make_cert NAME CA ALTNAMES: a server certificate NAME.pem signed by CA.
make_cert() {
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=$1" -keyout "$pki/$1.key" -out "$pki/$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$3" \
        >"$pki/$1.ext"
    openssl x509 -req -in "$pki/$1.csr" -CA "$pki/$2.pem" -CAkey "$pki/$2.key" \
        -CAcreateserial -days 2 -extfile "$pki/$1.ext" -out "$pki/$1.pem" 2>/dev/null
}

case $cmd in
start)
    mkdir -p "$dir/gen" "$dir/tmp" "$dir/pki"
    pki=$dir/pki
    make_ca ca
    make_ca rogue
    make_cert server ca "IP:127.0.0.1,DNS:localhost"
    make_cert untrusted rogue "IP:127.0.0.1,DNS:localhost"
    make_cert wrongname ca "DNS:elsewhere.example"
    user_line=
    [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
    htpasswd -b -c "$dir/htpasswd" alice wonderland 2>/dev/null
    for attempt in 1 2 3 4 5; do
        https=$(free_port); http=$(free_port); untrusted=$(free_port); wrongname=$(free_port)
        cat >"$dir/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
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
    types { text/html html; text/plain txt; image/png png; image/jpeg jpg; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$https ssl;
        server_name localhost;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
        root $fixtures;
        location /gen/ { alias $dir/gen/; }
        location /private/ {
            auth_basic "Staff";
            auth_basic_user_file $dir/htpasswd;
        }
        location = /to-http { return 302 http://127.0.0.1:$http/plain.txt; }
        location = /negotiate {
            add_header WWW-Authenticate "Negotiate" always;
            auth_basic "Staff";
            auth_basic_user_file $dir/htpasswd;
        }
        location = /private.html {
            alias $fixtures/index.html;
            add_header Cache-Control "private, max-age=60";
        }
        location = /relative { absolute_redirect off; return 301 index.html; }
        location = /form {
            default_type text/plain;
            echo_read_request_body;
            echo "method=\$request_method";
            echo "type=\$content_type";
            echo "body=\$request_body";
            echo "args=\$args";
        }
        location = /utf8.html { charset utf-8; }
        location = /latin1.html { charset iso-8859-1; }
        location = /chunked {
            default_type text/html;
            echo -n "<p>first chunk";
            echo_flush;
            echo_sleep 0.05;
            echo -n ", second chunk";
            echo_flush;
            echo "</p>";
        }
    }
    server {
        listen 127.0.0.1:$http;
        server_name localhost;
        root $fixtures;
        location = /to-https { return 302 https://127.0.0.1:$https/index.html; }
    }
    server {
        listen 127.0.0.1:$untrusted ssl;
        ssl_certificate $pki/untrusted.pem;
        ssl_certificate_key $pki/untrusted.key;
        root $fixtures;
    }
    server {
        listen 127.0.0.1:$wrongname ssl;
        ssl_certificate $pki/wrongname.pem;
        ssl_certificate_key $pki/wrongname.key;
        root $fixtures;
    }
}
CONF
        if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/start.log"; then
            for _ in $(seq 50); do
                if [ -s "$dir/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$https") 2>/dev/null; then
                    echo "$https $http $untrusted $wrongname" >"$dir/ports"
                    echo "$https"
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
