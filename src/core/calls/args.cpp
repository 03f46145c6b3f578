#include "core/calls/args.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>
#include <map>

#include "core/calls/json_reader.h"

namespace zelvo {

std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

namespace {

// How a wrong value is named in a type error: the JSON type, with the value for scalars.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer " + v.dump();
    case Json::value_t::number_float: return "floating-point number " + v.dump();
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

std::string type_error(std::string_view value, std::string_view expected) {
  return "invalid type: " + std::string(value) + ", expected " + std::string(expected);
}
std::string invalid_type(const Json& v, std::string_view expected) { return type_error(describe(v), expected); }

std::string value_error(std::string_view value, std::string_view expected) {
  return "invalid value: " + std::string(value) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& v, std::string_view expected) { return value_error(describe(v), expected); }

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// What the type and value errors of each kind say is expected.
constexpr std::string_view kString = "a string";
constexpr std::string_view kNumber = "a number";
constexpr std::string_view kNonNegative = "a non-negative integer";
constexpr std::string_view kInteger = "an integer";
constexpr std::string_view kInteger64 = "an integer of 64 bits";

// True when every byte is printable ASCII other than '"' and '\\', that is, the text stands
// in a JSON string as itself and needs no UTF-8 check. This runs over every update piece,
// so it looks at sixteen bytes at a time.
bool is_plain_json_text(std::string_view text) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (; i + 16 <= text.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // max(v, 0x20) != v exactly for the bytes below 0x20 (unsigned); bytes from 0x80 on
    // carry their top bit, which the movemask sees.
    __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v), _mm_set1_epi8(-1)));
    if (_mm_movemask_epi8(_mm_or_si128(bad, v)) != 0) return false;
  }
#endif
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return false;
  }
  return true;
}

// An update piece arrives as {"data":"<megabytes of base64>"}. When the body is exactly one
// key with a string that holds no escape, no quote and no control character, that string is
// the JSON value byte for byte and is read in place; the general parser would take a
// character at a time. Any other shape goes through the parser.
std::optional<std::string_view> sole_plain_string(std::string_view body, std::string_view key) {
  std::string head = "{\"" + std::string(key) + "\":\"";
  if (!body.starts_with(head) || !body.ends_with("\"}") || body.size() < head.size() + 2) return std::nullopt;
  std::string_view value = body.substr(head.size(), body.size() - head.size() - 2);
  if (!is_plain_json_text(value)) return std::nullopt;
  return value;
}

}  // namespace

// Reads one key after another from the payload; the body is parsed on the first key that
// needs it, at most once.
class ArgDecoder {
 public:
  ArgDecoder(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  Result<DecodedArgs> run(std::span<const ArgKey> keys) {
    const bool sole_text = keys.size() == 1 && (keys[0].kind == ArgKind::Text || keys[0].kind == ArgKind::Base64);
    if (sole_text && payload_.kind == Payload::Kind::DecodedData && keys[0].kind == ArgKind::Base64) {
      out_.values_.emplace_back(keys[0].key, Base64Arg{payload_.body, true});
      return std::move(out_);
    }
    if (sole_text && payload_.kind == Payload::Kind::Json) {
      if (auto plain = sole_plain_string(payload_.body, keys[0].key)) {
        out_.values_.emplace_back(keys[0].key, as_kind(keys[0].kind, *plain));
        return std::move(out_);
      }
    }
    for (const auto& arg : keys) {
      auto value = decode(arg);
      if (!value) return Error{value.error()};
      out_.values_.emplace_back(arg.key, std::move(value.value()));
    }
    return std::move(out_);
  }

 private:
  Error fail(std::string_view key, std::string_view reason) const {
    return Error{arg_error_text(command_, key, reason)};
  }

  static DecodedArgs::Value as_kind(ArgKind kind, std::string_view text) {
    if (kind == ArgKind::Base64) return Base64Arg{text, false};
    return text;
  }

  // The value under `key`, nullptr when the key is absent, or the argument error when the
  // payload cannot supply keyed values at all.
  Result<Json*> lookup(std::string_view key) {
    if (payload_.kind != Payload::Kind::Json) {
      return fail(key, bytes_payload(command_, key));
    }
    if (!out_.root_ && !parse_error_) {
      auto read = read_json_body(payload_.body);
      if (read) {
        out_.root_ = std::make_unique<Json>(std::move(read.value().root));
        overflow_ = std::move(read.value().overflow);
      } else {
        parse_error_ = read.error();
      }
    }
    if (parse_error_) return fail(key, *parse_error_);
    // A number beyond what a double holds is charged to the key that holds it.
    if (auto it = overflow_.find(key); it != overflow_.end()) return fail(key, it->second);
    // A JSON value other than an object has no keys.
    if (!out_.root_->is_object()) return static_cast<Json*>(nullptr);
    auto it = out_.root_->find(key);
    if (it == out_.root_->end()) return static_cast<Json*>(nullptr);
    return &*it;
  }

  Result<DecodedArgs::Value> decode(const ArgKey& arg) {
    auto found = lookup(arg.key);
    if (!found) return Error{found.error()};
    Json* v = found.value();
    const bool none = !v || v->is_null();
    switch (arg.kind) {
      case ArgKind::Text:
      case ArgKind::Base64:
        if (!v) return fail(arg.key, missing_key(command_, arg.key));
        if (!v->is_string()) return fail(arg.key, invalid_type(*v, kString));
        return as_kind(arg.kind, v->get_ref<const std::string&>());
      case ArgKind::OptionalText:
        if (none) return DecodedArgs::Value(std::optional<std::string>());
        if (!v->is_string()) return fail(arg.key, invalid_type(*v, kString));
        return DecodedArgs::Value(std::optional<std::string>(v->get<std::string>()));
      case ArgKind::OptionalNumber:
        if (none) return DecodedArgs::Value(std::optional<float>());
        if (!v->is_number()) return fail(arg.key, invalid_type(*v, kNumber));
        return DecodedArgs::Value(std::optional<float>(narrow(v->get<double>())));
      case ArgKind::OptionalCount:
        return count(arg.key, v);
      case ArgKind::Integer:
        return integer(arg.key, v);
      case ArgKind::OptionalValue:
        return DecodedArgs::Value(v ? std::move(*v) : Json());
    }
    return fail(arg.key, "unknown argument kind");
  }

  // Narrowed as the hardware would, without the undefined behaviour of a double beyond the
  // float range: those become infinities.
  static float narrow(double d) {
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }

  // The parser stores whole numbers written without fraction or exponent as integers; 1.0, 1e3
  // and integers beyond 64 bits arrive as floats.
  Result<DecodedArgs::Value> count(std::string_view key, const Json* j) {
    if (!j || j->is_null()) return DecodedArgs::Value(std::uint64_t{0});
    if (j->is_number_unsigned()) return DecodedArgs::Value(j->get<std::uint64_t>());
    if (j->is_number_integer()) {  // negative, or "-0"
      if (j->get<std::int64_t>() == 0) return DecodedArgs::Value(std::uint64_t{0});
      return fail(key, invalid_value(*j, kNonNegative));
    }
    return fail(key, invalid_type(*j, kNonNegative));
  }

  Result<DecodedArgs::Value> integer(std::string_view key, const Json* j) {
    if (!j) return fail(key, missing_key(command_, key));
    if (j->is_number_unsigned()) {
      if (j->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(key, invalid_value(*j, kInteger64));
      return DecodedArgs::Value(static_cast<std::int64_t>(j->get<std::uint64_t>()));
    }
    if (j->is_number_integer()) return DecodedArgs::Value(j->get<std::int64_t>());
    return fail(key, invalid_type(*j, kInteger));
  }

  std::string_view command_;
  const Payload& payload_;
  std::optional<std::string> parse_error_;
  std::map<std::string, std::string, std::less<>> overflow_;
  DecodedArgs out_;
};

std::vector<std::string> arg_error_texts(std::string_view command, const ArgKey& key) {
  constexpr std::string_view kValue = "<value>";
  std::vector<std::string> reasons{bytes_payload(command, key.key), "<parser's text>"};
  switch (key.kind) {
    case ArgKind::Text:
    case ArgKind::Base64:
      reasons.push_back(missing_key(command, key.key));
      reasons.push_back(type_error(kValue, kString));
      break;
    case ArgKind::OptionalText: reasons.push_back(type_error(kValue, kString)); break;
    case ArgKind::OptionalNumber: reasons.push_back(type_error(kValue, kNumber)); break;
    case ArgKind::OptionalCount:
      reasons.push_back(value_error(kValue, kNonNegative));
      reasons.push_back(type_error(kValue, kNonNegative));
      break;
    case ArgKind::Integer:
      reasons.push_back(missing_key(command, key.key));
      reasons.push_back(value_error(kValue, kInteger64));
      reasons.push_back(type_error(kValue, kInteger));
      break;
    case ArgKind::OptionalValue: break;
  }
  for (auto& reason : reasons) reason = arg_error_text(command, key.key, reason);
  return reasons;
}

Result<DecodedArgs> decode_args(std::string_view command, std::span<const ArgKey> keys, const Payload& payload) {
  if (keys.empty()) return DecodedArgs{};
  return ArgDecoder(command, payload).run(keys);
}

}  // namespace zelvo
