#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/url/url.h"

namespace zelvo {
namespace {

// Inputs that Node's WHATWG URL judges for us: validity, href and origin must agree.
const std::vector<std::string> kOracleInputs = {
    // The panel address and its neighbours.
    "https://app.zelvo.example/app/webdesign?standalone=1",
    "http://192.168.1.20:8080/app/webdesign",
    "http", "http:", "http://", "http://:80/", "http:///x", "https:host/p", "http:\\\\host\\a\\b",
    "HTTPS://APP.Zelvo.Example/A", "  https://a.example/ \n", "ht\ttp://a.exa\nmple/", "1http://a/",
    "/relative/path", "//a.example/", "",
    // Userinfo.
    "https://user:pa ss@a.example/", "https://us@er@a.example/", "https://:@a.example/",
    "https://user@/", "https://a:b:c@a.example/", "ftp://@a.example/",
    // Hosts: IDNA, percent-decoding, forbidden characters.
    "https://bücher.example/", "https://xn--bcher-kva.example", "https://BÜCHER.example/",
    "https://faß.example/", "https://xn--a.example/", "https://a\xE3\x80\x82" "b.example/",
    "https://%62%C3%BCcher.example/", "https://a%2eb/", "https://a%zz/", "https://a b/", "https://a<b/",
    "https://a%00b/", "https://a^b/", "https://ab--c.example/", "https://-a.example/", "https://a..b/",
    "https://.zelvo.example/", "https://a.example./", "https://\xC2\xAD/", "https://a%C2%ADb.example/",
    "https://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\x8E" "example/", "https://ab--c.xn--bcher-kva.example/",
    "https://a.\xD7\x91\xD7\x91/", "https://xn--.example/", "https://a\xE2\x80\x8D" "b.example/",
    // IPv4.
    "http://0x7f.1/", "http://127.1/", "http://0177.0.0.1/", "http://2130706433/", "http://0x/",
    "http://1.2.3.4.5/", "http://256.1.1.1/", "http://1.2.3.256/", "http://1.2.65536/",
    "http://4294967295/", "http://4294967296/", "http://1.2.3.4./", "http://foo.1/", "http://foo.09/",
    "http://08/", "http://1.0x100/", "http://999999999999999999999/", "http://1.2.3.0x/",
    // IPv6.
    "http://[::1]/", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[1:0:0:2:0:0:0:3]/", "http://[::ffff:1.2.3.4]/",
    "http://[1::2::3]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3]/", "http://[::1/", "http://[g::1]/",
    "http://[::01.2.3.4]/", "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:]/", "http://[:1]/",
    "http://[ABCD::EF]/", "http://[0:0:1:0:0:1:0:0]/",
    // Ports.
    "https://a.example:443/", "https://a.example:0443/", "http://a.example:80/", "https://a.example:8443/",
    "http://a.example:65535/", "http://a.example:65536/", "http://a.example:99999999999/",
    "http://a.example:8o/", "http://a.example:/", "ws://a.example:80/", "wss://a.example:443/",
    "ftp://a.example:21/", "foo://a.example:80/", "http://a.example:-1/",
    // Paths: dot segments and percent-encoding.
    "http://a/b/c/./../../g", "http://a/b/%2e/%2E%2e/c", "http://a/..", "http://a/b/..", "http://a/.",
    "http://a/b/.%2e/c", "http://a/ a\"b<c>d`e{f}g|h^i", "http://a/\xC3\xA9", "http://a/%zz%41",
    "http://a/b?c#d", "http://a/b\\c",
    // Query and fragment encode sets.
    "http://a/?q=1 2&'x'\"<>`#f g\"<>`", "foo://a/?'x'", "http://a/?#", "http://a/#?#",
    "http://a/?\xC3\xA9#\xC3\xA9",
    // Non-special schemes.
    "httpx:foo", "httpx:foo bar?x y#z w", "mailto:a@b.example", "data:text/plain,a%20b",
    "foo://host/p", "foo://", "foo:///x", "foo:/", "foo://a b/", "foo://%41/", "foo://[::1]/",
    "foo://ä/", "foo:/.//p", "foo:/a/../..//p", "web+demo:x", "a.b-c+d:x", "blob:https://a.example:8443/id",
    "blob:foo", "javascript:alert(1)", "about:blank", "HTTPX:Foo",
    // file URLs.
    "file:///tmp/a", "file://localhost/etc", "file://LOCALHOST/etc", "file://host.example/x",
    "file:foo", "file:/foo", "file:///C|/x", "file://C:/x/../..", "file:///C:/../x", "file:\\\\h\\x",
    "file://[::1]/",
};

struct NodeVerdict {
  bool ok;
  std::string href;
  std::string origin;
};

// Runs Node's URL over the inputs; empty when Node is not installed.
std::vector<NodeVerdict> ask_node(const std::vector<std::string>& inputs) {
  char path[] = "/tmp/zelvo-url-oracle-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  std::ofstream(path) << nlohmann::json(inputs).dump();
  std::string command =
      "/usr/bin/node -e '"
      "const inputs = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
      "console.log(JSON.stringify(inputs.map(s => {"
      "  try { const u = new URL(s); return {ok: true, href: u.href, origin: u.origin}; }"
      "  catch { return {ok: false}; } })));' ";
  command += path;
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  ::unlink(path);
  std::vector<NodeVerdict> verdicts;
  for (const auto& v : nlohmann::json::parse(output, nullptr, false)) {
    verdicts.push_back({v.at("ok").get<bool>(), v.value("href", ""), v.value("origin", "")});
  }
  return verdicts;
}

TEST(UrlOracle, AgreesWithNode) {
  if (::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  auto verdicts = ask_node(kOracleInputs);
  ASSERT_EQ(verdicts.size(), kOracleInputs.size());
  for (std::size_t i = 0; i < kOracleInputs.size(); ++i) {
    SCOPED_TRACE("input: " + kOracleInputs[i]);
    auto ours = parse_url(kOracleInputs[i]);
    EXPECT_EQ(ours.ok(), verdicts[i].ok) << (ours.ok() ? ours.value().href() : ours.error());
    if (!ours.ok() || !verdicts[i].ok) continue;
    EXPECT_EQ(ours.value().href(), verdicts[i].href);
    EXPECT_EQ(ours.value().origin(), verdicts[i].origin);
    // The serialization is a fixed point: parsing it again gives it back.
    auto again = parse_url(ours.value().href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value().href(), ours.value().href());
  }
}

TEST(UrlErrors, SayWhyTheInputIsNoUrl) {
  const struct {
    const char* input;
    const char* reason;
  } cases[] = {
      {"http", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"/app/webdesign", "relative URL without a base"},
      {"1http://a/", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://:80/", "empty host"},
      {"https://user@/", "empty host"},
      {"https://\xC2\xAD/", "empty host"},
      {"http://a.example:65536/", "invalid port number"},
      {"http://a.example:8o/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://foo.09/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      // libidn2 holds international labels to IDNA2008 as well, which browsers do not: a symbol
      // such as U+2603 SNOWMAN, or a hyphen at the edge of such a label, is refused here.
      {"https://\xE2\x98\x83.example/", "invalid international domain name"},
      {"https://\xC3\xA9-.example/", "invalid international domain name"},
      {"https://xn--a.example/", "invalid international domain name"},
      {"https://\xFF.example/", "invalid international domain name"},
      {"https://a b/", "invalid domain character"},
      {"https://a%zz/", "invalid domain character"},
      {"foo://a b/", "invalid host character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_FALSE(url.ok()) << url.value().href();
    EXPECT_EQ(url.error(), c.reason);
  }
}

TEST(UrlComponents, HoldWhatPatternsCompareWith) {
  auto url = parse_url("HTTPS://u:p@B\xC3\x9C" "CHER.example:443/a/../b?q#f");
  ASSERT_TRUE(url.ok()) << url.error();
  const Url& u = url.value();
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.username, "u");
  EXPECT_EQ(u.password, "p");
  EXPECT_EQ(u.host, "xn--bcher-kva.example");
  EXPECT_EQ(u.port, std::nullopt);
  EXPECT_EQ(u.path, "/b");
  EXPECT_FALSE(u.opaque_path);
  EXPECT_EQ(u.query, "q");
  EXPECT_EQ(u.fragment, "f");
  EXPECT_TRUE(u.is_special());

  auto port = parse_url("http://a.example:8080");
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(port.value().port, 8080);
  EXPECT_EQ(port.value().path, "/");
  EXPECT_EQ(port.value().query, std::nullopt);

  // An empty query or fragment is present, not absent.
  auto empty = parse_url("http://a/?#");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().query, "");
  EXPECT_EQ(empty.value().fragment, "");

  auto opaque = parse_url("httpx:foo");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque.value().opaque_path);
  EXPECT_EQ(opaque.value().host, std::nullopt);
  EXPECT_EQ(opaque.value().path, "foo");
  EXPECT_FALSE(opaque.value().is_special());
}

}  // namespace
}  // namespace zelvo
