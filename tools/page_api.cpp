// Build-time tool: writes the page API reference (Markdown) and its TypeScript declarations
// from the command table, filling the hand-written templates.
//
//   page_api write MD_TEMPLATE DTS_TEMPLATE EXAMPLES MD_OUT DTS_OUT
//   page_api check MD_TEMPLATE DTS_TEMPLATE EXAMPLES MD_FILE DTS_FILE HINT
//   page_api npm DIR       the npm package's package.json and the mock shell's command table
//
// EXAMPLES is docs/page-api.examples.json, the reference's quoted calls with their answers: a line
// "<!-- table: examples-GROUP -->" becomes the calls of that group.
//
// A template's first paragraph is its note to the editor and is left out. A line that is exactly
// "<!-- table: NAME -->" (Markdown) or "// table: NAME" (declarations) becomes the generated
// block NAME, and a name in double braces anywhere becomes a value of the program, such as a
// limit. An unknown name is an error, so a template
// cannot speak of something the program does not have. `check` writes nothing: it fails, with
// HINT, when a file differs from what the templates and the table give.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/development.h"
#include "core/base/base64.h"
#include "core/base/product.h"
#include "core/calls/args.h"
#include "core/trust/acl.h"
#include "core/calls/commands.h"
#include "core/calls/dispatch.h"
#include "core/pages/unreachable.h"
#include "core/speech/speech.h"
#include "core/update/update.h"
#include "page_api_values.h"

namespace fs = std::filesystem;
using namespace zelvo;
using page_api::code;
using page_api::program_values;

namespace {

// The npm package of the page API's declarations and mock shell.
constexpr std::string_view kNpmPackage = "@zelvo/webdesign-shell";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Table cells hold no line break or bare '|'.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

bool optional_kind(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalNumber || kind == ArgKind::OptionalCount ||
         kind == ArgKind::OptionalValue;
}

std::string_view kind_words(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "string, required";
    case ArgKind::OptionalText: return "string; absent or null is none";
    case ArgKind::OptionalNumber: return "number; absent or null is none";
    case ArgKind::OptionalCount:
      return "whole number 0 to 2^64−1, written without fraction or exponent; absent or null is 0";
    case ArgKind::Integer: return "whole number of 64 bits (signed), required";
    case ArgKind::OptionalValue: return "any JSON value; absent is null";
    case ArgKind::Base64: return "base64 string, required";
  }
  return "";
}

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optional-text";
    case ArgKind::OptionalNumber: return "optional-number";
    case ArgKind::OptionalCount: return "optional-count";
    case ArgKind::Integer: return "integer";
    case ArgKind::OptionalValue: return "optional-value";
    case ArgKind::Base64: return "base64";
  }
  return "";
}

std::string_view kind_type(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::Base64: return "string";
    case ArgKind::OptionalText: return "string | null";
    case ArgKind::OptionalNumber:
    case ArgKind::OptionalCount: return "number | null";
    case ArgKind::Integer: return "number";
    case ArgKind::OptionalValue: return "JsonValue";
  }
  return "never";
}

std::string_view result_words(ResultKind kind) {
  switch (kind) {
    case ResultKind::Null: return "null";
    case ResultKind::Boolean: return "boolean";
    case ResultKind::Text: return "string";
    case ResultKind::Count: return "whole number";
    case ResultKind::Size: return "{width, height} in pixels";
    case ResultKind::PackageKind: return "string";
  }
  return "";
}

std::string_view result_type(ResultKind kind) {
  switch (kind) {
    case ResultKind::Null: return "null";
    case ResultKind::Boolean: return "boolean";
    case ResultKind::Text: return "string";
    case ResultKind::Count: return "number";
    case ResultKind::Size: return "{ width: number; height: number }";
    case ResultKind::PackageKind: return "PackageKind";
  }
  return "never";
}

std::string permission_of(const CommandRow& row) {
  return std::string(party_manifest_name(row.party)) + ":" + std::string(row.permission);
}

std::string argument_list(const CommandRow& row) {
  if (row.args.empty()) return "none";
  std::string out;
  for (const ArgKey& key : row.args) {
    if (!out.empty()) out += ", ";
    out += code(key.key);
    if (optional_kind(key.kind)) out += " (optional)";
  }
  return out;
}

// --- Markdown blocks ---

std::string md_commands(Party wanted_program) {
  std::ostringstream o;
  o << "| Name | Arguments | Result | Permission |\n|---|---|---|---|\n";
  for (const CommandRow& row : command_table()) {
    if ((row.party == Party::Program) != (wanted_program == Party::Program)) continue;
    std::string result(result_words(row.result));
    if (!row.result_meaning.empty()) result += ": " + std::string(row.result_meaning);
    o << "| [" << code(row.name) << "](#" << row.name << ") | " << argument_list(row) << " | " << cell(result)
      << " | " << code(permission_of(row)) << " |\n";
  }
  return o.str();
}

std::string md_details() {
  std::ostringstream o;
  for (const CommandRow& row : command_table()) {
    o << "### <a id=\"" << row.name << "\"></a>" << code(row.name) << "\n\n" << row.summary << "\n\n";
    o << "- Offered by: " << code(party_manifest_name(row.party)) << "; permission " << code(permission_of(row))
      << "\n";
    o << "- Result: " << result_words(row.result);
    if (!row.result_meaning.empty()) o << ", " << row.result_meaning;
    o << "\n";
    if (row.args.empty()) {
      o << "- Arguments: none; the body is not read, so any body is accepted.\n";
    } else {
      o << "- Arguments, decoded in this order (the first failure is the answer):\n";
      for (const ArgKey& key : row.args) {
        o << "  - " << code(key.key) << ": " << kind_words(key.kind);
        if (!key.meaning.empty()) o << " — " << key.meaning;
        o << "\n";
      }
    }
    o << "- Error texts (the caller's, the size's and the arguments' come first, in that order):\n";
    for (const ErrorText& e : command_errors(row)) o << "  - " << code(e.text) << " — " << e.when << "\n";
    o << "\n";
  }
  return o.str();
}

std::string md_call_errors() {
  std::ostringstream o;
  for (const ErrorText& e : call_errors()) o << "- " << code(e.text) << " — " << e.when << "\n";
  return o.str();
}

std::string md_arg_kinds() {
  std::ostringstream o;
  o << "| Kind | Accepted | Texts besides those of every keyed argument |\n|---|---|---|\n";
  for (ArgKind kind : {ArgKind::Text, ArgKind::OptionalText, ArgKind::OptionalNumber, ArgKind::OptionalCount,
                       ArgKind::Integer, ArgKind::OptionalValue, ArgKind::Base64}) {
    auto all = arg_error_texts("<name>", {"<key>", kind});
    o << "| " << cell(code(kind_type(kind))) << " | " << kind_words(kind) << " | ";
    // The first two texts belong to every keyed argument; the page sees them above.
    for (std::size_t i = 2; i < all.size(); ++i) o << (i > 2 ? "<br>" : "") << cell(code(all[i]));
    if (all.size() <= 2) o << "none";
    o << " |\n";
  }
  o << "\nEvery keyed argument can also get:\n\n";
  auto all = arg_error_texts("<name>", {"<key>", ArgKind::Text});
  for (std::size_t i = 0; i < 2; ++i) o << "- " << code(all[i]) << "\n";
  return o.str();
}

std::string ts_json_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "JsonValue[]";
    case Json::value_t::object: {
      std::string out = "{ ";
      for (const auto& [key, member] : value.items()) out += key + ": " + ts_json_type(member) + "; ";
      return out + "}";
    }
    default: return "JsonValue";
  }
}

// The events that the program itself emits, with a payload of the program's own making.
struct ProgramEvent {
  std::string_view name;
  Json sample;
};
std::vector<ProgramEvent> program_events() { return {{kUpdateProgressEvent, progress_payload(UpdateProgress{})}}; }

std::string md_events() {
  std::ostringstream o;
  o << "| Event | Payload |\n|---|---|\n";
  for (const auto& event : program_events())
    o << "| " << code(event.name) << " | " << code(ts_json_type(event.sample)) << " |\n";
  return o.str();
}

// The unreachable page's headings and the reasons it can give, from its own table.
std::string md_unreachable_texts() {
  std::ostringstream o;
  o << "Headings, by why the page is shown:\n\n";
  for (auto [kind, why] : {std::pair{Unreachable::NoAnswer, "no name, no connection, no answer in time"},
                           std::pair{Unreachable::Certificate, "the server's TLS certificate was refused"},
                           std::pair{Unreachable::Crashed, "the page's process ended twice within the crash window"}}) {
    UnreachableState state;
    state.kind = kind;
    o << "- " << unreachable_page("{{title}}", state) << " — " << why << "\n";
  }
  o << "\nReasons, one line each (in English here; the page shows them in the user's language, from the "
       "catalogues in po/):\n\n";
  // Every reason up to the last one the page has; reason_text throws for one without texts.
  for (int r = 0; r <= static_cast<int>(UnreachableReason::ProcessOutOfMemory); ++r)
    o << "- " << reason_text(static_cast<UnreachableReason>(r)) << "\n";
  return o.str();
}

// --- declaration blocks ---

std::string ts_string(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A text pattern as a type: each <placeholder> becomes `${string}`, so the type holds every
// text that the pattern stands for; a text without one is a plain string literal.
std::string ts_text_type(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return ts_string(text);
  std::string out = "`";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto close = c == '<' ? text.find('>', i) : std::string_view::npos;
    if (close != std::string_view::npos) {
      out += "${string}";
      i = close;
      continue;
    }
    if (c == '`' || c == '\\' || (c == '$' && i + 1 < text.size() && text[i + 1] == '{')) out += '\\';
    out += c;
  }
  return out + "`";
}

// The types of `texts`, each once, in their order, as the lines of a union.
std::string ts_union(const std::vector<std::string>& texts, std::string_view indent) {
  std::vector<std::string> types;
  for (const auto& text : texts) {
    std::string type = ts_text_type(text);
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  std::string out;
  for (const auto& type : types) out += (out.empty() ? "" : "\n") + std::string(indent) + "| " + type;
  return out;
}

std::string ts_args(const CommandRow& row) {
  if (row.args.empty()) return "undefined";
  std::string out = "{ ";
  for (const ArgKey& key : row.args)
    out += std::string(key.key) + (optional_kind(key.kind) ? "?" : "") + ": " + std::string(kind_type(key.kind)) + "; ";
  return out + "}";
}

std::string ts_commands() {
  std::ostringstream o;
  for (const CommandRow& row : command_table()) {
    std::vector<std::string> texts;
    for (const ErrorText& e : command_errors(row)) texts.push_back(e.text);
    o << "  /** " << row.summary << " */\n";
    o << "  " << ts_string(row.name) << ": {\n";
    o << "    args: " << ts_args(row) << ";\n";
    o << "    result: " << result_type(row.result) << ";\n";
    o << "    error:\n" << ts_union(texts, "      ") << ";\n";
    o << "  };\n";
  }
  return o.str();
}

std::string ts_call_errors() {
  std::vector<std::string> texts;
  for (const ErrorText& e : call_errors()) texts.push_back(e.text);
  return ts_union(texts, "  ");
}

std::string ts_package_kinds() {
  std::string out;
  for (std::string_view kind : kPackageKinds) out += (out.empty() ? "" : " | ") + ts_string(kind);
  return out;
}

// The command table as the mock shell of the npm package reads it: each name's arguments with
// the texts that decoding each can answer (patterns: <value> is the wrong value as named), its
// result kind, and the call-level texts, all made by the program's own functions.
std::string mock_table() {
  Json commands = Json::object();
  for (const CommandRow& row : command_table()) {
    Json args = Json::array();
    for (const ArgKey& key : row.args) {
      // arg_error_texts lists the byte-payload and parser texts first, then by kind.
      auto texts = arg_error_texts(row.name, key);
      Json errors = {{"bytes", texts[0]}, {"parser", texts[1]}};
      std::vector<std::string_view> rest;
      switch (key.kind) {
        case ArgKind::Text:
        case ArgKind::Base64: rest = {"missing", "type"}; break;
        case ArgKind::OptionalText:
        case ArgKind::OptionalNumber: rest = {"type"}; break;
        case ArgKind::OptionalCount: rest = {"value", "type"}; break;
        case ArgKind::Integer: rest = {"missing", "value", "type"}; break;
        case ArgKind::OptionalValue: break;
      }
      if (texts.size() != 2 + rest.size()) throw std::runtime_error("argument texts of " + std::string(row.name) + " changed");
      for (std::size_t i = 0; i < rest.size(); ++i) errors[std::string(rest[i])] = texts[2 + i];
      args.push_back({{"key", key.key}, {"kind", kind_name(key.kind)}, {"errors", errors}});
    }
    Json errors = Json::array();
    for (const ErrorText& e : command_errors(row)) errors.push_back(e.text);
    commands[std::string(row.name)] = {{"args", args}, {"result", result_type(row.result)}, {"errors", errors}};
  }
  Json events = Json::object();
  for (const auto& event : program_events()) events[std::string(event.name)] = event.sample;
  Json table = {
      {"version", kVersion},
      {"identity",
       {{"app.name", kProductName}, {"app.version", kVersion}, {"app.identifier", kIdentifier},
        {"app.shell_version", kShellVersion}, {"window.title", kWindowTitle}}},
      {"packageKinds", kPackageKinds},
      {"maxPayloadBytes", kMaxPayloadBytes},
      {"texts",
       {{"notAllowed", not_allowed_text("<name>")},
        {"notFound", not_found_text("<name>")},
        {"payloadTooLarge", payload_too_large_text("<n>")},
        {"noTtsBackend", kNoTtsBackend},
        {"badBase64", kBadBase64},
        {"noDownload", kNoDownload},
        {"incompleteDownload", kIncompleteDownload},
        {"sizeMismatch", kSizeMismatch}}},
      {"commands", commands},
      {"events", events},
  };
  return "// Made by tools/page_api.cpp from the command table; do not edit.\nexport default " + table.dump(2) + ";\n";
}

std::string ts_events() {
  std::ostringstream o;
  for (const auto& event : program_events()) o << "  " << ts_string(event.name) << ": " << ts_json_type(event.sample) << ";\n";
  return o.str();
}

// A list of links to the template's own "## " sections, by the anchors that Markdown viewers
// give headings: lower case, blanks as '-', other punctuation dropped.
std::string md_contents(const std::string& tmpl) {
  std::istringstream in(tmpl);
  std::ostringstream o;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("## ") || line == "## Contents") continue;
    std::string title = line.substr(3), anchor;
    for (char c : title) {
      if (c == ' ') anchor += '-';
      else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(c));
    }
    o << "- [" << title << "](#" << anchor << ")\n";
  }
  return o.str();
}

std::string fill(const std::string& tmpl, std::string_view marker_head, std::string_view marker_tail,
                 const std::map<std::string, std::function<std::string()>>& blocks,
                 const std::map<std::string, std::string>& values) {
  std::istringstream in(tmpl);
  std::ostringstream out;
  std::string line;
  // The template's first paragraph is its own note to the editor, not part of the output.
  while (std::getline(in, line) && !line.empty()) {
  }
  while (std::getline(in, line)) {
    std::string_view l = line;
    if (l.starts_with(marker_head) && l.ends_with(marker_tail) && l.size() >= marker_head.size() + marker_tail.size()) {
      std::string name(l.substr(marker_head.size(), l.size() - marker_head.size() - marker_tail.size()));
      auto it = blocks.find(name);
      if (it == blocks.end()) throw std::runtime_error("unknown table: " + name);
      out << it->second();
      continue;
    }
    for (std::size_t at = line.find("{{"); at != std::string::npos; at = line.find("{{", at)) {
      auto end = line.find("}}", at);
      if (end == std::string::npos) throw std::runtime_error("unclosed {{ in: " + line);
      std::string name = line.substr(at + 2, end - at - 2);
      auto it = values.find(name);
      if (it == values.end()) throw std::runtime_error("unknown value: " + name);
      line.replace(at, end + 2 - at, it->second);
      at += it->second.size();
    }
    out << line << "\n";
  }
  return out.str();
}

// package.json of the npm package: the program's version, the declarations in both forms and
// the mock shell.
std::string npm_manifest() {
  Json manifest = {
      {"name", kNpmPackage},
      {"version", kVersion},
      {"description", "TypeScript declarations and a mock of the page API of the Zelvo web-design desktop shell"},
      {"license", "MIT"},
      {"private", true},
      {"type", "module"},
      {"types", "./index.d.ts"},
      {"exports",
       {{".", {{"types", "./index.d.ts"}}},
        {"./global", {{"types", "./global.d.ts"}}},
        {"./mock", {{"types", "./mock.d.ts"}, {"default", "./mock.js"}}},
        {"./commands", {{"types", "./commands.d.ts"}, {"default", "./commands.js"}}},
        {"./package.json", "./package.json"}}},
      {"typesVersions", {{"*", {{"global", {"./global.d.ts"}}, {"mock", {"./mock.d.ts"}}}}}},
      {"files", {"index.d.ts", "global.d.ts", "mock.js", "mock.d.ts", "commands.js", "commands.d.ts", "README.md"}},
  };
  return manifest.dump(2) + "\n";
}

// The quoted calls of one group of the examples file, as a block of script: each call, and on
// the next line its answer. The end-to-end tests run the same calls against the program.
std::string md_examples(const Json& examples, std::string_view group) {
  std::ostringstream o;
  o << "```js\n";
  int count = 0;
  for (const Json& example : examples) {
    if (example.at("group") != group) continue;
    ++count;
    o << "await " << example.at("call").get<std::string>() << ";\n// ";
    if (example.contains("rejects")) o << "rejects: " << example.at("rejects").get<std::string>();
    else o << "-> " << example.at("resolves").dump();
    if (example.contains("note")) o << " (" << example.at("note").get<std::string>() << ")";
    o << "\n";
  }
  if (count == 0) throw std::runtime_error("no examples of the group " + std::string(group));
  return o.str() + "```\n";
}

struct Outputs {
  std::string md, dts;
};

Outputs generate(const fs::path& md_template, const fs::path& dts_template, const fs::path& examples_file) {
  auto values = program_values();
  // The declarations' own values.
  values.insert({{"npm_package", std::string(kNpmPackage)},
                 {"package_kinds", ts_package_kinds()},
                 {"call_errors", ts_call_errors()}});
  Outputs out;
  const std::string md_text = read_file(md_template);
  const Json examples = Json::parse(read_file(examples_file)).at("examples");
  out.md = "<!-- Made by tools/page_api.cpp from docs/page-api.template.md and the command table; do not edit. -->\n" +
           fill(md_text, "<!-- table: ", " -->",
                {{"contents", [&] { return md_contents(md_text); }},
                 {"program-commands", [] { return md_commands(Party::Program); }},
                 {"shell-services", [] { return md_commands(Party::App); }},
                 {"command-details", md_details},
                 {"call-errors", md_call_errors},
                 {"argument-kinds", md_arg_kinds},
                 {"events", md_events},
                 {"unreachable-texts", md_unreachable_texts},
                 {"examples-calling", [&] { return md_examples(examples, "calling"); }},
                 {"examples-refusals", [&] { return md_examples(examples, "refusals"); }},
                 {"examples-arguments", [&] { return md_examples(examples, "arguments"); }},
                 {"examples-update", [&] { return md_examples(examples, "update"); }}},
                values);
  out.dts = "// Made by tools/page_api.cpp from docs/page-api.template.d.ts and the command table; do not edit.\n" +
            fill(read_file(dts_template), "// table: ", "", {{"commands", ts_commands}, {"events", ts_events}}, values);
  return out;
}

void write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_file(path) == text) return;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) try {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "npm" && argc == 3) {
    write_if_changed(fs::path(argv[2]) / "package.json", npm_manifest());
    write_if_changed(fs::path(argv[2]) / "commands.js", mock_table());
    return 0;
  }
  if (!((mode == "write" && argc == 7) || (mode == "check" && argc == 8)))
    throw std::runtime_error("usage: page_api write|check MD_TEMPLATE DTS_TEMPLATE EXAMPLES MD DTS [HINT] | page_api npm DIR");
  Outputs out = generate(argv[2], argv[3], argv[4]);
  if (mode == "write") {
    write_if_changed(argv[5], out.md);
    write_if_changed(argv[6], out.dts);
    return 0;
  }
  int stale = 0;
  for (auto [path, text] : {std::pair<fs::path, const std::string*>{argv[5], &out.md}, {argv[6], &out.dts}}) {
    if (fs::exists(path) && read_file(path) == *text) continue;
    std::cerr << path.string() << " is not what the command table and its template give.\n";
    stale = 1;
  }
  if (stale) std::cerr << "Regenerate it: " << argv[7] << "\n";
  return stale;
} catch (const std::exception& e) {
  std::cerr << "page_api: " << e.what() << "\n";
  return 1;
}
