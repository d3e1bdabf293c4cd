// The bodies of the polish settings commands: the four polish switches, the chosen provider with
// its model, API key and base address, the polish prompts with the one in use, and the custom
// words. Each is one update of the store whose change may decline: a refusal ("Provider '{}' not
// found", "Prompt with id '{}' not found", "Cannot delete the last prompt", the base-address
// refusal naming the provider's label) is the answer and nothing is written. A failed save is
// logged and answered as "Failed to persist settings: {}". Ids are compared byte for byte; texts are stored as received. The API key is never
// logged nor answered. No body sends an event or runs anything after the save.
//
//   auto prompt = shortcut::add_post_process_prompt("Tidy", "Fix the grammar.");   // {id, name, prompt}
//   shortcut::delete_post_process_prompt(prompt->id);
//
// Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "settings/records.h"

namespace orvalo::core {
class Clock;
}

namespace orvalo::shortcut {

using PolishAnswer = std::expected<void, std::string>;

PolishAnswer change_post_process_enabled(bool enabled);
PolishAnswer change_ai_polish_enabled(bool enabled);
PolishAnswer change_on_device_polish_enabled(bool enabled);
PolishAnswer change_cloud_polish_context_enabled(bool enabled);

// Each finds the provider by `provider_id` in post_process_providers first.
PolishAnswer set_post_process_provider(const std::string& provider_id);
PolishAnswer change_post_process_model(const std::string& provider_id, const std::string& model);
PolishAnswer change_post_process_api_key(const std::string& provider_id, const std::string& api_key);
// Only the provider with the id "custom" takes a base address.
PolishAnswer change_post_process_base_url(const std::string& provider_id, const std::string& base_url);

// Appends {"prompt_" + Unix milliseconds, name, prompt}; when a prompt has that id already, the
// milliseconds are counted up until the id is free.
std::expected<settings::LLMPrompt, std::string> add_post_process_prompt(const std::string& name,
                                                                        const std::string& prompt);
PolishAnswer update_post_process_prompt(const std::string& id, const std::string& name, const std::string& prompt);
// Refuses while fewer than two prompts exist; removes every prompt with `id`; a selection of the
// removed id moves to the first remaining prompt.
PolishAnswer delete_post_process_prompt(const std::string& id);
PolishAnswer set_post_process_selected_prompt(const std::string& id);
PolishAnswer update_custom_words(std::vector<std::string> words);

// The clock that add_post_process_prompt reads (null: the system clock).
void set_prompt_clock_for_testing(const core::Clock* clock);

}  // namespace orvalo::shortcut
