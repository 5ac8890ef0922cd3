#include "console/engine/wake_on_lan.h"

#include "console/data/translate.h"
#include "shared/model/number_text.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/socket_base.hpp>
#include <exception>

namespace glx {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

MacAddress WakeMacFromText(std::string_view text) {
    MacAddress mac{};
    const std::string_view trimmed = TrimBlanks(text);
    if (trimmed.size() != 17) {
        return mac;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexDigit(trimmed[i * 3]);
        const int low = HexDigit(trimmed[i * 3 + 1]);
        mac[i] = high < 0 || low < 0 ? 0 : static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::string MagicPacket(const MacAddress& mac) {
    std::string packet(6, '\xFF');
    for (int i = 0; i < 16; ++i) {
        packet.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    }
    return packet;
}

std::string DirectedBroadcastAddress(std::string_view ip) {
    const auto dot = ip.rfind('.');
    const std::string_view head =
        dot == std::string_view::npos ? std::string_view() : ip.substr(0, dot + 1);
    return std::string(head) + "255";
}

void UdpWakeSender::Send(const std::string& address, std::uint16_t port, std::string_view datagram,
                         bool broadcast) {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    if (broadcast) {
        socket.set_option(asio::socket_base::broadcast(true));
    }
    const asio::ip::udp::endpoint target(asio::ip::make_address_v4(address), port);
    socket.send_to(asio::buffer(datagram.data(), datagram.size()), target);
}

TWakeOnLan::TWakeOnLan(IWakeSender& sender, TWakeTargets targets, MacLookup lookup)
    : sender_(sender), targets_(std::move(targets)), lookup_(std::move(lookup)) {}

void TWakeOnLan::SendDirectedWake(std::string_view ip, std::string_view mac, std::uint16_t port) {
    const std::string_view trimmed_ip = TrimBlanks(ip);
    if (TrimBlanks(mac).empty() || trimmed_ip.empty()) {
        return;
    }
    sender_.Send(targets_.directed(trimmed_ip), port, MagicPacket(WakeMacFromText(mac)), true);
}

void TWakeOnLan::SendBroadcastWake(std::string_view mac, std::uint16_t port) {
    sender_.Send(targets_.broadcast, port, MagicPacket(WakeMacFromText(mac)), true);
}

bool TWakeOnLan::WakePC(TComputer& computer, std::uint16_t port) {
    const std::string ip = computer.IPAddress().trimmed().toStdString();
    if (computer.MACAddress().trimmed().isEmpty() && lookup_) {
        std::string found;
        if (lookup_(ip, found) && !found.empty()) {
            computer.SetMACAddress(QString::fromStdString(found));
        }
    }
    const std::string mac = computer.MACAddress().trimmed().toStdString();
    if (mac.empty()) {
        computer.AddHistory(Tr("No Mac Address stored - cannot Auto-Wake"));
        return false;
    }
    computer.AddHistory(Tr("Sending Wake on Lan message"));
    int sent = 0;
    // Each packet on its own: a subnet the console may not broadcast to must not keep the PC from
    // the limited broadcast, nor the other way round.
    auto attempt = [&](const std::string& target, const std::function<void()>& send) {
        try {
            send();
            ++sent;
        } catch (const std::exception& error) {
            computer.AddHistory(
                Tr("Wake on Lan message to %1 failed: %2")
                    .arg(QString::fromStdString(target), QString::fromLocal8Bit(error.what())));
        }
    };
    if (!ip.empty()) {
        attempt(targets_.directed(ip), [&] { SendDirectedWake(ip, mac, port); });
    }
    attempt(targets_.broadcast, [&] { SendBroadcastWake(mac, port); });
    return sent > 0;
}

} // namespace glx
