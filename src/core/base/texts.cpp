/*
 * Looks up texts through gettext and shapes them for display. use_catalogues binds the domain, so
 * it has to run before the lookups that should see its folder. Through tr_in a catalogue also
 * supplies its digits, language tag and writing direction, with English values as the fallback.
 */
#include "core/base/texts.h"

#include <libintl.h>
#include <sys/stat.h>

#include <string_view>

namespace zelvo {

const char* tr(const char* english) { return dgettext(kTextDomain, english); }

const char* tr_in(const char* context, const char* english) {
  // gettext's convention: the context, an EOT character, the text.
  std::string key = std::string(context) + '\004' + english;
  const char* found = dgettext(kTextDomain, key.c_str());
  // dgettext hands back its own argument when it finds no translation, so equal pointers mean a
  // miss; returning that pointer would show the context and outlive key.
  return found == key.c_str() ? english : found;
}

const char* tr_count(const char* one, const char* many, unsigned long n) {
  return dngettext(kTextDomain, one, many, n);
}

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size() + 32);
  while (!text.empty()) {
    auto open = text.find('{');
    if (open == std::string_view::npos) break;
    auto close = text.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    std::string_view name = text.substr(open + 1, close - open - 1);
    bool filled = false;
    for (const auto& [key, value] : values) {
      if (key == name) {
        out.append(value);
        filled = true;
        break;
      }
    }
    // An unknown name stays as written: with only n=3, "{n} of {x}" gives "3 of {x}". Inserted
    // values are not scanned again.
    if (!filled) out.append(text.substr(open, close - open + 1));
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

std::string local_number(unsigned long n) {
  // The ten digits, each one UTF-8 character; a catalogue whose line is not ten characters
  // long keeps the ASCII digits.
  std::string_view digits = tr_in("digits", "0123456789");
  std::string_view glyphs[10];
  std::size_t count = 0;
  // Counting goes on to eleven, so that a longer line is told from one of exactly ten.
  for (std::size_t i = 0; i < digits.size() && count <= 10;) {
    auto lead = static_cast<unsigned char>(digits[i]);
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + len > digits.size()) break;
    if (count < 10) glyphs[count] = digits.substr(i, len);
    ++count;
    i += len;
  }
  std::string ascii = std::to_string(n);
  if (count != 10) return ascii;
  std::string out;
  for (char d : ascii) out.append(glyphs[d - '0']);
  return out;
}

std::string text_language() { return tr_in("language tag", "en"); }

bool right_to_left() { return std::string_view(tr_in("text direction", "ltr")) == "rtl"; }

std::string use_catalogues(std::initializer_list<std::string> candidates) {
  for (const auto& folder : candidates) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bindtextdomain(kTextDomain, folder.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    return folder;
  }
  // Without a folder of its own the domain keeps gettext's default one, whose texts must be UTF-8
  // too.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  return {};
}

}  // namespace zelvo
