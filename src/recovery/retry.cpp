#include "recovery/retry.h"

#include <exception>

#include "actions/events.h"
#include "actions/local_fallback.h"
#include "actions/paste.h"
#include "audio_toolkit/text/output_filter.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "recovery/recovery.h"
#include "settings/default_bindings.h"
#include "shell/app.h"

namespace orvalo::recovery {
namespace {

struct Transcript {
  std::string text;
  std::optional<std::string> raw;
};

bool cloud_selected(const settings::AppSettings& s) {
  return s.dictation_transcription_mode.value_or(s.transcription_mode) == settings::TranscriptionMode::Cloud;
}

}  // namespace

std::shared_ptr<RecoveryRetry> app_recovery_retry(shell::App& app) {
  auto retry = std::make_shared<RecoveryRetry>();
  retry->outputs = actions::app_outputs(app);
  retry->transcribe_cloud = [&app](std::span<const float> samples) {
    managers::cloud_stt::CloudSttDeps deps;
    deps.emitter = &app;
    return managers::cloud_stt::transcribe_cloud(samples, /*polish=*/true, std::nullopt, std::nullopt, deps);
  };
  retry->transcribe_local = [&app, outputs = retry->outputs](std::vector<float> samples)
      -> std::expected<std::string, std::string> {
    auto transcription = app.state().try_get<managers::transcription::TranscriptionManager>();
    if (!transcription) return std::unexpected(std::string("Transcription is unavailable"));
    return actions::transcribe_locally_fallback(outputs->settings(), *transcription, samples, std::nullopt);
  };
  return retry;
}

std::expected<std::string, std::string> retry_recovery_transcription(const RecoveryRetry& retry) {
  const auto& outputs = *retry.outputs;
  // 1-3. The file as it is now, and its samples.
  auto file = read_recovery_file();
  if (!file) return std::unexpected(file.error());
  auto samples = decode_recovery_wav(file->bytes);
  if (!samples) return std::unexpected(samples.error());
  logging::info(kLogTarget, "Recovery WAV loaded: {:.1f}s", static_cast<double>(samples->size()) / kSampleRate);

  // 5-7. Cloud when dictation uses it, the device otherwise or after a cloud failure.
  const settings::AppSettings settings = outputs.settings();
  std::optional<Transcript> transcript;
  if (cloud_selected(settings)) {
    auto cloud = retry.transcribe_cloud(*samples);
    if (cloud) {
      actions::emit_count_to_main(outputs, actions::kCloudWordsUsedEvent, actions::word_count(cloud->text));
      transcript = Transcript{std::move(cloud->text), std::move(cloud->raw_transcript)};
    } else {
      logging::warn(kLogTarget, "Recovery retry: cloud failed, falling back to local: {}", cloud.error());
    }
  }
  if (!transcript) {
    std::expected<std::string, std::string> local;
    try {
      local = retry.transcribe_local(std::move(*samples));
    } catch (const std::exception& e) {
      return std::unexpected(std::string("Recovery transcription task failed: ") + e.what());
    }
    if (!local) return std::unexpected(local.error());
    transcript = Transcript{std::move(*local), std::nullopt};
  }

  // 8-9. Cleaned; nothing left keeps the file for another try.
  const std::string text = audio_toolkit::text::filter_transcription_output(transcript->text, settings.selected_language);
  if (text.empty()) return std::unexpected(std::string(kEmptyResult));

  // 10-11. History first: the file goes only once the text is stored.
  auto history = outputs.history();
  if (!history) return std::unexpected(std::string("History is unavailable; recovery audio preserved"));
  managers::history::DictationRecord record;
  record.raw_text = transcript->raw.value_or(text);
  record.post_processed_text = text;
  if (auto saved = history->save_dictation(record); !saved) {
    return std::unexpected("History save failed; recovery audio preserved: " + saved.error().message);
  }

  // 12. Only the recording this retry read; a newer one stays.
  clear_recovery_wav_if_unchanged(file->stamp);

  // 13-14.
  if (auto copied = outputs.copy_text_confirmed(text); !copied) {
    logging::warn(kLogTarget, "Recovery retry: clipboard verification failed; text preserved in history: {}",
                  copied.error());
    actions::show_unpasted_transcript(outputs, text);
    return std::unexpected(std::string("Clipboard copy failed; recovered text is saved in History"));
  }
  logging::info(kLogTarget, "Recovery retry succeeded ({} chars)", text.size());
  return text;
}

}  // namespace orvalo::recovery
