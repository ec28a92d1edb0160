// TLS on the server engines against the test servers (scripts/test-servers starts both with TLS
// and a CA of their own): verify-full with the right CA connects and reports the protocol, a CA
// that signed nothing there is refused with the reason, prefer uses TLS, disable does not; and,
// against a listener that offers no TLS, a mode that requires TLS gives up before any login
// reaches it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engines/connect.h"
#include "testing/require_server.h"

namespace db_client {
namespace {

using test_servers::ServerKind;

// The CA files scripts/test-servers made, or why there are none (skipped, or failed under CI).
#define DBC_REQUIRE_TLS_FILES(ca, other)                                                        \
  const char* ca##_env_ = std::getenv("DB_CLIENT_TEST_TLS_CA");                                  \
  const char* other##_env_ = std::getenv("DB_CLIENT_TEST_TLS_OTHER_CA");                         \
  if (ca##_env_ == nullptr || other##_env_ == nullptr || *ca##_env_ == '\0') {                   \
    const char* ci_ = std::getenv("CI");                                                         \
    if (ci_ != nullptr && std::string(ci_) == "true") FAIL() << "DB_CLIENT_TEST_TLS_CA is not set"; \
    GTEST_SKIP() << "DB_CLIENT_TEST_TLS_CA is not set (scripts/test-servers start)";              \
  }                                                                                              \
  const std::string ca(ca##_env_), other(other##_env_)

struct TlsCase {
  ServerKind kind;
  const char* label;
};

class ServerTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(ServerTls, VerifiesRefusesAndReports) {
  DBC_REQUIRE_SERVER(server, GetParam().kind);
  DBC_REQUIRE_TLS_FILES(ca_file, other_ca_file);
  ConnectionProfile profile = test_servers::server_profile(server, GetParam().kind, server.database);
  // The certificate names localhost and 127.0.0.1.
  profile.host = "localhost";

  profile.tls_mode = TlsMode::VerifyFull;
  profile.tls_ca_file = ca_file;
  {
    auto c = connect(profile, server.password);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE((*c)->transport_security().starts_with("TLS 1.")) << (*c)->transport_security();
  }

  profile.tls_ca_file = other_ca_file;
  for (TlsMode mode : {TlsMode::VerifyFull, TlsMode::VerifyCa}) {
    profile.tls_mode = mode;
    auto refused = connect(profile, server.password);
    ASSERT_FALSE(refused) << "a certificate no trusted CA signed";
    EXPECT_EQ(refused.error().kind(), ErrorKind::Connection);
    EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  }

  // The default uses TLS where the server offers it; disable does not.
  profile.tls_ca_file.clear();
  profile.tls_mode = TlsMode::Prefer;
  {
    auto c = connect(profile, server.password);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE((*c)->transport_security().starts_with("TLS 1.")) << (*c)->transport_security();
  }
  profile.tls_mode = TlsMode::Disable;
  {
    auto c = connect(profile, server.password);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ((*c)->transport_security(), "not encrypted");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerTls,
                         ::testing::Values(TlsCase{ServerKind::PostgreSQL, "PostgreSQL"},
                                           TlsCase{ServerKind::MySQL, "MySQL"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A loopback listener for one connection that says it has no TLS in the engine's own words
// (PostgreSQL: "N" to the TLS request; MySQL: a greeting without the TLS capability) and counts
// every byte the client sends after that.
class NoTlsListener {
 public:
  explicit NoTlsListener(EngineKind engine) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, engine] { serve(engine); });
  }
  ~NoTlsListener() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Call after the client has given up: joins the listener.
  std::size_t bytes_after_refusal() {
    if (thread_.joinable()) thread_.join();
    return after_;
  }

 private:
  static bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  void serve(EngineKind engine) {
    if (!wait_readable(fd_, 15000)) return;
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[512];
    if (engine == EngineKind::PostgreSQL) {
      std::size_t request = 0;  // the 8-byte TLS request
      while (request < 8 && wait_readable(client, 5000)) {
        ssize_t n = ::read(client, buffer, 8 - request);
        if (n <= 0) break;
        request += static_cast<std::size_t>(n);
      }
      (void)::write(client, "N", 1);
    } else {
      std::string greeting;
      greeting += '\x0a';
      greeting += std::string("5.5.5-10.11.0-MariaDB") + '\0';
      greeting += std::string("\x01\x00\x00\x00", 4);                 // thread id
      greeting += std::string("abcdefgh") + '\0';                     // scramble 1, filler
      greeting += std::string("\x09\x82", 2);                         // capabilities: no TLS
      greeting += '\x21';                                             // utf8
      greeting += std::string("\x02\x00", 2);                         // status
      greeting += std::string("\x08\x00", 2);                         // plugin auth
      greeting += '\x15';
      greeting += std::string(10, '\0');
      greeting += std::string("ijklmnopqrst") + '\0';                 // scramble 2
      greeting += std::string("mysql_native_password") + '\0';
      std::string packet;
      packet += static_cast<char>(greeting.size() & 0xff);
      packet += static_cast<char>((greeting.size() >> 8) & 0xff);
      packet += '\0';
      packet += '\0';  // sequence 0
      packet += greeting;
      (void)::write(client, packet.data(), packet.size());
    }
    while (wait_readable(client, 3000)) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      after_ += static_cast<std::size_t>(n);
    }
    ::close(client);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::size_t after_ = 0;
  std::thread thread_;
};

TEST(NoTlsServer, RequiredTlsIsRefusedBeforeAnyLogin) {
  struct Case {
    EngineKind engine;
    TlsMode mode;
  } cases[] = {
      {EngineKind::PostgreSQL, TlsMode::Require},
      {EngineKind::PostgreSQL, TlsMode::VerifyFull},
      {EngineKind::MySQL, TlsMode::VerifyFull},
      {EngineKind::MySQL, TlsMode::VerifyCa},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(engine_display_name(c.engine)) + " " + std::string(tls_mode_id(c.mode)));
    NoTlsListener listener(c.engine);
    ConnectionProfile profile;
    profile.id = Uuid::random_v4();
    profile.engine = c.engine;
    profile.host = "127.0.0.1";
    profile.port = listener.port();
    profile.user = "alice";
    profile.database = "db";
    profile.tls_mode = c.mode;
    auto refused = connect(profile, "never-sent-password");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Connection);
    EXPECT_NE(refused.error().find("SSL"), std::string::npos) << refused.error();
    EXPECT_EQ(listener.bytes_after_refusal(), 0u) << "nothing, not even a login, followed the refusal";
  }
}

}  // namespace
}  // namespace db_client
