/*
 * Exposes the voice lab: its catalogue, the generating of a take, and the listing, deleting,
 * exporting and renaming of stored takes. Commands that name a take check the id first and then
 * find the folder, so a bad id answers "bad_request" whatever the state of the folder.
 */
#include "commands/voice_lab_commands.h"

#include "voice_lab/catalog.h"
#include "voice_lab/generate.h"
#include "voice_lab/takes.h"

namespace orvalo::commands {

// The voice_lab:: qualifier is needed: without it the call would find this function itself and
// recurse.
std::expected<voice_lab::VoiceLabCatalog, std::string> voice_lab_catalog() { return voice_lab::voice_lab_catalog(); }

std::expected<voice_lab::VoiceLabTake, std::string> voice_lab_generate(CommandContext& ctx,
                                                                       voice_lab::VoiceLabRequest request) {
  voice_lab::GenerateDeps deps;
  // Only the emitter comes from the command; the rest of deps stays as constructed.
  deps.emitter = ctx.emitter;
  return voice_lab::voice_lab_generate(request, deps);
}

std::vector<voice_lab::VoiceLabTake> voice_lab_takes() {
  const auto folder = voice_lab::voice_lab_dir();
  // The return type has no room for an error, so a failed folder lookup looks the same as having
  // no takes.
  if (!folder) return {};
  return voice_lab::load_voice_lab_takes(*folder);
}

std::expected<void, std::string> voice_lab_delete_take(std::string id) {
  if (!voice_lab::is_valid_take_id(id)) return std::unexpected(std::string("bad_request"));
  const auto folder = voice_lab::voice_lab_dir();
  // Deleting passes on the lookup's own error text, where export and rename answer "missing" for
  // the same failure.
  if (!folder) return std::unexpected(folder.error());
  return voice_lab::delete_voice_lab_take(*folder, id);
}

std::expected<void, std::string> voice_lab_export_take(std::string id, std::string destination) {
  if (!voice_lab::is_valid_take_id(id)) return std::unexpected(std::string("bad_request"));
  const auto folder = voice_lab::voice_lab_dir();
  if (!folder) return std::unexpected(std::string("missing"));
  return voice_lab::export_voice_lab_take(*folder, id, destination);
}

std::expected<void, std::string> voice_lab_rename_take(std::string id, std::string name) {
  if (!voice_lab::is_valid_take_id(id)) return std::unexpected(std::string("bad_request"));
  const auto folder = voice_lab::voice_lab_dir();
  if (!folder) return std::unexpected(std::string("missing"));
  return voice_lab::rename_voice_lab_take(*folder, id, name);
}

void register_voice_lab_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::voice_lab_catalog>(&voice_lab_catalog);
  bodies.bind<CommandId::voice_lab_generate>(&voice_lab_generate);
  bodies.bind<CommandId::voice_lab_takes>(&voice_lab_takes);
  bodies.bind<CommandId::voice_lab_delete_take>(&voice_lab_delete_take);
  bodies.bind<CommandId::voice_lab_export_take>(&voice_lab_export_take);
  bodies.bind<CommandId::voice_lab_rename_take>(&voice_lab_rename_take);
}

}  // namespace orvalo::commands
