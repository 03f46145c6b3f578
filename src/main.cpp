// Entry point: assembles the desktop shell and runs its event loop on the main thread.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "build_settings.h"
#include "core/app/config.h"
#include "core/app/development.h"
#include "core/app/single_instance.h"
#include "core/app/startup.h"
#include "core/calls/dispatch.h"
#include "core/pages/embedded.h"
#include "core/speech/speech.h"
#include "core/trust/trust.h"
#include "core/update/update.h"
#include "shell/window_shell.h"

using namespace zelvo;

// The page's declarations promise one of these answers to the package-kind query.
static_assert(is_package_kind(build::kPackageKind), "ZELVO_PACKAGE_KIND must be one of kPackageKinds: AppImage, deb");

namespace {

// Registers the update session and opens the panel window.
shell::SetupHook make_setup_hook(std::string panel_url, std::string title, Development dev) {
  return [panel_url = std::move(panel_url), title = std::move(title), dev = std::move(dev)](shell::App& app) -> Status {
    auto keys = parse_update_keys(build::kUpdateKeys);
    if (!keys) return Error{keys.error()};
    app.hold_update_slot(std::make_unique<UpdateSlot>(std::move(keys.value())));
    auto address = choose_panel_address(panel_url);
    if (!address) {
      std::string_view setting = dev.panel_url.empty() ? "ZELVO_PANEL_URL" : kDevPanelUrlVariable;
      return Error{"invalid " + std::string(setting) + ": " + address.error()};
    }
    auto trust = Trust::make(panel_url, build::kPanelHost, build::kProductDomain, dev.origins);
    if (!trust) return Error{trust.error()};
    shell::WindowOptions window{"main", address.value().address, address.value().local, title, 1280, 800, 480, 360,
                                true, {std::string(embedded::kDesktopBridge)},
                                std::make_shared<const Trust>(std::move(trust.value()))};
    window.developer_tools = dev.on;
    return app.create_window(window);
  };
}

// The configuration is built on a thread of its own with an 8 MiB stack.
Result<ShellContext> make_context_on_config_thread(const Development& development) {
  struct Job {
    const Development& development;
    std::optional<Result<ShellContext>> result;
  } job{development, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 MiB, the configuration thread's fixed stack: building the context never depends on the main thread's limit.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* job = static_cast<Job*>(p);
        job->result.emplace(make_shell_context(
            {embedded::kAssets, embedded::kDefaultIcon, embedded::kPageApi},
            {build::kPanelUrl, build::kPanelHost, build::kProductDomain, build::kPackageKind, job->development}));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return Error{"cannot start the configuration thread"};
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// Every fatal start-up error leaves here: one line on standard error, a fixed status.
int fail(const StartupFailure& failure) {
  FatalExit exit = fatal_exit(failure);
  std::fprintf(stderr, "%s\n", exit.message.c_str());
  return exit.status;
}

}  // namespace

int main() {
  // First of all: a second start on a data folder in use only asks the running program to show
  // its window, and touches nothing.
  auto owner = claim_data_folder(claim_request_from_environment(shell::data_folder()));
  if (!owner) return fail({StartupFailure::Stage::Running, owner.error()});
  if (!owner.value()) return 0;
  if (!owner.value()->listen_error().empty()) std::fprintf(stderr, "%s\n", owner.value()->listen_error().c_str());
  // A standard build reads nothing of this; a development build says what it is, once.
  auto development = development_settings(build::kDevelopment, build::kDevOrigins, [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value && *value ? std::optional<std::string>(value) : std::nullopt;
  });
  if (!development) return fail({StartupFailure::Stage::Config, development.error()});
  const Development& dev = development.value();
  std::string panel_url = build::kPanelUrl;
  std::string title(kWindowTitle);
  if (dev.on) {
    std::fprintf(stderr, "%s\n", development_banner(dev).c_str());
    if (auto warning = dev_panel_warning(dev)) std::fprintf(stderr, "%s\n", warning->c_str());
    if (!dev.panel_url.empty()) panel_url = dev.panel_url;
    title += kDevelopmentMarker;
  }
  shell::Builder builder;
  builder.data_folder_owner(std::move(*owner.value()));
  builder.invoke_handler(&dispatch_command).setup(make_setup_hook(panel_url, title, dev));
  auto context = make_context_on_config_thread(dev);
  if (!context) return fail({StartupFailure::Stage::Config, context.error()});
  auto app = builder.build(std::move(context.value()));
  if (!app) return fail(app.failure());
  auto ended = app.value()->run();
  end_speech();  // no speech process outlives the window (also ended at exit, by any other way out)
  if (!ended) return fail(ended.failure());
  return ended.value();
}
