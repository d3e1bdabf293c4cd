// Matching a spoken request against the live agent sessions: the request and the agents' names in
// one normalised form, the filler words a request may open with, the significant words two texts
// share, the order in which matching sessions are tried, and project folder names in their spoken
// form ("my-app" is said "my app") with the sessions whose name is only part of another's passed over.
//
//   auto words = live_agent::significant_words(request);            // {"login", "page"}
//   auto order = live_agent::rank_live_sessions(sessions, scores);   // focused first, then by score
//   std::size_t cursor = 0;
//   while (auto i = live_agent::find_unshadowed_session(sessions, candidates, cursor)) try_session(*i);
//
// Pure functions (ICU, root locale); safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "live_agent/types.h"

namespace orvalo::live_agent {

// The words skip_filler_words leaves out (the product's own name among them).
inline constexpr std::string_view kFillerWords[] = {"a",   "ok",   "you",   "lot",    "for",   "now",
                                                    "okay", "thank", "thanks", "cheers", "orvalo"};

// The words significant_words ignores.
inline constexpr std::string_view kSignificantWordStopList[] = {
    "the",  "and",  "that",  "this",  "with",  "from", "have", "what",  "when",  "were", "will",
    "your", "you",  "for",   "can",   "could", "would", "should", "make", "made", "just", "like",
    "about", "into", "them", "they", "there", "here", "then",  "than",  "some",  "also", "been",
    "does", "done", "want",  "need",  "sure",  "okay", "right", "yeah",  "let",   "lets", "please"};

// Lower-cased; every character that is neither a letter or number nor "'" becomes a space; the
// pieces between white space joined by single spaces ("Hey, Claude-Code!" gives "hey claude code").
std::string normalize_for_match(std::string_view text);

// The words, in order, without the filler words (an empty piece is passed on like a word).
std::vector<std::string> skip_filler_words(const std::vector<std::string>& words);

// The lower-cased runs of letters and numbers longer than three bytes that are not stop words.
std::set<std::string> significant_words(std::string_view text);

// The positions of `sessions` in the order they are tried: focused before not focused, then the
// higher score (`scores[i]` belongs to `sessions[i]`; a missing score counts 0), else as given.
std::vector<std::size_t> rank_live_sessions(const std::vector<LiveSession>& sessions,
                                            const std::vector<std::uint32_t>& scores);

// The spoken form of a folder name: lower-cased, each "-", "." and "_" a space ("My-App.Web"
// gives "my app web"); nothing else changes.
std::string humanize_slug(std::string_view text);

// From `cursor` on, the first position of `candidates` (indices into `sessions`) whose project is
// not shadowed: no other candidate's spoken project is strictly longer and holds this one's. The
// cursor moves past every candidate looked at, so repeated calls give all unshadowed candidates.
std::optional<std::size_t> find_unshadowed_session(const std::vector<LiveSession>& sessions,
                                                   const std::vector<std::size_t>& candidates, std::size_t& cursor);

}  // namespace orvalo::live_agent
