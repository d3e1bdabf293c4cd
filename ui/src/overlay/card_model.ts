// The correction card's state and answers: pure, so they are tested without a panel. The panel
// draws the state and sends the command an answer asks for; the core hides the card afterwards.

export interface CorrectionPair {
  from: string;
  to: string;
}

export type CardAnswer = "learn" | "not-now";

export interface CardState {
  pair: CorrectionPair | null;
  answering: boolean;
  error: string | null;
}

export const emptyCard: CardState = { pair: null, answering: false, error: null };

// The core sent a pair: the card offers it, whatever it showed before.
export function received(_state: CardState, pair: CorrectionPair): CardState {
  return { pair: { from: pair.from, to: pair.to }, answering: false, error: null };
}

// The answer of the start-up query. A pair that arrived as an event in the meantime is newer and
// stays; an empty answer leaves the card as it is.
export function fetched(state: CardState, pair: CorrectionPair | null): CardState {
  if (!pair || state.pair) return state;
  return received(state, pair);
}

export interface CardCommand {
  command: "confirm_correction" | "dismiss_correction";
  args: { from: string; to: string };
}

// What an answer asks of the core: Learn stores the pair in the dictionary, Not now drops it.
// Both carry the pair the card shows.
export function answerCommand(answer: CardAnswer, pair: CorrectionPair): CardCommand {
  return {
    command: answer === "learn" ? "confirm_correction" : "dismiss_correction",
    args: { from: pair.from, to: pair.to },
  };
}

// The card while an answer is on its way: its buttons wait, an earlier error goes.
export function answering(state: CardState): CardState {
  return { ...state, answering: true, error: null };
}

// The answer worked: the pair is settled and the card empties (the core hides its window).
export function answered(_state: CardState): CardState {
  return emptyCard;
}

// The answer failed: the card keeps its pair, says why, and its buttons work again.
export function failed(state: CardState, error: string): CardState {
  return { ...state, answering: false, error };
}

// Whether an answer can be sent now: there is a pair and no answer on its way.
export function canAnswer(state: CardState): boolean {
  return state.pair !== null && !state.answering;
}
