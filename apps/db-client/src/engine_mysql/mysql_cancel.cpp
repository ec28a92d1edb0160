#include "engine_mysql/mysql_cancel.h"

#include <fmt/format.h>
#include <pthread.h>

#include <system_error>
#include <thread>

namespace db_client {

namespace {

void kill_query(const MysqlOptions& options, std::uint32_t connection_id) {
  auto mysql = open_mysql(options);
  if (mysql) {
    const std::string sql = fmt::format("KILL QUERY {}", connection_id);
    mysql_real_query(mysql->get(), sql.data(), sql.size());
  }
  mysql = std::unexpected(std::string());  // closes before the thread's library state goes
  mysql_thread_end();
}

}  // namespace

MysqlCancelTarget::MysqlCancelTarget(std::shared_ptr<const MysqlOptions> options, std::uint32_t connection_id,
                                     std::shared_ptr<const std::atomic<bool>> alive)
    : options_(std::move(options)), connection_id_(connection_id), alive_(std::move(alive)) {}

void MysqlCancelTarget::fire() {
  if (!alive_->load()) return;
  try {
    std::thread([options = options_, id = connection_id_] {
      pthread_setname_np(pthread_self(), "db-mysql-cancel");
      kill_query(*options, id);
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no cancel: the statement runs to its end, as when the server refuses the kill.
  }
}

}  // namespace db_client
