#pragma once

// Launches of the fake llama-server (fake_llama_server.cpp) for the server tests.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/local/server_process.h"

namespace lumivane::testing {

inline const std::filesystem::path kFakeLlamaServer = LUMIVANE_FAKE_LLAMA_SERVER;

inline core::local::ServerLaunch fake_llama_launch(const std::filesystem::path& dir,
                                                   std::uint16_t port, const std::string& key,
                                                   std::chrono::seconds ready = std::chrono::seconds(60)) {
  core::local::ServerLaunch launch;
  launch.program = kFakeLlamaServer;
  launch.args = {"--host", "127.0.0.1", "--port", std::to_string(port)};
  launch.env = {{"LLAMA_API_KEY", key}};
  // A child inherits only what the process layer lets through: the fake's own settings
  // (fake_llama_server.cpp), when the test sets them, go in the launch.
  for (const char* name : {"FAKE_LLAMA_LOADING", "FAKE_LLAMA_NEVER_READY", "FAKE_LLAMA_EXIT"}) {
    if (const char* value = std::getenv(name)) launch.env.emplace_back(name, value);
  }
  launch.working_dir = dir;
  launch.log_file = dir / "logs" / "llama-server.log";
  launch.ready_timeout = ready;
  return launch;
}

}  // namespace lumivane::testing
