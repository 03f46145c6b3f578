#include "core/calls/json_reader.h"

#include <unordered_map>
#include <vector>

namespace zelvo {
namespace {

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string strip_exception_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Builds the tree from the parser's events. The library's own builder looks a key up in the
// object's list before each insert, which takes quadratic time for an object with many keys;
// this one keeps an index per open object.
class TreeBuilder {
 public:
  using object_members = std::vector<std::pair<const std::string, Json>>;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    key_ = std::move(k);
    if (open_.size() == 1) top_key_ = key_;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    error_ = strip_exception_id(ex.what());
    overflow_ = ex.id == 406;
    error_end_ = position;
    error_token_ = token;
    return false;
  }

  Json root_;
  std::string error_;
  bool overflow_ = false;
  std::size_t error_end_ = 0;
  std::string error_token_;
  std::string top_key_;  // the root object's member being read

 private:
  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;  // objects only: key -> position
  };

  // Where the next value goes: the root, the end of an array, or the object's member.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      top.value->get_ref<Json::array_t&>().push_back(std::move(value));
      return &top.value->get_ref<Json::array_t&>().back();
    }
    auto& members = static_cast<object_members&>(top.value->get_ref<Json::object_t&>());
    auto [it, fresh] = top.index.try_emplace(key_, members.size());
    if (!fresh) {
      members[it->second].second = std::move(value);
      return &members[it->second].second;
    }
    members.emplace_back(key_, std::move(value));
    return &members.back().second;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    open_.push_back({place(std::move(container)), {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  std::string key_;
};

}  // namespace

Result<JsonBody> read_json_body(std::string_view body) {
  JsonBody out;
  std::string patched;  // the body with each overflowing number read as 0, once one is found
  std::string_view text = body;
  for (;;) {
    TreeBuilder builder;
    if (Json::sax_parse(text, &builder)) {
      out.root = std::move(builder.root_);
      return out;
    }
    // A number too large for a double is charged to the member of the root object that holds
    // it; the rest of the body is still read, so that commands that do not read that key are
    // not refused for it.
    const std::string& token = builder.error_token_;
    std::size_t start = builder.error_end_ >= token.size() ? builder.error_end_ - token.size() : 0;
    bool located = builder.overflow_ && builder.root_.is_object() && !token.empty() &&
                   text.substr(start, token.size()) == token;
    if (!located) return Error{builder.error_};
    out.overflow.emplace(builder.top_key_, builder.error_);
    if (patched.empty()) patched.assign(body);
    patched.replace(start, token.size(), "null");
    text = patched;
  }
}

}  // namespace zelvo
