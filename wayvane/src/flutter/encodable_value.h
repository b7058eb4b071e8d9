#pragma once
// The values Flutter's standard codec carries, as one recursive variant.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// Holds its variant rather than deriving from it: a recursive type that derives from
// std::variant makes C++20's three-way comparison of the variant depend on itself.
class EncodableValue {
 public:
  // The alternatives in the order of the codec's type bytes, null first.
  using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                               std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                               std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

  EncodableValue() = default;
  // A text literal is a string, never a bool.
  EncodableValue(const char* text) : value_(std::string(text)) {}
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, EncodableValue> &&
                                              std::is_constructible_v<Variant, T&&>>>
  EncodableValue(T&& value) : value_(std::forward<T>(value)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }

  // The held value if it is a T, else null.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value_);
  }

  const Variant& variant() const { return value_; }

  friend bool operator==(const EncodableValue& lhs, const EncodableValue& rhs) { return lhs.value_ == rhs.value_; }
  // Orders map keys: by alternative first, then by value.
  friend bool operator<(const EncodableValue& lhs, const EncodableValue& rhs) {
    if (lhs.value_.index() != rhs.value_.index()) return lhs.value_.index() < rhs.value_.index();
    return std::visit(
        [&rhs](const auto& left) {
          using T = std::decay_t<decltype(left)>;
          const T& right = std::get<T>(rhs.value_);
          if constexpr (std::is_same_v<T, std::monostate>) {
            return false;
          } else if constexpr (std::is_same_v<T, EncodableMap>) {
            return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                                [](const auto& a, const auto& b) {
                                                  if (a.first < b.first) return true;
                                                  if (b.first < a.first) return false;
                                                  return a.second < b.second;
                                                });
          } else if constexpr (std::is_same_v<T, EncodableList>) {
            return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
          } else {
            return left < right;
          }
        },
        lhs.value_);
  }

 private:
  Variant value_;
};

}  // namespace flutter
