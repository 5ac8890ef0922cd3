#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ldap;

namespace glx {

// An LDAP path as the console writes it: "LDAP://[server[:port]/]DN", "LDAPS://..." for TLS from
// the start, "LDAP:" (or "LDAP://") for the directory's top.
struct TLdapPath {
    bool ldaps = false;
    std::string server; // "host" or "host:port"; empty: the system's directory server
    std::string dn;
};

std::optional<TLdapPath> ParseLdapPath(std::string_view text);
std::string FormatLdapPath(const TLdapPath& path);

// The server asked when a path names none: the URI of the system's LDAP configuration
// (ldap.conf, LDAPCONF, LDAPURI), else the first host the DNS SRV records of the machine's
// domain give (_ldap._tcp.<domain>), else localhost. Returns an LDAP URI.
std::string ChooseDirectoryServer(const TLdapPath& path, const std::string& configured_uri,
                                  const std::vector<std::string>& srv_hosts);

// Whether a plain ldap:// connection asks for StartTLS before it binds.
enum class TStartTls : std::uint8_t {
    Off,         // never
    WhenOffered, // when the server's RootDSE lists the StartTLS extension
    Required,    // always; a server without it is not used
};

// How the console binds to the directory.
struct TDirectoryOptions {
    // "Domain Login" (a DN or user@domain) and "Domain Password"; an empty login binds anonymously,
    // or by Kerberos (SASL GSSAPI) when this machine holds a ticket.
    std::string user;
    std::string password;
    // StartTLS on a plain connection. Once asked for, a StartTLS that fails (an untrusted
    // certificate, say) fails the operation: it never goes on in clear.
    TStartTls start_tls = TStartTls::WhenOffered;
    // A simple bind with a password over a connection that is not encrypted (plain ldap://
    // without StartTLS) sends the password in clear: refused when set; otherwise
    // `confirm_clear_bind` is asked first (from the thread that binds) and may refuse it, and
    // ClearBindWarning() says what happened.
    bool refuse_clear_binds = false;
    std::function<bool(const std::string& uri, const std::string& user)> confirm_clear_bind;
    // CA certificates (PEM) that vouch for the server's certificate on LDAPS and StartTLS; empty:
    // those the system's LDAP configuration names. The certificate is always checked.
    std::string ca_file;
    int page_size = 100;
    std::chrono::seconds page_time_limit{30};
    std::chrono::seconds network_timeout{10};
    // Values longer than this are not taken (a DNS name has at most 253 characters).
    std::size_t max_value_size = 255;
    // Tests: the configured URI and the SRV hosts instead of the system's.
    std::optional<std::string> configured_uri;
    std::optional<std::vector<std::string>> srv_hosts;
};

// One child of a container.
struct TDirectoryObject {
    std::string path;         // LDAP path of the object
    std::string name;         // its relative name ("OU=Sales", "CN=PC1")
    std::string object_class; // the most specific class
    bool show_in_advanced_view_only = false;
};

// The directory through OpenLDAP: computer search with paged results, container enumeration for
// the browser, the RootDSE. A failure leaves the code and text of LastErrorText().
class TDirectory {
public:
    explicit TDirectory(TDirectoryOptions options = {});

    // Lines "dNSHostName: NAME" or "cn: NAME" for every computer object under the root, in the
    // directory's order. A root that names only a server ("LDAP://host:port") or nothing
    // ("LDAP:") searches below the server's default naming context. Values that are no computer
    // name (IsComputerName) are left out and listed in Refused() with the entry's DN. False (with
    // the lines found so far) when the bind or a search failed, the server stopped at its size
    // limit, or `cancelled` answered true.
    bool SearchComputers(const std::string& root_path, std::vector<std::string>& lines,
                         const std::function<bool()>& cancelled = {});
    // The attribute of the server's RootDSE; `server_path` names the server ("LDAP://host" or
    // "LDAP:" for the system's). Empty when unavailable.
    std::string ReadRootDSE(const std::string& attribute, const std::string& server_path = "LDAP:");
    std::string DefaultNamingContext(const std::string& server_path = "LDAP:") {
        return ReadRootDSE("defaultNamingContext", server_path);
    }
    // The children of the container at the path, in the directory's order (read in pages, so a
    // container with more children than the server's size limit is read whole), until `child`
    // answers false. False when the container cannot be read or the server stopped early.
    bool EnumerateContainer(const std::string& path,
                            const std::function<bool(const TDirectoryObject&)>& child);

    // "Error Code: %d - Error:%s - Provider: %s" of the last failure; the flag is false when
    // nothing has failed.
    bool LastError(int& code, std::string& text) const;
    std::string LastErrorText() const { return error_text_; }
    // The URI the last operation used.
    const std::string& ServerUri() const { return uri_; }
    // Whether the last connection was encrypted (LDAPS or StartTLS).
    bool Encrypted() const { return encrypted_; }
    // "entry DN: why" for every value the last search refused.
    const std::vector<std::string>& Refused() const { return refused_; }
    // Set when the last connection bound with a password in clear.
    const std::string& ClearBindWarning() const { return clear_bind_warning_; }

private:
    struct Unbind {
        void operator()(ldap* handle) const;
    };
    using Handle = std::unique_ptr<ldap, Unbind>;
    Handle Connect(const TLdapPath& path);
    void Fail(int code, const std::string& what);

    TDirectoryOptions options_;
    int error_code_ = 0;
    std::string error_text_;
    std::string uri_;
    bool encrypted_ = false;
    std::vector<std::string> refused_;
    std::string clear_bind_warning_;
};

// Names from the lines of a computer search, in order: "dNSHostName: " lines give the DNS name;
// "cn: " lines give the common name, replaced by the reverse lookup of its address when DNS knows
// it. Texts are compared in lower case.
std::vector<std::string>
ComputerNamesFromLines(const std::vector<std::string>& lines,
                       const std::function<std::string(const std::string&)>& resolve_host,
                       const std::function<std::string(const std::string&)>& reverse_lookup);

} // namespace glx
