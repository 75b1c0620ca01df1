/*
 * Builds the TLS test fixtures. OpenSSL helpers make keys and certificates as PEM text for a
 * self-signed authority and for the server certificates it signs. ScriptedServer binds a loopback
 * port and runs its own io_context on a background thread, where accept_all takes one connection
 * per script entry and spawns serve for it. serve does the TLS handshake (or one plain read),
 * records the request head under the mutex and hands the reply to finish. The test thread reads
 * the recorded heads and the connection count through that same mutex, and destruction stops the
 * context and joins the thread.
 */
#include "tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace version_check_test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Wraps an OpenSSL free function as a unique_ptr deleter, so each handle is released when it
// leaves scope, also when check() throws partway through building a certificate.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Turns an OpenSSL failure into an exception, so fixture setup stops instead of handing back
// half-built certificates; `what` names the step that failed.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

KeyPtr new_key() {
  // One-call key generation of an EC key on the P-256 curve; it returns null on failure, which
  // check() turns into an exception.
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Writes into a memory BIO and copies the bytes out. `write` must return 1 on success, as the
// OpenSSL PEM writers do. BIO_get_mem_data returns the length and points `data` into the BIO's own
// buffer, so the string must be copied before the BIO is freed on return.
std::string pem_of(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM writing");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of_key(EVP_PKEY* key) {
  return pem_of([&](BIO* b) {
    // No cipher and no passphrase: the key is written unencrypted, so
    // ssl::context::use_private_key can load it without a password callback.
    return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string pem_of_cert(X509* cert) {
  return pem_of([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
}

// Builds the extension from OpenSSL's config-string syntax, such as "critical,CA:TRUE", with
// `issuer` set as the issuing certificate in the context. X509_add_ext adds a copy, which is why
// the local extension is freed afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding extension");
  X509_EXTENSION_free(ext);
}

// Makes a self-signed certificate when `issuer` is null, and then `issuer_key` must be the
// certificate's own key. Otherwise `issuer_key` signs it. Serials come from a function-local
// counter (1, 2, 3, …), so certificates made in one run stay distinct under the same issuer.
CertPtr make_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer,
                  EVP_PKEY* issuer_key) {
  static long serial = 1;
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The value 2 means X.509 v3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // The certificate is valid from an hour ago until a day ahead, so a small clock skew cannot make
  // a fresh certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  // A root gets CA:TRUE and certificate-signing usage. A leaf gets CA:FALSE, a subjectAltName
  // whose only entry is its name as DNS, and serverAuth, which hostname and purpose checks on the
  // client side examine.
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, ("DNS:" + common_name).c_str());
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

}  // namespace

// Keeps the OpenSSL objects out of the header. The authority's key signs every certificate that
// issue() makes.
struct TestAuthority::Keys {
  KeyPtr key;
  CertPtr cert;
};

// The authority signs its own certificate, and its PEM text is cached in own_ for cert_pem().
TestAuthority::TestAuthority(const std::string& name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = make_cert(name, keys_->key.get(), nullptr, keys_->key.get());
  own_ = {pem_of_cert(keys_->cert.get()), pem_of_key(keys_->key.get())};
}

TestAuthority::~TestAuthority() = default;

// Each call makes a fresh key, so two certificates for the same name never share one.
Certificate TestAuthority::issue(const std::string& dns_name) const {
  KeyPtr key = new_key();
  CertPtr cert = make_cert(dns_name, key.get(), keys_->cert.get(), keys_->key.get());
  return {pem_of_cert(cert.get()), pem_of_key(key.get())};
}

// The script, the tls flag and the TLS context are set before the thread starts and are only read
// afterwards. requests and connections are written on the server thread and read by the test
// thread, hence the mutex.
struct ScriptedServer::Impl {
  std::vector<ScriptedReply> script;
  bool tls = false;
  ssl::context tls_context{ssl::context::tls_server};
  asio::io_context context;
  tcp::acceptor acceptor{context};
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::size_t connections = 0;
  std::thread thread;

  void record(std::string head) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(head));
  }

  // Stream is either the TLS stream or the raw socket, while `socket` is always the TCP socket
  // underneath, so the final close runs in every case. Write errors are absorbed by as_tuple, so a
  // client that has already gone still reaches the close.
  template <class Stream>
  asio::awaitable<void> finish(Stream& stream, tcp::socket& socket, const ScriptedReply& reply) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_write(stream, asio::buffer(reply.bytes), tuple);
    switch (reply.then) {
      case ScriptedReply::Then::CloseNotify:
        // Only a TLS stream has a close_notify to send; on plain TCP, CloseNotify amounts to a
        // bare close.
        if constexpr (!std::is_same_v<Stream, tcp::socket>) co_await stream.async_shutdown(tuple);
        break;
      case ScriptedReply::Then::Drop:
        break;
      case ScriptedReply::Then::Stall: {
        // The day-long wait holds the connection open and silent. In practice it ends when the
        // destructor stops the context and abandons this coroutine.
        asio::steady_timer forever(context, std::chrono::hours(24));
        co_await forever.async_wait(tuple);
        break;
      }
    }
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  asio::awaitable<void> serve(tcp::socket socket, ScriptedReply reply) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    std::string data;
    if (!tls) {
      // Whatever the client sends (a TLS hello), answer like a plain server.
      data.resize(4096);
      // A single read of up to 4096 bytes takes whatever arrived first. Nothing is recorded, so a
      // plain server shows no requests.
      co_await socket.async_read_some(asio::buffer(data), tuple);
      co_await finish(socket, socket, reply);
      co_return;
    }
    // The stream borrows the socket by reference, so finish can still close the socket itself once
    // the TLS layer is done.
    ssl::stream<tcp::socket&> stream(socket, tls_context);
    auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::server, tuple);
    // A failed handshake, such as the client rejecting the certificate, ends the connection with
    // no request recorded. The verification tests rely on this.
    if (handshake_ec) co_return;
    // n counts bytes up to and including the blank line, and substr drops anything the read pulled
    // in beyond it. For a GET with no body, that is the whole request.
    auto [read_ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(data),
                                                        "\r\n\r\n", tuple);
    if (read_ec) co_return;
    record(data.substr(0, n));
    co_await finish(stream, socket, reply);
  }

  // The nth connection is paired with the nth reply. Each connection runs on its own coroutine, so
  // a stalling reply does not delay the next accept.
  asio::awaitable<void> accept_all() {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    for (const auto& reply : script) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple);
      // An accept error, for example after the context was stopped, ends accepting.
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      asio::co_spawn(context, serve(std::move(socket), reply), asio::detached);
    }
    // Past the script, connections are refused.
    acceptor.close();
  }
};

// Port 0 lets the system choose a free port, which is read back into port_ after bind. All setup
// happens before the thread starts, so the fields that thread reads need no lock.
ScriptedServer::ScriptedServer(const Certificate* certificate, std::vector<ScriptedReply> script)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->tls = certificate != nullptr;
  if (certificate) {
    SSL_CTX_set_min_proto_version(impl_->tls_context.native_handle(), TLS1_2_VERSION);
    impl_->tls_context.use_certificate_chain(asio::buffer(certificate->cert_pem));
    impl_->tls_context.use_private_key(asio::buffer(certificate->key_pem), ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->context, impl_->accept_all(), asio::detached);
  // The thread holds the raw Impl pointer; impl_ stays alive until the destructor has joined the
  // thread.
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

// Stopping the context abandons pending handlers, stalled connections included, so join returns
// promptly.
ScriptedServer::~ScriptedServer() {
  impl_->context.stop();
  impl_->thread.join();
}

// Returns a copy taken under the lock, so the caller can use it while the server keeps running.
std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// The acceptor binds an ephemeral port and frees it as it goes out of scope, so nothing listens on
// the returned port when the function returns.
std::uint16_t closed_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Nothing ever calls accept. The kernel completes handshakes into the backlog of 16, so clients
// connect and then hear nothing. The zeroed address has port 0, and getsockname reads back the
// port the system chose.
SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string length_delimited(unsigned status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each chunk carries its size in hex. A 20-byte body with chunk_size 7 gives chunks of 7, 7 and 6
// bytes, then the terminating "0\r\n\r\n". An empty body yields only the terminator. chunk_size
// must not be zero, or the loop never advances.
std::string chunked(const std::string& body, std::size_t chunk_size) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunk_size) {
    auto piece = body.substr(at, chunk_size);
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace version_check_test
