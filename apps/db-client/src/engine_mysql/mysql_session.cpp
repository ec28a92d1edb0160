#include "engine_mysql/mysql_session.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <mutex>

#include <fmt/format.h>

namespace db_client {

namespace {

constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr std::uint16_t kDefaultPort = 3306;

// mysql_init initialises the library on first use, which is not safe to race; the worker and the
// cancel threads may both open connections, so the library is set up once here.
void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

MysqlOptions mysql_options_from(const ConnectionProfile& profile, const std::string& password) {
  MysqlOptions options;
  options.host = profile.host.empty() ? std::string("localhost") : profile.host;
  options.port = profile.port == 0 ? kDefaultPort : profile.port;
  options.user = profile.user;
  options.password = password;
  options.database = profile.database;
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
  // TLS whenever the server offers it, without insisting on it or on a verifiable certificate
  // (the "preferred" mode of the MySQL tools; despite its name, this option alone does not
  // refuse a server without TLS). A MySQL 8 account using caching_sha2_password needs a secure
  // channel for its full authentication, which this gives on any server with TLS configured.
  my_bool use_tls = 1;
  my_bool verify_certificate = 0;
  mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &use_tls);
  mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_certificate);

  const char* user = options.user.empty() ? nullptr : options.user.c_str();
  const char* password = options.password.empty() ? nullptr : options.password.c_str();
  const char* database = options.database.empty() ? nullptr : options.database.c_str();
  if (mysql_real_connect(mysql, options.host.c_str(), user, password, database, options.port, nullptr, 0) ==
      nullptr) {
    return std::unexpected(mysql_error_text(mysql));
  }
  return handle;
}

}  // namespace db_client
