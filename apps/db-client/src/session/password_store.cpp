/*
 * Derives the server identity a password is stored under, keeps each password in its own wiped
 * mapping, and maps identities to those mappings. Each lookup recomputes server_key from the
 * record as it is now, so a record whose server fields changed misses its old entry, and
 * retain_only wipes entries no current record reaches.
 */
#include "session/password_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "vesk_base/fatal.h"

namespace db_client {

ServerKey server_key(const ConnectionProfile& profile) {
  ServerKey key;
  key.engine = profile.engine;
  key.host = profile.host;
  // Port 0 resolves to the engine's default, so a record with 0 and one naming that default share
  // a key.
  key.port = profile.port != 0 ? profile.port : engine_default_port(profile.engine);
  key.user = profile.user;
  key.database = profile.database;
  key.tls_mode = profile.tls_mode;
  key.tls_ca_file = profile.tls_ca_file;
  return key;
}

std::string password_prompt_text(const ConnectionProfile& profile) {
  const ServerKey key = server_key(profile);
  // Any colon marks an IPv6 host, giving "[::1]:5432".
  const bool ipv6 = key.host.find(':') != std::string::npos;
  std::string server = ipv6 ? fmt::format("[{}]:{}", key.host, key.port) : fmt::format("{}:{}", key.host, key.port);
  if (key.user.empty()) return "Password for " + server;
  return fmt::format("Password for {}@{}", key.user, server);
}

SecretText::SecretText(std::string_view text) {
  if (text.empty()) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages: a 10-byte password with 4096-byte pages maps 4096 bytes, all of
  // which wipe() clears.
  const std::size_t length = (text.size() + page - 1) / page * page;
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A failed mapping is fatal; there is no fallback to ordinary memory.
  if (mapping == MAP_FAILED) vesk_base::fatal("map memory for a password", std::strerror(errno));
  // Best effort: a kernel without MADV_DONTDUMP still gets a working password.
  madvise(mapping, length, MADV_DONTDUMP);
  data_ = static_cast<char*>(mapping);
  mapped_ = length;
  size_ = text.size();
  std::memcpy(data_, text.data(), size_);
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

// The held secret is wiped before taking the other's; the source is left empty.
SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void SecretText::wipe() {
  if (data_ == nullptr) return;
  // explicit_bzero is not dropped by the optimizer the way a plain memset before release may be.
  explicit_bzero(data_, mapped_);
  munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

void wipe_string(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

void PasswordStore::remember(const ConnectionProfile& profile, std::string password) {
  // An empty password erases the stored one instead of storing nothing.
  if (password.empty()) {
    forget(profile);
    return;
  }
  // insert_or_assign destroys any old SecretText, which wipes it; the argument is wiped after its
  // bytes are copied in.
  secrets_.insert_or_assign(server_key(profile), SecretText(password));
  wipe_string(password);
}

void PasswordStore::forget(const ConnectionProfile& profile) { secrets_.erase(server_key(profile)); }

const SecretText* PasswordStore::find(const ConnectionProfile& profile) const {
  auto it = secrets_.find(server_key(profile));
  return it == secrets_.end() ? nullptr : &it->second;
}

void PasswordStore::retain_only(std::span<const ConnectionProfile> records) {
  // Each secret's key is compared with every record's recomputed key.
  std::erase_if(secrets_, [&](const auto& entry) {
    for (const auto& record : records)
      if (server_key(record) == entry.first) return false;
    return true;
  });
}

}  // namespace db_client
