// Stopping a statement on a MySQL connection from outside it: "KILL QUERY" with the server's id of
// the worker's connection, sent over a second connection made with the same options. The killer
// keeps that second connection once opened (the worker also uses it to stop reading a result past
// the row limit) and is shared by the connection and its cancel targets; any thread, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/engine.h"
#include "engine_mysql/mysql_session.h"

namespace db_client {

class MysqlKiller {
 public:
  MysqlKiller(std::shared_ptr<const MysqlOptions> options, std::uint32_t connection_id)
      : options_(std::move(options)), connection_id_(connection_id) {}

  // Opens the second connection if it is not open yet; false when the server refuses it.
  bool ready();
  // Sends "KILL QUERY {id}" and waits for the server's answer, so that the kill has been applied
  // (to whatever the connection was running) when this returns. False when it could not be sent.
  bool kill_query();

 private:
  bool open_locked();

  std::shared_ptr<const MysqlOptions> options_;
  std::uint32_t connection_id_;
  std::mutex mutex_;
  MysqlHandle kill_connection_;
};

// The cancel target of one ticket. A KILL QUERY stops whatever the connection runs when it
// arrives, so it is only sent while the ticket is open, and retiring the ticket waits for a kill
// on its way: a cancel meant for one statement never reaches the next one or a catalogue read.
// Every failure is silent: the statement then runs to its end.
class MysqlCancelTarget final : public CancelTarget {
 public:
  MysqlCancelTarget(std::shared_ptr<CancelTickets> tickets, std::uint64_t ticket, std::shared_ptr<MysqlKiller> killer,
                    int socket = -1)
      : tickets_(std::move(tickets)), ticket_(ticket), killer_(std::move(killer)), socket_(socket) {}
  void fire() override;
  void sever() override;

 private:
  std::shared_ptr<CancelTickets> tickets_;
  std::uint64_t ticket_;
  std::shared_ptr<MysqlKiller> killer_;
  int socket_;
};

}  // namespace db_client
