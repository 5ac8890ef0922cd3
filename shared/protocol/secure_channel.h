#pragma once

// The authenticated channel between peers that share the site key: a mutual challenge-response
// over fresh nonces from both ends, then every frame in both directions sealed with AES-256-GCM
// under per-direction session keys and a per-direction frame counter.
//
// Handshake (lines in the clear, after the responder's greeting):
//   responder -> "AUTH GLX1 <nonce R>"                       (its offer)
//   initiator -> "AUTH <nonce I> <proof I>"                   proof I = HMAC(key,
//   purpose|initiator|R|I) responder -> "AUTH OK <proof R>"                          proof R =
//   HMAC(key, purpose|responder|R|I)
// Nonces are 32 random bytes, proofs HMAC-SHA256, both in lower-case hex. The session keys are
// HKDF-SHA256 of the site key with both nonces as salt, one per direction and purpose.
//
// Frames: a 4-byte header (type, then the sealed length in 3 big-endian bytes) followed by the
// ciphertext and its 16-byte tag; the header is authenticated too. The nonce is the frame's
// number in its direction, so a frame that is replayed, reordered, dropped or taken from another
// conversation fails its tag. A conversation ends with an end frame; a connection that closes
// without one was cut.

#include "shared/protocol/framing.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace glx {

class TcpConnection;

inline constexpr std::size_t kSiteKeyBytes = 32;

// The secret every console and client of one site shares. The bytes are wiped when it goes.
class SiteKey {
public:
    SiteKey() = default;
    explicit SiteKey(std::span<const std::uint8_t, kSiteKeyBytes> bytes);
    SiteKey(const SiteKey& other);
    SiteKey& operator=(const SiteKey& other);
    ~SiteKey();

    // 256 fresh bits from libgcrypt's strong random generator.
    static SiteKey Generate();
    // The key file's text: 64 hexadecimal digits, surrounding blanks and line ends ignored.
    static std::optional<SiteKey> Parse(std::string_view text);
    // The key file's text (64 lower-case hexadecimal digits and a line feed).
    std::string FileText() const;

    std::span<const std::uint8_t, kSiteKeyBytes> Bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, kSiteKeyBytes> bytes_{};
};

// Reading and writing a site key file. Reading refuses a file that others may read or write
// (POSIX mode bits; on Windows the file's access list is set when it is written) with a message
// that says how to fix it.
struct SiteKeyFileResult {
    std::optional<SiteKey> key;
    std::string error; // empty when the file does not exist
};
SiteKeyFileResult ReadSiteKeyFile(const std::filesystem::path& file);
// Writes the key owner-only (mode 0600): with `replace`, through a new temporary file renamed over
// the target; without, as a new file (fails when anything exists under that name).
bool WriteSiteKeyFile(const std::filesystem::path& file, const SiteKey& key, std::string& error,
                      bool replace = true);

// Fresh random bytes from libgcrypt's strong generator.
void FillRandom(std::span<std::uint8_t> bytes);

// What a channel is for; a proof made for one purpose is no good for the other.
enum class ChannelPurpose { Commands, Sync };

// The first word of every handshake line and the extension's name.
inline constexpr std::string_view kAuthWord = "AUTH";

// True when the line is a responder's offer ("AUTH GLX1 <nonce>").
bool IsChannelOffer(std::string_view line);

// Seals and opens the frames of one conversation. Made by a finished handshake.
class FrameCipher {
public:
    // Plaintext bytes carried by one frame at most.
    static constexpr std::size_t kMaxFramePlain = 16384;
    static constexpr std::size_t kHeaderBytes = 4;
    static constexpr std::size_t kTagBytes = 16;

    enum class Type : std::uint8_t { Data = 0x17, End = 0x15 };

    FrameCipher(std::span<const std::uint8_t, 32> send_key,
                std::span<const std::uint8_t, 32> receive_key);
    ~FrameCipher();
    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    // Appends the plaintext as data frames (an empty plaintext appends nothing).
    void Seal(std::string_view plain, std::string& out);
    // Appends the end frame.
    void SealEnd(std::string& out);

    // Opens the first frame of wire: Good appends its plaintext to plain and gives its type; Bad
    // when the header is malformed or the frame fails authentication (the conversation is then
    // over); NeedMore when the frame is not complete yet.
    ParseResult<Type> Open(std::string_view wire, std::string& plain);

private:
    void SealFrame(Type type, std::string_view plain, std::string& out);

    struct Direction;
    std::unique_ptr<Direction> send_;
    std::unique_ptr<Direction> receive_;
};

// The responder's half of the handshake (the client's command server; the sync server).
class ResponderHandshake {
public:
    ResponderHandshake(const SiteKey& key, ChannelPurpose purpose);
    // "AUTH GLX1 <nonce>": sent in the greeting.
    const std::string& OfferLine() const { return offer_; }
    // Checks the initiator's "AUTH <nonce> <proof>". Good: the reply line "AUTH OK <proof>"; the
    // cipher is then ready. Nothing: the initiator does not hold the key (or the line is not a
    // handshake line).
    std::optional<std::string> Answer(std::string_view line);
    std::unique_ptr<FrameCipher> TakeCipher() { return std::move(cipher_); }

private:
    SiteKey key_;
    ChannelPurpose purpose_;
    std::array<std::uint8_t, 32> nonce_{};
    std::string offer_;
    std::unique_ptr<FrameCipher> cipher_;
};

// The initiator's half (the console; the client's sync thread).
class InitiatorHandshake {
public:
    InitiatorHandshake(const SiteKey& key, ChannelPurpose purpose);
    // From the responder's offer, the line to send; nothing when the offer is malformed.
    std::optional<std::string> Respond(std::string_view offer);
    // Checks the responder's "AUTH OK <proof>"; true when it holds the key. The cipher is then
    // ready.
    bool Verify(std::string_view answer);
    std::unique_ptr<FrameCipher> TakeCipher() { return std::move(cipher_); }

private:
    SiteKey key_;
    ChannelPurpose purpose_;
    std::array<std::uint8_t, 32> responder_nonce_{};
    std::array<std::uint8_t, 32> nonce_{};
    bool responded_ = false;
    std::unique_ptr<FrameCipher> cipher_;
};

// Runs the initiator's side on a connection whose offer line was read: sends the proof, checks
// the answer and switches the connection to sealed frames. Throws ProtocolError
// (ProtocolErrc::Authentication) when the peer does not prove it holds the key.
void AuthenticateAsInitiator(TcpConnection& connection, const SiteKey& key, ChannelPurpose purpose,
                             std::string_view offer, std::chrono::milliseconds timeout);

// True when a first line looks like an HTTP request: a method word, a target, then "HTTP/1.".
bool LooksLikeHttpRequest(std::string_view line);

} // namespace glx
