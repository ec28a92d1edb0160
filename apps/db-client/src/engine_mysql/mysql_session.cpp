#include "engine_mysql/mysql_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <errmsg.h>
#include <mysqld_error.h>

#include <mutex>

#include <fmt/format.h>

#include "engine/tls_library.h"

namespace db_client {

namespace {

constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr std::uint16_t kDefaultPort = 3306;

// mysql_init initialises the library on first use, which is not safe to race; the worker and the
// cancel threads may both open connections, so the library is set up once here.
void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    keep_tls_library_until_exit();
    mysql_library_init(0, nullptr, nullptr);
  });
}

// TCP keepalive after 30 s idle, every 10 s, 3 probes; unacknowledged data for 30 s ends it.
void keep_alive(my_socket socket) {
  int on = 1, idle = 30, interval = 10, count = 3;
  unsigned int user_timeout_ms = 30000;
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

}  // namespace

MysqlOptions mysql_options_from(const ConnectionProfile& profile, const std::string& password) {
  MysqlOptions options;
  options.host = profile.host.empty() ? std::string("localhost") : profile.host;
  options.port = profile.port == 0 ? kDefaultPort : profile.port;
  options.user = profile.user;
  options.password = password;
  options.database = profile.database;
  options.tls_mode = profile.tls_mode;
  options.tls_ca_file = profile.tls_ca_file;
  options.tls_cert_file = profile.tls_cert_file;
  options.tls_key_file = profile.tls_key_file;
  return options;
}

ErrorKind mysql_error_kind(unsigned int number) {
  switch (number) {
    case ER_ACCESS_DENIED_ERROR:             // 1045: wrong user or password
    case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:  // 1698: the account wants a password or another plugin
      return ErrorKind::Authentication;
    case ER_QUERY_INTERRUPTED:  // 1317: KILL QUERY, the cancel
      return ErrorKind::Cancelled;
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
      return ErrorKind::Connection;
    default: break;
  }
  // The client library's own errors (2000 and up) are about reaching the server.
  if (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) return ErrorKind::Connection;
  return ErrorKind::Statement;
}

EngineError mysql_error_text(MYSQL* mysql) {
  const char* text = mysql_error(mysql);
  std::string message = text != nullptr ? std::string(text) : std::string();
  const unsigned int number = mysql_errno(mysql);
  if (number == 0) return EngineError(std::move(message));
  const char* state = mysql_sqlstate(mysql);
  return EngineError(fmt::format("ERROR {} ({}): {}", number, state != nullptr ? state : "HY000", message),
                     mysql_error_kind(number));
}

Expected<MysqlHandle> open_mysql(const MysqlOptions& options) {
  init_library_once();
  MysqlHandle handle(mysql_init(nullptr));
  if (!handle) return std::unexpected(std::string("MySQL client out of memory"));
  MYSQL* mysql = handle.get();

  unsigned int timeout = kConnectTimeoutSeconds;
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // The library reads "localhost" as "use the Unix socket" and then ignores the port, which would
  // silently reach whatever server owns the default socket.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The library would otherwise send any local file the server asks for, in answer to any
  // statement: a server the user merely connects to could read this machine's files.
  unsigned int local_files = 0;
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &local_files);
  // Prefer: TLS whenever the server offers it, without insisting on it or on a verifiable
  // certificate (the "preferred" mode of the MySQL tools; despite its name, the enforce option
  // alone does not refuse a server without TLS). A MySQL 8 account using caching_sha2_password
  // needs a secure channel for its full authentication, which this gives on any server with TLS
  // configured. With verification on, the library refuses a server without TLS before it sends
  // the password.
  const TlsMode mode = options.tls_mode;
  my_bool use_tls = mode == TlsMode::Disable ? 0 : 1;
  my_bool verify_certificate = mode == TlsMode::VerifyCa || mode == TlsMode::VerifyFull ? 1 : 0;
  mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &use_tls);
  mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_certificate);
  if (use_tls != 0) {
    if (!options.tls_ca_file.empty()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, options.tls_ca_file.c_str());
    if (!options.tls_cert_file.empty()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CERT, options.tls_cert_file.c_str());
    if (!options.tls_key_file.empty()) mysql_optionsv(mysql, MYSQL_OPT_SSL_KEY, options.tls_key_file.c_str());
  }

  const char* user = options.user.empty() ? nullptr : options.user.c_str();
  const char* password = options.password.empty() ? nullptr : options.password.c_str();
  const char* database = options.database.empty() ? nullptr : options.database.c_str();
  if (mysql_real_connect(mysql, options.host.c_str(), user, password, database, options.port, nullptr, 0) ==
      nullptr) {
    return std::unexpected(mysql_error_text(mysql));
  }
  if (mode == TlsMode::Require && mysql_get_ssl_cipher(mysql) == nullptr)
    return std::unexpected(EngineError(std::string(kMysqlNoTls), ErrorKind::Connection));
  keep_alive(mysql_get_socket(mysql));
  return handle;
}

std::string mysql_transport_security(MYSQL* mysql) {
  const char* version = nullptr;
  if (mysql_get_ssl_cipher(mysql) == nullptr ||
      mariadb_get_infov(mysql, MARIADB_CONNECTION_TLS_VERSION, &version) != 0 || version == nullptr)
    return "not encrypted";
  std::string text = version;
  if (text.starts_with("TLSv")) text = "TLS " + text.substr(4);
  return text;
}

}  // namespace db_client
