#pragma once

// The `/volume` bodies of the image scheme over a WebSocket on 127.0.0.1. The engine hands
// a custom scheme's answer to the page 8 KiB at a time, each piece a task on the page's
// one thread: 157 MB of CT came in about 0.9 s so, and in about 0.25 s as 1 MiB messages
// of a WebSocket. The page uses the socket where the window gives it one, and the scheme
// otherwise.
//
// Only the page may use it. The socket listens on 127.0.0.1 only, and a connection is
// refused (403, before the upgrade) unless it comes from the page's origin and carries the
// socket's token, 32 random bytes of this process that the window gives to the page alone.
//
// Each connection asks for one body, as
//   ws://127.0.0.1:<port>/volume?<the scheme address's query>&token=<token>
// Its first message is text: {"status":200,"length":<bytes>} before a body, or
// {"status":<code>,"text":"<the answer's line>"} for a refusal. A body follows in binary
// messages of at most kBodySocketPiece bytes, and the socket then closes normally.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/scheme/request_pools.h"
#include "protocol/text/scheme_uri.h"

namespace lumivane::app {

inline constexpr std::size_t kBodySocketPiece = 1024 * 1024;
// Connections served at once; one past them is closed at once.
inline constexpr std::size_t kBodySocketConnections = 16;

class BodySocket {
 public:
  // Serves a request's target (its token taken out) and calls the responder once, from any
  // thread; the window gives the scheme's own `handle_scheme_request`.
  using Handler = std::function<void(text::SchemeTarget, SchemeResponder)>;

  // Listens on a free port of 127.0.0.1 for connections from `origin`; the line says why it
  // could not.
  static std::expected<std::unique_ptr<BodySocket>, std::string> start(std::string origin,
                                                                       Handler handler);
  BodySocket(const BodySocket&) = delete;
  BodySocket& operator=(const BodySocket&) = delete;
  // Stops listening and ends every connection; a body answered later is dropped.
  ~BodySocket();

  // "ws://127.0.0.1:<port>", and the token its connections carry.
  const std::string& address() const { return address_; }
  const std::string& token() const;

  struct Running;

 private:
  BodySocket(std::unique_ptr<Running> running, std::string address);
  std::unique_ptr<Running> running_;
  std::string address_;
};

}  // namespace lumivane::app
