// A stand-in for llama.cpp's llama-server, speaking its published HTTP API on the
// address its command line names: GET /health, GET /v1/models and POST
// /v1/chat/completions (streamed as server-sent events, or whole). The /v1 endpoints
// demand the key of LLAMA_API_KEY as bearer token, as llama-server does.
//
// Its own behaviour comes from its environment (the tests' launches pass these on):
//   FAKE_LLAMA_LOADING=N   the first N health checks answer 503 "Loading model"
//   FAKE_LLAMA_NEVER_READY every health check answers 503
//   FAKE_LLAMA_EXIT        writes the lines "a", "" and "b" and exits at once
//   LLAMA_FAKE_SCRIPT=A:B  answers the first streamed chat request with the bytes of file
//                          A, the second with B's, and every later one with the last's
// It writes its arguments and its LLAMA_* variables to standard output (the log), and
// one line "chat " and the body for each chat request it is sent.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string option(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

std::string error_body(int code, const char* message, const char* type) {
  return std::string(R"({"error":{"code":)") + std::to_string(code) + R"(,"message":")" + message +
         R"(","type":")" + type + R"("}})";
}

std::string chunk(const std::string& delta, const char* finish) {
  return std::string(R"({"id":"chatcmpl-fake","object":"chat.completion.chunk","created":0,)") +
         R"("model":"fake","choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" +
         finish + "}]}";
}

std::vector<std::string> script_files() {
  std::vector<std::string> files;
  const char* script = std::getenv("LLAMA_FAKE_SCRIPT");
  std::stringstream list(script != nullptr ? script : "");
  for (std::string file; std::getline(list, file, ':');) {
    if (!file.empty()) files.push_back(file);
  }
  return files;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("args:");
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LLAMA_", 6) == 0 && std::strncmp(*e, "LLAMA_API_KEY=", 14) != 0) {
      std::printf("env %s\n", *e);
    }
  }
  std::fflush(stdout);
  if (std::getenv("FAKE_LLAMA_EXIT") != nullptr) {
    std::printf("a\n\nb\n");
    return 3;
  }

  const char* key_env = std::getenv("LLAMA_API_KEY");
  const std::string key = key_env != nullptr ? key_env : "";
  const std::string model = option(argc, argv, "--model", "model.gguf");
  std::atomic<int> loading = std::atoi(std::getenv("FAKE_LLAMA_LOADING") ?: "0");
  const bool never_ready = std::getenv("FAKE_LLAMA_NEVER_READY") != nullptr;
  const std::vector<std::string> script = script_files();
  std::atomic<std::size_t> streamed{0};

  httplib::Server server;
  const auto authorised = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer " + key) return true;
    res.status = 401;
    res.set_content(error_body(401, "Invalid API Key", "authentication_error"), "application/json");
    return false;
  };
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (never_ready || loading.fetch_sub(1) > 0) {
      res.status = 503;
      res.set_content(error_body(503, "Loading model", "unavailable_error"), "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    res.set_content(R"({"object":"list","data":[{"id":")" + model +
                        R"(","object":"model","created":0,"owned_by":"llamacpp"}]})",
                    "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::printf("chat %s\n", req.body.c_str());
    std::fflush(stdout);
    if (req.body.find(R"("stream":true)") == std::string::npos) {
      res.set_content(
          R"({"id":"chatcmpl-fake","object":"chat.completion","created":0,"model":"fake",)"
          R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hello."},)"
          R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2,)"
          R"("total_tokens":5}})",
          "application/json");
      return;
    }
    if (!script.empty()) {
      const std::size_t n = std::min(streamed.fetch_add(1), script.size() - 1);
      res.set_content(file_text(script[n]), "text/event-stream");
      return;
    }
    const std::string events = "data: " + chunk(R"({"role":"assistant","content":"Hel"})", "null") +
                               "\n\n" + "data: " + chunk(R"({"content":"lo."})", "null") + "\n\n" +
                               "data: " + chunk("{}", R"("stop")") + "\n\n" + "data: [DONE]\n\n";
    res.set_content(events, "text/event-stream");
  });

  const std::string host = option(argc, argv, "--host", "127.0.0.1");
  const int port = std::atoi(option(argc, argv, "--port", "8080").c_str());
  if (!server.listen(host, port)) {
    std::fprintf(stderr, "could not listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  return 0;
}
