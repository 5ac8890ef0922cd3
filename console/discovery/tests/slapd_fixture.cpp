/*
 * Builds and runs a throwaway OpenLDAP server for one test run. Start makes a temporary folder
 * and, if openssl succeeds, a self-signed certificate, then writes slapd.conf, a RootDSE file, the
 * seed LDIF from Seed and an ldap.conf with Write. It loads the seed offline with slapadd,
 * launches slapd through process_ and waits for the plain port. Once mkdtemp has succeeded the
 * fixture owns the folder, and the destructor stops the server and deletes it.
 */
#include "console/discovery/tests/slapd_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace glx::testing {

namespace {

// Builds the LDIF text, with entries separated by blank lines and each parent listed before its
// children; for example workstations = 3 yields WS0001 to WS0003, and zero or a negative count
// leaves only the fixed entries.
std::string Seed(int workstations) {
    std::string ldif =
        "dn: DC=example,DC=test\nobjectClass: domain\ndc: example\n\n"
        "dn: OU=Workstations,DC=example,DC=test\nobjectClass: organizationalUnit\nou: "
        "Workstations\n\n"
        "dn: OU=Servers,DC=example,DC=test\nobjectClass: organizationalUnit\nou: Servers\n\n";
    // One workstation entry is about 120 characters, so it fits the buffer while n keeps four
    // digits.
    char entry[256];
    for (int n = 1; n <= workstations; ++n) {
        std::snprintf(entry, sizeof entry,
                      "dn: CN=WS%04d,OU=Workstations,DC=example,DC=test\nobjectClass: computer\n"
                      "cn: WS%04d\ndNSHostName: ws%04d.example.test\n\n",
                      n, n, n);
        ldif += entry;
    }
    // The fixed server and referral entries come after the workstations, so extra_ldif appended in
    // Start follows all of them.
    ldif += "dn: CN=SRV1,OU=Servers,DC=example,DC=test\nobjectClass: computer\ncn: SRV1\n"
            "dNSHostName: srv1.example.test\n\n"
            "dn: CN=NODNS,OU=Servers,DC=example,DC=test\nobjectClass: computer\ncn: NODNS\n\n"
            "dn: CN=BIGNAME,OU=Servers,DC=example,DC=test\nobjectClass: computer\ncn: BIGNAME\n"
            "dNSHostName: " +
            std::string(300, 'x') +
            ".example.test\n\n"
            "dn: OU=Hidden,OU=Servers,DC=example,DC=test\nobjectClass: organizationalUnit\n"
            "objectClass: directoryExtras\nou: Hidden\nshowInAdvancedViewOnly: TRUE\n\n"
            "dn: OU=Elsewhere,DC=example,DC=test\nobjectClass: referral\n"
            "objectClass: extensibleObject\nou: Elsewhere\n"
            "ref: ldap://127.0.0.1:9/OU=Elsewhere,DC=other,DC=test\n\n";
    return ldif;
}

// Truncates any existing file; false means the stream failed to open or to take the text.
bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

// Stopping before removal keeps slapd from writing into a folder being deleted; the error_code
// overload keeps the destructor from throwing.
SlapdFixture::~SlapdFixture() {
    process_.Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Each failure sets why and returns false; files made so far stay until the destructor.
bool SlapdFixture::Start(std::string& why, int workstations, const std::string& extra_ldif,
                         bool limit_paged_searches) {
    if (!std::filesystem::exists("/usr/sbin/slapd") ||
        !std::filesystem::exists("/usr/sbin/slapadd")) {
        why = "slapd is not installed (scripts/setup.sh installs it)";
        return false;
    }
    // mkdtemp fills in the Xs in place, so pattern then holds the created path.
    char pattern[] = "/tmp/glx-slapd-XXXXXX";
    if (!::mkdtemp(pattern)) {
        why = "no temporary folder";
        return false;
    }
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/db");
    port_ = FreeTcpPort();
    std::string tls;
    // A failing openssl is not fatal: tls stays empty and tls_port_ stays 0, so TlsServer is empty
    // and slapd listens only on the plain URI.
    if (Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
              "-addext subjectAltName=IP:127.0.0.1 -keyout " +
              folder_ + "/key.pem -out " + folder_ + "/cert.pem >>" + folder_ +
              "/slapd.log 2>&1")) {
        tls_port_ = FreeTcpPort();
        // Retries until the LDAPS port differs from the plain one.
        while (tls_port_ == port_) {
            tls_port_ = FreeTcpPort();
        }
        tls = "TLSCertificateFile " + folder_ + "/cert.pem\nTLSCertificateKeyFile " + folder_ +
              "/key.pem\n";
    }
    // TLS directives are global, so they go first; size.prtotal is 150 or unlimited according to
    // limit_paged_searches, while non-paged searches always stop at 150.
    const std::string conf = tls +
                             "include /etc/ldap/schema/core.schema\n"
                             "include /etc/ldap/schema/cosine.schema\n"
                             "include " GLX_TEST_DATA_DIR "/computer.schema\n"
                             "pidfile " +
                             folder_ +
                             "/slapd.pid\n"
                             "modulepath /usr/lib/ldap\n"
                             "moduleload back_mdb\n"
                             "rootDSE " +
                             folder_ +
                             "/rootdse.ldif\n"
                             "database mdb\n"
                             "maxsize 104857600\n"
                             "suffix \"" +
                             kBase +
                             "\"\n"
                             "rootdn \"" +
                             kAdminDn +
                             "\"\n"
                             "rootpw " +
                             kAdminPassword +
                             "\n"
                             "directory " +
                             folder_ +
                             "/db\n"
                             "limits * size.soft=150 size.hard=150 size.prtotal=" +
                             (limit_paged_searches ? "150" : "unlimited") + "\n";
    if (!Write(folder_ + "/slapd.conf", conf) ||
        !Write(folder_ + "/rootdse.ldif",
               std::string("dn:\ndefaultNamingContext: ") + kBase + "\n") ||
        !Write(folder_ + "/seed.ldif", Seed(workstations) + extra_ldif) ||
        !Write(LdapConf(), "URI " + Uri() + "\nBASE " + kBase + "\n" +
                               (tls_port_ ? "TLS_CACERT " + CaFile() + "\n" : std::string()))) {
        why = "cannot write the slapd files";
        return false;
    }
    // The database is filled before slapd runs, so the server starts with the whole tree.
    if (!Shell("/usr/sbin/slapadd -q -f " + folder_ + "/slapd.conf -l " + folder_ +
               "/seed.ldif >>" + folder_ + "/slapd.log 2>&1")) {
        why = "slapadd failed: see " + folder_ + "/slapd.log";
        return false;
    }
    if (!process_.Start(
            {"/usr/sbin/slapd", "-d", "0", "-f", folder_ + "/slapd.conf", "-h",
             Uri() + "/" + (tls_port_ ? " ldaps://" + TlsServer() + "/" : std::string())},
            folder_ + "/slapd.log")) {
        why = "cannot start slapd";
        return false;
    }
    // Only the plain port is awaited; on failure the started process is stopped here.
    if (!WaitForTcp("127.0.0.1", port_, 20)) {
        why = "slapd did not listen: see " + folder_ + "/slapd.log";
        process_.Stop();
        return false;
    }
    return true;
}

} // namespace glx::testing
