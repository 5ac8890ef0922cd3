/*
 * Authenticates a connection with a shared site key and then protects its traffic. The responder
 * sends an offer with a fresh nonce, and the initiator answers with its own nonce and an HMAC
 * proof over both nonces. The responder checks that proof and returns its own, and each side then
 * derives one AES-256-GCM key per direction from the site key and both nonces. FrameCipher seals
 * outgoing bytes into authenticated frames numbered by a per-direction counter, so frames can only
 * be opened in the order they were sealed. The site key is kept as hex text in a file whose
 * permissions are checked on read under POSIX and set owner-only on write.
 */
#include "shared/protocol/secure_channel.h"

#include "shared/model/number_text.h"
#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <gcrypt.h>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>
#endif

namespace glx {

namespace {

// The version word of an offer; IsChannelOffer refuses offers carrying another word.
constexpr std::string_view kOfferVersion = "GLX1";
// Nonces and proofs travel as hex, so each is 64 characters on the wire.
constexpr std::size_t kNonceBytes = 32;
constexpr std::size_t kProofBytes = 32;

// libgcrypt wants its version checked once before first use.
void InitialiseGcrypt() {
    // A function-local static is initialised once even with concurrent first calls, so the check
    // runs once per process. If libgcrypt already reports initialisation finished, it is left
    // alone.
    static const bool ready = [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)ready;
}

// Writes through volatile so the compiler cannot drop the zeroing of a buffer that is about to be
// freed or go out of scope.
void Wipe(void* data, std::size_t size) {
    volatile auto* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

using Bytes = std::span<const std::uint8_t>;

Bytes AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An HMAC-SHA256 over the parts, one after another.
class Hmac {
public:
    // A failed open or key setting closes the handle before the throw; this throws
    // std::runtime_error, not ProtocolError.
    explicit Hmac(Bytes key) {
        InitialiseGcrypt();
        if (gcry_mac_open(&handle_, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0 ||
            gcry_mac_setkey(handle_, key.data(), key.size()) != 0) {
            Close();
            throw std::runtime_error("HMAC-SHA256 is not available");
        }
    }
    ~Hmac() { Close(); }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    Hmac& Add(Bytes part) {
        gcry_mac_write(handle_, part.data(), part.size());
        return *this;
    }
    Hmac& Add(std::string_view part) { return Add(AsBytes(part)); }

    // An HMAC-SHA256 tag is 32 bytes; length tells libgcrypt how much room out has.
    std::array<std::uint8_t, 32> Result() {
        std::array<std::uint8_t, 32> out{};
        std::size_t length = out.size();
        gcry_mac_read(handle_, out.data(), &length);
        return out;
    }
    // Compares with an expected value in constant time.
    bool Verify(Bytes expected) {
        // True only when gcry_mac_verify reports a match (return 0).
        return gcry_mac_verify(handle_, expected.data(), expected.size()) == 0;
    }

private:
    void Close() {
        if (handle_ != nullptr) {
            gcry_mac_close(handle_);
            handle_ = nullptr;
        }
    }
    gcry_mac_hd_t handle_ = nullptr;
};

std::string_view PurposeLabel(ChannelPurpose purpose) {
    // The purpose label enters every proof and key, so with the same nonces a command-channel
    // proof or key differs from a sync-channel one.
    return purpose == ChannelPurpose::Commands ? "glx commands" : "glx sync";
}

// The proof one side gives: HMAC(site key, purpose | role | responder nonce | initiator nonce).
void AddProofParts(Hmac& mac, ChannelPurpose purpose, std::string_view role, Bytes responder,
                   Bytes initiator) {
    // Zero bytes separate label, role and nonces, so differently split fields cannot give the same
    // input. The role differs per side, so a proof one side sends never passes as the other
    // side's.
    mac.Add(PurposeLabel(purpose)).Add(std::string_view("\0", 1)).Add(role);
    mac.Add(std::string_view("\0", 1)).Add(responder).Add(initiator);
}

std::array<std::uint8_t, 32> Proof(const SiteKey& key, ChannelPurpose purpose,
                                   std::string_view role, Bytes responder, Bytes initiator) {
    // Both sides pass the nonces in the same order, responder first, whichever of them computes
    // the proof.
    Hmac mac(key.Bytes());
    AddProofParts(mac, purpose, role, responder, initiator);
    return mac.Result();
}

bool CheckProof(const SiteKey& key, ChannelPurpose purpose, std::string_view role, Bytes responder,
                Bytes initiator, Bytes proof) {
    Hmac mac(key.Bytes());
    AddProofParts(mac, purpose, role, responder, initiator);
    return mac.Verify(proof);
}

constexpr std::string_view kInitiatorRole = "initiator proof";
constexpr std::string_view kResponderRole = "responder proof";

// HKDF-SHA256 (extract with both nonces as salt, one expand block per direction) of the key.
struct SessionKeys {
    std::array<std::uint8_t, 32> initiator_to_responder{};
    std::array<std::uint8_t, 32> responder_to_initiator{};
    ~SessionKeys() {
        Wipe(initiator_to_responder.data(), 32);
        Wipe(responder_to_initiator.data(), 32);
    }
};

SessionKeys DeriveKeys(const SiteKey& key, ChannelPurpose purpose, Bytes responder,
                       Bytes initiator) {
    // The salt is the 32-byte responder nonce followed by the 32-byte initiator nonce.
    std::array<std::uint8_t, 2 * kNonceBytes> salt{};
    std::copy(responder.begin(), responder.end(), salt.begin());
    std::copy(initiator.begin(), initiator.end(), salt.begin() + kNonceBytes);
    // HKDF extract: HMAC keyed with the salt over the site key gives the pseudo-random key prk.
    auto prk = Hmac(salt).Add(key.Bytes()).Result();
    const auto expand = [&](std::string_view direction) {
        Hmac mac(prk);
        // HKDF expand for one 32-byte block: HMAC(prk, label, a space, direction name, byte 1).
        // The two direction names give two unrelated keys.
        mac.Add(PurposeLabel(purpose)).Add(std::string_view(" ")).Add(direction);
        const std::uint8_t one = 1;
        mac.Add(Bytes(&one, 1));
        return mac.Result();
    };
    SessionKeys keys;
    keys.initiator_to_responder = expand("initiator to responder");
    keys.responder_to_initiator = expand("responder to initiator");
    // prk is needed only for the expansion and is wiped before returning.
    Wipe(prk.data(), prk.size());
    return keys;
}

std::string Hex(Bytes bytes) {
    // Lower-case hex, two digits per byte, high nibble first: byte 0x3f gives "3f".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> Unhex(std::string_view text) {
    // Only text of exactly 2 * N characters is accepted; any character HexDigit reports as
    // negative fails the whole conversion.
    if (text.size() != 2 * N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

// Splits on single spaces and drops empty pieces: "a  b " gives {"a", "b"}. Only ' ' separates
// words, so a tab stays inside a word.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto end = std::min(line.find(' ', pos), line.size());
        if (end > pos) {
            words.push_back(line.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return words;
}

// A handshake nonce: libgcrypt's nonce generator (unpredictable, and it does not draw on the
// strong pool that every connection would otherwise contend for).
void FillNonce(std::span<std::uint8_t> bytes) {
    InitialiseGcrypt();
    gcry_create_nonce(bytes.data(), bytes.size());
}

} // namespace

// ---- site key --------------------------------------------------------------------------------

SiteKey::SiteKey(std::span<const std::uint8_t, kSiteKeyBytes> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}
SiteKey::SiteKey(const SiteKey& other) : bytes_(other.bytes_) {}
SiteKey& SiteKey::operator=(const SiteKey& other) {
    bytes_ = other.bytes_;
    return *this;
}
// Every SiteKey, copies included, zeroes its bytes when destroyed.
SiteKey::~SiteKey() {
    Wipe(bytes_.data(), bytes_.size());
}

void FillRandom(std::span<std::uint8_t> bytes) {
    InitialiseGcrypt();
    // The site key comes from the strong pool, unlike the handshake nonces.
    gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
}

SiteKey SiteKey::Generate() {
    SiteKey key;
    FillRandom(key.bytes_);
    return key;
}

std::optional<SiteKey> SiteKey::Parse(std::string_view text) {
    // Surrounding whitespace, such as the newline FileText writes, is trimmed before the
    // exact-length hex check.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    auto bytes = Unhex<kSiteKeyBytes>(text);
    if (!bytes) {
        return std::nullopt;
    }
    SiteKey key(*bytes);
    // The temporary array from Unhex is zeroed once its bytes are in key.
    Wipe(bytes->data(), bytes->size());
    return key;
}

std::string SiteKey::FileText() const {
    return Hex(bytes_) + "\n";
}

SiteKeyFileResult ReadSiteKeyFile(const std::filesystem::path& file) {
    SiteKeyFileResult result;
    std::string text;
#ifndef _WIN32
    // O_NOFOLLOW refuses a symbolic link as the final path element; O_CLOEXEC keeps the descriptor
    // out of child processes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error: the result holds neither key nor error, so callers can
        // tell "not set up" from "unreadable".
        if (errno != ENOENT) {
            result.error = "the site key file " + file.string() +
                           " cannot be opened: " + std::generic_category().message(errno);
        }
        return result;
    }
    struct stat st {};
    // fstat on the open descriptor checks the file actually being read, not whatever the path
    // names later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = "the site key file " + file.string() + " is not a regular file";
        return result;
    }
    // The owner must be the effective user or root.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(fd);
        result.error = "the site key file " + file.string() +
                       " belongs to another user; it must belong to the user that runs this "
                       "program";
        return result;
    }
    // Any group or other permission bit (octal 077) refuses the file.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        result.error = "the site key file " + file.string() +
                       " may be read or written by others; make it owner-only (chmod 600 " +
                       file.string() + ")";
        return result;
    }
    char buffer[256];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        // End of file and a read error both stop the loop; what was read so far is parsed.
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Reading stops once more than 1024 bytes are held, so a large file is never read whole.
        if (text.size() > 1024) {
            break;
        }
    }
    // The stack buffer held key text and is zeroed before it goes out of scope.
    Wipe(buffer, sizeof buffer);
    ::close(fd);
#else
    std::error_code ec;
    // On Windows a missing file likewise gives neither key nor error; this branch makes no owner
    // or permission check.
    if (!std::filesystem::exists(file, ec)) {
        return result;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.error = "the site key file " + file.string() + " cannot be opened";
        return result;
    }
    // Reads up to the first zero byte or the end of the file.
    std::getline(in, text, '\0');
#endif
    // text is zeroed after parsing, whatever the outcome.
    result.key = SiteKey::Parse(text);
    Wipe(text.data(), text.size());
    if (!result.key) {
        result.error = "the site key file " + file.string() + " does not hold a site key";
    }
    return result;
}

bool WriteSiteKeyFile(const std::filesystem::path& file, const SiteKey& key, std::string& error,
                      bool replace) {
    std::string text = key.FileText();
    std::filesystem::path temporary = file;
    if (replace) {
        temporary += ".new";
    }
    bool ok = false;
#ifndef _WIN32
    // A leftover ".new" from an earlier failed run would otherwise make the exclusive create fail.
    if (replace) {
        ::unlink(temporary.c_str());
    }
    // O_CREAT with O_EXCL refuses an existing path and O_NOFOLLOW refuses a link, so nothing
    // already there is opened.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error =
            "cannot create " + temporary.string() + ": " + std::generic_category().message(errno);
    } else {
        // fchmod sets exactly 0600 whatever the umask did to the open mode. fsync makes the bytes
        // durable before a rename makes them the current key.
        ok = ::fchmod(fd, 0600) == 0 &&
             ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
             ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            error = "cannot write " + temporary.string();
        }
    }
#else
    {
        if (replace) {
            ::DeleteFileW(temporary.c_str());
        }
        // Created new (never over an existing file or through a link) with an access list of its
        // own: the system, administrators and the file's owner; nothing inherited.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                nullptr)) {
            error = "cannot make the access list for " + temporary.string();
        } else {
            SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
            // CREATE_NEW fails on an existing file as O_EXCL does; share mode 0 keeps other
            // handles from opening it meanwhile.
            HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            ::LocalFree(descriptor);
            if (handle == INVALID_HANDLE_VALUE) {
                error = "cannot create " + temporary.string() + ": " +
                        std::system_category().message(static_cast<int>(::GetLastError()));
            } else {
                DWORD written = 0;
                ok = ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                                 nullptr) &&
                     written == text.size() && ::FlushFileBuffers(handle);
                ::CloseHandle(handle);
                if (!ok) {
                    error = "cannot write " + temporary.string();
                }
            }
        }
    }
#endif
    // The hex copy of the key is zeroed on every path.
    Wipe(text.data(), text.size());
    if (ok && replace) {
        std::error_code ec;
        // Only a fully written and flushed temporary is renamed over file; a failed rename turns
        // ok false, and the temporary is removed below.
        std::filesystem::rename(temporary, file, ec);
        if (ec) {
            error = "cannot replace " + file.string() + ": " + ec.message();
            ok = false;
        }
    }
    // The temporary is removed after any failure, except when creation failed without replace.
    // Then the path is file itself, which may hold an existing key that must not be deleted.
    if (!ok && (replace || !error.starts_with("cannot create"))) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return ok;
}

// ---- frames ----------------------------------------------------------------------------------

struct FrameCipher::Direction {
    // One direction's GCM state: handle holds the key, and counter numbers the frames sealed or
    // opened with it.
    gcry_cipher_hd_t handle = nullptr;
    std::uint64_t counter = 0;

    explicit Direction(std::span<const std::uint8_t, 32> key) {
        InitialiseGcrypt();
        if (gcry_cipher_open(&handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0 ||
            gcry_cipher_setkey(handle, key.data(), key.size()) != 0) {
            if (handle != nullptr) {
                gcry_cipher_close(handle);
            }
            throw std::runtime_error("AES-256-GCM is not available");
        }
    }
    ~Direction() { gcry_cipher_close(handle); }

    // The nonce of the next frame; a direction never uses one twice.
    bool NextNonce(std::array<std::uint8_t, 12>& nonce) {
        // At UINT64_MAX no further nonce is given, so the counter never wraps back to a nonce
        // already used.
        if (counter == UINT64_MAX) {
            return false;
        }
        nonce.fill(0);
        for (int i = 0; i < 8; ++i) {
            // The 12-byte nonce is four zero bytes followed by the counter big-endian: counter 1
            // ends in 00 00 00 00 00 00 00 01.
            nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
        }
        ++counter;
        // The reset clears the previous frame's tag state before the new nonce is set.
        return gcry_cipher_reset(handle) == 0 &&
               gcry_cipher_setiv(handle, nonce.data(), nonce.size()) == 0;
    }
};

FrameCipher::FrameCipher(std::span<const std::uint8_t, 32> send_key,
                         std::span<const std::uint8_t, 32> receive_key)
    : send_(std::make_unique<Direction>(send_key)),
      receive_(std::make_unique<Direction>(receive_key)) {}

FrameCipher::~FrameCipher() = default;

void FrameCipher::SealFrame(Type type, std::string_view plain, std::string& out) {
    const std::size_t sealed = plain.size() + kTagBytes;
    const std::size_t start = out.size();
    // The frame is built in place at the end of out: header, then ciphertext, then tag.
    out.resize(start + kHeaderBytes + sealed);
    auto* header = reinterpret_cast<std::uint8_t*>(out.data() + start);
    header[0] = static_cast<std::uint8_t>(type);
    // The length field is 24 bits big-endian and counts ciphertext plus tag: 100 plain bytes give
    // 100 + kTagBytes.
    header[1] = static_cast<std::uint8_t>(sealed >> 16);
    header[2] = static_cast<std::uint8_t>(sealed >> 8);
    header[3] = static_cast<std::uint8_t>(sealed);
    auto* body = header + kHeaderBytes;
    std::array<std::uint8_t, 12> nonce{};
    // The header is authenticated data, so a changed type or length fails the tag check when
    // opened.
    if (!send_->NextNonce(nonce) ||
        gcry_cipher_authenticate(send_->handle, header, kHeaderBytes) != 0 ||
        gcry_cipher_encrypt(send_->handle, body, plain.size(), plain.data(), plain.size()) != 0 ||
        gcry_cipher_gettag(send_->handle, body + plain.size(), kTagBytes) != 0) {
        // On failure out is cut back to its size on entry, leaving it unchanged.
        out.resize(start);
        throw ProtocolError(ProtocolErrc::Argument, "a frame could not be sealed");
    }
}

void FrameCipher::Seal(std::string_view plain, std::string& out) {
    // Splits into frames of at most kMaxFramePlain bytes. Empty input seals no frame, so only
    // SealEnd produces an empty frame.
    while (!plain.empty()) {
        const auto take = std::min(plain.size(), kMaxFramePlain);
        SealFrame(Type::Data, plain.substr(0, take), out);
        plain.remove_prefix(take);
    }
}

void FrameCipher::SealEnd(std::string& out) {
    // An authenticated End frame lets the receiver tell a real end from a connection that was cut.
    SealFrame(Type::End, {}, out);
}

ParseResult<FrameCipher::Type> FrameCipher::Open(std::string_view wire, std::string& plain) {
    ParseResult<Type> result;
    if (wire.size() < kHeaderBytes) {
        return result;
    }
    const auto* header = reinterpret_cast<const std::uint8_t*>(wire.data());
    const std::size_t sealed =
        (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    const auto type = static_cast<Type>(header[0]);
    // Type and length are checked before waiting for the body, so a bad header is refused without
    // buffering up to the announced length.
    if ((type != Type::Data && type != Type::End) || sealed < kTagBytes ||
        sealed > kMaxFramePlain + kTagBytes) {
        result.status = ParseStatus::Bad;
        result.error = "malformed frame header";
        return result;
    }
    // Both NeedMore returns leave consumed at 0 and plain untouched.
    if (wire.size() < kHeaderBytes + sealed) {
        return result;
    }
    const std::size_t length = sealed - kTagBytes;
    // Decrypts into a scratch string so plain only ever receives bytes whose tag checked.
    std::string text(length, '\0');
    std::array<std::uint8_t, 12> nonce{};
    // The receive counter advances with every frame, so the nonce matches only the next frame in
    // sealed order. A replayed, dropped or reordered frame fails the tag check.
    const bool ok =
        receive_->NextNonce(nonce) &&
        gcry_cipher_authenticate(receive_->handle, header, kHeaderBytes) == 0 &&
        gcry_cipher_decrypt(receive_->handle, text.data(), length, header + kHeaderBytes, length) ==
            0 &&
        gcry_cipher_checktag(receive_->handle, header + kHeaderBytes + length, kTagBytes) == 0;
    if (!ok) {
        Wipe(text.data(), text.size());
        result.status = ParseStatus::Bad;
        result.error = "a frame failed authentication (forged, replayed, reordered or cut)";
        return result;
    }
    // Opened text is appended, so plain gathers the data of successive frames.
    plain.append(text);
    result.status = ParseStatus::Good;
    result.consumed = kHeaderBytes + sealed;
    result.value = type;
    return result;
}

// ---- handshake -------------------------------------------------------------------------------

bool IsChannelOffer(std::string_view line) {
    const auto words = Words(line);
    // An offer is exactly three words: the auth word, the version word and a 64-character hex
    // nonce.
    return words.size() == 3 && words[0] == kAuthWord && words[1] == kOfferVersion &&
           Unhex<kNonceBytes>(words[2]).has_value();
}

ResponderHandshake::ResponderHandshake(const SiteKey& key, ChannelPurpose purpose)
    : key_(key), purpose_(purpose) {
    FillNonce(nonce_);
    // The offer carries this object's fresh nonce, the same one Answer later uses in the proofs
    // and keys.
    offer_ = std::string(kAuthWord) + " " + std::string(kOfferVersion) + " " + Hex(nonce_);
}

std::optional<std::string> ResponderHandshake::Answer(std::string_view line) {
    const auto words = Words(line);
    // The initiator's line is the auth word, its hex nonce and its hex proof.
    if (words.size() != 3 || words[0] != kAuthWord) {
        return std::nullopt;
    }
    const auto initiator = Unhex<kNonceBytes>(words[1]);
    const auto proof = Unhex<kProofBytes>(words[2]);
    // Non-hex words are refused, as is an initiator nonce equal to the responder's own.
    if (!initiator || !proof || *initiator == nonce_) {
        return std::nullopt;
    }
    // The initiator's proof is checked before the responder's is computed, so a peer without the
    // key never receives a responder proof.
    if (!CheckProof(key_, purpose_, kInitiatorRole, nonce_, *initiator, *proof)) {
        return std::nullopt;
    }
    const auto mine = Proof(key_, purpose_, kResponderRole, nonce_, *initiator);
    const SessionKeys keys = DeriveKeys(key_, purpose_, nonce_, *initiator);
    // The responder sends with the responder-to-initiator key and receives with the other;
    // InitiatorHandshake::Verify installs the mirror image.
    cipher_ =
        std::make_unique<FrameCipher>(keys.responder_to_initiator, keys.initiator_to_responder);
    return std::string(kAuthWord) + " OK " + Hex(mine);
}

InitiatorHandshake::InitiatorHandshake(const SiteKey& key, ChannelPurpose purpose)
    : key_(key), purpose_(purpose) {
    FillNonce(nonce_);
}

std::optional<std::string> InitiatorHandshake::Respond(std::string_view offer) {
    if (!IsChannelOffer(offer)) {
        return std::nullopt;
    }
    // IsChannelOffer has already checked the third word, so the Unhex result here always holds a
    // value.
    responder_nonce_ = *Unhex<kNonceBytes>(Words(offer)[2]);
    if (responder_nonce_ == nonce_) {
        return std::nullopt;
    }
    // responded_ gates Verify: an answer that arrives before any offer was handled is always
    // refused.
    responded_ = true;
    const auto proof = Proof(key_, purpose_, kInitiatorRole, responder_nonce_, nonce_);
    return std::string(kAuthWord) + " " + Hex(nonce_) + " " + Hex(proof);
}

bool InitiatorHandshake::Verify(std::string_view answer) {
    if (!responded_) {
        return false;
    }
    const auto words = Words(answer);
    if (words.size() != 3 || words[0] != kAuthWord || words[1] != "OK") {
        return false;
    }
    const auto proof = Unhex<kProofBytes>(words[2]);
    // The responder proof is checked with the same nonce order, responder first.
    if (!proof || !CheckProof(key_, purpose_, kResponderRole, responder_nonce_, nonce_, *proof)) {
        return false;
    }
    const SessionKeys keys = DeriveKeys(key_, purpose_, responder_nonce_, nonce_);
    cipher_ =
        std::make_unique<FrameCipher>(keys.initiator_to_responder, keys.responder_to_initiator);
    return true;
}

void AuthenticateAsInitiator(TcpConnection& connection, const SiteKey& key, ChannelPurpose purpose,
                             std::string_view offer, std::chrono::milliseconds timeout) {
    InitiatorHandshake handshake(key, purpose);
    const auto line = handshake.Respond(offer);
    if (!line) {
        // The connection is closed before each Authentication throw, so it is not used further.
        connection.Close();
        throw ProtocolError(ProtocolErrc::Authentication, "the peer's offer is malformed");
    }
    connection.WriteLine(*line, timeout);
    std::string answer;
    try {
        // A close by the peer while the answer is awaited is reported as an authentication
        // failure; other read errors pass through unchanged.
        answer = connection.ReadLine(timeout);
    } catch (const ProtocolError& error) {
        if (error.Code() == ProtocolErrc::PeerClosed) {
            throw ProtocolError(ProtocolErrc::Authentication,
                                "the peer closed the connection: it does not hold this site key");
        }
        throw;
    }
    if (!handshake.Verify(answer)) {
        connection.Close();
        throw ProtocolError(ProtocolErrc::Authentication,
                            "the peer did not prove that it holds the site key");
    }
    // From here on the connection seals and opens every byte with the derived keys.
    connection.StartFrames(handshake.TakeCipher());
}

bool LooksLikeHttpRequest(std::string_view line) {
    const auto space = line.find(' ');
    // The first word must be non-empty and made only of letters, '-' or '_', and the rest must
    // hold " HTTP/1." in any letter case, so "get /x http/1.1" counts.
    if (space == 0 || space == std::string_view::npos) {
        return false;
    }
    for (char c : line.substr(0, space)) {
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            return false;
        }
    }
    // The copy starts at the space, so " HTTP/1." can also match right after the method, as in
    // "GET HTTP/1.0".
    std::string upper(line.substr(space));
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper.find(" HTTP/1.") != std::string::npos;
}

} // namespace glx
