#pragma once

#include "console/discovery/tests/private_network.h"

#include <string>

namespace glx::testing {

// A private slapd on 127.0.0.1 with a seeded tree under DC=example,DC=test:
//   OU=Workstations: kWorkstations computers WS0001.. with dNSHostName ws0001.example.test
//   OU=Servers:      SRV1 (srv1.example.test), NODNS (no dNSHostName), BIGNAME (a 300-character
//                    dNSHostName), a hidden OU (showInAdvancedViewOnly)
//   OU=Elsewhere:    a referral to another server
// The server returns at most 150 entries to a search without paging (and, when asked, to a paged
// one too); the RootDSE carries defaultNamingContext. The plain port offers StartTLS with the
// certificate of the LDAPS port. Bind as kAdminDn with kAdminPassword, or anonymously.
class SlapdFixture {
public:
    static constexpr int kWorkstations = 260;
    static constexpr const char* kBase = "DC=example,DC=test";
    static constexpr const char* kAdminDn = "CN=admin,DC=example,DC=test";
    static constexpr const char* kAdminPassword = "test-only-secret";

    SlapdFixture() = default;
    // Stops the server and removes its folder.
    ~SlapdFixture();
    SlapdFixture(const SlapdFixture&) = delete;
    SlapdFixture& operator=(const SlapdFixture&) = delete;

    // Starts it; false with `why` (slapd missing, no port). `extra_ldif` adds entries to the
    // seed; `limit_paged_searches` makes the size limit hold for paged searches too, as slapd's
    // default configuration does.
    bool Start(std::string& why, int workstations = kWorkstations,
               const std::string& extra_ldif = "", bool limit_paged_searches = false);
    void Stop() { process_.Stop(); }

    std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
    // LDAPS on a second port, with a certificate for 127.0.0.1 made for this run (empty when
    // openssl is missing); the certificate file is its own CA file.
    std::string TlsServer() const {
        return tls_port_ ? "127.0.0.1:" + std::to_string(tls_port_) : std::string();
    }
    std::string CaFile() const { return folder_ + "/cert.pem"; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& Folder() const { return folder_; }
    // An ldap.conf naming this server and its certificate, for LDAPCONF.
    std::string LdapConf() const { return folder_ + "/ldap.conf"; }

private:
    std::string folder_;
    unsigned short port_ = 0;
    unsigned short tls_port_ = 0;
    ChildProcess process_;
};

} // namespace glx::testing
