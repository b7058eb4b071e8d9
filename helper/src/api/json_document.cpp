/*
 * Parses one JSON text with nlohmann's SAX parser, fed through CountingIterator so that a shared
 * `consumed` count tracks how far the parser has read. TreeBuilder reads that count on each event
 * to stamp every value's end offset and every key's end. It keeps a stack of open containers and
 * appends members in document order, so repeated keys are kept. Only the first error is kept with
 * its offset, and parse turns that offset into a line and column through position.
 */
#include "api/json_document.h"

#include <iterator>
#include <nlohmann/json.hpp>

namespace helper::api {
namespace {

// Walks the text for the parser and counts what it has consumed, so that the
// tree builder knows where each value ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `consumed` is the same counter TreeBuilder holds by reference, so each advance of the parser
  // is seen there at once.
  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Only the positions are compared, so the iterator reaching `last` ends parsing even though both
  // share one counter.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
};

// Any character that can occur inside a JSON number, used to tell whether the parser has already
// read one character past it.
bool is_number_character(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Builds the tree from the parser's events (nlohmann's SAX interface).
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t& consumed) : text_(text), consumed_(consumed) {}

  bool null() { return add(JsonValue{}); }
  bool boolean(bool value) {
    JsonValue v;
    v.kind = JsonValue::Kind::Boolean;
    v.boolean = value;
    return add(std::move(v));
  }
  // nlohmann reports non-negative integers through number_unsigned, so only values written with a
  // minus sign arrive here.
  bool number_integer(std::int64_t value) {
    JsonValue v;
    v.kind = JsonValue::Kind::NegativeInteger;
    v.negative_integer = value;
    return add_number(std::move(v));
  }
  bool number_unsigned(std::uint64_t value) {
    JsonValue v;
    v.kind = JsonValue::Kind::UnsignedInteger;
    v.unsigned_integer = value;
    return add_number(std::move(v));
  }
  // The parsed double is dropped; only the number's text is kept.
  bool number_float(double, const std::string& text) {
    JsonValue v;
    v.kind = JsonValue::Kind::Floating;
    v.text = text;
    return add_number(std::move(v));
  }
  bool string(std::string& value) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(value);
    return add(std::move(v));
  }
  // JSON input never yields binary values, but the SAX interface needs a handler for them.
  bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON", consumed_); }
  bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
  bool key(std::string& key) {
    pending_key_ = std::move(key);
    // Taken right after the key's closing quote, before the colon is read, and held until the next
    // value is placed.
    pending_key_end_ = consumed_;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& error) {
    return fail(describe(error.what()), position);
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t error_end() const { return error_end_; }
  JsonValue take_root() { return std::move(root_); }

 private:
  // nlohmann's text is "[json.exception.parse_error.101] parse error at line 1,
  // column 2: <what>"; keep <what>, the position is added uniformly.
  static std::string describe(std::string_view what) {
    std::size_t start = what.find("parse error");
    if (start != std::string_view::npos) {
      std::size_t colon = what.find(": ", start);
      if (colon != std::string_view::npos) return std::string(what.substr(colon + 2));
    }
    // Exception texts without "parse error" lose only their leading bracketed id.
    if (what.size() > 0 && what.front() == '[') {
      std::size_t close = what.find("] ");
      if (close != std::string_view::npos) return std::string(what.substr(close + 2));
    }
    return std::string(what);
  }

  bool fail(std::string error, std::size_t end) {
    // Only the first error is recorded; returning false stops the parser either way.
    if (error_.empty()) {
      error_ = std::move(error);
      error_end_ = end;
    }
    return false;
  }

  // The parser reads one character past a number (unless the text ends
  // there); the number ends before it.
  bool add_number(JsonValue value) {
    std::size_t end = consumed_;
    // For "[12]" the parser has read the ']' when it reports 12, so consumed is 4 and text_[3] is
    // not a number character: end becomes 3, just past the '2'. For a bare "12", nothing follows,
    // consumed is 2 and stays 2.
    if (end > 0 && end <= text_.size() && !is_number_character(text_[end - 1])) --end;
    value.end = end;
    return place(std::move(value));
  }

  bool add(JsonValue value) {
    // Other scalars end exactly where the count stands.
    value.end = consumed_;
    return place(std::move(value));
  }

  bool place(JsonValue value) {
    // A scalar with no open container is the whole document.
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    JsonValue& parent = *stack_.back();
    if (parent.kind == JsonValue::Kind::Object) {
      // The key is moved out, so each member takes the key of the key event just before it; a
      // repeated key simply adds another member.
      parent.members.push_back(JsonMember{std::move(pending_key_), pending_key_end_, std::move(value)});
    } else {
      parent.elements.push_back(std::move(value));
    }
    return true;
  }

  bool open(JsonValue::Kind kind) {
    // Depth counts open containers: 128 nested '[' are accepted and the 129th is refused.
    if (stack_.size() >= kMaxJsonDepth)
      return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", consumed_);
    JsonValue value;
    value.kind = kind;
    if (stack_.empty()) {
      root_ = std::move(value);
      stack_.push_back(&root_);
      return true;
    }
    JsonValue& parent = *stack_.back();
    if (parent.kind == JsonValue::Kind::Object) {
      parent.members.push_back(JsonMember{std::move(pending_key_), pending_key_end_, std::move(value)});
      stack_.push_back(&parent.members.back().value);
    } else {
      parent.elements.push_back(std::move(value));
      stack_.push_back(&parent.elements.back());
    }
    return true;
  }

  bool close() {
    // Called after the closing bracket is read, so the end falls just past it.
    stack_.back()->end = consumed_;
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const std::size_t& consumed_;
  JsonValue root_;
  // The open containers, outermost first. A container only grows while it is
  // the innermost one, so these pointers stay valid.
  std::vector<JsonValue*> stack_;
  std::string pending_key_;
  std::size_t pending_key_end_ = 0;
  std::string error_;
  std::size_t error_end_ = 0;
};

}  // namespace

Expected<JsonDocument, std::string> JsonDocument::parse(std::string_view text) {
  std::size_t consumed = 0;
  TreeBuilder builder(text, consumed);
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), &consumed);
  // The last argument makes the parse strict, so anything but white space after the value is an
  // error.
  const bool parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  // The document keeps only a view of `text`, which must outlive it; it is built before the error
  // check so that position can read the text.
  JsonDocument document(text, builder.take_root());
  if (!parsed || builder.failed()) {
    std::string error = builder.failed() ? builder.error() : std::string("invalid JSON");
    return unexpected(error + document.position(builder.error_end()));
  }
  return document;
}

std::string JsonDocument::position(std::size_t end) const {
  end = std::min(end, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i + 1 < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = end == 0 ? 0 : end - line_start;
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Both integer kinds share one name, since a reader only needs to know an integer was found.
std::string_view kind_name(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Boolean:
      return "boolean";
    case JsonValue::Kind::UnsignedInteger:
    case JsonValue::Kind::NegativeInteger:
      return "integer";
    case JsonValue::Kind::Floating:
      return "number";
    case JsonValue::Kind::String:
      return "string";
    case JsonValue::Kind::Object:
      return "object";
    case JsonValue::Kind::Array:
      return "array";
  }
  // Reached only for a value outside the listed enumerators.
  return "value";
}

}  // namespace helper::api
