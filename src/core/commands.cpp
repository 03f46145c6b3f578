#include "commands.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>
#include <optional>
#include <string>

#include "speech.h"
#include "update.h"

namespace zelvo {
namespace {

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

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

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The page's arguments of one call, read key by key. The payload is parsed on the first key
// asked for, so commands that read no key accept any payload, and the JSON lives here for
// the whole call: string arguments are handed on as views into it, never copied.
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }

  // The value under `key`, nullptr when the key is absent, or the argument error when the
  // payload cannot supply keyed values at all.
  Result<const Json*> lookup(std::string_view key) {
    if (payload_.kind == Payload::Kind::Bytes) {
      return Error{arg_error(command_, key,
                             "command " + std::string(command_) + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload")};
    }
    if (!parsed_) {
      parsed_ = true;
      try {
        root_ = Json::parse(payload_.body);
      } catch (const Json::exception& e) {
        // A syntax error, or a number beyond what a double holds (1e400).
        parse_error_ = strip_exception_id(e.what());
      }
    }
    if (parse_error_) return Error{arg_error(command_, key, *parse_error_)};
    // A JSON value other than an object has no keys.
    if (!root_.is_object()) return static_cast<const Json*>(nullptr);
    auto it = root_.find(key);
    if (it == root_.end()) return static_cast<const Json*>(nullptr);
    return &*it;
  }

  Result<std::string_view> required_string(std::string_view key) {
    if (auto plain = sole_plain_string(key)) return *plain;
    auto v = lookup(key);
    if (!v) return Error{v.error()};
    if (!v.value()) {
      return Error{arg_error(command_, key,
                             "command " + std::string(command_) + " missing required key " + std::string(key))};
    }
    if (!v.value()->is_string()) return Error{arg_error(command_, key, invalid_type(*v.value(), "a string"))};
    return std::string_view(v.value()->get_ref<const std::string&>());
  }

  Result<std::optional<std::string>> optional_string(std::string_view key) {
    auto v = lookup(key);
    if (!v) return Error{v.error()};
    if (!v.value() || v.value()->is_null()) return std::optional<std::string>();
    if (!v.value()->is_string()) return Error{arg_error(command_, key, invalid_type(*v.value(), "a string"))};
    return std::optional<std::string>(v.value()->get<std::string>());
  }

  Result<float> optional_float(std::string_view key, float fallback) {
    auto v = lookup(key);
    if (!v) return Error{v.error()};
    if (!v.value() || v.value()->is_null()) return fallback;
    if (!v.value()->is_number()) return Error{arg_error(command_, key, invalid_type(*v.value(), "a number"))};
    // Narrowed as the hardware would, without the undefined behaviour of a double beyond
    // the float range: those become infinities, which the rate mapping clamps.
    double d = v.value()->get<double>();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }

  // A whole number written without fraction or exponent, 0 to 2^64-1. The parser stores
  // such numbers as integers; 1.0, 1e3 and integers beyond 64 bits arrive as floats.
  Result<std::uint64_t> optional_u64(std::string_view key) {
    auto v = lookup(key);
    if (!v) return Error{v.error()};
    const Json* j = v.value();
    if (!j || j->is_null()) return std::uint64_t{0};
    if (j->is_number_unsigned()) return j->get<std::uint64_t>();
    if (j->is_number_integer()) {  // negative, or "-0"
      auto n = j->get<std::int64_t>();
      if (n == 0) return std::uint64_t{0};
      return Error{arg_error(command_, key, "invalid value: " + describe(*j) + ", expected a non-negative integer")};
    }
    return Error{arg_error(command_, key, invalid_type(*j, "a non-negative integer"))};
  }

 private:
  // An update piece arrives as {"data":"<megabytes of base64>"}. When the body is exactly one
  // key with a string that holds no escape, no quote and no control character, that string
  // is the JSON value byte for byte and is read in place; the general parser would take a
  // character at a time. Any other shape goes through the parser.
  std::optional<std::string_view> sole_plain_string(std::string_view key) const {
    if (payload_.kind != Payload::Kind::Json || parsed_) return std::nullopt;
    std::string_view body = payload_.body;
    std::string head = "{\"" + std::string(key) + "\":\"";
    if (!body.starts_with(head) || !body.ends_with("\"}") || body.size() < head.size() + 2) return std::nullopt;
    std::string_view value = body.substr(head.size(), body.size() - head.size() - 2);
    if (!is_plain_json_text(value)) return std::nullopt;
    return value;
  }

  // True when every byte is printable ASCII other than '"' and '\\', that is, the text stands
  // in a JSON string as itself and needs no UTF-8 check. This runs over every update piece,
  // so it looks at sixteen bytes at a time.
  static bool is_plain_json_text(std::string_view text) {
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

  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  static std::string strip_exception_id(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  std::string_view command_;
  const Payload& payload_;
  bool parsed_ = false;
  Json root_;
  std::optional<std::string> parse_error_;
};

Result<Json> unmanaged(std::string_view type) {
  return Error{"state not managed for type " + std::string(type)};
}

Result<Json> run_tts_speak(Args& args) {
  auto text = args.required_string("text");
  if (!text) return Error{text.error()};
  auto lang = args.optional_string("lang");
  if (!lang) return Error{lang.error()};
  auto rate = args.optional_float("rate", 1.0f);
  if (!rate) return Error{rate.error()};
  auto status = tts_speak(std::string(text.value()), lang.value(), rate.value());
  if (!status) return Error{status.error()};
  return Json(nullptr);
}

Result<Json> run_update_begin(Invocation& call, Args& args) {
  auto slot = call.state.get<UpdateSlot>();
  if (!slot) return unmanaged("UpdateSlot");
  auto filename = args.required_string("filename");
  if (!filename) return Error{filename.error()};
  auto total = args.optional_u64("total");
  if (!total) return Error{total.error()};
  auto path = zelvo_update_begin(*slot, filename.value(), total.value());
  if (!path) return Error{path.error()};
  return Json(std::move(path.value()));
}

Result<Json> run_update_chunk(Invocation& call, Args& args) {
  if (!call.app) return unmanaged("AppHandle");
  auto slot = call.state.get<UpdateSlot>();
  if (!slot) return unmanaged("UpdateSlot");
  auto data = args.required_string("data");
  if (!data) return Error{data.error()};
  auto received = zelvo_update_chunk(*call.app, *slot, data.value());
  if (!received) return Error{received.error()};
  return Json(received.value());
}

Result<Json> run_update_install(Invocation& call) {
  if (!call.app) return unmanaged("AppHandle");
  auto slot = call.state.get<UpdateSlot>();
  if (!slot) return unmanaged("UpdateSlot");
  auto path = zelvo_update_install(call.app, *slot);
  if (!path) return Error{path.error()};
  return Json(std::move(path.value()));
}

}  // namespace

bool dispatch_command(Invocation& call) {
  const std::string_view name = call.name;
  Args args(name, call.payload);
  if (name == "tts_available") {
    call.respond(Json(tts_available()));
  } else if (name == "tts_speak") {
    call.respond(run_tts_speak(args));
  } else if (name == "tts_stop") {
    tts_stop();
    call.respond(Json(nullptr));
  } else if (name == "zelvo_update_begin") {
    call.respond(run_update_begin(call, args));
  } else if (name == "zelvo_update_chunk") {
    call.respond(run_update_chunk(call, args));
  } else if (name == "zelvo_update_install") {
    call.respond(run_update_install(call));
  } else {
    return false;
  }
  return true;
}

}  // namespace zelvo
