// The first run's steps, in order, and where a reopened first run starts.
export const STEPS = ["welcome", "mic", "model", "shortcut", "try", "account"] as const;
export type Step = (typeof STEPS)[number];

export function stepIndex(step: string | null | undefined): number {
  const i = STEPS.indexOf((step ?? "") as Step);
  return i < 0 ? 0 : i;
}

// The step after `current`, or null after the last.
export function nextStep(current: Step): Step | null {
  const i = STEPS.indexOf(current);
  return i + 1 < STEPS.length ? STEPS[i + 1] : null;
}

export function previousStep(current: Step): Step | null {
  const i = STEPS.indexOf(current);
  return i > 0 ? STEPS[i - 1] : null;
}
