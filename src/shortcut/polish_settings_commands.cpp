/*
 * Turns each polish command into one change function that the settings store runs on an
 * AppSettings record. Plain switches and the word list go through store_settings, while commands
 * that can be refused use store_settings_checked and do their lookup inside the change function,
 * so the check and the edit work on the same record. The small helpers find providers and prompts
 * by id and build the refusal texts. The one piece of state kept here is the clock pointer used to
 * make prompt ids.
 */
#include "shortcut/polish_settings_commands.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/clock.h"
#include "settings/settings_store.h"

namespace orvalo::shortcut {
namespace {

using settings::AppSettings;
using settings::LLMPrompt;
using settings::PostProcessProvider;

// Not owned: a clock set here must stay alive until it is replaced or set back to null. It is
// atomic because a command may read it on one thread while another sets it.
std::atomic<const core::Clock*> prompt_clock{nullptr};

const core::Clock& clock() {
  const core::Clock* c = prompt_clock.load();
  return c ? *c : core::Clock::system();
}

// The pointer to member names the field to write, so the four switches share this one body.
PolishAnswer store_switch(bool AppSettings::*key, bool value) {
  return settings::store_settings([&](AppSettings& s) { s.*key = value; });
}

// The first provider whose id is `id`, byte for byte.
PostProcessProvider* find_provider(AppSettings& s, const std::string& id) {
  // The result points into the list inside `s`. Use it within the same change function and before
  // the list is altered; null means no match.
  auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                         [&](const PostProcessProvider& p) { return p.id == id; });
  return it == s.post_process_providers.end() ? nullptr : &*it;
}

std::unexpected<std::string> provider_not_found(const std::string& id) {
  return std::unexpected(fmt::format("Provider '{}' not found", id));
}
std::unexpected<std::string> prompt_not_found(const std::string& id) {
  return std::unexpected(fmt::format("Prompt with id '{}' not found", id));
}

bool has_prompt(const AppSettings& s, const std::string& id) {
  return std::any_of(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                     [&](const LLMPrompt& p) { return p.id == id; });
}

// A map entry under a provider that must exist.
PolishAnswer set_provider_entry(std::map<std::string, std::string> AppSettings::*map, const std::string& provider_id,
                                const std::string& value) {
  // The provider check keeps the map free of entries for ids that no provider has. An existing
  // entry is replaced, and an empty `value` is stored as an empty entry instead of removing the
  // key.
  return settings::store_settings_checked([&](AppSettings& s) -> PolishAnswer {
    if (!find_provider(s, provider_id)) return provider_not_found(provider_id);
    (s.*map)[provider_id] = value;
    return {};
  });
}

}  // namespace

PolishAnswer change_post_process_enabled(bool enabled) { return store_switch(&AppSettings::post_process_enabled, enabled); }
PolishAnswer change_ai_polish_enabled(bool enabled) { return store_switch(&AppSettings::ai_polish_enabled, enabled); }
PolishAnswer change_on_device_polish_enabled(bool enabled) {
  return store_switch(&AppSettings::on_device_polish_enabled, enabled);
}
PolishAnswer change_cloud_polish_context_enabled(bool enabled) {
  return store_switch(&AppSettings::cloud_polish_context_enabled, enabled);
}

// Models and API keys are kept per provider id in their own maps, so changing the provider leaves
// those of the previous one in place.
PolishAnswer set_post_process_provider(const std::string& provider_id) {
  return settings::store_settings_checked([&](AppSettings& s) -> PolishAnswer {
    if (!find_provider(s, provider_id)) return provider_not_found(provider_id);
    s.post_process_provider_id = provider_id;
    return {};
  });
}

PolishAnswer change_post_process_model(const std::string& provider_id, const std::string& model) {
  return set_provider_entry(&AppSettings::post_process_models, provider_id, model);
}

PolishAnswer change_post_process_api_key(const std::string& provider_id, const std::string& api_key) {
  return set_provider_entry(&AppSettings::post_process_api_keys, provider_id, api_key);
}

PolishAnswer change_post_process_base_url(const std::string& provider_id, const std::string& base_url) {
  return settings::store_settings_checked([&](AppSettings& s) -> PolishAnswer {
    auto* provider = find_provider(s, provider_id);
    if (!provider) return provider_not_found(provider_id);
    // Only the user's own provider points anywhere the user likes; the flag on the record is not asked.
    if (provider->id != "custom")
      return std::unexpected(fmt::format("Provider '{}' does not allow editing the base URL", provider->label));
    // `provider` points into the record being stored, so this assignment is the edit itself.
    provider->base_url = base_url;
    return {};
  });
}

std::expected<LLMPrompt, std::string> add_post_process_prompt(const std::string& name, const std::string& prompt) {
  // Declared outside the change function so that the finished record, with its generated id, can
  // be returned after the save.
  LLMPrompt added;
  auto stored = settings::store_settings_checked([&](AppSettings& s) -> PolishAnswer {
    // Two prompts added within one millisecond must not share an id: one delete would take both.
    std::int64_t ms = clock().now_unix_ms();
    // With the clock at 1000 and "prompt_1000" and "prompt_1001" present, the loop tries both and
    // settles on "prompt_1002".
    std::string id = fmt::format("prompt_{}", ms);
    while (has_prompt(s, id)) id = fmt::format("prompt_{}", ++ms);
    added = LLMPrompt{std::move(id), name, prompt};
    s.post_process_prompts.push_back(added);
    return {};
  });
  // `added` may be filled in by now although the save failed, so the error has to be answered
  // before it is returned.
  if (!stored) return std::unexpected(std::move(stored.error()));
  return added;
}

PolishAnswer update_post_process_prompt(const std::string& id, const std::string& name, const std::string& prompt) {
  return settings::store_settings_checked([&](AppSettings& s) -> PolishAnswer {
    auto it = std::find_if(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                           [&](const LLMPrompt& p) { return p.id == id; });
    if (it == s.post_process_prompts.end()) return prompt_not_found(id);
    // The id is left alone, so a selection of this prompt still holds after the edit.
    it->name = name;
    it->prompt = prompt;
    return {};
  });
}

PolishAnswer delete_post_process_prompt(const std::string& id) {
  return settings::store_settings_checked([&](AppSettings& s) -> PolishAnswer {
    auto& prompts = s.post_process_prompts;
    // This comes before the id is looked up: with a single prompt left, even an unknown id is
    // answered with this text.
    if (prompts.size() < 2) return std::unexpected(std::string("Cannot delete the last prompt"));
    // The count of removed prompts tells an unknown id (0) from a deletion, which saves a separate
    // search.
    const auto removed = std::erase_if(prompts, [&](const LLMPrompt& p) { return p.id == id; });
    if (removed == 0) return prompt_not_found(id);
    // The selection is optional, and an empty one equals no id, so it stays empty here.
    if (s.post_process_selected_prompt_id == id) {
      // The list can be empty despite the size check: two prompts sharing one id pass it and are
      // both removed. The selection is then cleared, as front() needs at least one element.
      s.post_process_selected_prompt_id =
          prompts.empty() ? std::nullopt : std::optional<std::string>(prompts.front().id);
    }
    return {};
  });
}

PolishAnswer set_post_process_selected_prompt(const std::string& id) {
  return settings::store_settings_checked([&](AppSettings& s) -> PolishAnswer {
    // Keeps the selection from naming a prompt that is not in the list.
    if (!has_prompt(s, id)) return prompt_not_found(id);
    s.post_process_selected_prompt_id = id;
    return {};
  });
}

PolishAnswer update_custom_words(std::vector<std::string> words) {
  // Replaces the whole list instead of adding to it; an empty `words` clears it.
  return settings::store_settings([&](AppSettings& s) { s.custom_words = std::move(words); });
}

void set_prompt_clock_for_testing(const core::Clock* clock) { prompt_clock.store(clock); }

}  // namespace orvalo::shortcut
