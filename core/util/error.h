// CoreError and Result: the error value of every core operation.
//
// A CoreError is a message with a chain of causes. Each layer that passes an error up adds one line of
// context in front ("creating /home/u/.local/share/Cairnstone" over "Permission denied"); the text form
// joins the lines with ": ". An error may carry one typed payload (an SQLite result code, later the cloud
// client's ApiError) that callers can look for with payload<T>(). Nothing here throws.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cairn {

class CoreError {
 public:
  CoreError() = default;
  explicit CoreError(std::string message) { chain_.push_back(std::move(message)); }

  // Adds a context line in front: the old message becomes the first cause.
  CoreError& context(std::string message) & {
    chain_.insert(chain_.begin(), std::move(message));
    return *this;
  }
  CoreError&& context(std::string message) && { return std::move(context(std::move(message))); }

  template <class P>
  CoreError& with_payload(P payload) & {
    payload_ = std::move(payload);
    return *this;
  }
  template <class P>
  CoreError&& with_payload(P payload) && {
    return std::move(with_payload(std::move(payload)));
  }
  template <class P>
  const P* payload() const {
    return std::any_cast<P>(&payload_);
  }

  // The outermost message (the last context added, or the original message).
  const std::string& message() const {
    static const std::string kEmpty;
    return chain_.empty() ? kEmpty : chain_.front();
  }
  // Every line, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // "message: cause: cause".
  std::string text() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
      if (i) out += ": ";
      out += chain_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
  std::any payload_;
};

// A value or a CoreError. Converts implicitly from either, so `return value;` and `return error;`
// both read naturally in functions returning Result<T>.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(CoreError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, CoreError> &&
             !std::is_same_v<std::decay_t<U>, Result<T>>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const CoreError& error() const& { return std::get<1>(v_); }
  CoreError&& error() && { return std::get<1>(std::move(v_)); }

  // Adds a context line to the error, if any.
  Result&& context(std::string message) && {
    if (!ok()) std::get<1>(v_).context(std::move(message));
    return std::move(*this);
  }

 private:
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CoreError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const CoreError& error() const& { return error_; }
  CoreError&& error() && { return std::move(error_); }
  Result&& context(std::string message) && {
    if (failed_) error_.context(std::move(message));
    return std::move(*this);
  }

 private:
  CoreError error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace cairn

#define CAIRN_CONCAT_INNER(a, b) a##b
#define CAIRN_CONCAT(a, b) CAIRN_CONCAT_INNER(a, b)

// CAIRN_TRY(auto x, expr): evaluates expr (a Result); on error returns the error from the enclosing
// function, else declares x with the value moved out.
#define CAIRN_TRY(decl, expr)                                                        \
  auto CAIRN_CONCAT(cairn_try_, __LINE__) = (expr);                                  \
  if (!CAIRN_CONCAT(cairn_try_, __LINE__).ok())                                      \
    return std::move(CAIRN_CONCAT(cairn_try_, __LINE__)).error();                    \
  decl = std::move(CAIRN_CONCAT(cairn_try_, __LINE__)).value()

// CAIRN_CHECK(expr): evaluates expr (a Status or any Result); on error returns the error.
#define CAIRN_CHECK(expr)                                       \
  do {                                                          \
    auto cairn_check_r = (expr);                                \
    if (!cairn_check_r.ok()) return std::move(cairn_check_r).error(); \
  } while (0)
