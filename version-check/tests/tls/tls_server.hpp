#pragma once
// Test fixtures for the HTTPS client: certificate authorities made on the fly
// with OpenSSL, and a local server on 127.0.0.1 that answers each connection
// with a scripted reply.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace version_check_test {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed authority that issues server certificates.
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& cert_pem() const { return own_.cert_pem; }
  // A server certificate whose only name is the DNS name `dns_name`.
  Certificate issue(const std::string& dns_name) const;

  struct Keys;

 private:
  std::unique_ptr<Keys> keys_;
  Certificate own_;
};

struct ScriptedReply {
  enum class Then {
    CloseNotify,  // orderly TLS close, then TCP close
    Drop,         // TCP close without close_notify
    Stall,        // keep the connection open and silent
  };
  // (A constructor rather than an aggregate: g++ 12 warns wrongly about
  // tables of aggregates holding strings.)
  ScriptedReply(std::string bytes, Then then) : bytes(std::move(bytes)), then(then) {}

  std::string bytes;  // written once the request head has been read
  Then then;
};

class ScriptedServer {
 public:
  // Speaks TLS with `certificate`, or plain TCP when it is null.
  ScriptedServer(const Certificate* certificate, std::vector<ScriptedReply> script);
  ~ScriptedServer();  // stops at once, abandoning open connections

  std::uint16_t port() const { return port_; }
  // Request heads received, in order of arrival.
  std::vector<std::string> requests() const;
  std::size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 with nothing listening on it.
std::uint16_t closed_port();

// A port on 127.0.0.1 that takes connections (the system completes them into
// its backlog) and never reads or writes a byte on them.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Response texts.
std::string length_delimited(unsigned status, const std::string& body);
std::string chunked(const std::string& body, std::size_t chunk_size);

}  // namespace version_check_test
