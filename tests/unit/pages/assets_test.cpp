/*
 * Checks the embedded table of Brotli-compressed pages: how a path finds its key, and how the
 * stored bytes turn back into the page. Two tests use the real table, which here holds only the
 * start page. The others compress their own small inputs with the brotli helper, so that the
 * lookup order and the handling of damaged streams can be seen on known data.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <fstream>
#include <sstream>

#include "core/pages/assets.h"
#include "core/pages/embedded.h"

namespace zelvo {
namespace {

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Holds the buffer's capacity going in and the written length coming out, which is why the
  // string is cut to it afterwards.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Assets, StartPageRoundTripsThroughTheBuiltInTable) {
  std::ifstream in(std::string(ZELVO_SOURCE_DIR) + "/dist-stub/index.html", std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();

  AssetTable table(embedded::kAssets);
  ASSERT_EQ(table.size(), 1u);
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_LT(table.find("/index.html")->stored.size(), source.str().size());

  auto page = table.serve("/index.html");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value().body, source.str());
  EXPECT_EQ(page.value().mime_type, "text/html");
  EXPECT_TRUE(page.value().body.starts_with("<!doctype html>\n"));
  EXPECT_TRUE(page.value().body.ends_with("</html>\n"));
}

TEST(Assets, EveryLocalPathFallsBackToTheStartPage) {
  AssetTable table(embedded::kAssets);
  for (std::string_view path : {"", "/", "/index.html", "index.html", "/index", "/index/", "/deeper/path",
                                "/missing.png", "/index.html/"}) {
    SCOPED_TRACE(path);
    auto served = table.serve(path);
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served.value().key, "/index.html");
  }
}

TEST(Assets, LookupOrderPrefersTheExactKey) {
  const std::string a = brotli("a"), b = brotli("b"), c = brotli("c"), i = brotli("i");
  const embedded::Asset entries[] = {{"/docs", a}, {"/docs.html", b}, {"/guide/index.html", c}, {"/index.html", i}};
  AssetTable table(entries);
  // The path docs/ gains a leading slash and loses the trailing one, and the exact key wins over
  // /docs.html. /guide has no entry of its own or with .html, so its folder's index.html answers.
  struct Case {
    std::string_view path, key;
  } cases[] = {{"/docs", "/docs"},         {"docs/", "/docs"},          {"/guide", "/guide/index.html"},
               {"/guide/", "/guide/index.html"}, {"/nothing", "/index.html"}, {"", "/index.html"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = table.serve(c.path);
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served.value().key, c.key);
  }
  // The fallback is itself an entry of the table: without /index.html an unmatched path is an
  // error.
  const embedded::Asset only_docs[] = {{"/docs", a}};
  EXPECT_FALSE(AssetTable(only_docs).serve("/other").ok());
}

TEST(Assets, CorruptStreamsAreErrors) {
  std::string good = brotli("hello");
  EXPECT_EQ(brotli_decompress(good).value(), "hello");
  EXPECT_FALSE(brotli_decompress(good.substr(0, good.size() - 1)).ok());
  // A whole stream with a byte after it is refused too, so stored data must be exactly one stream.
  EXPECT_FALSE(brotli_decompress(good + "x").ok());
  EXPECT_FALSE(brotli_decompress("\xff\xff\xff garbage").ok());
}

}  // namespace
}  // namespace zelvo
