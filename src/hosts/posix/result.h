#pragma once

#include <optional>
#include <utility>

namespace quorvel {

// Why a call of the system gave no value: the errno code, carried by the result itself so that
// no later call can overwrite it.
struct Failure {
  int error;
};

// A value, or the Failure that tells why there is none.
template <typename Value>
class Result {
 public:
  // Implicit both: a function returns its value or its Failure as it is.
  Result(Value value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(failure.error) {}

  explicit operator bool() const { return value_.has_value(); }
  bool has_value() const { return value_.has_value(); }
  Value& operator*() { return *value_; }
  const Value& operator*() const { return *value_; }
  Value* operator->() { return &*value_; }
  const Value* operator->() const { return &*value_; }

  // The errno code of a result without a value; 0 for one with it.
  int error() const { return error_; }

 private:
  std::optional<Value> value_;
  int error_ = 0;
};

}  // namespace quorvel
