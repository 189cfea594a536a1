#include "app/run.hpp"

#include <pthread.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "app/command_handler.hpp"
#include "app/product_settings.hpp"
#include "shell/backend.hpp"
#include "shell/builder.hpp"

namespace kelp {
namespace {

constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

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
        static_cast<std::optional<shell::AppConfig>*>(out)->emplace(app_config());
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
  // Lives until the process ends (end_process never returns), so every task may use it.
  auto runs = std::make_shared<InstallRuns>();
  auto checks = std::make_shared<ReleaseChecks>();
  builder.command_handler([settings, runs, checks](TaskRunner& runner, Invocation invocation) {
    return handle_command(settings, *runs, *checks, runner, std::move(invocation));
  });
  // A closed window or a signal stops an install as Cancel does, and the run answers at once;
  // the process then goes on removing what the run made, for a while.
  builder.before_exit([runs] { (void)runs->stop_for_exit(END_OF_PROCESS_WAIT); });

  shell::AppConfig config = build_config_record();

  auto app = shell::build(std::move(builder), std::move(config));
  if (!app) fatal("error while running installer: " + app.error().full_message());
  shell::run(**app);
  // The window is gone and a stopped run has answered and had its time to clean up; what is left
  // the next start's cleanup removes, and the copy tool's guard ends the tool with us.
  shell::end_process();
}

}  // namespace kelp
