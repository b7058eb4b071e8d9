/*
 * Decides whether a Content-Type value names application/json. A small cursor-based Scanner walks
 * the text once: a type token, a slash, a subtype token, then any number of semicolon-led
 * name=value parameters whose values are tokens or quoted strings. An empty token or leftover text
 * fails the whole match, and only then are type and subtype compared without regard to letter
 * case.
 */
#include "api/media_type.h"

#include <cctype>

#include "common/ascii.h"

namespace helper::api {
namespace {

// The cast to unsigned char keeps std::isalnum defined for bytes above 127.
bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  void skip_space() {
    while (!done() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool take(char c) {
    if (done() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // Returns an empty view when the cursor sits on a non-token character; callers treat that as a
  // parse failure.
  std::string_view token() {
    std::size_t start = at_;
    while (!done() && is_token_char(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // A quoted string with backslash escapes; false when it is not closed.
  bool quoted_string() {
    if (!take('"')) return false;
    while (!done()) {
      char c = text_[at_++];
      if (c == '"') return true;
      // A backslash consumes the next character, so an escaped quote does not close the string,
      // and a lone trailing backslash leaves it unclosed.
      if (c == '\\') {
        if (done()) return false;
        ++at_;
      }
    }
    return false;
  }
  bool at(char c) const { return !done() && text_[at_] == c; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  Scanner scan(content_type);
  scan.skip_space();
  std::string_view type = scan.token();
  // No space is skipped around the slash: 'Application/JSON ; charset="utf-8"' passes, while
  // 'application /json' fails here.
  if (type.empty() || !scan.take('/')) return false;
  std::string_view subtype = scan.token();
  if (subtype.empty()) return false;
  scan.skip_space();
  while (scan.take(';')) {
    scan.skip_space();
    // Each parameter needs a non-empty name followed directly by '='; its value is a quoted string
    // when it starts with a quote, and a non-empty token otherwise.
    if (scan.token().empty() || !scan.take('=')) return false;
    if (scan.at('"')) {
      if (!scan.quoted_string()) return false;
    } else if (scan.token().empty()) {
      return false;
    }
    scan.skip_space();
  }
  // Anything left over, such as a trailing ';' without a parameter or stray characters, rejects
  // the value.
  if (!scan.done()) return false;
  return equals_ignoring_ascii_case(type, "application") && equals_ignoring_ascii_case(subtype, "json");
}

}  // namespace helper::api
