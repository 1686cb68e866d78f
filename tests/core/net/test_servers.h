#pragma once

// Loopback servers for the client tests: cpp-httplib on 127.0.0.1 at a port the system
// picks, over plain HTTP or over TLS with a certificate authority made for the run.

#include <httplib.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/net/client.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace lumivane::testing {

// A certificate authority and one server certificate it signed, for localhost,
// 127.0.0.1 and the names under test.example that the download tests stand in for.
// Made once per test program with the openssl tool.
class TestCa {
 public:
  static const TestCa& get() {
    static const TestCa ca;
    return ca;
  }
  bool ok() const { return ok_; }
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path cert_file() const { return dir_.path() / "server.pem"; }
  std::filesystem::path key_file() const { return dir_.path() / "server.key"; }

 private:
  TestCa() {
    const std::string d = dir_.path().string();
    const auto ext = dir_.path() / "server.ext";
    if (FILE* f = std::fopen(ext.c_str(), "w")) {
      std::fputs(
          "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:*.test.example,"
          "DNS:*.cdn.test.example\nbasicConstraints=CA:FALSE\n",
          f);
      std::fclose(f);
    }
    ok_ = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/ca.key", "-out",
                       d + "/ca.pem", "-days", "2", "-subj", "/CN=Lumivane Test CA"}) &&
          run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/server.key",
                       "-out", d + "/server.csr", "-subj", "/CN=localhost"}) &&
          run_program({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem",
                       "-CAkey", d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem",
                       "-days", "2", "-extfile", ext.string()});
  }
  TempDir dir_;
  bool ok_ = false;
};

// One server, serving from its own thread until it is destroyed.
class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}
  // TLS with the test authority's server certificate.
  explicit LoopbackServer(const TestCa& ca)
      : server_(
            std::make_unique<httplib::SSLServer>(ca.cert_file().c_str(), ca.key_file().c_str())),
        tls_(true) {}
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& routes() { return *server_; }

  // Binds and serves; call after the routes are set.
  void start() {
    // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let another server
    // share the port.
    server_->set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping works only once the server runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

// A request for `url` with the client's defaults (a GET).
inline core::net::Request get_request(std::string url) {
  core::net::Request r;
  r.url = std::move(url);
  return r;
}

}  // namespace lumivane::testing
