import { describe, expect, it } from "vitest";
import { answerCommand, answered, answering, canAnswer, emptyCard, failed, fetched, received } from "./card_model";

const teh = { from: "teh", to: "the" };
const jif = { from: "jif", to: "GIF" };

describe("the correction card's answers", () => {
  it.each([
    ["learn", "confirm_correction"],
    ["not-now", "dismiss_correction"],
  ] as const)("%s sends %s with the pair shown", (answer, command) => {
    expect(answerCommand(answer, jif)).toEqual({ command, args: { from: "jif", to: "GIF" } });
  });
});

describe("the correction card's state", () => {
  it("offers the pair the core sent, replacing an earlier one and its error", () => {
    const before = failed(received(emptyCard, teh), "no store");
    expect(received(before, jif)).toEqual({ pair: jif, answering: false, error: null });
  });

  it.each([
    ["an empty card takes the fetched pair", emptyCard, teh, teh],
    ["an empty answer leaves an empty card", emptyCard, null, null],
    ["a pair sent meanwhile stays over the fetched one", received(emptyCard, jif), teh, jif],
    ["an empty answer keeps a pair sent meanwhile", received(emptyCard, jif), null, jif],
  ])("start-up query: %s", (_what, state, answer, pair) => {
    expect(fetched(state, answer).pair).toEqual(pair);
  });

  it("answers once at a time, and only with a pair", () => {
    expect(canAnswer(emptyCard)).toBe(false);
    const shown = received(emptyCard, teh);
    expect(canAnswer(shown)).toBe(true);
    expect(canAnswer(answering(shown))).toBe(false);
  });

  it("a failed answer keeps the pair with the reason, and the buttons work again", () => {
    const state = failed(answering(received(emptyCard, teh)), "the settings could not be written");
    expect(state).toEqual({ pair: teh, answering: false, error: "the settings could not be written" });
    expect(canAnswer(state)).toBe(true);
    expect(answering(state).error).toBeNull();
  });

  it("a settled answer empties the card", () => {
    expect(answered(answering(received(emptyCard, teh)))).toEqual(emptyCard);
  });
});
