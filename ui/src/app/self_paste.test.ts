import { describe, expect, it } from "vitest";
import { readSelfPaste, submitKeyEvent } from "./self_paste";

describe("the core's self-paste", () => {
  it.each([
    [{ text: "and so", autoSubmit: false, autoSubmitKey: "enter" }, { text: "and so", autoSubmit: false, submitKey: "enter" }],
    [{ text: "hi", autoSubmit: true, autoSubmitKey: "ctrl_enter" }, { text: "hi", autoSubmit: true, submitKey: "ctrl_enter" }],
    [{ text: "hi", autoSubmit: true, autoSubmitKey: "cmd_enter" }, { text: "hi", autoSubmit: true, submitKey: "cmd_enter" }],
    // An unknown key submits with plain Enter; a missing flag does not submit.
    [{ text: "hi", autoSubmitKey: "shift_enter" }, { text: "hi", autoSubmit: false, submitKey: "enter" }],
  ])("%j is read as %j", (payload, read) => {
    expect(readSelfPaste(payload)).toEqual(read);
  });

  it.each([null, "text", 3, {}, { text: 5 }])("%j is not a paste", (payload) => {
    expect(readSelfPaste(payload)).toBeNull();
  });

  it("submits with the chosen modifier held", () => {
    expect(submitKeyEvent("enter")).toMatchObject({ key: "Enter", ctrlKey: false, metaKey: false });
    expect(submitKeyEvent("ctrl_enter")).toMatchObject({ key: "Enter", ctrlKey: true, metaKey: false });
    expect(submitKeyEvent("cmd_enter")).toMatchObject({ key: "Enter", ctrlKey: false, metaKey: true });
  });
});
