// Self-update: an installer streamed in base64 pieces into $TMPDIR/zelvo-update, then launched.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "result.h"

namespace zelvo {

inline constexpr std::array<std::string_view, 4> INSTALLER_KINDS = {".exe", ".msi", ".appimage", ".deb"};
inline constexpr std::string_view kUpdateProgressEvent = "zelvo://update-progress";

struct UpdateDownload {
  std::string path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
};

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

// The one session holder of the process. Its lock is poisoned when an exception leaves a
// critical section; from then on every command that takes the lock answers "state poisoned".
class UpdateSlot;

Result<std::string> clean_installer_name(std::string_view filename);
Result<std::string> decode_base64(std::string_view text);
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

Result<std::string> zelvo_update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total);
Result<std::uint64_t> zelvo_update_chunk(AppHandle& app, UpdateSlot& slot, std::string_view data);
Result<std::string> zelvo_update_install(std::shared_ptr<AppHandle> app, UpdateSlot& slot);

}  // namespace zelvo
