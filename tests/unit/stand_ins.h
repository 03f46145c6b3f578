// Recording stand-ins for outside programs (`which`, `spd-say`): each run appends one line,
// the program's name and its arguments in brackets, to a log file.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::testing_support {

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
