// The program's one JSON type.
#pragma once

#include <nlohmann/json.hpp>

namespace zelvo {

// Objects keep their members in insertion order: payloads such as the progress event are
// read by pages in the order the program writes them.
using Json = nlohmann::ordered_json;

}  // namespace zelvo
