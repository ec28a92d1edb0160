// Only for the fuzz build: clang 14 cannot compile libstdc++ 12's <expected> (it needs
// conditionally trivial destructors), while libFuzzer needs clang. This stands in with the
// small part of std::expected that the document library uses; GCC builds never see it.
#pragma once

#if defined(__clang__) && __clang_major__ < 16
#define _GLIBCXX_EXPECTED 1
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  template <class G = E>
  constexpr explicit unexpected(G&& g) : e_(std::forward<G>(g)) {}
  constexpr E& error() & { return e_; }
  constexpr const E& error() const& { return e_; }
  constexpr E&& error() && { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  expected() : v_(in_place_index<0>) {}
  template <class U = T>
    requires(is_constructible_v<T, U &&> && !is_same_v<remove_cvref_t<U>, expected>)
  expected(U&& u) : v_(in_place_index<0>, std::forward<U>(u)) {}
  template <class G>
  expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E& error() & { return std::get<1>(v_); }

 private:
  variant<T, E> v_;
};

template <class E>
class expected<void, E> {
 public:
  expected() = default;
  template <class G>
  expected(const unexpected<G>& u) : e_(in_place, u.error()) {}
  template <class G>
  expected(unexpected<G>&& u) : e_(in_place, std::move(u).error()) {}
  bool has_value() const { return !e_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& { return *e_; }

 private:
  optional<E> e_;
};

}  // namespace std
#endif
