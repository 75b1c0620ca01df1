#pragma once
// Just enough HTTP/1.1 over a loopback socket to talk to the running
// program as its page does: open the event stream (and take the cookie it
// sets), read events until one matches, post callbacks. Every read has a
// deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace orlund_test {

class Connection {
 public:
  // A `receive_buffer` other than 0 caps the socket's receive buffer, so that
  // a browser that does not read holds back the server's writes early.
  explicit Connection(unsigned port, int receive_buffer = 0) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  void send_all(const std::string& text) {
    if (!try_send_all(text)) throw std::runtime_error("send failed");
  }

  // Reads until `done(received so far)` holds, the peer closes, or `limit`
  // passes; returns whether `done` held.
  bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    const ReadEnd end = read_for(done, limit);
    return end == ReadEnd::Done || (end == ReadEnd::Closed && done(received));
  }

  // Reads until the peer closes or resets the connection; false when
  // `limit` passes first.
  bool closed_by_peer(std::chrono::milliseconds limit) {
    return read_for([](const std::string&) { return false; }, limit) == ReadEnd::Closed;
  }

  // Sends what the peer takes of `text`; false when it closed first.
  bool try_send_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string received;

 private:
  enum class ReadEnd { Done, Closed, TimedOut };

  ReadEnd read_for(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(received)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ReadEnd::TimedOut;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return ReadEnd::Closed;
      received.append(buf, static_cast<std::size_t>(n));
    }
    return ReadEnd::Done;
  }

  unsigned port_;
  int fd_ = -1;
};

// The event stream of the page, with the cookie the server gave it.
class EventStream {
 public:
  explicit EventStream(unsigned port, int receive_buffer = 0) : conn_(port, receive_buffer) {
    conn_.send_all("GET /orlund-events HTTP/1.1\r\nHost: " + conn_.host() +
                   "\r\nAccept: text/event-stream\r\n\r\n");
    conn_.read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; },
                     std::chrono::seconds(30));
    const std::string head = conn_.received.substr(0, conn_.received.find("\r\n\r\n"));
    auto at = head.find("Set-Cookie: ");
    if (at == std::string::npos) at = head.find("set-cookie: ");
    if (at != std::string::npos) {
      at += 12;
      cookie_ = head.substr(at, head.find_first_of(";\r", at) - at);
    }
  }

  const std::string& cookie() const { return cookie_; }
  const std::string& text() const { return conn_.received; }
  Connection& connection() { return conn_; }
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return conn_.read_until(done, limit);
  }

  // The next event ("event: <name>\ndata: <json>\n\n"), which the server
  // writes as one chunk of the chunked body; nothing when `limit` passes
  // first or the stream ends. What it returns no longer shows in text().
  std::optional<std::string> next_event(std::chrono::milliseconds limit) {
    if (!body_) {
      if (!conn_.read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, limit))
        return std::nullopt;
      conn_.received.erase(0, conn_.received.find("\r\n\r\n") + 4);
      body_ = true;
    }
    std::optional<std::string> event;
    conn_.read_until(
        [&](const std::string& r) {
          const auto line = r.find("\r\n");
          if (line == std::string::npos) return false;
          const std::size_t size = std::stoul(r.substr(0, line), nullptr, 16);
          if (r.size() < line + 2 + size + 2) return false;
          event = r.substr(line + 2, size);
          return true;
        },
        limit);
    if (event) conn_.received.erase(0, conn_.received.find("\r\n") + 2 + event->size() + 2);
    if (event && event->empty()) return std::nullopt;  // the last chunk
    return event;
  }

 private:
  Connection conn_;
  std::string cookie_;
  bool body_ = false;  // the head has been taken off `received`
};

// Posts one callback; the status line of the answer.
inline std::string post_callback(unsigned port, const std::string& cookie, const std::string& body) {
  Connection c(port);
  c.send_all("POST /callback HTTP/1.1\r\nHost: " + c.host() + "\r\nCookie: " + cookie +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body);
  c.read_until([](const std::string& r) { return r.find("\r\n") != std::string::npos; }, std::chrono::seconds(30));
  return c.received.substr(0, c.received.find("\r\n"));
}

// The status line of GET `path`: answered only once the program's event
// loop runs, and so its interrupt handler is in place.
inline std::string get_status(unsigned port, const std::string& path = "/") {
  Connection c(port);
  c.send_all("GET " + path + " HTTP/1.1\r\nHost: " + c.host() + "\r\nConnection: close\r\n\r\n");
  c.read_until([](const std::string& r) { return r.find("\r\n") != std::string::npos; }, std::chrono::seconds(30));
  return c.received.substr(0, c.received.find("\r\n"));
}

}  // namespace orlund_test
