#pragma once

// A model download host on the loopback interface, over TLS with the test authority,
// standing in for the catalogue's hosts: it serves /f/<name> whole, or, while held, the
// first 100 bytes and then nothing until it is let go. And the download connection of
// the application state pointed at it.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/base/app_state.h"
#include "app/local_models/local_runtime_slot.h"
#include "core/net/clients.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::testing {

class DownloadHost {
 public:
  DownloadHost() {
    server_.routes().Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard lock(mutex_);
        const auto it = files_.find(req.matches[1]);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        body = it->second;
      }
      if (!held_) {
        res.set_content(body, "application/octet-stream");
        return;
      }
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body](std::size_t at, std::size_t, httplib::DataSink& sink) {
                                 if (at == 0) return sink.write(body.data(), 100);
                                 while (held_ && !closing_) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                                 return sink.write(body.data() + at, body.size() - at);
                               });
    });
    server_.start();
  }
  ~DownloadHost() { closing_ = true; }

  void serve(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(body);
  }
  void hold(bool held) { held_ = held; }

  // Points the download jobs of `state` at this host.
  void connect(app::AppState& state) {
    const int port = server_.port();
    state.local_runtime->download_hosts = &kHosts;
    state.local_runtime->download_client = [port] {
      return core::net::http_client_builder_for(core::net::NetPurpose::ModelDownload)
          .redirects(core::net::download_redirect_policy(kHosts))
          .ca_bundle(TestCa::get().ca_file())
          .connect_to("::127.0.0.1:" + std::to_string(port))
          .build();
    };
  }

 private:
  static constexpr std::array<std::string_view, 1> kDownload{"files.test.example"};
  static constexpr std::array<std::string_view, 0> kRedirect{};
  static inline const core::net::DownloadHosts kHosts{kDownload, kRedirect};

  LoopbackServer server_{TestCa::get()};
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::atomic<bool> held_{false};
  std::atomic<bool> closing_{false};
};

}  // namespace lumivane::testing
