// Loads OpenSSL's libssl (with the libcrypto it needs) on first use and finds the functions
// the TLS streams call.
#include "retrieval/tls_library.h"

#include <dlfcn.h>

#include <openssl/opensslv.h>

namespace {

// Opens the libssl shared object at run time and fills a table of function pointers from it by
// symbol name. Load does the work and reports through an error text, where empty means that the
// table is complete. LoadTlsLibrary runs Load once, keeps the outcome for the whole process and
// hands out either the shared table or null with the text.
#define TLS_STRING(x) #x
// The detour through a second macro expands the argument before it is turned into a string: a
// major version of 3 gives "libssl.so.3", while TLS_STRING used directly would give the macro's
// name.
#define TLS_NAME(major) "libssl.so." TLS_STRING(major)
// The libssl of the version the browser was built with.
constexpr const char* kLibrary = TLS_NAME(OPENSSL_VERSION_MAJOR);

template <typename F> bool Find(void* handle, F& slot, const char* name, std::string& missing) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!slot && missing.empty()) missing = name;
    return slot != nullptr;
}

struct Loaded {
    TlsLibrary library{};
    std::string error;
};

Loaded Load() {
    Loaded out;
    // The X509_ and ERR_ functions belong to libcrypto, but dlsym on this handle also searches the
    // libraries libssl depends on.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        out.error = std::string("TLS could not be set up: ") + kLibrary + " could not be loaded (" +
                    (why ? why : "unknown reason") + ").";
        return out;
    }
    TlsLibrary& l = out.library;
    std::string missing;
#define TLS_FIND(name) Find(handle, l.name, #name, missing)
    TLS_FIND(TLS_client_method);
    TLS_FIND(SSL_CTX_new);
    TLS_FIND(SSL_CTX_free);
    TLS_FIND(SSL_CTX_ctrl);
    TLS_FIND(SSL_CTX_set_options);
    TLS_FIND(SSL_CTX_set_verify);
    TLS_FIND(SSL_CTX_sess_set_new_cb);
    TLS_FIND(SSL_CTX_load_verify_locations);
    TLS_FIND(SSL_CTX_set_default_verify_paths);
    TLS_FIND(SSL_new);
    TLS_FIND(SSL_free);
    TLS_FIND(SSL_set_fd);
    TLS_FIND(SSL_ctrl);
    TLS_FIND(SSL_set_ex_data);
    TLS_FIND(SSL_get_ex_data);
    TLS_FIND(SSL_get0_param);
    TLS_FIND(SSL_set1_host);
    TLS_FIND(SSL_set_session);
    TLS_FIND(SSL_session_reused);
    TLS_FIND(SSL_connect);
    TLS_FIND(SSL_read);
    TLS_FIND(SSL_write);
    TLS_FIND(SSL_pending);
    TLS_FIND(SSL_shutdown);
    TLS_FIND(SSL_get_error);
    TLS_FIND(SSL_get_verify_result);
    TLS_FIND(SSL_SESSION_free);
    TLS_FIND(SSL_SESSION_is_resumable);
    TLS_FIND(X509_VERIFY_PARAM_set1_ip_asc);
    TLS_FIND(X509_VERIFY_PARAM_set_hostflags);
    TLS_FIND(X509_verify_cert_error_string);
    TLS_FIND(ERR_get_error);
    TLS_FIND(ERR_peek_error);
    TLS_FIND(ERR_clear_error);
    TLS_FIND(ERR_error_string_n);
#undef TLS_FIND
    // The library stays loaded for the life of the program: its sessions and context do.
    if (!missing.empty())
        out.error =
            std::string("TLS could not be set up: ") + kLibrary + " has no " + missing + ".";
    return out;
}

} // namespace

const TlsLibrary* LoadTlsLibrary(std::string& error) {
    // The static is initialised once, even with several threads calling; a failure is remembered
    // too, so later calls return the same error without another attempt.
    static const Loaded loaded = Load();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.library;
}
