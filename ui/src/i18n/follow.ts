// For the panels: follow the `app_language` setting without the main window's whole state.
import { getAppSettings } from "../bindings";
import { listen } from "../ipc";
import { setLanguageFromSetting } from "./index";

export function followLanguage(onChange?: () => void) {
  const read = () =>
    getAppSettings()
      .then((s) => {
        setLanguageFromSetting(s.app_language);
        onChange?.();
      })
      .catch(() => undefined);
  listen("settings-changed", () => void read());
  void read();
}
