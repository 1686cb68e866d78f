#include "app/window/window_program.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/settings.h"
#include "app/top/setup.h"
#include "app/update/update_slot.h"
#include "app/window/page_allocator.h"
#include "app/window/page_painting.h"
#include "app/window/window_app.h"
#include "app/window/window_config.h"
#include "core/runtime/environment.h"

namespace lumivane::app::window {

namespace {

constexpr const char* kUsage =
    "usage: lumivane [--test-script FILE --test-screenshot FILE]\n"
    "The data directory is LUMIVANE_DATA_DIR, else the per-user one.\n";

struct Options {
  std::optional<TestStart> test;
};

std::expected<Options, std::string> read_options(int argc, char** argv) {
  std::optional<std::string> script, screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::string>* value = arg == "--test-script"       ? &script
                                        : arg == "--test-screenshot" ? &screenshot
                                                                     : nullptr;
    if (value == nullptr || i + 1 == argc) return std::unexpected(std::string(kUsage));
    *value = argv[++i];
  }
  Options options;
  if (!script && !screenshot) return options;
  if (!script || !screenshot) return std::unexpected(std::string(kUsage));
  if (!lumivane::core::runtime::environment_variable("LUMIVANE_DATA_DIR")) {
    return std::unexpected(std::string("A test start needs LUMIVANE_DATA_DIR.\n"));
  }
  options.test = TestStart{*script, *screenshot};
  return options;
}

std::expected<WindowContext, std::string> build_context() {
  auto page = PageAssets::load(page_asset_table());
  if (!page) return std::unexpected(page.error());
  auto scripts = PageAssets::load(window_script_table());
  if (!scripts) return std::unexpected(scripts.error());
  const PageFile* bridge = scripts->find("/bridge.js");
  if (bridge == nullptr)
    return std::unexpected(std::string("The window's bridge script is missing."));
  return WindowContext{std::move(*page), std::string(bridge->bytes.begin(), bridge->bytes.end())};
}

// Builds the context on a thread with a stack of its own size and waits for it; the
// thread's refusal is a failure of its own.
struct ContextJob {
  std::expected<WindowContext, std::string> result = std::unexpected(std::string());
};

std::expected<void, std::string> build_context_on_thread(ContextJob& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<ContextJob*>(data)->result = build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::unexpected(std::string(std::strerror(started)));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace

int run_window_program(int argc, char** argv) {
  // Before GTK or WebKit starts a thread or a process.
  withhold_secret_environment();
  choose_page_painting();
  choose_page_allocator();
  // GTK takes its own options (--display, ...) out of the list first.
  const bool display = gtk_init_check(&argc, &argv);
  auto options = read_options(argc, argv);
  if (!options) {
    std::fputs(options.error().c_str(), stderr);
    return 2;
  }
  if (!display) {
    std::fputs("failed to build Lumivane: no display could be opened\n", stderr);
    return 1;
  }

  ContextJob context;
  if (auto started = build_context_on_thread(context); !started) {
    std::fprintf(stderr, "Lumivane could not start the thread that builds its window: %s\n",
                 started.error().c_str());
    return kContextFailureExitCode;
  }
  if (!context.result) {
    std::fprintf(stderr, "Lumivane could not build its window: %s\n",
                 context.result.error().c_str());
    return kContextFailureExitCode;
  }

  // Outlives the state, which its `run` ends.
  auto app = std::make_unique<WindowApp>(std::move(*context.result), std::move(options->test));
  if (auto built = app->build_window(); !built) {
    std::fprintf(stderr, "failed to build Lumivane: %s\n", built.error().c_str());
    return 1;
  }
  // The window exists; setup runs before the page loads, so that every command and every
  // image request finds the state.
  auto setup = setup_application(*app, read_startup_environment());
  if (!setup) {
    std::fprintf(stderr, "Lumivane could not start: %s\n", setup.error().c_str());
    return 1;
  }
  // An installed update closes the window and starts the new program in its place.
  app->state()->updates->hooks.restart = [](AppHandle& handle, const std::filesystem::path& exe) {
    static_cast<WindowApp&>(handle).restart_into(exe);
  };
  app->show_page();
  return app->run();
}

}  // namespace lumivane::app::window
