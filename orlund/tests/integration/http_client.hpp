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
#include <stdexcept>
#include <string>

namespace orlund_test {

class Connection {
 public:
  explicit Connection(unsigned port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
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
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads until `done(received so far)` holds, the peer closes, or `limit`
  // passes; returns whether `done` held.
  bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(received)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return done(received);
      received.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  std::string received;

 private:
  unsigned port_;
  int fd_ = -1;
};

// The event stream of the page, with the cookie the server gave it.
class EventStream {
 public:
  explicit EventStream(unsigned port) : conn_(port) {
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
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return conn_.read_until(done, limit);
  }

 private:
  Connection conn_;
  std::string cookie_;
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
