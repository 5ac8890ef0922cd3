// Discovery speed, each figure against a baseline measured in the same run:
//  - a sweep of 256 silent addresses (on the link, nothing answers) against one echo to a silent
//    address with the same 1 s time-out, at several parallelisms (1 is one address at a time and
//    is left out: it takes 256 time-outs);
//  - a computer search of a directory of 10,000 computers (private slapd on loopback, pages of
//    100) against ldapsearch with the same filter, attributes and page size.
// Needs root for the network namespace; prints one line per figure and the ratios.
#include "console/discovery/directory.h"
#include "console/discovery/icmp_sweep.h"
#include "console/discovery/tests/private_network.h"
#include "console/discovery/tests/slapd_fixture.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

int SweepBench() {
    std::string why;
    glx::testing::PeerNetwork peer;
    if (!glx::testing::EnterPrivateNetwork("", why) ||
        !peer.Start("10.234.0.1/23", {"10.234.0.2/23"}, why)) {
        std::printf("sweep: skipped (%s)\n", why.c_str());
        return 0;
    }
    glx::TIcmpSocket socket;
    if (!socket.Open(why)) {
        std::printf("sweep: skipped (%s)\n", why.c_str());
        return 0;
    }
    const glx::TIPv4 first = *glx::ParseIPv4("10.234.1.0");
    const glx::TIPv4 last = *glx::ParseIPv4("10.234.1.255");
    auto start = Clock::now();
    const bool replied = glx::PingHost(*glx::ParseIPv4("10.234.0.200"), 1000ms);
    const double baseline = Seconds(Clock::now() - start);
    std::printf("one echo to a silent address: %.3f s (replied: %s)\n", baseline,
                replied ? "yes" : "no");
    for (const int parallelism : {64, 128, 256}) {
        glx::TSweepOptions options;
        options.parallelism = parallelism;
        options.timeout = 1000ms;
        int answered = 0;
        int results = 0;
        start = Clock::now();
        glx::SweepRange(socket, first, last, options, {}, [&](glx::TIPv4, bool r) {
            ++results;
            answered += r ? 1 : 0;
            return true;
        });
        const double took = Seconds(Clock::now() - start);
        std::printf("sweep of %d silent addresses, %d in flight: %.3f s, %d answered, ratio %.2f "
                    "(one at a time: ratio 256)\n",
                    results, parallelism, took, answered, took / baseline);
    }
    return 0;
}

int DirectoryBench() {
    constexpr int kComputers = 10000;
    glx::testing::SlapdFixture slapd;
    std::string why;
    if (!slapd.Start(why, kComputers)) {
        std::printf("directory: skipped (%s)\n", why.c_str());
        return 0;
    }
    const std::string base = "OU=Workstations,DC=example,DC=test";
    const std::string command = "ldapsearch -x -LLL -H " + slapd.Uri() + " -b " + base +
                                " -E pr=100/noprompt '(&(objectClass=Computer))' dNSHostName cn "
                                ">/dev/null 2>&1";
    glx::TDirectoryOptions options;
    options.configured_uri = slapd.Uri();
    options.srv_hosts = std::vector<std::string>{};
    options.start_tls = glx::TStartTls::Off; // as the plain ldapsearch it is compared with
    double best_ours = 1e9;
    double best_tool = 1e9;
    std::size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        if (!glx::testing::Shell(command)) {
            std::printf("directory: ldapsearch failed\n");
            return 1;
        }
        best_tool = std::min(best_tool, Seconds(Clock::now() - start));
        glx::TDirectory directory(options);
        std::vector<std::string> lines;
        start = Clock::now();
        directory.SearchComputers("LDAP://" + slapd.Server() + "/" + base, lines);
        best_ours = std::min(best_ours, Seconds(Clock::now() - start));
        found = lines.size();
    }
    std::printf("directory of %d computers: ldapsearch %.3f s, search %.3f s (%zu found), ratio "
                "%.2f (best of 3)\n",
                kComputers, best_tool, best_ours, found, best_ours / best_tool);
    return found == kComputers ? 0 : 1;
}

} // namespace

int main() {
    // The directory first: the sweep moves the process into a namespace of its own.
    const int directory = DirectoryBench();
    const int sweep = SweepBench();
    return directory != 0 ? directory : sweep;
}
