/*
 * Checks how a downloaded installer's file name is cleaned, how its kind is read from the cleaned
 * name, and which launch method its ending selects.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/update/installer_name.h"

namespace zelvo {
namespace {

TEST(UpdateName, CleaningAndKind) {
  // With the four bytes of ".exe" this makes 128, the longest name accepted; one more byte is
  // refused.
  const std::string a124(124, 'a');
  struct Case {
    std::string filename;
    // Holds the cleaned name, or the error text of whichever of the two steps refuses the row.
    std::string name_or_error;
    std::string kind = "";
  };
  // Both slash styles separate directories, and only the part after the last one counts, so a
  // trailing separator leaves nothing. Spaces go before the length is measured: the row with 300
  // of them still ends at 128 bytes.
  const Case cases[] = {
      {"C:\\Users\\me\\Setup 2.0.EXE", "Setup2.0.EXE", ".exe"},
      {"../../../etc/cron.d/evil.deb", "evil.deb", ".deb"},
      {"..\\..\\x.msi", "x.msi", ".msi"},
      {"Zelvo-1.2_x86.AppImage", "Zelvo-1.2_x86.AppImage", ".appimage"},
      {"setup.deb.", "setup.deb", ".deb"},
      {"...hidden.exe...", "hidden.exe", ".exe"},
      {"..", "bad installer name"},
      {".....", "bad installer name"},
      {"setup.deb/", "bad installer name"},
      {"C:\\dir\\", "bad installer name"},
      {"   ***   ", "bad installer name"},
      {"", "bad installer name"},
      {"\xd8\xb7\xd8\xb1\xd8\xa7\xd8\xad\xdb\x8c.deb", "unsupported installer kind"},  // cleans to "deb"
      {"archive.tar.gz", "unsupported installer kind"},
      {a124 + ".exe", a124 + ".exe", ".exe"},              // 128 bytes
      {a124 + "a.exe", "bad installer name"},              // 129 bytes
      {"far/away/" + std::string(300, ' ') + a124 + ".exe", a124 + ".exe", ".exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto name = clean_installer_name(c.filename);
    if (!name) {
      EXPECT_EQ(name.error(), c.name_or_error);
      continue;
    }
    // The kind is read from the cleaned name, so an ending that cleaning destroyed no longer
    // counts.
    auto kind = installer_kind(name.value());
    if (!kind) {
      EXPECT_EQ(kind.error(), c.name_or_error) << "cleaned to " << name.value();
      continue;
    }
    // A row expecting an error fails here if both steps succeed, because its error text is
    // compared with the name.
    EXPECT_EQ(name.value(), c.name_or_error);
    EXPECT_EQ(kind.value(), c.kind);
  }
}

TEST(UpdateName, LaunchMethodByEnding) {
  // Letter case is ignored and the last ending decides, so setup.exe.deb goes to the opener. The
  // dot is required: ".exe" runs directly, "exe" does not.
  const std::pair<std::string_view, LaunchMethod> cases[] = {
      {"Setup.EXE", LaunchMethod::Direct},         {"setup.Msi", LaunchMethod::Direct},
      {".exe", LaunchMethod::Direct},              {"Tool.AppImage", LaunchMethod::AppImage},
      {"x.APPIMAGE", LaunchMethod::AppImage},      {"zelvo.deb", LaunchMethod::Opener},
      {"exe", LaunchMethod::Opener},               {"setup.exe.deb", LaunchMethod::Opener},
  };
  for (auto [name, method] : cases) EXPECT_EQ(launch_method_for(name), method) << name;
}

}  // namespace
}  // namespace zelvo
