// The cancel target of a MySQL connection: fired from any thread, it opens a second connection
// with the same options on a detached "db-mysql-cancel" thread and sends "KILL QUERY" with the
// server's id of the worker's connection. Holds only copies, so firing after the connection has
// gone is harmless; every failure there is silent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "engine_mysql/mysql_session.h"

namespace db_client {

class MysqlCancelTarget final : public CancelTarget {
 public:
  // `alive` is cleared when the connection closes: its id may then be given to another
  // connection by the server, and a late cancel must not stop that connection's statement.
  MysqlCancelTarget(std::shared_ptr<const MysqlOptions> options, std::uint32_t connection_id,
                    std::shared_ptr<const std::atomic<bool>> alive);
  void fire() override;

 private:
  std::shared_ptr<const MysqlOptions> options_;
  std::uint32_t connection_id_;
  std::shared_ptr<const std::atomic<bool>> alive_;
};

}  // namespace db_client
