// How this program opens a MySQL server connection: the options a connection was made with, kept
// so that a second connection (the cancel) can reach the same server as the same user. Immutable
// after connect and shared between the worker's connection and its cancel targets, so any thread
// may read it.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace db_client {

struct MysqlOptions {
  std::string host;      // never empty: "localhost" stands in for an empty profile host
  std::uint16_t port = 0;  // never 0: 3306 stands in
  std::string user;      // empty: not given
  std::string password;  // empty: not given
  std::string database;  // empty: no default database
  TlsMode tls_mode = TlsMode::Prefer;
  std::string tls_ca_file;
  std::string tls_cert_file;
  std::string tls_key_file;
};

// "TLS 1.3" or "not encrypted", for a connected handle.
std::string mysql_transport_security(MYSQL* mysql);

// Require, against a server that offers no TLS. The client library has sent the login by then:
// only verify-ca or verify-full refuse such a server before the password goes.
inline constexpr std::string_view kMysqlNoTls = "The server does not offer TLS, which this connection requires";

MysqlOptions mysql_options_from(const ConnectionProfile& profile, const std::string& password);

struct MysqlCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// Opens a connection with the options; the error is the library's own text. Blocks for at most
// the connect timeout when the server does not answer. TLS follows the mode: prefer uses it when
// the server offers it; require refuses a server without it; verify-ca and verify-full both
// check the certificate against the CA file and the host name (the client library verifies
// both or neither). The socket then gets TCP keepalive and a user timeout, so that a dead path
// ends the connection instead of holding it for hours.
Expected<MysqlHandle> open_mysql(const MysqlOptions& options);

// The error of the last call on the handle as the server's own client prints it, with its number
// and SQLSTATE ("ERROR 1146 (42S02): Table 'db.t' doesn't exist"), and the kind its number gives.
EngineError mysql_error_text(MYSQL* mysql);
// The kind of a server or client library error number.
ErrorKind mysql_error_kind(unsigned int number);

}  // namespace db_client
