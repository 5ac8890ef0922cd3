/* The service manager of another machine over the svcctl RPC interface, on Samba's DCE/RPC client
 * (the named pipe \pipe\svcctl over SMB), with a plain C interface so that Samba's C headers stay
 * out of the C++ code. Every function returns 0 or a Windows error code. Not thread-safe: the
 * caller serialises all calls (Samba's client libraries keep process-wide state). */
#ifndef GLX_SAMBA_SVCCTL_H
#define GLX_SAMBA_SVCCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct glx_svcctl glx_svcctl;

/* Who the calls run as: a user with its domain and password, or, with an empty user, the
 * Kerberos ticket of the machine's credential cache. */
typedef struct glx_svcctl_login {
    const char* domain;
    const char* user;
    const char* password;
    unsigned timeout_seconds; /* each request */
    /* Non-zero: log in with Kerberos only (the user is then a principal, "user@REALM"). */
    int kerberos;
    /* The SMB port the named pipe is reached on (0: 445). */
    unsigned smb_port;
    /* Non-zero: names may be resolved by NetBIOS broadcast. */
    int broadcast_names;
} glx_svcctl_login;

/* Connects to the service manager of `host` and opens it with `access`. Every request is signed;
 * a connection refused for want of signed answers (the login itself was not refused) gives
 * 0x20000001. */
uint32_t glx_svcctl_open(const char* host, const glx_svcctl_login* login, uint32_t access,
                         glx_svcctl** manager);
void glx_svcctl_close(glx_svcctl* manager);

/* The current state of a service (1 stopped ... 7 paused). */
uint32_t glx_svcctl_query(glx_svcctl* manager, const char* name, uint32_t* state);

typedef struct glx_svcctl_service {
    const char* name;
    const char* display_name;
    uint32_t type;
    uint32_t start_type;
    uint32_t error_control;
    const char* binary_path;
    const char* account;  /* NULL or empty: the local system account */
    const char* password; /* must be empty: an account's password is not sent */
} glx_svcctl_service;

uint32_t glx_svcctl_create(glx_svcctl* manager, const glx_svcctl_service* service);
uint32_t glx_svcctl_start(glx_svcctl* manager, const char* name);
/* Asks the service to stop; does not wait. */
uint32_t glx_svcctl_stop(glx_svcctl* manager, const char* name);
uint32_t glx_svcctl_delete(glx_svcctl* manager, const char* name);

#ifdef __cplusplus
}
#endif

#endif
