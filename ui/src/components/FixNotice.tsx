// The last dictation's failure in words, with the button that opens the step which fixes it.
import { t } from "../i18n";
import { fixFor } from "../state/events";
import { lastMessage } from "../state/store";
import { go } from "../app/router";

const FIX_LABEL = { model: "fix.model", microphone: "fix.microphone", account: "fix.signIn" } as const;
const FIX_STEP = { model: "model", microphone: "mic", account: "account" } as const;

export function FixNotice() {
  const message = lastMessage.value;
  if (!message) return null;
  const fix = fixFor(message.key);
  return (
    <div class="notice" role="alert" id="last-error" data-key={message.key}>
      <div class="notice-text">
        <div class="row-title">{t("home.lastError")}</div>
        <div>{t(message.key, message.args)}</div>
      </div>
      {fix ? (
        <button type="button" class="row-button suggested" onClick={() => go("first-run", FIX_STEP[fix])}>
          {t(FIX_LABEL[fix])}
        </button>
      ) : null}
      <button type="button" class="row-button" onClick={() => (lastMessage.value = null)}>
        {t("fix.dismiss")}
      </button>
    </div>
  );
}
