// The voice lab: trying narration voices and keeping takes. Not built yet.
import { t } from "../../i18n";

export function VoiceLabTab() {
  return <p class="placeholder">{t("readAloud.voiceLab.notBuilt")}</p>;
}
