// Signed installers: the trailer and signature rules over one fixture made with minisign
// (tests/data/update-keys), and the install of a build with pinned keys.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <tuple>

#include "core/update/update_signature.h"
#include "core/update/update_verify.h"
#include "unit/update/update_test_support.h"

namespace zelvo::testing {
namespace {

const fs::path kData = fs::path(ZELVO_SOURCE_DIR) / "tests" / "data" / "update-keys";

std::string fixture(const std::string& name) { return read_file(kData / name); }

// A minisign public key file has a comment on its first line and the key on its second, which is
// cut out here. If the key does not parse, the failure is recorded and an empty key returned, so
// the calling test runs on but is already marked as failed.
UpdateKey key_of(const std::string& pub) {
  std::string text = fixture(pub);
  std::string line = text.substr(text.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  auto key = parse_update_key(line);
  EXPECT_TRUE(key.ok()) << key.error();
  return key.ok() ? key.value() : UpdateKey{};
}

// Least significant byte first, whatever the byte order of the machine: 4097 is 0x1001 and becomes
// the bytes 01 10 00 00.
std::string le32(std::uint32_t n) {
  return {static_cast<char>(n & 255), static_cast<char>(n >> 8 & 255), static_cast<char>(n >> 16 & 255),
          static_cast<char>(n >> 24 & 255)};
}

// INSTALLER || SIG || LEN || MAGIC
std::string signed_file(const std::string& installer, const std::string& sig) {
  // The length counts the signature alone, not its own four bytes or the eight of the mark. A
  // signature of 300 bytes therefore makes a trailer of 312.
  return installer + sig + le32(static_cast<std::uint32_t>(sig.size())) + "ZVMINSIG";
}

// The text with one character of line `line` (0-based), at `at`, replaced by another digit.
std::string change_in_line(std::string text, int line, std::size_t at) {
  // Steps past `line` line feeds to reach the start of the wanted line. The text must have that
  // many, because a failed search would wrap around to the start of the text.
  std::size_t start = 0;
  for (int i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  char& c = text[start + at];
  // The result always differs from what was there, and it keeps the length and the base64
  // alphabet. The changed line still decodes, so it is refused for its meaning and not for its
  // form.
  c = c == 'A' ? 'B' : 'A';
  return text;
}

// Polls every 10 ms for up to about 5 seconds. The last look after the loop counts a file that
// appeared during the final sleep.
bool wait_for_existence(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

// Builds the expected error from a fixed text and the detail that follows it. Without a detail it
// is the fixed text alone.
std::string refused(std::string_view text, std::string_view detail = "") {
  return std::string(text) + std::string(detail);
}

TEST(UpdateSignature, TrailerAndSignatureRules) {
  const std::string payload = fixture("payload");
  const std::string good = fixture("good-a.minisig");
  const std::vector<UpdateKey> both = {key_of("test-only-a.pub"), key_of("test-only-b.pub")};
  const std::vector<UpdateKey> only_b = {key_of("test-only-b.pub")};
  std::string flipped_payload = payload;
  // Flips one bit and keeps the length, so the trailer is still found and only the signature check
  // can object.
  flipped_payload[12] ^= 1;
  std::string tc = good;
  // Both version texts have 13 characters, and 1.3.0 is also newer than the running 1.0.0. The
  // comment stays well formed and acceptable, so the refusal must come from the global signature,
  // which covers it.
  tc.replace(tc.find("version=1.2.0"), 13, "version=1.3.0");
  std::string crlf = good;
  // After the insertion the line feed sits one place further on, so the search resumes two places
  // on. Resuming one place on would find the same line feed for ever.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
  const std::string ok = "";
  struct Case {
    std::string name;
    std::string file;
    std::vector<UpdateKey> keys;
    std::string error;  // empty: accepted, carrying `payload`
  };
  const Case cases[] = {
      {"good", signed_file(payload, good), both, ok},
      {"second key of two", signed_file(payload, fixture("good-b.minisig")), both, ok},
      {"no line feed at the end", signed_file(payload, good.substr(0, good.size() - 1)), both, ok},
      {"payload byte changed", signed_file(flipped_payload, good), both, refused(kUpdateBadSignature)},
      {"trusted comment changed", signed_file(payload, tc), both, refused(kUpdateBadSignature)},
      {"signature changed", signed_file(payload, change_in_line(good, 1, 40)), both, refused(kUpdateBadSignature)},
      {"global signature changed", signed_file(payload, change_in_line(good, 3, 10)), both,
       refused(kUpdateBadSignature)},
      {"key id changed", signed_file(payload, change_in_line(good, 1, 5)), both, refused(kUpdateUnknownKey)},
      {"key not pinned", signed_file(payload, good), only_b, refused(kUpdateUnknownKey)},
      {"no keys", signed_file(payload, good), {}, refused(kUpdateUnknownKey)},
      {"another program", signed_file(payload, fixture("other-id.minisig")), both,
       refused(kUpdateOtherProgram, "io.example.other")},
      {"same version", signed_file(payload, fixture("same-version.minisig")), both,
       refused(kUpdateNotNewer, "1.0.0: 1.0.0")},
      {"lower version", signed_file(payload, fixture("lower-version.minisig")), both,
       refused(kUpdateNotNewer, "1.0.0: 0.9.9")},
      {"no version", signed_file(payload, fixture("no-version.minisig")), both,
       refused(kUpdateMalformed, "the trusted comment has no version")},
      {"legacy signature", signed_file(payload, fixture("legacy.minisig")), both,
       refused(kUpdateMalformed, "legacy signature format")},
      {"carriage returns", signed_file(payload, crlf), both, refused(kUpdateMalformed, "a carriage return")},
      {"blank line after", signed_file(payload, good + "\n"), both,
       refused(kUpdateMalformed, "text after the global signature")},
      {"three lines", signed_file(payload, good.substr(0, good.rfind('\n', good.size() - 2) + 1)), both,
       refused(kUpdateMalformed, "fewer than four lines")},
      {"no trailer", payload, both, refused(kUpdateNotSigned)},
      {"bytes after the mark", signed_file(payload, good) + "\n", both, refused(kUpdateNotSigned)},
      {"empty file", "", both, refused(kUpdateNotSigned)},
      {"mark alone", "ZVMINSIG", both, refused(kUpdateMalformed, "no signature length before the mark")},
      {"empty signature", payload + le32(0) + "ZVMINSIG", both, refused(kUpdateMalformed, "the signature is empty")},
      {"length beyond the file", payload + le32(1000) + "ZVMINSIG", both,
       refused(kUpdateMalformed, "the signature is longer than the file")},
      {"length beyond 4096", std::string(5000, 'x') + le32(4097) + "ZVMINSIG", both,
       refused(kUpdateMalformed, "the signature is longer than 4096 bytes")},
      {"signature without installer", signed_file("", good), both,
       refused(kUpdateMalformed, "no installer before the signature")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two arguments are the program's id and its running version. Errors about the
    // version name the running one first: "1.0.0: 0.9.9" refuses 0.9.9 for a running 1.0.0.
    auto verified = verify_signed_bytes(c.file, c.keys, "io.zelvo.desktop.webdesign", "1.0.0");
    if (c.error.empty()) {
      ASSERT_TRUE(verified.ok()) << verified.error();
      // The value is the length of the installer without its trailer, which is where the file has
      // to be cut.
      EXPECT_EQ(verified.value(), payload.size());
    } else {
      ASSERT_FALSE(verified.ok());
      EXPECT_EQ(verified.error(), c.error);
    }
  }
}

TEST(UpdateSignature, KeyListsAreCheckedKeyByKey) {
  const std::string a = "RWTVKTvQ9PQoopICCxhQCGyvnuVoJBjNxY/cRKeVJSZfmSUxxyPCnHkT";
  const std::string b = "RWRJ38cJ4rI+rahi1g368Z9ML4qHhKchV4pdxhZd56f4sQ4xRJhW6P7I";
  // Spaces around a key and empty items between semicolons are skipped, so this list of two keys
  // with stray separators gives exactly two, in their order.
  auto keys = parse_update_keys(" " + a + " ;;" + b + ";");
  ASSERT_TRUE(keys.ok()) << keys.error();
  ASSERT_EQ(keys.value().size(), 2u);
  EXPECT_EQ(keys.value()[0].id, key_of("test-only-a.pub").id);
  EXPECT_EQ(keys.value()[1].key, key_of("test-only-b.pub").key);
  // An empty list is no error.
  EXPECT_TRUE(parse_update_keys("").ok());

  // A key is 56 characters for 42 bytes: 2 of tag, 8 of id and 32 of key. 55 characters are no
  // whole base64, 60 decode to 45 bytes, and "-" is not in the standard alphabet.
  const std::pair<std::string, std::string> bad[] = {
      {a.substr(0, 55), "not the base64 of 42 bytes"},
      {a + "AAAA", "not the base64 of 42 bytes"},
      {"RU" + a.substr(2), "not an Ed25519 key (it must begin with RW)"},  // "ED": a signature's tag
      {a.substr(0, 20) + "-" + a.substr(21), "not the base64 of 42 bytes"},
  };
  for (const auto& [key, reason] : bad) {
    // A good key stands in front, so one malformed item must fail the whole list, and the message
    // must quote that item and not the good one.
    auto parsed = parse_update_keys(a + ";" + key);
    ASSERT_FALSE(parsed.ok()) << key;
    EXPECT_EQ(parsed.error(), "malformed update key " + key + ": " + reason);
  }
}

// ---- install with pinned keys ----

class SignedInstall : public UpdateFixture {
 protected:
  // The base class goes first, as the tests use the folders and the app it prepares. keyed_ pins
  // both test keys, while the fixture's slot_ stays the slot without keys.
  void SetUp() override {
    UpdateFixture::SetUp();
    keyed_ = std::make_unique<UpdateSlot>(std::vector<UpdateKey>{key_of("test-only-a.pub"), key_of("test-only-b.pub")});
  }

  // Signs with scripts/sign-update.sh, as a release does.
  std::string sign(const std::string& installer, const std::string& version) {
    // The installer goes through two files under root_, and TMPDIR points there too, so what the
    // script writes to its temporary folder stays within the test's own. A second call overwrites
    // the files of the first.
    fs::path in = root_ / "unsigned", out = root_ / "signed";
    write_file(in, installer);
    std::string command = "TMPDIR='" + root_.string() + "' '" + std::string(ZELVO_SOURCE_DIR) + "/scripts/sign-update.sh' '" +
                          (kData / "test-only-a.key").string() + "' " + version + " '" + in.string() + "' '" +
                          out.string() + "'";
    // An empty string stands for a script that failed.
    if (std::system(command.c_str()) != 0) return {};
    return read_file(out);
  }

  // Streams `file` in pieces of `piece` bytes into `name`.
  void stream(const std::string& name, const std::string& file, std::size_t piece) {
    // Announces the full size, trailer included. A failed ASSERT here ends only this helper and
    // not the test that called it.
    ASSERT_TRUE(zelvo_update_begin(*keyed_, name, file.size()).ok());
    // The last piece is whatever is left, since substr stops at the end. `piece` must not be 0, or
    // the loop would never advance.
    for (std::size_t at = 0; at < file.size(); at += piece) {
      auto n = zelvo_update_chunk(*app_, *keyed_, encode_base64(file.substr(at, piece)));
      ASSERT_TRUE(n.ok()) << n.error();
    }
  }

  // The slot for installs that need a signature by one of the two pinned keys.
  std::unique_ptr<UpdateSlot> keyed_;
};

TEST_F(SignedInstall, VerifiedBytesStartWithoutTheTrailer) {
  if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
  // A small installer (all of it in the held-back end) and a large one that the stream hashes.
  const fs::path ran = root_ / "ran";
  const std::string small = "#!/bin/sh\ntouch '" + ran.string() + "'\n";
  // The padding follows "# ", so the shell reads 3 MiB as a comment and both installers do the
  // same thing.
  const std::string large = small + "# " + std::string(3u << 20, 'x') + "\n";
  // Each under a name of its own: the program holds a started installer's name until it ends.
  for (const auto& [installer, name] : {std::pair{small, "Zelvo-1.2.0.AppImage"}, {large, "Zelvo-1.2.0-b.AppImage"}}) {
    SCOPED_TRACE(installer.size());
    const std::string file = sign(installer, "1.2.0");
    ASSERT_FALSE(file.empty());
    // 262147 bytes are one more than a multiple of three, so each full piece ends in base64
    // padding and has to be decoded on its own. The odd size also keeps the pieces off round
    // offsets in the file.
    stream(name, file, 256 * 1024 + 3);
    const fs::path path = folder() / name;
    // Exits add up over both rounds, so the count is taken before the install and one more is
    // awaited after it.
    const std::size_t exits = app_->exits().size();
    auto started = zelvo_update_install(app_, *keyed_);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started.value(), path.string());
    EXPECT_EQ(read_file(path), installer) << "the trailer is still on the file";
    EXPECT_TRUE(wait_for_existence(ran));
    EXPECT_TRUE(app_->wait_for_exits(exits + 1, std::chrono::seconds(3)));
    // Otherwise the second round would find the marker of the first and pass without having run
    // anything.
    fs::remove(ran);
  }
}

TEST_F(SignedInstall, RefusalEndsTheSessionAndRemovesTheFile) {
  if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
  const std::string installer = fixture("payload") + "# " + std::string(1u << 20, 'y') + "\n";
  const std::string file = sign(installer, "1.2.0");
  ASSERT_FALSE(file.empty());
  std::string tampered = file;
  // Offset 100 lies in the installer, which is over 1 MiB long. The trailer stays whole, and the
  // changed content is all there is to refuse.
  tampered[100] ^= 1;
  struct Case {
    std::string name;
    std::string file;
    std::function<void(const fs::path&)> after_stream;  // what happens to the file before install
    std::string error;
  };
  // The downgrade carries a valid signature, so its version alone refuses it. A row without
  // after_stream installs the file just as the stream left it.
  const Case cases[] = {
      {"one byte changed in the stream", tampered, nullptr, std::string(kUpdateBadSignature)},
      {"a downgrade", sign(installer, "0.9.0"), nullptr, std::string(kUpdateNotNewer) + "1.0.0: 0.9.0"},
      {"unsigned", installer, nullptr, std::string(kUpdateNotSigned)},
      // Written behind the session's back once the stream had hashed it: the change is seen
      // and the whole file is read again.
      {"changed on disk after streaming", file,
       [](const fs::path& path) {
         std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the clock's tick
         std::string bytes = read_file(path);
         bytes[100] ^= 1;
         // "r+b" writes over the same file without emptying it first, so its size and identity
         // stay the same and just one byte of content differs.
         std::FILE* f = std::fopen(path.c_str(), "r+b");
         ASSERT_NE(f, nullptr);
         std::fwrite(bytes.data(), 1, bytes.size(), f);
         std::fclose(f);
       },
       std::string(kUpdateBadSignature)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows can share one name because a refused install ends the session and removes the file.
    // If it did not, the next begin would show it.
    stream("Zelvo.AppImage", c.file, 64 * 1024);
    const fs::path path = folder() / "Zelvo.AppImage";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the stream hash catch up
    if (c.after_stream) c.after_stream(path);
    auto answer = zelvo_update_install(app_, *keyed_);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(fs::exists(path)) << "the refused file is still there";
    // A refusal is final: neither another install nor more chunks may continue the session, and a
    // new begin is needed.
    EXPECT_EQ(zelvo_update_install(app_, *keyed_).error(), "no download in progress");
    EXPECT_EQ(zelvo_update_chunk(*app_, *keyed_, "QUJD").error(), "no download in progress");
  }
  // An exit request may come some time after the answer, so the test waits a second before it
  // concludes that none was made.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(app_->exits().empty()) << "a refused update asked the shell to exit";
  EXPECT_TRUE(fs::is_empty(folder()));
}

// The installer's hash is BLAKE2b-512 whichever library computes it: OpenSSL's where it has
// one, libsodium's under an OpenSSL configuration that offers none (a FIPS-only one). Each case
// runs in a fresh process, because OpenSSL reads its configuration once.
TEST(InstallerHashTest, StandardDigestFromEitherLibrary) {
  // In this style gtest starts the test program anew for each EXPECT_EXIT instead of only forking,
  // so OpenSSL is initialised again and reads the configuration named in the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path conf = fs::temp_directory_path() / "zelvo-fips-only.cnf";
  // The newly started children pass through here as well and write the same content again.
  write_file(conf, "openssl_conf = init\n[init]\nalg_section = algorithms\n[algorithms]\ndefault_properties = fips=yes\n");
  // RFC 7693, appendix A: BLAKE2b-512 of "abc".
  const std::string abc =
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
      "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
  auto digest_in_pieces = [&] {
    // "abc" arrives in pieces with an empty one between them: neither the split nor the empty
    // piece may change the digest.
    InstallerHash hash;
    hash.update("a");
    hash.update("");
    hash.update("bc");
    std::string hex;
    // Writes the high half of each byte first and then the low one, the order in which the
    // expected text is written.
    for (unsigned char byte : hash.finish()) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    // EXPECT_EXIT needs the process to end by itself, and the exit code carries the result of the
    // comparison to the parent.
    std::exit(hex == abc ? 0 : 1);
  };
  for (const char* config : {"", conf.c_str()}) {
    SCOPED_TRACE(config);
    // Set before the child starts, which then inherits it. The empty entry leaves the environment
    // alone and covers the ordinary configuration.
    if (*config) ::setenv("OPENSSL_CONF", config, 1);
    EXPECT_EXIT(digest_in_pieces(), ::testing::ExitedWithCode(0), "");
    ::unsetenv("OPENSSL_CONF");
  }
  fs::remove(conf);
}

// The stream's hash takes the pieces from memory as they are written, and reads from the file
// what it was not handed (a piece past the queue's bound, or a write that was not the session's
// last): either way it is the hash of the bytes on disk.
TEST_F(UpdateFixture, StreamHashTakesPiecesFromMemoryOrFromTheFile) {
  // Three different letters make the hash depend on position, so a piece that is skipped, repeated
  // or read from the wrong offset changes the result.
  const std::string bytes = std::string(300000, 'a') + std::string(300000, 'b') + std::string(kMaxTrailer, 'c');
  // The cut falls at 600000, before the last kMaxTrailer bytes, which could be a trailer and must
  // stay out of the hash. The second piece runs from 300000 to the end, so it crosses the cut.
  const std::size_t half = 300000, cut = bytes.size() - kMaxTrailer;
  InstallerHash direct;
  direct.update(std::string_view(bytes).substr(0, cut));
  const auto expected = direct.finish();
  struct Case {
    const char* what;
    bool first_in_memory, second_in_memory;
  };
  // Two pieces with two sources each give these four combinations. The mixed rows check the change
  // from one source to the other.
  for (const Case& c : {Case{"all in memory", true, true}, Case{"all from the file", false, false},
                        Case{"file, then memory", false, true}, Case{"memory, then file", true, false}}) {
    SCOPED_TRACE(c.what);
    const fs::path path = root_ / "stream.bin";
    // Opened for reading as well as writing, because the stream reads back through this descriptor
    // whatever it was not handed. It is closed only after finish has returned.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto stream = StreamHash::start(fd);
    ASSERT_TRUE(stream);
    std::size_t written = 0;
    for (auto [from, to, in_memory] : {std::tuple{std::size_t{0}, half, c.first_in_memory},
                                       std::tuple{half, bytes.size(), c.second_in_memory}}) {
      const std::string_view piece = std::string_view(bytes).substr(from, to - from);
      ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      written += piece.size();
      // Called after the write, with the total now in the file. An empty view hands over no bytes,
      // so the stream has to fetch everything up to that total from the file.
      stream->advance(in_memory ? piece : std::string_view(), written);
    }
    struct stat st;
    // Taken after the last write, so it describes the file exactly as it is when the hash is asked
    // for.
    ASSERT_EQ(::fstat(fd, &st), 0);
    InstallerHash* hash = stream->finish(st, cut);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->finish(), expected);
    ::close(fd);
  }
}

// A page that writes nothing itself can still not change what starts: a rewrite between two
// pieces of bytes that the stream had already hashed is caught at install, wherever it falls
// among the regions that the install reads back on several threads.
TEST_F(SignedInstall, RewriteOfHashedBytesBetweenPiecesIsCaught) {
  if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
  constexpr std::size_t region = StreamHash::kSealRegion;
  const std::string file = sign(fixture("payload") + "# " + std::string(2 * region + (1u << 20), 'z') + "\n", "1.2.0");
  ASSERT_FALSE(file.empty());
  // Reaches 4096 bytes into the third region, so the three offsets below, one in each of the first
  // three regions, are already written when the rewrite happens.
  const std::size_t half = 2 * region + 4096;
  for (std::size_t at : {std::size_t{100}, region + 7, 2 * region + 1}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(zelvo_update_begin(*keyed_, "Zelvo.AppImage", file.size()).ok());
    ASSERT_TRUE(zelvo_update_chunk(*app_, *keyed_, encode_base64(file.substr(0, half))).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stream hashes what is there
    const fs::path path = folder() / "Zelvo.AppImage";
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    // Flips the lowest bit of a byte whose value is known from `file`, so the rewrite really
    // changes the content.
    std::fputc(file[at] ^ 1, f);
    std::fclose(f);
    // The session writes again after the foreign rewrite. The file's latest change is then its
    // own, so a look at the time stamps at install would not be enough to notice the other one.
    ASSERT_TRUE(zelvo_update_chunk(*app_, *keyed_, encode_base64(file.substr(half))).ok());
    auto answer = zelvo_update_install(app_, *keyed_);
    ASSERT_FALSE(answer.ok()) << "the rewritten file was started";
    EXPECT_EQ(answer.error(), kUpdateBadSignature);
  }
}

// From the install's check on, nothing a page calls changes the file that is starting: a new
// begin of its name and further pieces are refused. A .deb whose opener failed is kept, checked,
// and a second install opens the same bytes again.
TEST_F(SignedInstall, StartingInstallerIsHeldAndAFailedDebCanBeInstalledAgain) {
  if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
  const fs::path log = root_ / "opened", works = root_ / "works";
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // This xdg-open logs its arguments and succeeds once the file `works` exists. Until then it
  // waits a second and exits with 3, which leaves time to try begin and chunk while the opener is
  // still running.
  write_file(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n[ -e '" + works.string() +
                                   "' ] && exit 0\nsleep 1\nexit 3\n");
  // The lookup through PATH needs the execute bit. The folder is then put in front of the
  // system's, so this script is found before an installed xdg-open.
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

  const std::string installer = fixture("payload") + "# " + std::string(1u << 20, 'd') + "\n";
  const std::string file = sign(installer, "1.2.0");
  ASSERT_FALSE(file.empty());
  const std::string name = "zelvo_1.2.0_amd64.deb";
  stream(name, file, 256 * 1024);
  const fs::path path = folder() / name;

  // The form with a callback lets the test go on while the opener runs. The callback refers to
  // this promise, which therefore has to live until the answer has arrived.
  std::promise<Result<std::string>> answered;
  auto answer = answered.get_future();
  zelvo_update_install(app_, *keyed_, [&](Result<std::string> r) { answered.set_value(std::move(r)); });
  // The log's first line is proof that the opener is running, so the calls below meet an installer
  // that is being started.
  ASSERT_TRUE(wait_for_file(log)) << "the opener did not start";
  EXPECT_EQ(zelvo_update_begin(*keyed_, name, 0).error(), kUpdateInProgress);
  EXPECT_EQ(zelvo_update_chunk(*app_, *keyed_, "QUJD").error(), kUpdateInProgress);
  EXPECT_EQ(read_file(path), installer) << "the opener's file changed while it ran";
  // The wait has a limit, so an answer that never comes fails the test instead of hanging it.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "cannot open the installer: xdg-open exited with 3");

  // From now on the script takes its successful branch.
  write_file(works, "");
  auto again = zelvo_update_install(app_, *keyed_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read_file(path), installer);
  // Two lines with the same path: the failed run and the repeated one were given the same file.
  EXPECT_EQ(testing_support::logged_runs(log, 2), (std::vector<std::string>{path.string(), path.string()}));
  EXPECT_TRUE(app_->wait_for_exits(1, std::chrono::seconds(3)));
  EXPECT_EQ(zelvo_update_begin(*keyed_, name, 0).error(), kUpdateInProgress) << "held until the program ends";
  EXPECT_TRUE(zelvo_update_begin(*keyed_, "zelvo_1.3.0_amd64.deb", 0).ok()) << "another name is free";
}

// Without keys a signed file is just an installer: started as it came, trailer and all.
TEST_F(SignedInstall, WithoutKeysTheFileStartsAsStreamed) {
  // Put together from stored fixtures, so this test runs without minisign and needs no skip.
  const std::string file = signed_file(fixture("payload"), fixture("good-a.minisig"));
  ASSERT_TRUE(zelvo_update_begin(slot_, "plain.AppImage", 0).ok());
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, encode_base64(file)).ok());
  auto started = zelvo_update_install(app_, slot_);
  ASSERT_TRUE(started.ok()) << started.error();
  // Compared with the whole file, trailer included, since a slot without keys neither checks the
  // trailer nor cuts it off.
  EXPECT_EQ(read_file(folder() / "plain.AppImage"), file);
  EXPECT_TRUE(app_->wait_for_exits(1, std::chrono::seconds(3)));
}

}  // namespace
}  // namespace zelvo::testing
