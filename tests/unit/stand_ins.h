// Test surroundings shared by the unit tests: scratch folders, environment variables put back
// after a test, and recording stand-ins for outside programs (`which`, `spd-say`), each run of
// which appends one line, the program's name and its arguments in brackets, to a log file.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo::testing_support {

// A new, empty folder named `<parent>/<prefix>XXXXXX`; empty when it cannot be made.
inline std::filesystem::path make_scratch_dir(const std::filesystem::path& parent, const std::string& prefix) {
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// Environment variables as a test found them: keep() notes a variable's value, set() notes it
// and changes it, and the destructor puts back every noted value (or unsets the variable).
class SavedEnvironment {
 public:
  SavedEnvironment() = default;
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;
  ~SavedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

  void keep(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  void set(const char* name, const std::string& value) {
    keep(name);
    ::setenv(name, value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline void write_stand_in(const std::filesystem::path& path, const std::filesystem::path& log, int status = 0) {
  std::ofstream(path) << "#!/bin/sh\nline=\"${0##*/}\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
                      << "printf '%s\\n' \"$line\" >> '" << log.string() << "'\nexit " << status << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The runs logged so far; waits up to five seconds for `count` of them, since a speaking run
// is not waited for by the program.
inline std::vector<std::string> logged_runs(const std::filesystem::path& log, std::size_t count = 0) {
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    lines.clear();
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return lines;
}

}  // namespace zelvo::testing_support
