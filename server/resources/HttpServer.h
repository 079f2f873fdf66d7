#pragma once
// The HTTP server the download service answers on: a few event threads (one
// per CPU the process may run on) over non-blocking sockets, so a connection
// costs a few kilobytes and never a thread. A slow or idle client therefore
// holds nothing anyone else needs: its connection waits in its thread's list
// until its bytes arrive or its deadline passes, and one address can keep only
// a bounded number of connections open.
//
// Requests are read as GET-style HTTP/1.x: the request line and the headers
// (a body announced by Content-Length is read and dropped). The handler sees
// the method, the path and the requester's address and either queues one
// answer (head and bytes, sent as they are) or nothing, in which case the
// client gets no byte for that request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace server {

class DiskFile;

struct HttpRequest {
  std::string_view method;
  std::string_view uri;            // as sent, up to the first blank
  std::string_view remoteAddress;  // dotted decimal, no port
};

// The one answer of a request. Head and bytes go out as given, in order; the
// owners keep them alive until the last byte is written.
class HttpReply {
 public:
  // `head`, then `body`; both stay valid while `owner` lives.
  void Send(std::string_view head, std::span<const std::uint8_t> body, std::shared_ptr<const void> owner);
  // `head` (copied), nothing after it.
  void SendHead(std::string_view head);
  // `head` (valid while `owner` lives), then the first `size` bytes of `file`.
  void SendFile(std::string_view head, std::shared_ptr<const void> owner, std::shared_ptr<const DiskFile> file,
                std::uint64_t size);

  bool Empty() const { return head_.empty(); }
  void Clear();

 private:
  friend class HttpConnection;
  std::string_view head_;
  std::span<const std::uint8_t> body_;
  std::shared_ptr<const void> owner_;
  std::shared_ptr<const DiskFile> file_;
  std::uint64_t fileSize_ = 0;
  std::string ownHead_;  // capacity kept between requests
};

class HttpServer {
 public:
  struct Settings {
    std::string bind;  // IPv4 address text; empty: every address
    int port = 0;
    // Keep-alive: the connection waits this long for its next request once
    // the client has taken the answer (longer after a large answer, which
    // may still sit unread in the client's receive buffer: up to 2 s more
    // for 4 MiB); without it the connection closes after each answer.
    bool keepAlive = true;
    std::chrono::milliseconds keepAliveTimeout{1500};
    // The request line and headers (and a body) must arrive within this.
    std::chrono::milliseconds requestTimeout{5000};
    // An answer whose client takes nothing for this long is given up.
    std::chrono::milliseconds sendTimeout{30000};
    // Open connections from one address; those past it are closed at once.
    unsigned connectionsPerAddress = 32;
    // Open connections in all.
    unsigned maxConnections = 16384;
    // Event threads: at most this many, at most one per CPU the process may
    // run on.
    unsigned threads = 250;
  };
  using Handler = std::function<void(const HttpRequest&, HttpReply&)>;

  // Listens and starts the threads; null when the address cannot be
  // listened on.
  static std::unique_ptr<HttpServer> Start(const Settings& settings, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  struct Shared;

 private:
  explicit HttpServer(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace server
