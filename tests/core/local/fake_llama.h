#pragma once

// Launches of the fake llama-server (fake_llama_server.cpp) for the server tests.

#include <chrono>
#include <cstdint>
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
  launch.working_dir = dir;
  launch.log_file = dir / "logs" / "llama-server.log";
  launch.ready_timeout = ready;
  return launch;
}

}  // namespace lumivane::testing
