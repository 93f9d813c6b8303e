#include <utility>
#include <vector>

#include "ovanti-base/json_read.hpp"
#include "ovanti-base/json_words.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

namespace ovanti_base {

using nlohmann::json;

namespace {

// Builds the value as the library's own reader does, one level at a time
// (the reading itself keeps its levels on the heap, not the stack), but
// stops at the depth limit, and marks a key given twice when asked to.
class Builder : public nlohmann::json_sax<json> {
 public:
  Builder(json& root, KeysTwice twice) : root_(root), twice_(twice) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return put(nullptr); }
  bool start_object(std::size_t) override {
    if (stack_.size() >= json_depth_limit) return too_deep();
    stack_.push_back(place(json::object()));
    twice_keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (twice_ != KeysTwice::last_stands && stack_.back()->contains(k)) {
      if (twice_ == KeysTwice::refused) {
        error_ = "key " + text::quoted(k) + " given twice";
        return false;
      }
      twice_keys_.back().push_back(k);
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    for (const auto& k : twice_keys_.back()) (*stack_.back())[k] = json(json::value_t::discarded);
    twice_keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= json_depth_limit) return too_deep();
    stack_.push_back(place(json::array()));
    twice_keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    twice_keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The reader's words quote what it last read, which may stop inside a
    // character or be no UTF-8 at all; every answer that carries them is
    // JSON itself, so they are made valid text here.
    error_ = utf8::lossy(text::json_words(e.what()));
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool too_deep() {
    error_ = json_too_deep();
    return false;
  }

  template <class V>
  bool put(V&& v) {
    place(json(std::forward<V>(v)));
    return true;
  }
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  json& root_;
  KeysTwice twice_;
  std::vector<json*> stack_;
  std::vector<std::vector<std::string>> twice_keys_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::string json_too_deep() {
  return "nested deeper than " + std::to_string(json_depth_limit) + " levels";
}

Result<json> read_json(std::string_view text, KeysTwice twice) {
  json root;
  Builder builder(root, twice);
  const bool ok =
      json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return root;
}

}  // namespace ovanti_base
