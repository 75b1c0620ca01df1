#pragma once
// A plain blocking HTTP/1.1 client for the wire tests: it writes exactly the
// bytes a test gives and reads responses and event-stream chunks back, with
// a generous deadline on every read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv_backend::testing {

struct WireResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    return std::nullopt;
  }
};

class WireClient {
 public:
  static constexpr auto kDeadline = std::chrono::seconds(20);

  explicit WireClient(std::uint16_t port) : WireClient(port, [] {}) {}

  // Runs `before_connect` once the socket exists and before it connects: a
  // test can then take away what the server needs to accept it.
  template <class F>
  WireClient(std::uint16_t port, F before_connect) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    before_connect();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~WireClient() { close(); }
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Never reads: the kernel buffers fill and the server's writes stall.
  void shrink_receive_buffer() {
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  // False when the server has closed its side (the write then fails).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `marker` is buffered; returns everything up to and including
  // it. Nothing when the connection ends first or the deadline passes.
  std::optional<std::string> read_through(std::string_view marker,
                                          std::chrono::milliseconds deadline = kDeadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (auto at = buffer_.find(marker); at != std::string::npos) {
        std::string out = buffer_.substr(0, at + marker.size());
        buffer_.erase(0, at + marker.size());
        return out;
      }
      if (!fill(until)) return std::nullopt;
    }
  }

  std::optional<std::string> read_exactly(std::size_t n) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (buffer_.size() < n)
      if (!fill(until)) return std::nullopt;
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  // One response; for a chunked one only its head (read the chunks with
  // read_chunk).
  std::optional<WireResponse> read_response() {
    auto head = read_through("\r\n\r\n");
    if (!head) return std::nullopt;
    WireResponse r;
    std::string_view text(*head);
    auto line_end = text.find("\r\n");
    std::string_view status_line = text.substr(0, line_end);
    if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) return std::nullopt;
    r.status = static_cast<unsigned>(std::stoi(std::string(status_line.substr(9, 3))));
    text.remove_prefix(line_end + 2);
    while (!text.starts_with("\r\n")) {
      auto end = text.find("\r\n");
      std::string_view line = text.substr(0, end);
      auto colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      text.remove_prefix(end + 2);
    }
    if (auto te = r.header("Transfer-Encoding"); te && *te == "chunked") {
      r.chunked = true;
      return r;
    }
    if (auto length = r.header("Content-Length")) {
      auto body = read_exactly(std::stoul(*length));
      if (!body) return std::nullopt;
      r.body = std::move(*body);
    }
    return r;
  }

  // The next chunk of a chunked body; "" for the last one, nothing when the
  // connection ends or the deadline passes.
  std::optional<std::string> read_chunk(std::chrono::milliseconds deadline = kDeadline) {
    auto size_line = read_through("\r\n", deadline);
    if (!size_line) return std::nullopt;
    std::size_t size = std::stoul(*size_line, nullptr, 16);
    auto data = read_exactly(size + 2);
    if (!data) return std::nullopt;
    data->resize(size);
    return data;
  }

  // True once the server has closed the connection (after any bytes it sent
  // before), false if it is still open at the deadline.
  bool closed_by_server(std::chrono::milliseconds deadline = kDeadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (fill(until)) {
    }
    return eof_;
  }

  // Whether anything arrives within `wait`.
  bool quiet_for(std::chrono::milliseconds wait) {
    if (!buffer_.empty()) return false;
    return !fill(std::chrono::steady_clock::now() + wait) && !eof_;
  }

  const std::string& buffered() const { return buffer_; }

 private:
  bool fill(std::chrono::steady_clock::time_point until) {
    if (eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace kiv_backend::testing
