// The microphone list as the first run offers it. The core lists the system default first (index
// "default") and then each device by name; a choice is stored by the device's name, and "default"
// stands for the system default (what the core answers while no device is chosen).
import type { AudioDevice } from "../../bindings";

export const SYSTEM_DEFAULT = "default";

export interface MicrophoneChoice {
  value: string;
  device: string | null; // null for the system default
}

// The system default once, first, then every device once, in the core's order.
export function microphoneChoices(devices: AudioDevice[]): MicrophoneChoice[] {
  const choices: MicrophoneChoice[] = [{ value: SYSTEM_DEFAULT, device: null }];
  const seen = new Set<string>();
  for (const d of devices) {
    if (d.index === SYSTEM_DEFAULT || d.name === "" || seen.has(d.name)) continue;
    seen.add(d.name);
    choices.push({ value: d.name, device: d.name });
  }
  return choices;
}

// The choice to show for the core's answer: a device no longer listed, or no answer, reads as the
// system default.
export function shownChoice(selected: string | null | undefined, choices: MicrophoneChoice[]): string {
  const value = selected ?? "";
  return choices.some((c) => c.value === value) ? value : SYSTEM_DEFAULT;
}
