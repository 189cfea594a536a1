#include "lib/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "lib/command_handler.hpp"
#include "lib/settings.hpp"
#include "shell/app_config.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/app.hpp"

namespace kelp {
namespace {

constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// The record is built on a thread of its own with a known, generous stack, and joined.
shell::AppConfig build_config_record() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONFIG_THREAD_STACK) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  std::optional<shell::AppConfig> config;
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        static_cast<std::optional<shell::AppConfig>*>(out)->emplace(shell::app_config());
        return nullptr;
      },
      &config);
  pthread_attr_destroy(&attr);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!config) fatal("error while building the configuration record");
  return std::move(*config);
}

}  // namespace

void run_installer() {
  shell::Builder builder = shell::Builder::with_defaults();
  auto settings = std::make_shared<const Settings>(product_settings());
  builder.command_handler([settings](TaskRunner& runner, Invocation invocation) {
    return handle_command(settings, runner, std::move(invocation));
  });

  shell::AppConfig config = build_config_record();

  auto app = shell::gtk::build(std::move(builder), std::move(config));
  if (!app) fatal("error while running installer: " + app.error().full_message());
  shell::gtk::run(**app);
  // The window is gone. Tasks may still be running (an install, a download); they end with the
  // process where they are, so nothing is joined or destroyed.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace kelp
