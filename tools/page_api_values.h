// The values of the program that the page API reference's templates may name in double braces
// ("{{max_payload_bytes}}"), each made by the constant or function that the program itself uses.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zelvo::page_api {

// `text` as Markdown code: ``invalid args `<key>` ...`` where it holds a backtick itself.
std::string code(std::string_view text);

// Every value by its name in the templates.
std::map<std::string, std::string> program_values();

}  // namespace zelvo::page_api
