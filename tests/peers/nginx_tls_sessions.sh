#!/bin/bash
# Starts or stops an nginx with TLS servers for the in-process TLS client's tests, with a
# test CA made here.
#
#   nginx_tls_sessions.sh start DIR   makes the CA and certificates in DIR/pki, writes a config
#                                     into DIR, starts nginx and prints the first port.
#                                     DIR/ports holds "good tls12 wrongname untrusted expired old".
#                                     DIR/pki/ca.pem is the CA to trust (TALVIRA_CA_FILE).
#     good       TLS 1.3, certificate for 127.0.0.1 and localhost; tests/fixtures/modernweb.
#     tls12      the same with TLS 1.2 only (session IDs from a server-side cache).
#     wrongname  a certificate of the test CA for elsewhere.example only.
#     untrusted  a certificate from another CA.
#     expired    a certificate of the test CA whose validity ended in 2020.
#     old        TLS 1.1 only.
#   Every server logs "PORT CONNECTION SESSION-REUSED REQUEST" lines to DIR/access.log
#   ($ssl_session_reused is "r" for a resumed session, "." for a full handshake).
#   nginx_tls_sessions.sh stop DIR    stops the nginx started with DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures/modernweb
cmd=${1:?start or stop}
dir=${2:?directory}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

make_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Talvira $1 CA" -keyout "$pki/$1.key" -out "$pki/$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# make_request NAME ALTNAMES: a key and a signing request, with the extensions in NAME.ext.
make_request() {
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=$1" -keyout "$pki/$1.key" -out "$pki/$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$2" \
        >"$pki/$1.ext"
}

# make_cert NAME CA ALTNAMES: a server certificate NAME.pem signed by CA, valid for two days.
make_cert() {
    make_request "$1" "$3"
    openssl x509 -req -in "$pki/$1.csr" -CA "$pki/$2.pem" -CAkey "$pki/$2.key" \
        -CAcreateserial -days 2 -extfile "$pki/$1.ext" -out "$pki/$1.pem" 2>/dev/null
}

# make_expired NAME: a certificate of the test CA that was valid in January 2020 only.
make_expired() {
    make_request "$1" "IP:127.0.0.1,DNS:localhost"
    : >"$pki/index.txt"
    echo 1000 >"$pki/serial"
    cat >"$pki/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $pki/index.txt
new_certs_dir = $pki
serial = $pki/serial
default_md = sha256
policy = anything
[anything]
commonName = supplied
CNF
    openssl ca -batch -notext -config "$pki/ca.cnf" -cert "$pki/ca.pem" -keyfile "$pki/ca.key" \
        -in "$pki/$1.csr" -out "$pki/$1.pem" -extfile "$pki/$1.ext" \
        -startdate 20200101000000Z -enddate 20200201000000Z 2>/dev/null
}

case $cmd in
start)
    mkdir -p "$dir/tmp" "$dir/pki"
    pki=$dir/pki
    make_ca ca
    make_ca rogue
    make_cert server ca "IP:127.0.0.1,DNS:localhost"
    make_cert untrusted rogue "IP:127.0.0.1,DNS:localhost"
    make_cert wrongname ca "DNS:elsewhere.example"
    make_expired expired
    user_line=
    [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
    for attempt in 1 2 3 4 5; do
        good=$(free_port); tls12=$(free_port); wrongname=$(free_port)
        untrusted=$(free_port); expired=$(free_port); old=$(free_port)
        cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 128; }
http {
    log_format sessions '\$server_port \$connection \$ssl_session_reused "\$request"';
    access_log $dir/access.log sessions;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    types { text/html html; text/plain txt; }
    default_type application/octet-stream;
    root $fixtures;
    ssl_session_cache shared:tests:1m;
    server {
        listen 127.0.0.1:$good ssl;
        ssl_protocols TLSv1.3;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
    }
    server {
        listen 127.0.0.1:$tls12 ssl;
        ssl_protocols TLSv1.2;
        ssl_session_tickets off;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
    }
    server {
        listen 127.0.0.1:$wrongname ssl;
        ssl_certificate $pki/wrongname.pem;
        ssl_certificate_key $pki/wrongname.key;
    }
    server {
        listen 127.0.0.1:$untrusted ssl;
        ssl_certificate $pki/untrusted.pem;
        ssl_certificate_key $pki/untrusted.key;
    }
    server {
        listen 127.0.0.1:$expired ssl;
        ssl_certificate $pki/expired.pem;
        ssl_certificate_key $pki/expired.key;
    }
    server {
        listen 127.0.0.1:$old ssl;
        ssl_protocols TLSv1.1;
        ssl_ciphers DEFAULT@SECLEVEL=0;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
    }
}
CONF
        if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/start.log"; then
            for _ in $(seq 50); do
                if [ -s "$dir/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$good") 2>/dev/null; then
                    echo "$good $tls12 $wrongname $untrusted $expired $old" >"$dir/ports"
                    echo "$good"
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
