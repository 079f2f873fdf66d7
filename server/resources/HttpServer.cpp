#include "server/resources/HttpServer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/common/UsableCpus.h"
#include "server/resources/DiskFile.h"

namespace server {

void HttpReply::Send(std::string_view head, std::span<const std::uint8_t> body, std::shared_ptr<const void> owner) {
  Clear();
  head_ = head;
  body_ = body;
  owner_ = std::move(owner);
}

void HttpReply::SendHead(std::string_view head) {
  Clear();
  ownHead_.assign(head);
  head_ = ownHead_;
}

void HttpReply::SendFile(std::string_view head, std::shared_ptr<const void> owner,
                         std::shared_ptr<const DiskFile> file, std::uint64_t size) {
  Clear();
  head_ = head;
  owner_ = std::move(owner);
  file_ = std::move(file);
  fileSize_ = file_ ? size : 0;
}

void HttpReply::Clear() {
  head_ = {};
  body_ = {};
  owner_.reset();
  file_.reset();
  fileSize_ = 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// The request line and the headers of one request must fit; real clients
// send a few hundred bytes.
constexpr std::size_t kRequestBytes = 8192;
constexpr int kAcceptBatch = 64;
constexpr int kEventBatch = 256;
// Deadlines are checked this often, so they hold to about this much.
constexpr auto kDeadlineCheck = std::chrono::milliseconds(200);
// What of an answer a client may hold unread in its receive buffer after
// the server saw it taken (about what a default-sized buffer holds), and the
// slowest reading of it the keep-alive wait allows for (below).
constexpr std::uint64_t kHeldUnread = 4u << 20;
constexpr std::uint64_t kSlowestReading = 2u << 20;  // bytes per second

class AddressCounts {
 public:
  // Counts a new connection from `address`; false (nothing counted) past a
  // cap.
  bool Take(std::uint32_t address, unsigned perAddress, unsigned total) {
    std::lock_guard lock(lock_);
    if (total_ >= total) return false;
    unsigned& count = counts_[address];
    if (count >= perAddress) {
      if (count == 0) counts_.erase(address);
      return false;
    }
    ++count;
    ++total_;
    return true;
  }
  void Give(std::uint32_t address) {
    std::lock_guard lock(lock_);
    const auto at = counts_.find(address);
    if (at == counts_.end()) return;
    --total_;
    if (--at->second == 0) counts_.erase(at);
  }

 private:
  std::mutex lock_;
  std::unordered_map<std::uint32_t, unsigned> counts_;
  unsigned total_ = 0;
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The parts of one request the server itself needs.
struct RequestHead {
  std::string_view method, uri;
  std::size_t length = 0;          // of the request line and headers, blank line included
  std::uint64_t bodyLength = 0;    // to read and drop
  bool keepAlive = false;
  bool framed = true;              // false: the end of the body cannot be told
};

// Reads the head at the start of `bytes`: nothing while it is incomplete,
// false in `valid` when it is not HTTP.
std::optional<RequestHead> ParseHead(std::string_view bytes, bool& valid) {
  valid = true;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  RequestHead head;
  head.length = end + 4;
  std::string_view rest = bytes.substr(0, end + 2);
  const std::size_t lineEnd = rest.find("\r\n");
  std::string_view line = rest.substr(0, lineEnd);
  rest.remove_prefix(lineEnd + 2);
  const std::size_t firstBlank = line.find(' ');
  const std::size_t secondBlank = firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
  if (firstBlank == 0 || secondBlank == std::string_view::npos || secondBlank == firstBlank + 1) {
    valid = false;
    return std::nullopt;
  }
  head.method = line.substr(0, firstBlank);
  head.uri = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  const std::string_view version = line.substr(secondBlank + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    valid = false;
    return std::nullopt;
  }
  std::optional<bool> connectionKeepAlive;
  while (!rest.empty()) {
    const std::size_t at = rest.find("\r\n");
    const std::string_view header = rest.substr(0, at);
    rest.remove_prefix(at + 2);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = header.substr(0, colon);
    const std::string_view value = Trim(header.substr(colon + 1));
    if (EqualsNoCase(name, "content-length")) {
      std::uint64_t length = 0;
      if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) {
            return c >= '0' && c <= '9';
          })) {
        valid = false;
        return std::nullopt;
      }
      for (char c : value) length = length * 10 + static_cast<std::uint64_t>(c - '0');
      head.bodyLength = length;
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      head.framed = false;
    } else if (EqualsNoCase(name, "connection")) {
      if (EqualsNoCase(value, "close")) connectionKeepAlive = false;
      else if (EqualsNoCase(value, "keep-alive")) connectionKeepAlive = true;
    }
  }
  head.keepAlive = connectionKeepAlive.value_or(version == "HTTP/1.1");
  return head;
}

}  // namespace

struct HttpServer::Shared {
  Settings settings;
  Handler handler;
  int listener = -1;
  int wake = -1;
  std::atomic<bool> stopping{false};
  AddressCounts counts;
  std::vector<std::thread> threads;

  ~Shared() {
    if (listener >= 0) close(listener);
    if (wake >= 0) close(wake);
  }
};

// One client connection, owned by the event thread that accepted it.
class HttpConnection {
 public:
  HttpConnection(HttpServer::Shared& shared, int epoll, int fd, std::uint32_t address)
      : shared_(shared), epoll_(epoll), fd_(fd), address_(address) {
    in_addr a{address};
    inet_ntop(AF_INET, &a, addressText_, sizeof addressText_);
    deadline_ = Clock::now() + shared_.settings.requestTimeout;
  }
  ~HttpConnection() {
    // Given back before the close, so a client that saw its connection end
    // finds the place free.
    shared_.counts.Give(address_);
    close(fd_);
  }

  std::size_t index = 0;  // in the thread's list

  // False when the connection's deadline has passed. An answer still in the
  // socket's send queue is not idle time: the keep-alive wait starts once the
  // client has taken the last byte, and until then only a client that takes
  // nothing for the send time-out is dropped.
  //
  // Taken is not read, though: a client's receive buffer takes megabytes of
  // an answer at once (on a fast link, or when the client's host is busy),
  // and its program asks again only once it has read them. So the wait after
  // an answer is longer by the time its unread part (at most what a buffer
  // holds) takes at the slowest reading allowed for.
  bool Live(Clock::time_point now) {
    if (draining_) {
      const int queued = Queued();
      if (queued == 0) {
        draining_ = false;
        deadline_ = now + shared_.settings.keepAliveTimeout + reading_;
      } else if (queued < queued_) {
        queued_ = queued;
        deadline_ = now + shared_.settings.sendTimeout;
      }
    }
    return now < deadline_;
  }

  // Handles the events of one wake-up; false when the connection is done.
  bool Serve(std::uint32_t events) {
    if (events & EPOLLERR) return false;
    if (writing_) {
      if (!(events & (EPOLLOUT | EPOLLHUP))) return true;
      if (!Flush()) return false;
      return Process();
    }
    if (!(events & (EPOLLIN | EPOLLHUP))) return true;
    if (size_ == in_.size()) return false;  // a head larger than any client sends
    const ssize_t n = recv(fd_, in_.data() + size_, in_.size() - size_, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (size_ == 0 && skip_ == 0) {
      deadline_ = Clock::now() + shared_.settings.requestTimeout;
      draining_ = false;
    }
    size_ += static_cast<std::size_t>(n);
    return Process();
  }

 private:
  void Consume(std::size_t count) {
    std::memmove(in_.data(), in_.data() + count, size_ - count);
    size_ -= count;
  }

  // Answers the whole requests in the buffer, one at a time; false when the
  // connection is done.
  bool Process() {
    while (!writing_) {
      if (skip_ > 0) {
        const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size_));
        Consume(dropped);
        skip_ -= dropped;
        if (skip_ > 0) return true;
      }
      bool valid = true;
      const std::optional<RequestHead> head = ParseHead(std::string_view(in_.data(), size_), valid);
      if (!valid) return false;  // not HTTP: no answer can be framed
      if (!head) return size_ < in_.size();
      closeAfter_ = !shared_.settings.keepAlive || !head->keepAlive || !head->framed;
      shared_.handler(HttpRequest{head->method, head->uri, addressText_}, reply_);
      Consume(head->length);
      skip_ = head->bodyLength;
      if (reply_.Empty()) {
        if (closeAfter_) return false;
        Waiting(0);
        continue;
      }
      sent_ = 0;
      if (!Flush()) return false;
    }
    return true;
  }

  // The deadline while nothing is being sent: the rest of a started request;
  // or the send time-out while the last answer may still be in the socket's
  // send queue, whose emptying the deadline check watches (so a quick next
  // request costs no look at the queue) and then starts the keep-alive wait.
  // `answered`: the bytes of the answer just written (0: none).
  void Waiting(std::uint64_t answered) {
    if (size_ > 0 || skip_ > 0) {
      draining_ = false;
      deadline_ = Clock::now() + shared_.settings.requestTimeout;
      return;
    }
    reading_ = std::chrono::milliseconds(std::min(answered, kHeldUnread) * 1000 / kSlowestReading);
    draining_ = true;
    queued_ = std::numeric_limits<int>::max();
    deadline_ = Clock::now() + shared_.settings.sendTimeout;
  }

  // Bytes written to the socket the client has not yet acknowledged.
  int Queued() const {
    int queued = 0;
    return ioctl(fd_, SIOCOUTQ, &queued) == 0 ? queued : 0;
  }


  void Cork(bool on) {
    const int value = on ? 1 : 0;
    setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  bool Watch(std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = this;
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd_, &event) == 0;
  }

  // Writes what the socket takes of the answer; false when the connection is
  // done (an error, or the answer is out and the connection closes after it).
  bool Flush() {
    const std::string_view head = reply_.head_;
    const std::uint64_t bodySize = reply_.file_ ? reply_.fileSize_ : reply_.body_.size();
    const std::uint64_t total = head.size() + bodySize;
    // A file's answer goes out in full segments only (the head in the first
    // one), as nginx's tcp_nopush does: the end of each sendfile step would
    // otherwise push a short segment, and the reader pays per segment.
    if (reply_.file_ && sent_ == 0) Cork(true);
    while (sent_ < total) {
      ssize_t n;
      if (reply_.file_ && sent_ >= head.size()) {
        const std::uint64_t at = sent_ - head.size();
        n = reply_.file_->SendTo(fd_, at, bodySize - at);
      } else {
        iovec parts[2];
        int count = 0;
        if (sent_ < head.size())
          parts[count++] = {const_cast<char*>(head.data() + sent_), static_cast<std::size_t>(head.size() - sent_)};
        if (!reply_.file_) {
          const std::size_t from = sent_ > head.size() ? static_cast<std::size_t>(sent_ - head.size()) : 0;
          if (from < reply_.body_.size())
            parts[count++] = {const_cast<std::uint8_t*>(reply_.body_.data() + from), reply_.body_.size() - from};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        n = sendmsg(fd_, &message, MSG_NOSIGNAL);
      }
      if (n > 0) {
        sent_ += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        deadline_ = Clock::now() + shared_.settings.sendTimeout;
        if (!writing_) {
          if (!Watch(EPOLLOUT)) return false;
          writing_ = true;
        }
        return true;
      }
      return false;  // the client went, or a file could not be read
    }
    if (reply_.file_) Cork(false);  // the last short segment goes now
    reply_.Clear();
    if (closeAfter_) return false;
    if (writing_) {
      if (!Watch(EPOLLIN)) return false;
      writing_ = false;
    }
    Waiting(total);
    return true;
  }

  HttpServer::Shared& shared_;
  int epoll_;
  int fd_;
  std::uint32_t address_;
  char addressText_[INET_ADDRSTRLEN] = {};
  Clock::time_point deadline_;
  std::array<char, kRequestBytes> in_;
  std::size_t size_ = 0;
  std::uint64_t skip_ = 0;  // body bytes still to drop
  HttpReply reply_;
  std::uint64_t sent_ = 0;
  bool writing_ = false;
  bool closeAfter_ = false;
  bool draining_ = false;  // the last answer is out of the server, not yet taken
  int queued_ = 0;         // of it, at the last look
  std::chrono::milliseconds reading_{0};  // added to the keep-alive wait for the last answer
};

namespace {

// One event thread: accepts its share of new connections and serves them.
class EventLoop {
 public:
  explicit EventLoop(HttpServer::Shared& shared) : shared_(shared), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~EventLoop() {
    connections_.clear();
    if (epoll_ >= 0) close(epoll_);
  }

  void Run() {
    if (epoll_ < 0) return;
    WatchListener();
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = &shared_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, shared_.wake, &wake);
    std::array<epoll_event, kEventBatch> events;
    Clock::time_point nextCheck = Clock::now() + kDeadlineCheck;
    while (!shared_.stopping.load(std::memory_order_relaxed)) {
      int timeout = -1;  // nothing open, nothing to time out: sleep until a client comes
      if (!connections_.empty() || !listening_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - Clock::now()).count();
        timeout = static_cast<int>(std::max<long long>(left, 0) + 1);
      }
      const int count = epoll_wait(epoll_, events.data(), kEventBatch, timeout);
      if (count < 0 && errno != EINTR) break;
      for (int i = 0; i < count; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == nullptr) {
          Accept();
        } else if (tag != &shared_) {
          auto* connection = static_cast<HttpConnection*>(tag);
          if (!connection->Serve(events[i].events)) Remove(*connection);
        }
      }
      const Clock::time_point now = Clock::now();
      if (now >= nextCheck) {
        for (std::size_t i = connections_.size(); i-- > 0;)
          if (!connections_[i]->Live(now)) Remove(*connections_[i]);
        if (!listening_) WatchListener();
        nextCheck = now + kDeadlineCheck;
      }
    }
  }

 private:
  void WatchListener() {
    epoll_event event{};
    // One waiting thread is woken per new connection, not all of them.
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.ptr = nullptr;
    listening_ = epoll_ctl(epoll_, EPOLL_CTL_ADD, shared_.listener, &event) == 0;
  }

  void Accept() {
    const HttpServer::Settings& settings = shared_.settings;
    for (int i = 0; i < kAcceptBatch; ++i) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const int fd = accept4(shared_.listener, reinterpret_cast<sockaddr*>(&from), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN) {
          // Out of descriptors or memory: stop accepting until the next
          // deadline check instead of spinning on the waiting client.
          epoll_ctl(epoll_, EPOLL_CTL_DEL, shared_.listener, nullptr);
          listening_ = false;
        }
        return;
      }
      const std::uint32_t address = from.sin_addr.s_addr;
      if (!shared_.counts.Take(address, settings.connectionsPerAddress, settings.maxConnections)) {
        close(fd);
        continue;
      }
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto connection = std::make_unique<HttpConnection>(shared_, epoll_, fd, address);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = connection.get();
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) continue;  // closed and given back
      connection->index = connections_.size();
      connections_.push_back(std::move(connection));
    }
  }

  void Remove(HttpConnection& connection) {
    const std::size_t at = connection.index;
    std::swap(connections_[at], connections_.back());
    connections_[at]->index = at;
    connections_.pop_back();
  }

  HttpServer::Shared& shared_;
  int epoll_;
  bool listening_ = false;
  std::vector<std::unique_ptr<HttpConnection>> connections_;
};

int Listen(const HttpServer::Settings& settings) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (settings.port < 0 || settings.port > 65535) return -1;
  address.sin_port = htons(static_cast<std::uint16_t>(settings.port));
  if (settings.bind.empty()) address.sin_addr.s_addr = htonl(INADDR_ANY);
  else if (inet_pton(AF_INET, settings.bind.c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<HttpServer> HttpServer::Start(const Settings& settings, Handler handler) {
  auto shared = std::make_unique<Shared>();
  shared->settings = settings;
  shared->handler = std::move(handler);
  shared->listener = Listen(settings);
  if (shared->listener < 0) return nullptr;
  shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->wake < 0) return nullptr;
  // A client that goes while its answer is written must not end the process.
  signal(SIGPIPE, SIG_IGN);
  const unsigned threads = std::clamp(qor::UsableCpus(), 1u, std::max(1u, settings.threads));
  Shared& state = *shared;
  for (unsigned i = 0; i < threads; ++i)
    state.threads.emplace_back([&state] { EventLoop(state).Run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(shared)));
}

HttpServer::~HttpServer() {
  shared_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(shared_->wake, &one, sizeof one);
  for (std::thread& thread : shared_->threads) thread.join();
}

}  // namespace server
