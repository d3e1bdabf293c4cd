// The key recorder's logic: presses and releases in, a combination out. A key that is not a
// modifier ends the recording with the modifiers held; releasing every modifier without one ends
// it with the most modifiers that were held together (so "alt+super" can be recorded). Escape
// alone cancels.
import { combination, keyName, modifierOfKey, type Modifier } from "./format";

export type RecorderResult = { kind: "done"; binding: string } | { kind: "cancelled" } | null;

export class ComboRecorder {
  private held = new Set<Modifier>();
  private most = new Set<Modifier>();

  // `alsoHeld`: the modifiers the key event itself reports as held, which counts a modifier
  // pressed before the recorder began listening.
  down(key: string, code: string, alsoHeld: Iterable<Modifier> = []): RecorderResult {
    const modifier = modifierOfKey(key);
    if (modifier) {
      this.held.add(modifier);
      if (this.held.size >= this.most.size) this.most = new Set(this.held);
      return null;
    }
    if (key === "Escape" && this.held.size === 0) return { kind: "cancelled" };
    const name = keyName(code, key);
    if (!name) return null;
    return { kind: "done", binding: combination([...this.held, ...alsoHeld], name) };
  }

  up(key: string): RecorderResult {
    const modifier = modifierOfKey(key);
    if (!modifier) return null;
    this.held.delete(modifier);
    if (this.held.size === 0 && this.most.size > 0) return { kind: "done", binding: combination(this.most, null) };
    return null;
  }
}
