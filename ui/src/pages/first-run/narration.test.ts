import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { narrationLine, stepTexts } from "./Narration";
import { STEPS } from "./steps";

const vars = { binding: "Ctrl+Space", email: "ada@example.org", signedIn: true };

describe("the narrated tour's lines", () => {
  it("say a step's title, then every sentence it shows, in the order it shows them", () => {
    const cases: { step: (typeof STEPS)[number]; texts: string[] }[] = [
      { step: "welcome", texts: [en["firstRun.welcome.title"], en["firstRun.welcome.body"], en["firstRun.welcome.private"]] },
      { step: "mic", texts: [en["firstRun.mic.title"], en["firstRun.mic.body"], en["firstRun.mic.device"], en["firstRun.mic.deviceHint"]] },
      { step: "model", texts: [en["firstRun.model.title"], en["firstRun.model.body"], en["firstRun.model.have"]] },
      {
        step: "shortcut",
        texts: [en["firstRun.shortcut.title"], en["firstRun.shortcut.body"], en["firstRun.shortcut.current"], "Ctrl+Space", en["firstRun.shortcut.fnNote"]],
      },
      { step: "try", texts: [en["firstRun.try.title"], "Click into the field, hold Ctrl+Space, say a sentence and let go.", en["firstRun.try.field"]] },
      {
        step: "account",
        texts: [en["firstRun.account.title"], en["firstRun.account.body"], en["firstRun.account.mode"], en["firstRun.account.modeHint"], "Signed in as ada@example.org."],
      },
    ];
    for (const c of cases) expect(stepTexts(c.step, vars)).toEqual(c.texts);
  });

  it("read every text as a sentence of its own, with nothing left to fill in", () => {
    // The first step's line is its three texts, the title given a stop of its own.
    expect(narrationLine("welcome")).toBe(`${en["firstRun.welcome.title"]}. ${en["firstRun.welcome.body"]} ${en["firstRun.welcome.private"]}`);
    // A question keeps its own mark.
    expect(narrationLine("model")).toContain(`${en["firstRun.model.have"]}`);
    expect(narrationLine("model")).not.toContain("?.");
    for (const step of STEPS) {
      const line = narrationLine(step);
      expect(line.startsWith(en[`firstRun.${step}.title`])).toBe(true);
      expect(line).not.toMatch(/[{}]/);
      expect(line).not.toMatch(/\.\s*\./);
    }
  });
});
