#include "core/desktop/spelling.h"

#include <algorithm>
#include <string_view>

namespace zelvo {
namespace {

const std::string* first_set(const std::optional<std::string>& a, const std::optional<std::string>& b,
                             const std::optional<std::string>& c) {
  for (const auto* v : {&a, &b, &c})
    if (*v && !(*v)->empty()) return &**v;
  return nullptr;
}

// C, POSIX and C.<codeset> (C.UTF-8): the untranslated locale.
bool is_c_locale(std::string_view name) { return name == "C" || name == "POSIX" || name.starts_with("C."); }

// "ll_CC.codeset@modifier" without its codeset and modifier: "ll_CC".
std::string_view without_codeset(std::string_view name) { return name.substr(0, name.find_first_of(".@")); }

// A dictionary tag's language: "en" of "en_US" (and of "en-US", which some providers write).
std::string_view language_of(std::string_view tag) { return tag.substr(0, tag.find_first_of("_-")); }

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The dictionary for one of the user's languages, if there is one.
std::optional<std::string> dictionary_for(std::string_view name, const std::vector<std::string>& available) {
  const std::string_view full = without_codeset(name);
  const std::string_view language = language_of(full);
  if (language.empty()) return std::nullopt;
  for (std::string_view wanted : {full, language})
    if (has(available, wanted)) return std::string(wanted);
  for (const auto& tag : available)
    if (language_of(tag) == language) return tag;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> spell_checking_languages(const LocaleVariables& locale,
                                                  const std::vector<std::string>& available) {
  std::vector<std::string> chosen;
  const std::string* messages = first_set(locale.lc_all, locale.lc_messages, locale.lang);
  if (messages && !is_c_locale(*messages)) {
    std::vector<std::string_view> names;
    if (locale.language && !locale.language->empty()) {
      std::string_view rest = *locale.language;
      while (!rest.empty()) {
        const auto colon = rest.find(':');
        names.push_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      }
    } else {
      names.push_back(*messages);
    }
    for (std::string_view name : names) {
      // Locale names are never paths; gettext ignores one with a slash, and so do we.
      if (name.empty() || is_c_locale(name) || name.find('/') != std::string_view::npos) continue;
      auto tag = dictionary_for(name, available);
      if (tag && !has(chosen, *tag)) chosen.push_back(std::move(*tag));
    }
  }
  const bool english = std::any_of(chosen.begin(), chosen.end(), [](const std::string& t) { return language_of(t) == "en"; });
  if (!english) {
    if (auto tag = dictionary_for("en_US", available)) chosen.push_back(std::move(*tag));
  }
  return chosen;
}

}  // namespace zelvo
