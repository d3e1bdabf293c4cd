/*
 * Connects the meeting library's command ids to the functions of library.h. Each bound lambda
 * receives the meeting manager and the command's arguments, finds the database through the
 * manager's db_path, and returns what the library function answers. Reads pass the path alone,
 * while edits pass a LibraryTarget that also carries the emitter of the current command. Nothing
 * is kept between calls, so the only shared state is the manager and its database.
 */
#include "commands/meetings/library_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "commands/meetings/library.h"
#include "managers/meeting/manager.h"

namespace orvalo::commands {

// An explicit specialization has to be declared before the first use that would instantiate it, so
// this stays above the State alias and the bindings.
template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

namespace {

namespace lib = meetings;
using Manager = State<managers::meeting::MeetingManager>;
using Done = std::expected<void, std::string>;
using Names = std::expected<std::vector<std::string>, std::string>;

// Built afresh for each edit, because the emitter belongs to the context of the command being run
// and not to the manager.
lib::LibraryTarget target(CommandContext& ctx, const Manager& manager) {
  return lib::LibraryTarget{.db_path = manager->db_path, .emitter = ctx.emitter};
}

}  // namespace

void register_meeting_library_commands(CommandBodies& bodies) {
  // The return type is spelled out because the two returns have different types, an unexpected and
  // a vector, from which a lambda can't deduce one.
  bodies.bind<CommandId::get_meetings>([](Manager manager) -> std::expected<std::vector<lib::Meeting>, std::string> {
    auto meetings = lib::load_all_meetings(manager->db_path);
    // The command's error is plain text, so only the message of the library's error goes on.
    if (!meetings) return std::unexpected(std::move(meetings).error().message);
    // Without the move the whole list would be copied into the new expected, since *meetings is an
    // lvalue.
    return std::move(*meetings);
  });
  bodies.bind<CommandId::get_meeting_detail>(
      [](Manager manager, std::string id) { return lib::get_meeting_detail(manager->db_path, id); });
  // offset and limit go on exactly as given; how a range past the end is treated is settled in the
  // library function.
  bodies.bind<CommandId::get_meeting_detail_part>(
      [](Manager manager, std::string id, std::uint32_t offset, std::uint32_t limit) {
        return lib::get_meeting_detail_part(manager->db_path, id, offset, limit);
      });

  bodies.bind<CommandId::update_meeting_title>([](CommandContext& ctx, Manager manager, std::string id, std::string title) -> Done {
    return lib::update_meeting_title(target(ctx, manager), id, title);
  });
  bodies.bind<CommandId::update_meeting_notes>([](CommandContext& ctx, Manager manager, std::string id, std::string notes) -> Done {
    return lib::update_meeting_notes(target(ctx, manager), id, notes);
  });
  bodies.bind<CommandId::update_meeting_template>(
      [](CommandContext& ctx, Manager manager, std::string id, std::string template_id) -> Done {
        return lib::update_meeting_template(target(ctx, manager), id, template_id);
      });
  bodies.bind<CommandId::set_meeting_sections>(
      [](CommandContext& ctx, Manager manager, std::string id, std::vector<lib::MeetingSection> sections) -> Done {
        return lib::set_meeting_sections(target(ctx, manager), id, sections);
      });
  bodies.bind<CommandId::set_meeting_action_items>(
      [](CommandContext& ctx, Manager manager, std::string id, std::vector<lib::MeetingActionItem> items) -> Done {
        return lib::set_meeting_action_items(target(ctx, manager), id, items);
      });
  bodies.bind<CommandId::toggle_meeting_action_item>(
      [](CommandContext& ctx, Manager manager, std::string id, std::uint32_t index) -> Done {
        return lib::toggle_meeting_action_item(target(ctx, manager), id, index);
      });
  bodies.bind<CommandId::set_meeting_share_optout>([](CommandContext& ctx, Manager manager, std::string id, bool optout) -> Done {
    return lib::set_meeting_share_optout(target(ctx, manager), id, optout);
  });
  bodies.bind<CommandId::set_meeting_share_consent>(
      [](CommandContext& ctx, Manager manager, std::string id, bool consent) -> Done {
        return lib::set_meeting_share_consent(target(ctx, manager), id, consent);
      });

  // An absent folder arrives as nullopt and is handed on as such, so it stays distinct from an
  // empty string.
  bodies.bind<CommandId::set_meeting_folder>(
      [](CommandContext& ctx, Manager manager, std::string id, std::optional<std::string> folder) -> Done {
        return lib::set_meeting_folder(target(ctx, manager), id, folder);
      });
  // Unlike the edits of a single meeting, this answers a list of names on success, the same result
  // type as get_meeting_folders. An absent `to` is passed on as nullopt.
  bodies.bind<CommandId::rename_meeting_folder>(
      [](CommandContext& ctx, Manager manager, std::string from, std::optional<std::string> to) -> Names {
        return lib::rename_meeting_folder(target(ctx, manager), from, to);
      });
  bodies.bind<CommandId::get_meeting_folders>([](Manager manager) -> Names { return lib::get_meeting_folders(manager->db_path); });

  // A Main command: runs synchronously in the handler, its one transaction included.
  bodies.bind<CommandId::set_meeting_speaker_name>(
      [](CommandContext& ctx, Manager manager, std::string id, std::string speaker, std::string name) -> Done {
        return lib::set_meeting_speaker_name(target(ctx, manager), id, speaker, name);
      });
  bodies.bind<CommandId::set_meeting_segment_speaker_name>(
      [](CommandContext& ctx, Manager manager, std::string id, std::int64_t segment_id, std::string name, bool cascade,
         std::optional<bool> zoom_origin) -> Done {
        // The request owns its texts, so id and name are moved in at their last use. An absent
        // zoom_origin counts as false, the same as an explicit false.
        return lib::rename_segment_speaker(target(ctx, manager), {.meeting_id = std::move(id),
                                                                  .segment_id = segment_id,
                                                                  .name = std::move(name),
                                                                  .cascade = cascade,
                                                                  .zoom_origin = zoom_origin.value_or(false)});
      });
  // The form for several segments: the list of ids takes the place of the single one, and there is
  // no cascade choice to pass.
  bodies.bind<CommandId::set_meeting_segments_speaker_name>(
      [](CommandContext& ctx, Manager manager, std::string id, std::vector<std::int64_t> segment_ids, std::string name,
         std::optional<bool> zoom_origin) -> Done {
        return lib::rename_segments_speaker(target(ctx, manager), {.meeting_id = std::move(id),
                                                                   .segment_ids = std::move(segment_ids),
                                                                   .name = std::move(name),
                                                                   .zoom_origin = zoom_origin.value_or(false)});
      });
}

}  // namespace orvalo::commands
