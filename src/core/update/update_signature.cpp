/*
 * Decides whether an installer carrying a signature trailer may be accepted, and gives a refusal
 * text when it may not. The trailer is located from the end of the file, its text parsed, the
 * bytes before it hashed, and the signature then checked against the pinned keys, the program's id
 * and its version. verify_signed_bytes runs these steps on a file in memory; verify_installer_file
 * runs the same ones on a file on disk. A failing step ends the check, so the trusted comment is
 * read only after both signatures have matched.
 */
#include "core/update/update_signature.h"

#include <openssl/evp.h>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/base/product.h"

namespace zelvo {
namespace {

void ensure_sodium() {
  static std::once_flag once;
  // sodium_init only picks the fastest implementations for this processor; it cannot fail
  // in a way that makes the functions below wrong.
  std::call_once(once, [] {
    if (sodium_init() < 0) return;
  });
}

Error malformed(std::string_view reason) { return Error{std::string(kUpdateMalformed) + std::string(reason)}; }

// Strict base64 (padding required, no other characters, unused bits zero) of exactly `size`
// bytes.
bool decode_exact(std::string_view text, std::uint8_t* out, std::size_t size) {
  std::size_t written = 0;
  const char* end = nullptr;
  // With `end` passed, libsodium stops at a foreign character and still reports success, so the
  // return below also compares `end` with the end of the text. `written` catches input that
  // decodes to fewer bytes than `size`.
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  return written == size && end == text.data() + text.size();
}

// The last line may lack its newline. An empty line before a newline still counts as a line, but
// nothing left at all is a failure.
bool take_line(std::string_view& rest, std::string_view& line) {
  std::size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) {
    line = rest;
    rest = {};
    return !line.empty();
  }
  line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return true;
}

}  // namespace

Result<UpdateKey> parse_update_key(std::string_view line) {
  // 2 bytes of algorithm, 8 of key id and 32 of key: 42 bytes, or 56 base64 characters without
  // padding.
  std::uint8_t raw[42];
  if (!decode_exact(line, raw, sizeof raw)) return Error{"not the base64 of 42 bytes"};
  if (raw[0] != 'E' || raw[1] != 'd') return Error{"not an Ed25519 key (it must begin with RW)"};
  UpdateKey key;
  std::memcpy(key.id.data(), raw + 2, key.id.size());
  std::memcpy(key.key.data(), raw + 10, key.key.size());
  return key;
}

Result<std::vector<UpdateKey>> parse_update_keys(std::string_view list) {
  std::vector<UpdateKey> keys;
  while (!list.empty()) {
    std::size_t semi = list.find(';');
    std::string_view item = list.substr(0, semi);
    list = semi == std::string_view::npos ? std::string_view{} : list.substr(semi + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Empty items are skipped, so "a; ;b" gives two keys and a closing ';' does no harm.
    if (item.empty()) continue;
    auto key = parse_update_key(item);
    if (!key) return Error{"malformed update key " + std::string(item) + ": " + key.error()};
    keys.push_back(key.value());
  }
  return keys;
}

Result<TrailerPlace> find_trailer(std::string_view tail, std::uint64_t file_size) {
  // The tail must be the whole file or at least its last 4108 bytes. Otherwise a long signature
  // could begin before the tail and be refused for the wrong reason.
  if (tail.size() > file_size || (tail.size() < file_size && tail.size() < kMaxTrailer)) {
    return malformed("the end of the file was not read whole");
  }
  if (!tail.ends_with(kSignatureMagic)) return Error{std::string(kUpdateNotSigned)};
  // A tail of 8 to 11 bytes can end with the mark and still have no room for the length; the
  // subtraction below would wrap.
  if (tail.size() < kTrailerFixed) return malformed("no signature length before the mark");
  const auto* len_at = reinterpret_cast<const std::uint8_t*>(tail.data() + tail.size() - kTrailerFixed);
  // The top byte is cast before its shift, because as a promoted int it could reach the sign bit.
  // Bytes 2C 01 00 00 give 300.
  std::uint32_t len = len_at[0] | len_at[1] << 8 | len_at[2] << 16 | static_cast<std::uint32_t>(len_at[3]) << 24;
  if (len == 0) return malformed("the signature is empty");
  if (len > kMaxSignatureText) return malformed("the signature is longer than 4096 bytes");
  if (len > tail.size() - kTrailerFixed) return malformed("the signature is longer than the file");
  // The length now fits in the file, so neither subtraction below can wrap. With a file of 10000
  // bytes, a tail of 4108 and a length of 300, the text starts at 3796 in the tail and the
  // installer is 9688 bytes. The returned view points into `tail`, which must outlive it.
  if (file_size == kTrailerFixed + len) return malformed("no installer before the signature");
  std::size_t sig_at = tail.size() - kTrailerFixed - len;
  return TrailerPlace{file_size - kTrailerFixed - len, tail.substr(sig_at, len)};
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  constexpr std::string_view kUntrusted = "untrusted comment: ";
  constexpr std::string_view kTrusted = "trusted comment: ";
  std::string_view rest = text, untrusted, sig_line, trusted, global_line;
  if (!take_line(rest, untrusted) || !take_line(rest, sig_line) || !take_line(rest, trusted) ||
      !take_line(rest, global_line)) {
    return malformed("fewer than four lines");
  }
  // One newline after the fourth line is already consumed; a further blank line is refused here.
  if (!rest.empty()) return malformed("text after the global signature");
  if (text.find('\r') != std::string_view::npos) return malformed("a carriage return");
  if (!untrusted.starts_with(kUntrusted)) return malformed("no untrusted comment line");

  std::uint8_t raw[74];
  if (!decode_exact(sig_line, raw, sizeof raw)) return malformed("the signature line is not the base64 of 74 bytes");
  // In minisign "Ed" signs the file itself and "ED" its BLAKE2b-512 hash. Only the hash is
  // verified here, though the public key is marked "Ed" in both cases.
  if (raw[0] == 'E' && raw[1] == 'd') return malformed("legacy signature format");
  if (raw[0] != 'E' || raw[1] != 'D') return malformed("unknown signature algorithm");
  MinisignSignature sig;
  std::memcpy(sig.key_id.data(), raw + 2, sig.key_id.size());
  std::memcpy(sig.signature.data(), raw + 10, sig.signature.size());

  if (!trusted.starts_with(kTrusted)) return malformed("no trusted comment line");
  sig.trusted_comment = std::string(trusted.substr(kTrusted.size()));
  if (!decode_exact(global_line, sig.global_signature.data(), sig.global_signature.size())) {
    return malformed("the global signature line is not the base64 of 64 bytes");
  }
  return sig;
}

Status check_update_signature(const MinisignSignature& sig, const Blake2b512& hash, std::span<const UpdateKey> keys,
                              std::string_view identifier, std::string_view version) {
  ensure_sodium();
  // The key id only selects a key and proves nothing itself. If two pinned keys share an id, the
  // first is used.
  auto key = std::find_if(keys.begin(), keys.end(), [&](const UpdateKey& k) { return k.id == sig.key_id; });
  if (key == keys.end()) return Error{std::string(kUpdateUnknownKey)};
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key->key.data()) != 0) {
    return Error{std::string(kUpdateBadSignature)};
  }
  // The global signature covers the 64 signature bytes followed by the comment, which ties this id
  // and version to this installer's signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key->key.data()) != 0) {
    return Error{std::string(kUpdateBadSignature)};
  }

  // Now the trusted comment is the signer's: space-separated key=value pairs.
  std::string_view comment = sig.trusted_comment;
  std::optional<std::string_view> id, signed_version;
  while (!comment.empty()) {
    std::size_t blank = comment.find(' ');
    std::string_view pair = comment.substr(0, blank);
    comment = blank == std::string_view::npos ? std::string_view{} : comment.substr(blank + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) return malformed("the trusted comment is not key=value pairs");
    std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
    auto* slot = name == "id" ? &id : name == "version" ? &signed_version : nullptr;
    // Unknown names are ignored, even when repeated, but they must still have the key=value form.
    if (!slot) continue;
    if (*slot) return malformed("the trusted comment names " + std::string(name) + " twice");
    *slot = value;
  }
  if (!id) return malformed("the trusted comment has no id");
  if (!signed_version) return malformed("the trusted comment has no version");
  if (*id != identifier) return Error{std::string(kUpdateOtherProgram) + std::string(*id)};
  auto theirs = parse_semver(*signed_version);
  if (!theirs) return malformed("the version is not X.Y.Z: " + std::string(*signed_version));
  auto ours = parse_semver(version);
  if (!ours) return Error{ours.error()};
  const auto& a = theirs.value();
  const auto& b = ours.value();
  // Compared by major, then minor, then patch: 2.0.0 passes over 1.9.9, while an equal version is
  // refused.
  if (std::tie(a.major, a.minor, a.patch) <= std::tie(b.major, b.minor, b.patch)) {
    return Error{std::string(kUpdateNotNewer) + std::string(version) + ": " + std::string(*signed_version)};
  }
  return ok_status();
}

InstallerHash::InstallerHash() : openssl_(EVP_MD_CTX_new()) {
  if (openssl_ && EVP_DigestInit_ex(openssl_, EVP_blake2b512(), nullptr) == 1) return;
  // From here exactly one of the two pointers is set, and update and finish choose the library by
  // it. Freeing a null context is harmless.
  EVP_MD_CTX_free(openssl_);
  openssl_ = nullptr;
  ensure_sodium();
  sodium_ = new crypto_generichash_blake2b_state;
  // No key and a 64-byte output, as in OpenSSL's variant. BLAKE2b mixes the output length into its
  // state, so another length would give a different hash, not a shorter one.
  crypto_generichash_blake2b_init(sodium_, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

InstallerHash::~InstallerHash() {
  EVP_MD_CTX_free(openssl_);
  delete sodium_;
}

void InstallerHash::update(std::string_view bytes) {
  if (openssl_) {
    EVP_DigestUpdate(openssl_, bytes.data(), bytes.size());
  } else {
    crypto_generichash_blake2b_update(sodium_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
}

// Finalising ends the state in either library, so this is called once and no update may follow.
Blake2b512 InstallerHash::finish() {
  Blake2b512 out;
  if (unsigned int size = 0; openssl_) {
    EVP_DigestFinal_ex(openssl_, out.data(), &size);
  } else {
    crypto_generichash_blake2b_final(sodium_, out.data(), out.size());
  }
  return out;
}

Result<std::uint64_t> verify_signed_bytes(std::string_view file, std::span<const UpdateKey> keys,
                                          std::string_view identifier, std::string_view version) {
  // The minimum keeps the start from wrapping for short files. An empty file gives an empty tail
  // and is answered as not signed.
  std::string_view tail = file.substr(file.size() - std::min(file.size(), kMaxTrailer));
  auto place = find_trailer(tail, file.size());
  if (!place) return Error{place.error()};
  auto sig = parse_minisign_signature(place.value().signature);
  if (!sig) return Error{sig.error()};
  InstallerHash hash;
  // Only the bytes before the trailer are hashed, since the signature was made before the trailer
  // was appended.
  hash.update(file.substr(0, place.value().installer_size));
  if (auto checked = check_update_signature(sig.value(), hash.finish(), keys, identifier, version); !checked) {
    return Error{checked.error()};
  }
  return place.value().installer_size;
}

}  // namespace zelvo
