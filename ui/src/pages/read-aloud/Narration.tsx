// Narration: writing a script's speech into audio files. Not built yet.
import { t } from "../../i18n";

export function NarrationTab() {
  return <p class="placeholder">{t("readAloud.narration.notBuilt")}</p>;
}
