/*
 * Rebuilds the screen's table layout from recognised lines and uses it to correct the direction of
 * word pairs. Joining and splitting share one separator, so the joined text can be cut back into
 * the same columns. The pair step splits that text, finds a header row, gathers the two columns
 * below it and swaps the pairs that sit the wrong way round.
 */
#include "vocab_import/screenshot_layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::vocab_import {
namespace {

namespace text = audio_toolkit::text;

double centre(const gemma::RecognizedLine& line) { return line.y + line.height * 0.5; }

}  // namespace

std::string join_recognised_text(const std::vector<gemma::RecognizedLine>& lines) {
  std::vector<const gemma::RecognizedLine*> ordered;
  ordered.reserve(lines.size());
  for (const auto& line : lines) ordered.push_back(&line);
  // Rows are built in one pass that looks at the last row alone, so the lines must come in order
  // of height on screen. Equal centres keep the recogniser's order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return centre(*a) < centre(*b); });

  struct Row {
    double centre;
    double height;
    std::vector<const gemma::RecognizedLine*> lines;
  };
  std::vector<Row> rows;
  for (const auto* line : ordered) {
    const double c = centre(*line);
    if (!rows.empty()) {
      Row& last = rows.back();
      // With a row started at centre 100 and heights of 20, the reach is 12: a line at 110 joins,
      // one at 113 starts a new row. The row keeps its first line's centre, so a slanting run of
      // lines cannot drag it downwards.
      if (std::abs(c - last.centre) < 0.6 * std::max(line->height, last.height)) {
        last.lines.push_back(line);
        continue;
      }
    }
    rows.push_back(Row{c, line->height, {line}});
  }

  std::string out;
  for (auto& row : rows) {
    std::stable_sort(row.lines.begin(), row.lines.end(), [](const auto* a, const auto* b) { return a->x < b->x; });
    if (&row != &rows.front()) out += '\n';
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
      if (i) out += kCellSeparator;
      out += row.lines[i]->text;
    }
  }
  return out;
}

std::vector<std::vector<std::string>> split_text_rows(std::string_view all) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  // "a\n" gives one row and "a\n\nb" three, the middle one holding a single empty cell; empty text
  // gives no rows.
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? all.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string> cells;
    for (;;) {
      const std::size_t at = line.find(kCellSeparator);
      // "a |  | b" gives "a", "" and "b". The empty cell keeps its place, so a column has the same
      // index in each row.
      cells.emplace_back(core::unicode_trim(line.substr(0, at)));
      if (at == std::string_view::npos) break;
      line.remove_prefix(at + kCellSeparator.size());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::optional<std::size_t> find_header_cell(const std::vector<std::string>& row, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Only the cell is lower-cased, so the words passed in must already be lower case. "Written
    // form" matches "written".
    const std::string key = text::to_lower(row[i]);
    for (auto word : words) {
      if (key.find(word) != std::string::npos) return i;
    }
  }
  return std::nullopt;
}

void turn_reversed_table_pairs(std::string_view screen_text, std::vector<VocabReplacement>& replacements) {
  const auto rows = split_text_rows(screen_text);
  std::optional<std::size_t> header, written_at, spoken_at;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto written = find_header_cell(rows[r], kWrittenHeaderWords);
    auto spoken = find_header_cell(rows[r], kSpokenHeaderWords);
    // A single cell that matches both word lists gives equal indexes and is passed over, as is a
    // table with the spoken column first; the search then goes on to the next row.
    if (written && spoken && *written < *spoken) {
      header = r;
      written_at = written;
      spoken_at = spoken;
      break;
    }
  }
  if (!header) return;
  std::unordered_set<std::string> written_keys, spoken_keys;
  for (std::size_t r = *header + 1; r < rows.size(); ++r) {
    // The written column lies left of the spoken one, so this one test covers both indexes.
    if (rows[r].size() <= *spoken_at) continue;
    written_keys.insert(text::to_lower(rows[r][*written_at]));
    spoken_keys.insert(text::to_lower(rows[r][*spoken_at]));
  }
  for (auto& pair : replacements) {
    // Under "Written | Spoken" with the row "C++ | see plus plus", a pair from "C++" to "see plus
    // plus" is swapped, and one already running the other way stays. Both sides must match, though
    // not from the same row.
    if (written_keys.contains(text::to_lower(core::unicode_trim(pair.from_))) &&
        spoken_keys.contains(text::to_lower(core::unicode_trim(pair.to_)))) {
      std::swap(pair.from_, pair.to_);
    }
  }
}

}  // namespace orvalo::vocab_import
