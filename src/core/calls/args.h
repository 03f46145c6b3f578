// Decoding a page call's arguments by key, with the texts the page sees for every failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace zelvo {

// What the page sent with a call: JSON text, or raw bytes (an ArrayBuffer or typed array).
//
// DecodedData: the page API found the call's single `data` string to be strict base64 and sent
// its bytes instead; the native side reads them as that key's already decoded value. A page's
// own byte payload (Bytes) never counts as such.
struct Payload {
  enum class Kind { Json, Bytes, DecodedData };
  Kind kind = Kind::Json;
  std::string body;
};

// The JSON types a command accepts for one key.
enum class ArgKind {
  Text,            // a string, required
  OptionalText,    // a string; absent or null means none
  OptionalNumber,  // any number, narrowed to a float; absent or null means none
  OptionalCount,   // a whole number 0 to 2^64-1 written without fraction or exponent; absent or null is 0
  Integer,         // a whole number that fits 64 bits signed, required
  OptionalValue,   // any JSON value; absent is null
  Base64,          // a string of base64 text, required; or the bytes it stands for (DecodedData)
};

// A base64 argument: the text, or the bytes that the page decoded from it.
struct Base64Arg {
  std::string_view data;
  bool decoded = false;
};

struct ArgKey {
  std::string_view key;
  ArgKind kind;
  std::string_view meaning = {};  // what the value stands for, for the reference
};

// The decoded arguments of one call, by key. Text values may be views into the payload or
// into the parsed JSON held here, so they live as long as this object and the payload.
class DecodedArgs {
 public:
  using Value = std::variant<std::string_view, std::optional<std::string>, std::optional<float>, std::uint64_t,
                             std::int64_t, Json, Base64Arg>;

  std::string_view text(std::string_view key) const { return get<std::string_view>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  std::optional<float> optional_number(std::string_view key) const { return get<std::optional<float>>(key); }
  std::uint64_t count(std::string_view key) const { return get<std::uint64_t>(key); }
  std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
  Json& value(std::string_view key) { return const_cast<Json&>(get<Json>(key)); }
  Base64Arg base64(std::string_view key) const { return get<Base64Arg>(key); }

 private:
  friend class ArgDecoder;
  template <class T>
  const T& get(std::string_view key) const {
    for (const auto& [name, value] : values_)
      if (name == key) return std::get<T>(value);
    // A handler asked for a key that its row does not declare: a fault of the table.
    throw std::logic_error("argument " + std::string(key) + " is not declared");
  }

  std::vector<std::pair<std::string_view, Value>> values_;
  std::unique_ptr<Json> root_;  // the parsed body, when a key needed it
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason);

// Every text that decoding `key` for `command` can answer, made by the decoder's own words, as
// patterns: <value> is the wrong value as a type error names it ("null", "boolean true",
// "integer 5", "floating-point number 1.5", "string", "array", "object"), <parser's text> the
// JSON reader's own account of a body it cannot read, or of a number too large for a double.
std::vector<std::string> arg_error_texts(std::string_view command, const ArgKey& key);

// Decodes `keys` from `payload` in order; the first failure is the answer. A row without keys
// never looks at the payload, so such commands accept any body.
Result<DecodedArgs> decode_args(std::string_view command, std::span<const ArgKey> keys, const Payload& payload);

}  // namespace zelvo
