// The program's own texts in the user's language: gettext catalogues of the text domain
// "zelvo-webdesign", chosen as the C library chooses (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, after
// setlocale), English (the texts in the sources) when no catalogue matches. The texts that pages
// get from the page API are never translated.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zelvo {

inline constexpr char kTextDomain[] = "zelvo-webdesign";

// Marks a text for xgettext where it is not translated yet (a table); tr() translates it at use.
constexpr const char* N_(const char* english) { return english; }

// Marks a text for xgettext and gives its translation.
const char* tr(const char* english);
// A text that needs a context to be translated right (xgettext keyword tr_in:1c,2).
const char* tr_in(const char* context, const char* english);
// The form of `one` / `many` for the count `n` in the user's language.
const char* tr_count(const char* one, const char* many, unsigned long n);

// `text` with every "{name}" of `values` replaced by its value. Translations are data: they are
// never used as printf formats, and a place they leave out is just not filled.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// `n` in the digits of the user's language.
std::string local_number(unsigned long n);

// The language tag and the writing direction ("ltr" or "rtl") of the chosen texts.
std::string text_language();
bool right_to_left();

// Binds the text domain to the first folder of `candidates` that holds a catalogue tree
// (<folder>/<language>/LC_MESSAGES/zelvo-webdesign.mo) and asks for UTF-8; returns that folder.
std::string use_catalogues(std::initializer_list<std::string> candidates);

}  // namespace zelvo
