// Passwords typed on this device, kept in memory only and bound to the server they were typed
// for: the engine, host, port, user, database and TLS settings of the record at that moment. A record that
// later names another server (edited here or by a peer) no longer finds the password, so a
// secret never travels to a server the person did not type it for. The bytes live in pages kept
// out of core dumps and are wiped when forgotten. UI thread only (owned by the Session).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "engine/profile.h"

namespace db_client {

// Everything a password is sent to, and how: two records with equal keys reach the same login.
struct ServerKey {
  EngineKind engine = EngineKind::PostgreSQL;
  std::string host;
  std::uint16_t port = 0;  // the effective port: 0 in a record means the engine's default
  std::string user;
  std::string database;
  // A record moved to a weaker TLS mode or another CA would send the password where the person
  // did not agree to: that is another server too.
  TlsMode tls_mode = TlsMode::Prefer;
  std::string tls_ca_file;
  auto operator<=>(const ServerKey&) const = default;
};

ServerKey server_key(const ConnectionProfile& profile);

// What the password prompt says it asks for: "Password for alice@db.example.com:5432" (the
// user left out when the record names none, an IPv6 address in brackets).
std::string password_prompt_text(const ConnectionProfile& profile);

// A secret's bytes in their own anonymous mapping, excluded from core dumps, wiped with
// explicit_bzero before the mapping goes. Move-only.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  std::string_view view() const { return {data_, size_}; }
  bool empty() const { return size_ == 0; }
  // Overwrites the bytes and releases the mapping.
  void wipe();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// Overwrites a transient copy of a secret (a std::string on its way in or out) in place.
void wipe_string(std::string& text);

class PasswordStore {
 public:
  // Keeps `password` for the server `profile` names and wipes the argument; an empty one forgets.
  void remember(const ConnectionProfile& profile, std::string password);
  void forget(const ConnectionProfile& profile);
  // The password for the server the record names now, or null.
  const SecretText* find(const ConnectionProfile& profile) const;
  bool has(const ConnectionProfile& profile) const { return find(profile) != nullptr; }
  // Forgets (and wipes) every password no record in `records` leads to any more.
  void retain_only(std::span<const ConnectionProfile> records);
  std::size_t size() const { return secrets_.size(); }

 private:
  std::map<ServerKey, SecretText> secrets_;
};

}  // namespace db_client
