// Spoken numbers: the front end of the on-device voice that rewrites, word by word, what a
// pronunciation lexicon reads badly (clock times, ordinals, amounts of money, decimals, percentages,
// magnitude suffixes, dotted numbers, a.m. and p.m.) as English words, keeping each word as written
// beside its spoken form so that the voice can time every word of the text.
//
//   for (const auto& item : spoken_numbers::spoken_words("($5), at 7:05pm"))
//     use(item.word, item.spoken);          // "($5)," -> "(five dollars),", "7:05pm" -> "seven oh five PM"
//
// A word no rule accepts is its own spoken form; plain integers ("42", "1,000", "-5") stay as they
// are. Number words come from ICU's rule-based spellout (en, %spellout-cardinal / -ordinal); an
// answer that still holds a digit (ICU writes 10^18 and up as digits) counts as no answer, so the
// rule that asked does not apply. Not the dictation filter audio_toolkit/post_process/spoken_numbers.h,
// which goes the other way. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::spoken_numbers {

// One whitespace-separated word of the text and how it is spoken.
struct Item {
  std::string_view word;  // a view into the text given to spoken_words
  std::string spoken;
};

// The words of `text` (separated by Unicode White_Space) in order, each with its spoken form.
// Iterate it once; the text must outlive the items' views.
class SpokenWords {
 public:
  explicit SpokenWords(std::string_view text) : text_(text) {}

  // The next item, or nullopt at the end of the text.
  std::optional<Item> next();

  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(SpokenWords* owner) : owner_(owner) { ++*this; }
    const Item& operator*() const { return *current_; }
    const Item* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = owner_->next();
      if (!current_) owner_ = nullptr;
      return *this;
    }
    bool operator==(const iterator& other) const { return owner_ == other.owner_; }

   private:
    SpokenWords* owner_ = nullptr;
    std::optional<Item> current_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

SpokenWords spoken_words(std::string_view text);
// Every item of `text` at once.
std::vector<Item> spoken_items(std::string_view text);

// The spoken form of one word (no white space inside).
std::string spoken_form(std::string_view word);

// Each ASCII digit of `text` as its word ("zero" .. "nine"), joined by single spaces; every other
// character is skipped.
std::string digit_words(std::string_view text);

// English cardinal and ordinal words ("one thousand two hundred thirty-four", "twenty-first"), or
// nullopt when the converter fails or answers with digits.
std::optional<std::string> cardinal_words(std::int64_t value);
std::optional<std::string> ordinal_words(std::int64_t value);

}  // namespace orvalo::spoken_numbers
