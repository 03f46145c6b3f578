// The engine's sandbox and spell-checker, set on its context before the first web view: both
// decisions are core's; this file hands the engine what they gave.
#include "shell/engine_setup.h"

#include <enchant.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/desktop/sandbox.h"
#include "core/desktop/spelling.h"

namespace zelvo::shell {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The dictionary tags that enchant, the engine's spell-checker, offers here.
std::vector<std::string> enchant_dictionaries() {
  std::vector<std::string> tags;
  std::unique_ptr<EnchantBroker, decltype(&enchant_broker_free)> broker(enchant_broker_init(), &enchant_broker_free);
  if (!broker) return tags;
  enchant_broker_list_dicts(
      broker.get(),
      +[](const char* tag, const char*, const char*, const char*, void* out) {
        if (tag) static_cast<std::vector<std::string>*>(out)->emplace_back(tag);
      },
      &tags);
  std::sort(tags.begin(), tags.end());
  return tags;
}

// The display that GTK opened, as the sandbox must reach it.
DisplayFacts display_facts() {
  DisplayFacts facts;
  GdkDisplay* display = gdk_display_get_default();
  const char* name = display ? gdk_display_get_name(display) : nullptr;
  facts.name = name ? name : "";
#ifdef GDK_WINDOWING_WAYLAND
  facts.wayland = display && GDK_IS_WAYLAND_DISPLAY(display);
#endif
  // GDK finds a Wayland socket name there, and the engine binds it from there.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  facts.runtime_dir = runtime ? runtime : "";
  return facts;
}

}  // namespace

void start_sandbox(WebKitWebContext* context, SandboxProbe& probe) {
  SandboxVerdict verdict = probe.verdict(display_facts());
  if (!verdict.on) {
    std::fprintf(stderr, "%s\n", sandbox_off_message(verdict).c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void add_sandbox_path(WebKitWebContext* context, const char* path) {
  webkit_web_context_add_path_to_sandbox(context, path, /*read_only=*/TRUE);
}

void start_spell_checking(WebKitWebContext* context) {
  auto languages = spell_checking_languages({env("LC_ALL"), env("LC_MESSAGES"), env("LANG"), env("LANGUAGE")},
                                            enchant_dictionaries());
  std::vector<const char*> list;
  for (const auto& tag : languages) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, !languages.empty());
}

}  // namespace zelvo::shell
