#pragma once

// The speech service stand-in (peer/peer.mjs, over node's `ws`) on 127.0.0.1, over plain
// HTTP or TLS: started per test program, its log read back over a plain port.

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "protocol/json/json.h"
#include "tests/support/child_process.h"

namespace lumivane::testing {

class SpeechPeer {
 public:
  // Plain without certificate files; TLS with them.
  explicit SpeechPeer(const std::string& cert = "", const std::string& key = "") {
    int in[2], out[2];
    // Close-on-exec, so that a later child does not hold this one's input open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {LUMIVANE_NODE, LUMIVANE_VOICE_PEER};
    if (!cert.empty()) argv.insert(argv.end(), {cert, key});
    pid_ = start_program(argv, ChildIo{in[0], out[1]});
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (auto ready = json::parse(line); ready && ready->kind() == json::Value::Kind::object) {
      port_ = static_cast<int>(ready->as_object().find("port")->as_u64());
      log_port_ = static_cast<int>(ready->as_object().find("logPort")->as_u64());
    }
  }
  ~SpeechPeer() {
    if (stdin_ >= 0) ::close(stdin_);  // the peer ends with its input
    if (pid_) wait_program(*pid_);
  }
  SpeechPeer(const SpeechPeer&) = delete;
  SpeechPeer& operator=(const SpeechPeer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }

  // Whether the peer logs `count` entries of `kind` within `limit`.
  bool wait_for(const std::string& kind, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (log(kind).size() < count) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Everything the peer saw, oldest first; entries whose "kind" is `kind` when given.
  std::vector<json::Object> log(const std::string& kind = "") const {
    httplib::Client client("127.0.0.1", log_port_);
    std::vector<json::Object> entries;
    const auto reply = client.Get("/log");
    if (!reply) return entries;
    const auto parsed = json::parse(reply->body);
    if (!parsed) return entries;
    for (const json::Value& entry : parsed->as_array()) {
      const json::Object& object = entry.as_object();
      if (kind.empty() || object.find("kind")->as_string() == kind) entries.push_back(object);
    }
    return entries;
  }

 private:
  std::optional<pid_t> pid_;
  int stdin_ = -1;
  int port_ = 0;
  int log_port_ = 0;
};

inline std::string text_of(const json::Object& entry, std::string_view key) {
  const json::Value* v = entry.find(key);
  return v && v->kind() == json::Value::Kind::string ? v->as_string() : std::string("<none>");
}

}  // namespace lumivane::testing
