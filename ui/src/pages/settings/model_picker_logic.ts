// The choices of a model list: the list's models, and the stored model kept (named as typed) when
// the list does not offer it, or a prompt to choose when nothing is stored.
import { t } from "../../i18n";

export function pickerOptions(list: readonly string[], current: string): [string, string][] {
  const options: [string, string][] = list.map((m) => [m, m]);
  if (current === "") return [["", t("settings.models.choose")], ...options];
  if (!list.includes(current)) return [[current, t("settings.models.typed", { model: current })], ...options];
  return options;
}
