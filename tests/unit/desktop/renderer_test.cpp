#include "core/desktop/renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zelvo::disable_dmabuf_renderer;
using zelvo::has_render_node;

TEST(Renderer, RenderNodeIsTheOnlyEntryThatCounts) {
  fs::path dir = fs::path(testing::TempDir()) / "renderer-dri";
  fs::remove_all(dir);
  EXPECT_FALSE(has_render_node(dir.string()));  // no folder at all
  fs::create_directories(dir / "by-path");
  std::ofstream(dir / "card0").put('x');
  std::ofstream(dir / "renderD").put('x');  // a name without a number is not a node
  EXPECT_FALSE(has_render_node(dir.string()));
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(has_render_node(dir.string()));
  fs::remove_all(dir);
}

TEST(Renderer, UserChoiceStandsAndAGpuKeepsTheDefault) {
  EXPECT_TRUE(disable_dmabuf_renderer(nullptr, false));
  EXPECT_FALSE(disable_dmabuf_renderer(nullptr, true));
  EXPECT_FALSE(disable_dmabuf_renderer("0", false));  // the user asked for the GPU path
  EXPECT_FALSE(disable_dmabuf_renderer("", false));
  EXPECT_FALSE(disable_dmabuf_renderer("1", true));
}
