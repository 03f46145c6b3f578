// Reading a page call's JSON body in time linear in its size, whatever the number of keys,
// with each object's members kept in the page's order (a repeated key keeps its first place
// and takes its last value, as the plain parser does).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace zelvo {

struct JsonBody {
  Json root;
  // Members of the root object that hold a number beyond what a double holds (1e400), with
  // the reason: they read as null in `root`, and decoding such a key fails with the reason.
  std::map<std::string, std::string, std::less<>> overflow;
};

// The parser's own error text, without its "[json.exception…]" prefix, when the body is not
// JSON.
Result<JsonBody> read_json_body(std::string_view body);

}  // namespace zelvo
