/*
 * Talks to an LDAP directory through the OpenLDAP client library. Each public operation clears the
 * error state, parses an LDAP path and calls Connect for a fresh handle that Unbind releases when
 * it leaves scope. It then reads the RootDSE or runs PagedSearch with a callback per entry.
 * Connect picks the server from the path, a configured URI or DNS SRV hosts, may upgrade with
 * StartTLS, and binds with GSSAPI or a simple bind guarded against clear-text passwords. Failures
 * go through Fail into error_code_ and error_text_, which LastError reports.
 */
#include "console/discovery/directory.h"

#include "console/discovery/address_rules.h"
#include "console/discovery/browser_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ldap.h>
#include <unistd.h>

namespace glx {

namespace {

// Only the text is lowercased, so prefixes must be given in lowercase.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

// The machine's DNS domain: its fully qualified name after the first dot.
std::string MachineDomain() {
    // The zeroed buffer and the length one short keep a terminating zero even when a long name is
    // cut off.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    std::string name = host;
    // An unqualified host name has no domain; "pc.sales.lan" gives "sales.lan".
    if (name.find('.') == std::string::npos) {
        return {};
    }
    return name.substr(name.find('.') + 1);
}

std::string SystemConfiguredUri() {
    char* uri = nullptr;
    // A null handle reads the library's global default, such as a URI from its configuration. The
    // returned string belongs to the library and is freed after copying.
    if (ldap_get_option(nullptr, LDAP_OPT_URI, &uri) != LDAP_OPT_SUCCESS || uri == nullptr) {
        return {};
    }
    std::string text = uri;
    ldap_memfree(uri);
    return text;
}

std::vector<std::string> SystemSrvHosts() {
    const std::string domain = MachineDomain();
    std::vector<std::string> hosts;
    char* list = nullptr;
    // The library answers with a space-separated list of hosts, possibly with ports, from the
    // domain's LDAP SRV records. Empty pieces between doubled spaces are skipped, and a last piece
    // without a space clamps end to the size, which ends the loop.
    if (domain.empty() || ldap_domain2hostlist(domain.c_str(), &list) != LDAP_SUCCESS || !list) {
        return hosts;
    }
    std::string all = list;
    ldap_memfree(list);
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = std::min(all.find(' ', start), all.size());
        if (end > start) {
            hosts.push_back(all.substr(start, end - start));
        }
        start = end + 1;
    }
    return hosts;
}

// Kerberos credentials of this user: the cache KRB5CCNAME names, or the default file cache.
bool HasKerberosTicket() {
    std::string cache;
    if (const char* named = std::getenv("KRB5CCNAME")) {
        cache = named;
    } else {
        cache = "FILE:/tmp/krb5cc_" + std::to_string(::getuid());
    }
    // A file cache counts only if the file exists; the error_code overload keeps the check from
    // throwing.
    if (cache.starts_with("FILE:")) {
        std::error_code ignored;
        return std::filesystem::exists(cache.substr(5), ignored);
    }
    // Other cache kinds (keyring, KCM) cannot be checked without the Kerberos library.
    return std::getenv("KRB5CCNAME") != nullptr;
}

// GSSAPI asks nothing interactively.
int NoInteraction(LDAP*, unsigned, void*, void*) {
    // Returning success without filling any prompt lets a GSSAPI bind go on with the existing
    // ticket.
    return LDAP_SUCCESS;
}

std::string FirstValue(LDAP* handle, LDAPMessage* entry, const char* attribute,
                       std::size_t max_size, bool& present) {
    present = false;
    berval** values = ldap_get_values_len(handle, entry, attribute);
    if (!values) {
        return {};
    }
    std::string text;
    // Only the first value counts, and only when it is non-empty and at most max_size bytes.
    // Otherwise present stays false and the result is empty.
    if (values[0] && values[0]->bv_len > 0 && values[0]->bv_len <= max_size) {
        text.assign(values[0]->bv_val, values[0]->bv_len);
        present = true;
    }
    ldap_value_free_len(values);
    return text;
}

// The server's own words about the last failure on the connection, when it gave any.
std::string Diagnostic(LDAP* handle) {
    char* text = nullptr;
    if (ldap_get_option(handle, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) != LDAP_OPT_SUCCESS ||
        text == nullptr) {
        return {};
    }
    std::string diagnostic = text;
    ldap_memfree(text);
    // The leading space and parentheses let callers append the text directly to their own message.
    return diagnostic.empty() ? std::string() : " (" + diagnostic + ")";
}

// One value of the RootDSE; empty when the server gives none.
std::string RootDSEValue(LDAP* handle, const std::string& attribute, int& rc) {
    // The attribute is copied because the attribute list needs non-const pointers. A base search
    // of the empty DN with a size limit of 1 reads the RootDSE. rc keeps the search's code, so an
    // absent attribute gives success with an empty value.
    std::string name = attribute;
    char* attributes[] = {name.data(), nullptr};
    LDAPMessage* result = nullptr;
    rc = ldap_search_ext_s(handle, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr,
                           nullptr, nullptr, 1, &result);
    std::string value;
    if (rc == LDAP_SUCCESS) {
        if (LDAPMessage* entry = ldap_first_entry(handle, result)) {
            bool present = false;
            value = FirstValue(handle, entry, attribute.c_str(), 4096, present);
        }
    }
    ldap_msgfree(result);
    return value;
}

// Whether the server lists the StartTLS extended operation in its RootDSE.
bool OffersStartTls(LDAP* handle) {
    char extension[] = "supportedExtension";
    char* attributes[] = {extension, nullptr};
    LDAPMessage* result = nullptr;
    bool offered = false;
    if (ldap_search_ext_s(handle, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr,
                          nullptr, nullptr, 1, &result) == LDAP_SUCCESS) {
        if (LDAPMessage* entry = ldap_first_entry(handle, result)) {
            if (berval** values = ldap_get_values_len(handle, entry, "supportedExtension")) {
                // Each value is compared with the StartTLS extended-operation OID. A failed search
                // or a missing attribute leaves offered false.
                for (berval** v = values; *v; ++v) {
                    offered = offered ||
                              std::string_view((*v)->bv_val, (*v)->bv_len) == LDAP_EXOP_START_TLS;
                }
                ldap_value_free_len(values);
            }
        }
    }
    ldap_msgfree(result);
    return offered;
}

// A search read in pages of `page_size` (RFC 2696), so that the server's size limit for one
// answer does not cut it short. `entry` answers false to stop. Returns LDAP_SUCCESS, or the code
// with `error` saying what failed; a server that stops at a limit it puts on paged searches too
// gives LDAP_SIZELIMIT_EXCEEDED after the entries it sent.
int PagedSearch(LDAP* handle, const std::string& base, int scope, const char* filter,
                char** attributes, int page_size, std::chrono::seconds time_limit,
                const std::function<bool(LDAPMessage*)>& entry,
                const std::function<bool()>& cancelled, std::string& error) {
    berval* cookie = nullptr;
    int outcome = LDAP_SUCCESS;
    std::size_t received = 0;
    for (;;) {
        // Cancellation is checked only between pages, never during a search.
        if (cancelled && cancelled()) {
            outcome = LDAP_USER_CANCELLED;
            error = "cancelled";
            break;
        }
        LDAPControl* page = nullptr;
        // Each round asks for the next page with the cookie of the previous response. Once encoded
        // into the new control, the old cookie is freed.
        int rc = ldap_create_page_control(handle, page_size, cookie, 0, &page);
        if (cookie) {
            ber_bvfree(cookie);
            cookie = nullptr;
        }
        if (rc != LDAP_SUCCESS) {
            error = std::string("paged results: ") + ldap_err2string(rc);
            outcome = rc;
            break;
        }
        LDAPControl* controls[] = {page, nullptr};
        // The time limit applies to each page, not to the whole search.
        timeval limit{static_cast<time_t>(time_limit.count()), 0};
        LDAPMessage* result = nullptr;
        rc = ldap_search_ext_s(handle, base.c_str(), scope, filter, attributes, 0, controls,
                               nullptr, &limit, 0, &result);
        ldap_control_free(page);
        // LDAP_SIZELIMIT_EXCEEDED still carries entries, so it goes on to deliver them before
        // failing below.
        if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
            error =
                std::string("search of ") + base + ": " + ldap_err2string(rc) + Diagnostic(handle);
            ldap_msgfree(result);
            outcome = rc;
            break;
        }
        bool stopped = false;
        // Search references (referrals to other servers) are not entries and are skipped.
        for (LDAPMessage* one = ldap_first_entry(handle, result); one && !stopped;
             one = ldap_next_entry(handle, one)) {
            // received counts over all pages, so a server that stops after two pages of 1000
            // reports 2000 entries.
            ++received;
            stopped = !entry(one);
        }
        if (rc == LDAP_SIZELIMIT_EXCEEDED) {
            // The server's words and how far it came: never taken for the whole answer.
            error = std::string("search of ") + base + ": " + ldap_err2string(rc) +
                    Diagnostic(handle) + "; the server stopped after " + std::to_string(received) +
                    " entries";
            ldap_msgfree(result);
            outcome = rc;
            break;
        }
        // A callback that returns false ends the search with LDAP_SUCCESS.
        if (stopped) {
            ldap_msgfree(result);
            break;
        }
        LDAPControl** returned = nullptr;
        int code = 0;
        // The final argument 1 makes ldap_parse_result free result, so no ldap_msgfree follows on
        // this path.
        rc = ldap_parse_result(handle, result, &code, nullptr, nullptr, nullptr, &returned, 1);
        if (rc != LDAP_SUCCESS) {
            error = ldap_err2string(rc);
            outcome = rc;
            break;
        }
        LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
        ber_int_t estimate = 0;
        berval next{};
        if (response) {
            ldap_parse_pageresponse_control(handle, response, &estimate, &next);
        }
        if (returned) {
            ldap_controls_free(returned);
        }
        // A missing paged-results control or an empty cookie means the last page. For example,
        // 2500 entries with a page size of 1000 take three rounds, the third ending with an empty
        // cookie.
        if (!response || next.bv_len == 0) {
            ber_memfree(next.bv_val);
            break;
        }
        // The cookie is duplicated because next is freed here and the copy must outlive this
        // round.
        cookie = ber_bvdup(&next);
        ber_memfree(next.bv_val);
    }
    if (cookie) {
        ber_bvfree(cookie);
    }
    return outcome;
}

} // namespace

std::optional<TLdapPath> ParseLdapPath(std::string_view text) {
    // Surrounding whitespace is trimmed and the scheme is matched case-insensitively. "LDAP:"
    // alone gives a path with neither server nor DN.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    TLdapPath path;
    if (StartsWithNoCase(text, "ldaps:")) {
        path.ldaps = true;
        text.remove_prefix(6);
    } else if (StartsWithNoCase(text, "ldap:")) {
        text.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    if (text.empty()) {
        return path;
    }
    if (!text.starts_with("//")) {
        return std::nullopt;
    }
    text.remove_prefix(2);
    // "server/DN" or "DN": a server part holds no "=".
    const std::size_t slash = text.find('/');
    const std::size_t equals = text.find('=');
    if (slash != std::string_view::npos && (equals == std::string_view::npos || slash < equals)) {
        path.server = std::string(text.substr(0, slash));
        path.dn = std::string(text.substr(slash + 1));
    } else if (equals == std::string_view::npos && AsciiLower(text) != "rootdse") {
        path.server = std::string(text);
    } else {
        path.dn = std::string(text);
    }
    return path;
}

std::string FormatLdapPath(const TLdapPath& path) {
    // The scheme is always written in capitals, and the slash only when both server and DN are
    // present.
    std::string text = path.ldaps ? "LDAPS://" : "LDAP://";
    if (!path.server.empty()) {
        text += path.server;
        if (!path.dn.empty()) {
            text += '/';
        }
    }
    return text + path.dn;
}

std::string ChooseDirectoryServer(const TLdapPath& path, const std::string& configured_uri,
                                  const std::vector<std::string>& srv_hosts) {
    // Precedence is the path's server, then the first configured URI, then the first SRV host,
    // then localhost.
    const std::string scheme = path.ldaps ? "ldaps://" : "ldap://";
    if (!path.server.empty()) {
        return scheme + path.server;
    }
    if (!configured_uri.empty()) {
        // The first URI of the list, with the path's scheme when it asks for TLS.
        std::string first = configured_uri.substr(0, configured_uri.find_first_of(" ,"));
        if (path.ldaps && StartsWithNoCase(first, "ldap://")) {
            first = "ldaps://" + first.substr(7);
        }
        return first;
    }
    if (!srv_hosts.empty()) {
        return scheme + srv_hosts.front();
    }
    return scheme + "localhost";
}

// Acts as the deleter of Handle: it closes the connection and frees the library's handle when a
// Handle goes out of scope.
void TDirectory::Unbind::operator()(ldap* handle) const {
    ldap_unbind_ext_s(handle, nullptr, nullptr);
}

TDirectory::TDirectory(TDirectoryOptions options) : options_(std::move(options)) {}

// A non-empty error_text_ marks the failure that LastError reports.
void TDirectory::Fail(int code, const std::string& what) {
    error_code_ = code;
    error_text_ =
        "Error Code: " + std::to_string(code) + " - Error:" + what + " - Provider: LDAP Provider";
}

bool TDirectory::LastError(int& code, std::string& text) const {
    code = error_code_;
    text = error_text_;
    return !error_text_.empty();
}

TDirectory::Handle TDirectory::Connect(const TLdapPath& path) {
    // Options given here replace the system lookups. SRV records are queried only when neither the
    // path nor the configuration names a server.
    const std::string configured =
        options_.configured_uri ? *options_.configured_uri : SystemConfiguredUri();
    const std::vector<std::string> srv =
        path.server.empty() && configured.empty()
            ? (options_.srv_hosts ? *options_.srv_hosts : SystemSrvHosts())
            : std::vector<std::string>{};
    uri_ = ChooseDirectoryServer(path, configured, srv);
    // encrypted_ stays false until a bind has succeeded.
    encrypted_ = false;
    // A connection with this console's options: LDAPv3, no referrals chased (they would carry our
    // credentials to another server), deadlines, and the CA file when one is given.
    auto open = [this](int& rc) -> Handle {
        LDAP* opened = nullptr;
        rc = ldap_initialize(&opened, uri_.c_str());
        if (rc != LDAP_SUCCESS) {
            return nullptr;
        }
        const int version = LDAP_VERSION3;
        ldap_set_option(opened, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(opened, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        // One network_timeout serves both for connecting and as the default deadline of each
        // operation.
        timeval timeout{static_cast<time_t>(options_.network_timeout.count()), 0};
        ldap_set_option(opened, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
        ldap_set_option(opened, LDAP_OPT_TIMEOUT, &timeout);
        if (!options_.ca_file.empty()) {
            ldap_set_option(opened, LDAP_OPT_X_TLS_CACERTFILE, options_.ca_file.c_str());
            const int demand = LDAP_OPT_X_TLS_DEMAND;
            ldap_set_option(opened, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
            const int server_side = 0;
            // LDAP_OPT_X_TLS_NEWCTX comes after the CA file and the verification demand so that
            // the new TLS context is built with them.
            ldap_set_option(opened, LDAP_OPT_X_TLS_NEWCTX, &server_side);
        }
        return Handle(opened);
    };
    int rc = LDAP_SUCCESS;
    Handle handle = open(rc);
    if (!handle) {
        Fail(rc, std::string(ldap_err2string(rc)) + " (" + uri_ + ")");
        return nullptr;
    }
    LDAP* raw = handle.get();
    bool encrypted = path.ldaps;
    clear_bind_warning_.clear();
    if (!path.ldaps && options_.start_tls != TStartTls::Off) {
        // The RootDSE is read on a connection of its own: a server may still count a finished
        // search as outstanding when StartTLS follows it on the same connection.
        bool offered = options_.start_tls == TStartTls::Required;
        // Required tries StartTLS without probing. Otherwise the RootDSE decides, and a probe
        // connection that cannot be opened counts as not offered, leaving the connection plain.
        if (!offered) {
            int probe_rc = LDAP_SUCCESS;
            if (Handle probe = open(probe_rc)) {
                offered = OffersStartTls(probe.get());
            }
        }
        if (offered) {
            // Once StartTLS is attempted, its failure ends Connect instead of falling back to
            // plain text.
            rc = ldap_start_tls_s(raw, nullptr, nullptr);
            if (rc != LDAP_SUCCESS) {
                Fail(rc, std::string("StartTLS: ") + ldap_err2string(rc) + Diagnostic(raw) + " (" +
                             uri_ + ")");
                return nullptr;
            }
            encrypted = true;
        }
    }
    // With no user name and a ticket present, GSSAPI binds as the ticket's owner and no password
    // is sent.
    if (options_.user.empty() && HasKerberosTicket()) {
        rc = ldap_sasl_interactive_bind_s(raw, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                          NoInteraction, nullptr);
    } else {
        if (!options_.password.empty() && !encrypted) {
            // The password would cross the network as it is.
            const std::string who = options_.user.empty() ? "the login" : options_.user;
            // The refusal setting is checked before the confirmation callback. An empty callback
            // lets the bind go ahead with only the warning kept.
            if (options_.refuse_clear_binds) {
                Fail(LDAP_CONFIDENTIALITY_REQUIRED,
                     "refused to send the password of " + who + " unencrypted to " + uri_ +
                         " (the settings refuse clear-text binds: use LDAPS or StartTLS)");
                return nullptr;
            }
            if (options_.confirm_clear_bind && !options_.confirm_clear_bind(uri_, who)) {
                Fail(LDAP_CONFIDENTIALITY_REQUIRED,
                     "the password of " + who + " was not sent unencrypted to " + uri_);
                return nullptr;
            }
            clear_bind_warning_ =
                "the password of " + who + " was sent unencrypted to " + uri_ + " (no TLS)";
        }
        berval credentials{static_cast<ber_len_t>(options_.password.size()),
                           const_cast<char*>(options_.password.data())};
        // An empty name and password bind anonymously.
        rc = ldap_sasl_bind_s(raw, options_.user.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                              nullptr, nullptr);
    }
    if (rc != LDAP_SUCCESS) {
        Fail(rc, std::string("bind: ") + ldap_err2string(rc) + " (" + uri_ + ")");
        return nullptr;
    }
    encrypted_ = encrypted;
    return handle;
}

bool TDirectory::SearchComputers(const std::string& root_path, std::vector<std::string>& lines,
                                 const std::function<bool()>& cancelled) {
    // Errors and refused_ start empty for each call. lines is only appended to, so a failed search
    // leaves the entries gathered before the failure.
    error_code_ = 0;
    error_text_.clear();
    refused_.clear();
    const auto path = ParseLdapPath(root_path);
    if (!path) {
        Fail(LDAP_PARAM_ERROR, "not an LDAP path: " + root_path);
        return false;
    }
    Handle handle = Connect(*path);
    if (!handle) {
        return false;
    }
    std::string base = path->dn;
    if (base.empty()) {
        // A root naming only the server: the server's own default naming context.
        int rc = LDAP_SUCCESS;
        base = RootDSEValue(handle.get(), "defaultNamingContext", rc);
        if (base.empty()) {
            // A RootDSE read that succeeded without the attribute is reported as
            // LDAP_NO_SUCH_OBJECT.
            Fail(rc == LDAP_SUCCESS ? LDAP_NO_SUCH_OBJECT : rc,
                 "the server " + uri_ + " names no default naming context");
            return false;
        }
    }
    char dns_host_name[] = "dNSHostName";
    char cn[] = "cn";
    char* attributes[] = {dns_host_name, cn, nullptr};
    std::string error;
    const int rc = PagedSearch(
        handle.get(), base, LDAP_SCOPE_SUBTREE, "(&(objectClass=Computer))", attributes,
        options_.page_size, options_.page_time_limit,
        [&](LDAPMessage* entry) {
            // dNSHostName is preferred; cn is tried only when dNSHostName is absent, empty or over
            // max_value_size. The first present value decides: one failing IsComputerName goes to
            // refused_ with the entry's DN, and cn is not tried.
            for (const char* attribute : {"dNSHostName", "cn"}) {
                bool present = false;
                const std::string value =
                    FirstValue(handle.get(), entry, attribute, options_.max_value_size, present);
                if (!present) {
                    continue;
                }
                if (IsComputerName(value)) {
                    // The "attribute: value" form is the one ComputerNamesFromLines parses.
                    lines.push_back(std::string(attribute) + ": " + value);
                } else {
                    char* dn = ldap_get_dn(handle.get(), entry);
                    refused_.push_back(std::string(dn ? dn : "(no DN)") + ": its " + attribute +
                                       " holds characters a computer name may not hold");
                    ldap_memfree(dn);
                }
                break;
            }
            return true;
        },
        cancelled, error);
    if (rc != LDAP_SUCCESS) {
        Fail(rc, error);
        return false;
    }
    return true;
}

std::string TDirectory::ReadRootDSE(const std::string& attribute, const std::string& server_path) {
    error_code_ = 0;
    error_text_.clear();
    auto path = ParseLdapPath(server_path);
    if (!path) {
        Fail(LDAP_PARAM_ERROR, "not an LDAP path: " + server_path);
        return {};
    }
    // The DN is dropped so only the server part of the path picks the connection.
    path->dn.clear();
    Handle handle = Connect(*path);
    if (!handle) {
        return {};
    }
    int rc = LDAP_SUCCESS;
    std::string value = RootDSEValue(handle.get(), attribute, rc);
    // A failed read is recorded, but an empty value alone is not an error; callers tell the two
    // apart through LastError.
    if (rc != LDAP_SUCCESS) {
        Fail(rc, std::string("RootDSE: ") + ldap_err2string(rc));
    }
    return value;
}

bool TDirectory::EnumerateContainer(const std::string& container,
                                    const std::function<bool(const TDirectoryObject&)>& child) {
    error_code_ = 0;
    error_text_.clear();
    const auto path = ParseLdapPath(container);
    if (!path) {
        Fail(LDAP_PARAM_ERROR, "not an LDAP path: " + container);
        return false;
    }
    Handle handle = Connect(*path);
    if (!handle) {
        return false;
    }
    std::string base = path->dn;
    std::vector<std::string> children_dns;
    // Without a DN, the children are the server's naming contexts, shown as domainDNS and not
    // advanced-only. If the RootDSE read fails there are none, and the call still returns true.
    if (base.empty()) {
        // The top of the directory: its naming contexts.
        char contexts[] = "namingContexts";
        char* attributes[] = {contexts, nullptr};
        LDAPMessage* result = nullptr;
        if (ldap_search_ext_s(handle.get(), "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                              nullptr, nullptr, nullptr, 1, &result) == LDAP_SUCCESS) {
            if (LDAPMessage* entry = ldap_first_entry(handle.get(), result)) {
                if (berval** values = ldap_get_values_len(handle.get(), entry, "namingContexts")) {
                    for (berval** v = values; *v; ++v) {
                        children_dns.emplace_back((*v)->bv_val, (*v)->bv_len);
                    }
                    ldap_value_free_len(values);
                }
            }
        }
        ldap_msgfree(result);
        for (const std::string& dn : children_dns) {
            TLdapPath child_path = *path;
            child_path.dn = dn;
            TDirectoryObject object{FormatLdapPath(child_path), dn, "domainDNS", false};
            if (!child(object)) {
                break;
            }
        }
        return true;
    }
    char object_class[] = "objectClass";
    char advanced[] = "showInAdvancedViewOnly";
    char* attributes[] = {object_class, advanced, nullptr};
    std::string error;
    // Searches one level below the base, in pages, without a cancellation check.
    const int rc = PagedSearch(
        handle.get(), base, LDAP_SCOPE_ONELEVEL, "(objectClass=*)", attributes, options_.page_size,
        options_.page_time_limit,
        [&](LDAPMessage* entry) {
            char* dn = ldap_get_dn(handle.get(), entry);
            if (!dn) {
                return true;
            }
            TDirectoryObject object;
            TLdapPath child_path = *path;
            child_path.dn = dn;
            object.path = FormatLdapPath(child_path);
            const std::string whole = dn;
            ldap_memfree(dn);
            // The relative name: up to the first unescaped ",".
            std::size_t end = 0;
            while (end < whole.size() && whole[end] != ',') {
                end += whole[end] == '\\' ? 2 : 1;
            }
            object.name = whole.substr(0, std::min(end, whole.size()));
            std::vector<std::string> classes;
            if (berval** values = ldap_get_values_len(handle.get(), entry, "objectClass")) {
                for (berval** v = values; *v; ++v) {
                    classes.emplace_back((*v)->bv_val, (*v)->bv_len);
                }
                ldap_value_free_len(values);
            }
            object.object_class = MostSpecificClass(classes);
            bool present = false;
            // The value is matched case-insensitively against "true", with at most 16 bytes read.
            object.show_in_advanced_view_only =
                AsciiLower(FirstValue(handle.get(), entry, "showInAdvancedViewOnly", 16,
                                      present)) == "true";
            // Returning the callback's answer lets it stop PagedSearch early.
            return child(object);
        },
        {}, error);
    if (rc != LDAP_SUCCESS) {
        Fail(rc, "enumeration of " + base + ": " + error);
        return false;
    }
    return true;
}

std::vector<std::string>
ComputerNamesFromLines(const std::vector<std::string>& lines,
                       const std::function<std::string(const std::string&)>& resolve_host,
                       const std::function<std::string(const std::string&)>& reverse_lookup) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        const std::string lower = AsciiLower(line);
        // dNSHostName lines are tested first. The prefix is found anywhere in the line, but the
        // value is taken after its first 13 characters, so lines must start with it as
        // SearchComputers writes them; lines with neither prefix are dropped.
        if (lower.find("dnshostname: ") != std::string::npos) {
            names.push_back(line.substr(13));
        } else if (lower.find("cn: ") != std::string::npos) {
            std::string name = line.substr(4);
            // With both lookups given, a cn is resolved to an address and that address back to a
            // host name, so "WS01" may become a fully qualified name. An empty answer at either
            // step keeps the cn.
            if (resolve_host && reverse_lookup) {
                const std::string address = resolve_host(name);
                if (!address.empty()) {
                    const std::string host = reverse_lookup(address);
                    if (!host.empty()) {
                        name = host;
                    }
                }
            }
            names.push_back(name);
        }
    }
    return names;
}

} // namespace glx
