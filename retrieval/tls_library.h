// OpenSSL, loaded when the first secure connection is made: a browser that shows no https
// page never maps the libraries (their relocations alone would add more than a megabyte to
// every window's memory).
#pragma once
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

// The OpenSSL functions the TLS streams call. The header's macros that stand for control
// calls (SSL_CTX_set_mode, SSL_set_tlsext_host_name, SSL_get_app_data...) are spelt out
// with the ctrl and ex_data functions, since their expansions name symbols directly.
struct TlsLibrary {
    const SSL_METHOD* (*TLS_client_method)();
    SSL_CTX* (*SSL_CTX_new)(const SSL_METHOD*);
    void (*SSL_CTX_free)(SSL_CTX*);
    long (*SSL_CTX_ctrl)(SSL_CTX*, int, long, void*);
    uint64_t (*SSL_CTX_set_options)(SSL_CTX*, uint64_t);
    void (*SSL_CTX_set_verify)(SSL_CTX*, int, SSL_verify_cb);
    void (*SSL_CTX_sess_set_new_cb)(SSL_CTX*, int (*)(SSL*, SSL_SESSION*));
    int (*SSL_CTX_load_verify_locations)(SSL_CTX*, const char*, const char*);
    int (*SSL_CTX_set_default_verify_paths)(SSL_CTX*);
    SSL* (*SSL_new)(SSL_CTX*);
    void (*SSL_free)(SSL*);
    int (*SSL_set_fd)(SSL*, int);
    long (*SSL_ctrl)(SSL*, int, long, void*);
    int (*SSL_set_ex_data)(SSL*, int, void*);
    void* (*SSL_get_ex_data)(const SSL*, int);
    X509_VERIFY_PARAM* (*SSL_get0_param)(SSL*);
    int (*SSL_set1_host)(SSL*, const char*);
    int (*SSL_set_session)(SSL*, SSL_SESSION*);
    int (*SSL_session_reused)(const SSL*);
    int (*SSL_connect)(SSL*);
    int (*SSL_read)(SSL*, void*, int);
    int (*SSL_write)(SSL*, const void*, int);
    int (*SSL_pending)(const SSL*);
    int (*SSL_shutdown)(SSL*);
    int (*SSL_get_error)(const SSL*, int);
    long (*SSL_get_verify_result)(const SSL*);
    void (*SSL_SESSION_free)(SSL_SESSION*);
    int (*SSL_SESSION_is_resumable)(const SSL_SESSION*);
    int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM*, const char*);
    void (*X509_VERIFY_PARAM_set_hostflags)(X509_VERIFY_PARAM*, unsigned int);
    const char* (*X509_verify_cert_error_string)(long);
    unsigned long (*ERR_get_error)();
    unsigned long (*ERR_peek_error)();
    void (*ERR_clear_error)();
    void (*ERR_error_string_n)(unsigned long, char*, size_t);
};

// The library, loaded on the first call; null with the reason (HTML) in error when it
// cannot be had.
const TlsLibrary* LoadTlsLibrary(std::string& error);
