// The Read aloud page's open tab (a page sends the user to a tab by setting it).
import { signal } from "@preact/signals";

export type ReadAloudTab = "read" | "voices" | "narration" | "voice-lab";

export const readAloudTab = signal<ReadAloudTab>("read");
