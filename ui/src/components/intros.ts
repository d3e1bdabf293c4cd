// The intro cards the user has closed, one list of ids in the settings (`dismissed_intros`).

export function introShown(dismissed: readonly string[] | null | undefined, id: string): boolean {
  return !(dismissed ?? []).includes(id);
}

// The list after closing `id`: the ids closed before, in their order, then `id` once.
export function withIntroClosed(dismissed: readonly string[] | null | undefined, id: string): string[] {
  const before = (dismissed ?? []).filter((x) => typeof x === "string");
  return before.includes(id) ? [...before] : [...before, id];
}
