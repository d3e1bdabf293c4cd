// The Narration tab: a script spoken by a cloud voice into an MP3, WAV or FLAC file the user
// picks, with the progress of its parts and the saved file's place or the refusal in words.
import "./read_aloud.css";
import { signal } from "@preact/signals";
import { narrateToFile, type NarrationProgress } from "../../bindings";
import { channel, type PageChannel } from "../../ipc";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { SpeechForm, catalogState, newChoice } from "./SpeechForm";
import { progressFraction, progressText, refusalSentence, requestOf, scriptProblem, speechifyProblem } from "./lab_logic";

type Outcome = { kind: "saved"; path: string } | { kind: "cancelled" } | { kind: "error"; message: string };

const choice = newChoice();
const busy = signal(false);
const progress = signal<NarrationProgress | null>(null);
const outcome = signal<Outcome | null>(null);

async function narrate() {
  const problem = scriptProblem(choice.value.text) ?? speechifyProblem(choice.value);
  if (problem) {
    outcome.value = { kind: "error", message: problem };
    return;
  }
  busy.value = true;
  progress.value = null;
  outcome.value = null;
  const events: PageChannel<NarrationProgress> = channel<NarrationProgress>((p) => {
    progress.value = p;
  });
  try {
    // The bindings type the channel argument as the shell's handle; the page's channel is that handle.
    const path = await narrateToFile(requestOf(choice.value), events as unknown as null);
    outcome.value = path === null ? { kind: "cancelled" } : { kind: "saved", path };
  } catch (e) {
    outcome.value = { kind: "error", message: refusalSentence(e) };
  } finally {
    events.close();
    busy.value = false;
  }
}

export function Narration() {
  const o = outcome.value;
  const ready = catalogState.value.kind === "ready";
  return (
    <div class="narration">
      <p class="row-subtitle">{t("narration.intro")}</p>
      <SpeechForm id="narration" choice={choice} disabled={busy.value} />
      <Rows label={t("narration.file")}>
        <Row
          id="narration-save"
          title={t("narration.file")}
          description={busy.value ? t("narration.noCancel") : t("narration.saveHint")}
          message={
            busy.value
              ? progressText(progress.value)
              : o?.kind === "saved"
                ? t("narration.saved", { path: o.path })
                : o?.kind === "cancelled"
                  ? t("narration.cancelled")
                  : o?.kind === "error"
                    ? o.message
                    : undefined
          }
          error={!busy.value && o?.kind === "error"}
        >
          <button type="button" class="row-button suggested" disabled={busy.value || !ready} onClick={() => void narrate()}>
            {t("narration.save")}
          </button>
        </Row>
      </Rows>
      {busy.value ? (
        <progress
          id="narration-progress"
          aria-label={progressText(progress.value)}
          max={1}
          value={progress.value && progress.value.total > 0 ? progressFraction(progress.value) : undefined}
        />
      ) : null}
    </div>
  );
}
