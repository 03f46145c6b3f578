/*
 * Checks how a suggested download name becomes a file in the download folder, in three stages.
 * First the suggestion is reduced to a plain file name of limited length, then a number is added
 * if that name is taken, and last the temporary file is given the chosen name on disk. The first
 * two stages are tested as tables of text in and text out, with a callback saying which names
 * exist. The last runs against a real scratch folder, made afresh for each test and removed
 * afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/desktop/download_name.h"
#include "unit/stand_ins.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// One row of the table. The name becomes the end of the test's own name, so it must be unique in
// the table and hold only letters, digits or underscores.
struct NameCase {
  const char* name;
  std::string suggested;
  std::string expected;
};

class SanitizeTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeTest, GivesAPlainFileName) {
  const auto& c = GetParam();
  std::string got = sanitize_download_name(c.suggested);
  EXPECT_EQ(c.expected, got);
  // Measured in bytes, not letters, so multi-byte text reaches the limit with fewer characters.
  EXPECT_LE(got.size(), kMaxFileNameBytes);
}

const std::string kPersian = "\xD8\xB7\xD8\xB1\xD8\xA7\xD8\xAD\xDB\x8C";  // 5 letters, 10 bytes

// The length rows all work against 255 bytes: .txt leaves 251 for the stem, .tar.gz leaves 248.
// Trimming comes after the cut: 254 letters and a blank fill 255, then the blank goes and 254
// remain. The NUL row passes its length, 7, because a plain literal would end at the NUL. Literals
// like "a\xC2\x85" "b" are split because b is a hex digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeTest,
    ::testing::Values(
        NameCase{"Plain", "report.txt", "report.txt"},
        NameCase{"FolderParts", "../../etc/passwd", "passwd"},
        NameCase{"AbsolutePath", "/home/user/.bashrc", "bashrc"},
        NameCase{"BackslashFolders", "C:\\Users\\x\\report.txt", "report.txt"},
        NameCase{"TrailingSlash", "folder/", "download"},
        NameCase{"LeadingDots", "...hidden", "hidden"},
        NameCase{"LeadingBlanksAndDots", " . .profile", "profile"},
        NameCase{"TrailingBlanks", "report.txt  ", "report.txt"},
        NameCase{"DotDot", "..", "download"},
        NameCase{"Empty", "", "download"},
        NameCase{"ControlCharacters", std::string("re\x01po\nrt\x7F.txt\t"), "report.txt"},
        NameCase{"NulByte", std::string("a\0b.txt", 7), "ab.txt"},
        NameCase{"C1Control", "a\xC2\x85" "b", "ab"},
        NameCase{"InvalidUtf8", "a\xFF\xC3.txt", "a__.txt"},
        NameCase{"OverlongUtf8", "a\xC0\xAF" "b", "a__b"},
        NameCase{"Persian", kPersian + ".pdf", kPersian + ".pdf"},
        NameCase{"OnlyControls", "\x01\x02", "download"},
        NameCase{"LongKeepsExtension", std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
        NameCase{"LongKeepsDoubleExtension", std::string(300, 'a') + ".tar.gz", std::string(248, 'a') + ".tar.gz"},
        // 2-byte letters: a cut at byte 251 would split one; the cut backs off to 250.
        NameCase{"LongCutsAtCharacterBoundary", std::string(1, 'x') + [] {
                   // The input is 1 + 200 * 2 + 4 = 405 bytes, well over the limit.
                   std::string s;
                   for (int i = 0; i < 200; ++i) s += "\xD8\xB7";
                   return s;
                 }() + ".txt",
                 std::string(1, 'x') + [] {
                   // The x and 125 two-byte letters take 1 + 250 = 251 bytes, which with .txt
                   // comes to exactly 255.
                   std::string s;
                   for (int i = 0; i < 125; ++i) s += "\xD8\xB7";
                   return s;
                 }() + ".txt"},
        NameCase{"LongExtensionIsCutWhole", "a." + std::string(300, 'b'), "a." + std::string(253, 'b')},
        NameCase{"Exactly255", std::string(251, 'a') + ".txt", std::string(251, 'a') + ".txt"},
        // A cut that ends in blanks or dots loses them too, wherever the cut falls.
        NameCase{"CutEndsInBlank", std::string(254, 'a') + " " + std::string(40, 'b'), std::string(254, 'a')},
        NameCase{"CutEndsInBlanksAndDots", std::string(250, 'a') + " . . " + std::string(40, 'b') + ".",
                 std::string(250, 'a')},
        NameCase{"CutStemEndsInBlank", std::string(250, 'a') + " " + std::string(40, 'b') + ".txt",
                 std::string(250, 'a') + ".txt"},
        NameCase{"LongExtensionCutEndsInDot", "a." + std::string(252, 'b') + "." + std::string(300, 'c'),
                 "a." + std::string(252, 'b')}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The existing set stands in for the folder, so these rows need no files.
struct FreeCase {
  const char* name;
  std::string wanted;
  std::set<std::string> existing;
  std::string expected;
};

class FreeNameTest : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeNameTest, TakesTheFirstFreeNumber) {
  const auto& c = GetParam();
  // The lookup is an exact comparison, which is why Report.txt counts as free while report.txt
  // exists.
  auto got = free_download_name(c.wanted, [&](std::string_view n) { return c.existing.count(std::string(n)) > 0; });
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(c.expected, got.value());
  EXPECT_LE(got.value().size(), kMaxFileNameBytes);
}

// The number goes before the extension, and the stem gives way when the result would pass 255
// bytes: 247 + 4 for " (1)" + 4 for .txt = 255. In the last row 246 letters, " b" and .txt are 252
// bytes, and the number would make 256. Cutting one byte leaves a blank at the end of the stem,
// which is dropped too, giving 254.
INSTANTIATE_TEST_SUITE_P(
    Table, FreeNameTest,
    ::testing::Values(
        FreeCase{"Free", "report.txt", {"other.txt"}, "report.txt"},
        FreeCase{"Taken", "report.txt", {"report.txt"}, "report (1).txt"},
        FreeCase{"TakenTwice", "report.txt", {"report.txt", "report (1).txt"}, "report (2).txt"},
        FreeCase{"GapIsUsed", "report.txt", {"report.txt", "report (2).txt"}, "report (1).txt"},
        FreeCase{"NoExtension", "README", {"README"}, "README (1)"},
        FreeCase{"LastExtensionOnly", "a.b.c", {"a.b.c"}, "a.b (1).c"},
        FreeCase{"TarGz", "src.tar.gz", {"src.tar.gz"}, "src (1).tar.gz"},
        FreeCase{"TarXz", "src.tar.xz", {"src.tar.xz"}, "src (1).tar.xz"},
        FreeCase{"TarBz2Capitals", "src.TAR.BZ2", {"src.TAR.BZ2"}, "src (1).TAR.BZ2"},
        FreeCase{"TgzIsSingle", "src.tgz", {"src.tgz"}, "src (1).tgz"},
        FreeCase{"OnlyTarGz", "tar.gz", {"tar.gz"}, "tar (1).gz"},
        FreeCase{"TrailingDot", "name.", {"name."}, "name. (1)"},
        FreeCase{"CaseMatters", "Report.txt", {"report.txt"}, "Report.txt"},
        FreeCase{"LongNameShortensStem", std::string(251, 'a') + ".txt", {std::string(251, 'a') + ".txt"},
                 std::string(247, 'a') + " (1).txt"},
        FreeCase{"ShortenedStemEndsInBlank", std::string(246, 'a') + " b.txt", {std::string(246, 'a') + " b.txt"},
                 std::string(246, 'a') + " (1).txt"}),
    [](const ::testing::TestParamInfo<FreeCase>& info) { return std::string(info.param.name); });

// With every name reported as taken, the search has to end in an error and not run forever.
TEST(FreeName, GivesUpAfterManyNumbers) {
  auto got = free_download_name("a.txt", [](std::string_view) { return true; });
  EXPECT_FALSE(got.ok());
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_scratch_dir(fs::temp_directory_path(), "commit.");
    // A fatal failure in SetUp skips the test body, so no test writes to an empty path.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next step runs.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

// Two downloads of the same name finish in the opposite order to the one their names were chosen
// in. The second finds report.txt on disk and report (1).txt reserved, so it takes number 2. The
// first then finds number 1 still free.
TEST_F(CommitTest, NeverReplacesAFile) {
  write("report.txt", "old");
  write(".part1", "new one");
  write(".part2", "new two");
  // The first download's chosen name is still reserved while the second finishes.
  auto none = [](std::string_view) { return false; };
  auto reserved_one = [](std::string_view n) { return n == "report (1).txt"; };
  auto second = commit_download(dir_.string(), ".part2", "report.txt", reserved_one);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ("report (2).txt", second.value());
  auto first = commit_download(dir_.string(), ".part1", "report.txt", none);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ("report (1).txt", first.value());
  EXPECT_EQ("old", read("report.txt"));
  EXPECT_EQ("new one", read("report (1).txt"));
  EXPECT_EQ("new two", read("report (2).txt"));
  // Only the three final names remain, so both temporary files were moved and not copied. The
  // extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ((std::set<std::string>{"report.txt", "report (1).txt", "report (2).txt"}), names());
}

TEST_F(CommitTest, DanglingLinkCountsAsTaken) {
  // The link's target does not exist, so a check that follows links would call a.txt free. The
  // link itself must count, and it must still be there afterwards.
  fs::create_symlink(dir_ / "nowhere", dir_ / "a.txt");
  write(".part", "x");
  auto got = commit_download(dir_.string(), ".part", "a.txt", [](std::string_view) { return false; });
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ("a (1).txt", got.value());
  EXPECT_TRUE(fs::is_symlink(dir_ / "a.txt"));
}

TEST_F(CommitTest, MissingTemporaryFileIsAnError) {
  auto got = commit_download(dir_.string(), ".gone", "a.txt", [](std::string_view) { return false; });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ("No such file or directory (os error 2)", got.error());
  // A failed commit leaves nothing behind, not even an empty a.txt holding the name.
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace zelvo
