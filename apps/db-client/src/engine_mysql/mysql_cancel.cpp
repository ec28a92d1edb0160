#include "engine_mysql/mysql_cancel.h"

#include <sys/socket.h>

#include <errmsg.h>
#include <fmt/format.h>
#include <pthread.h>

#include <system_error>
#include <thread>

namespace db_client {

namespace {

// A kill that takes longer than this is given up (the ticket's retirement waits about as long).
constexpr unsigned int kKillTimeoutSeconds = 5;

}  // namespace

bool MysqlKiller::open_locked() {
  if (kill_connection_) return true;
  auto opened = open_mysql(*options_);
  if (!opened) return false;
  unsigned int timeout = kKillTimeoutSeconds;
  mysql_optionsv(opened->get(), MYSQL_OPT_READ_TIMEOUT, &timeout);
  mysql_optionsv(opened->get(), MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  kill_connection_ = std::move(*opened);
  return true;
}

bool MysqlKiller::ready() {
  std::lock_guard lock(mutex_);
  return open_locked();
}

bool MysqlKiller::kill_query() {
  std::lock_guard lock(mutex_);
  const std::string sql = fmt::format("KILL QUERY {}", connection_id_);
  // A kept connection may have been closed by the server meanwhile (its idle timeout): one more
  // try on a fresh one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!open_locked()) return false;
    if (mysql_real_query(kill_connection_.get(), sql.data(), sql.size()) == 0) return true;
    const unsigned int error = mysql_errno(kill_connection_.get());
    if (error != CR_SERVER_GONE_ERROR && error != CR_SERVER_LOST) return false;  // refused, say
    kill_connection_.reset();
  }
  return false;
}

void MysqlCancelTarget::fire() {
  if (!tickets_->mark(ticket_)) return;
  try {
    std::thread([tickets = tickets_, ticket = ticket_, killer = killer_] {
      pthread_setname_np(pthread_self(), "db-mysql-cancel");
      // Logging in happens before the first send, so the statement's end is not held up by it.
      if (killer->ready()) tickets->send_until_retired(ticket, [&] { killer->kill_query(); });
      mysql_thread_end();
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no cancel: the statement runs to its end, as when the server refuses the kill.
  }
}

void MysqlCancelTarget::sever() {
  // While the ticket is open the connection, and so its socket, is alive.
  if (socket_ >= 0) tickets_->send_while_open(ticket_, [fd = socket_] { ::shutdown(fd, SHUT_RD); });
}

}  // namespace db_client
