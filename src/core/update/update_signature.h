// Signed installers: a minisign signature travels at the end of the streamed file,
//   INSTALLER || SIG || LEN || MAGIC
// where SIG is the text of the minisign signature file for INSTALLER, LEN its byte length as
// 4 bytes little-endian (at most 4096) and MAGIC the 8 bytes "ZVMINSIG". An installer starts
// only when a key pinned in the build signed it, for this program, with a version above ours.
// Everything here is a pure function over bytes, except the hash state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

struct evp_md_ctx_st;
struct crypto_generichash_blake2b_state;

namespace zelvo {

// The answers of zelvo_update_install that refuse an installer, all in one place.
inline constexpr std::string_view kUpdateNotSigned = "update is not signed";
inline constexpr std::string_view kUpdateMalformed = "update signature is malformed: ";  // + reason
inline constexpr std::string_view kUpdateUnknownKey = "update is signed by an unknown key";
inline constexpr std::string_view kUpdateBadSignature = "update signature does not match the file";
inline constexpr std::string_view kUpdateOtherProgram = "update is for another program: ";  // + id
inline constexpr std::string_view kUpdateNotNewer = "update is not newer than ";  // + "1.0.0: " + version
inline constexpr std::array<std::string_view, 6> kUpdateRefusalTexts = {
    kUpdateNotSigned, kUpdateMalformed, kUpdateUnknownKey, kUpdateBadSignature, kUpdateOtherProgram, kUpdateNotNewer};

inline constexpr std::string_view kSignatureMagic = "ZVMINSIG";
inline constexpr std::size_t kMaxSignatureText = 4096;
// LEN and MAGIC.
inline constexpr std::size_t kTrailerFixed = 4 + kSignatureMagic.size();
// The whole trailer always lies within this many bytes of the end of the file.
inline constexpr std::size_t kMaxTrailer = kMaxSignatureText + kTrailerFixed;

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

// One pinned public key: the base64 line of a minisign .pub file ("RW..." for "Ed", key id,
// Ed25519 key).
struct UpdateKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};
Result<UpdateKey> parse_update_key(std::string_view line);
// Keys separated by ';' (blanks around each ignored); an empty list is no keys. The error
// names the first malformed key.
Result<std::vector<UpdateKey>> parse_update_keys(std::string_view list);

// Where the signature text lies. `tail` is the end of the file (its last kMaxTrailer bytes,
// or the whole file when smaller), `file_size` the file's size. The error is a refusal text.
struct TrailerPlace {
  std::uint64_t installer_size = 0;  // bytes before the trailer
  std::string_view signature;        // SIG, inside `tail`
};
Result<TrailerPlace> find_trailer(std::string_view tail, std::uint64_t file_size);

// SIG parsed strictly (the error is a refusal text).
struct MinisignSignature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};         // over the BLAKE2b-512 hash of the installer
  std::string trusted_comment;                      // without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks a parsed signature for an installer whose hash is `hash`: a pinned key, both
// signatures, then the trusted comment's `id` and `version` against ours. The error is a
// refusal text.
Status check_update_signature(const MinisignSignature& sig, const Blake2b512& hash,
                              std::span<const UpdateKey> keys, std::string_view identifier,
                              std::string_view version);

// BLAKE2b-512 over bytes fed in pieces. OpenSSL's portable code runs at about twice the speed
// of the vector code that libsodium picks by the processor on some machines (and libsodium
// offers no way to choose); libsodium's serves where OpenSSL's is not to be had (a FIPS-only
// configuration has no BLAKE2b).
class InstallerHash {
 public:
  InstallerHash();
  ~InstallerHash();
  InstallerHash(const InstallerHash&) = delete;
  InstallerHash& operator=(const InstallerHash&) = delete;
  void update(std::string_view bytes);
  Blake2b512 finish();

 private:
  evp_md_ctx_st* openssl_ = nullptr;
  crypto_generichash_blake2b_state* sodium_ = nullptr;
};

// A whole signed file in memory: the size of the installer it carries, or a refusal text.
Result<std::uint64_t> verify_signed_bytes(std::string_view file, std::span<const UpdateKey> keys,
                                          std::string_view identifier, std::string_view version);

}  // namespace zelvo
