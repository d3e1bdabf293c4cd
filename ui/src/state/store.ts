// The one place where the core's events become the pages' state: settings, the history's changes, models and
// their downloads, meetings, the dictation's state and its last message, the account. Pages read
// the signals and call commands through the bindings; they never listen to core events for data
// the store keeps.
import { signal, computed } from "@preact/signals";
import {
  clearHistory,
  deleteHistoryEntry,
  getAppSettings,
  getAvailableModels,
  getCurrentModel,
  getMeetingOverlayState,
  getMeetings,
  listAccounts,
  toggleHistoryEntrySaved,
  type AccountListItem,
  type AppSettings,
  type Meeting,
  type MeetingOverlayState,
  type MeetingSegment,
  type ModelInfo,
} from "../bindings";
import { listen } from "../ipc";
import { setLanguageFromSetting } from "../i18n";
import {
  applyModelEvent,
  applySpeechEvent,
  micLevel,
  overlayMessage,
  type Downloads,
  type OverlayMessage,
  type SpeechState,
} from "./events";
import { applyReadingEvent, emptyReading, startReading, type Reading } from "../overlay/reader_model";
import { listenToConnections } from "./connections";
import { addLiveSegment, dropLiveSegments, meetingStateOf, segmentOf } from "./meeting_live";
import { coalesced, ExpectedEvents, reconcile } from "./lists";

export const settings = signal<AppSettings | null>(null);
export const models = signal<ModelInfo[]>([]);
export const modelsLoaded = signal(false);
export const currentModel = signal<string>("");
export const downloads = signal<Downloads>({});
export const meetings = signal<Meeting[]>([]);
// The meeting recorder's state as the notch shows it ("meeting-overlay").
export const meetingRecording = signal<MeetingOverlayState>({ active: false, paused: false, recorded_ms: 0 });
export const speech = signal<SpeechState>("idle");
export const lastMessage = signal<OverlayMessage | null>(null);
export const account = signal<AccountListItem | null>(null);
export const theme = signal<"light" | "dark">("light");
// The microphone's live level while something has the microphone open (0..1).
export const micLevelNow = signal(0);
// Screenshots read so far by a vocabulary import, while one runs.
export const vocabProgress = signal<{ done: number; total: number } | null>(null);
// The on-device packs' downloads ("gemma", "kokoro"): bytes so far and in all.
export const packProgress = signal<Record<string, { downloaded: number; total: number }>>({});
// The reading aloud that runs or ran last (its text, chunk, marks and clock), whether it still
// runs, whether its audio can be saved, and the message its failure or refusal left.
export const reading = signal<Reading>(emptyReading());
export const readingActive = signal(false);
export const readingAudioAvailable = signal(false);
export const readingMessage = signal<OverlayMessage | null>(null);
// A meeting's page: the segments transcribed while it records (by meeting id), whether the
// recorder hears speech now, and each meeting's last announced state.
export const meetingLiveSegments = signal<Record<string, MeetingSegment[]>>({});
export const meetingSpeaking = signal(false);
// `seen` counts the announcements, so a page waiting for the next one sees it even when the
// state is the one it had.
export const meetingStates = signal<Record<string, { status: string; seen: number }>>({});
// Errors of the loads, as text for the page that shows them.
export const loadErrors = signal<Record<string, string>>({});

export const installedModels = computed(() => models.value.filter((m) => m.is_downloaded));
export const activeModel = computed(() => models.value.find((m) => m.id === currentModel.value && m.is_downloaded) ?? null);
export const signedIn = computed(() => account.value?.signed_in === true);

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}

async function load<T>(name: string, fetch: () => Promise<T>, apply: (value: T) => void) {
  try {
    apply(await fetch());
    if (name in loadErrors.value) {
      const next = { ...loadErrors.value };
      delete next[name];
      loadErrors.value = next;
    }
  } catch (e) {
    loadErrors.value = { ...loadErrors.value, [name]: errorText(e) };
    console.warn(`[ui] loading ${name} failed: ${errorText(e)}`);
  }
}

// Reads run one at a time, and a request during a read is one more read after it: two reads in
// flight could answer out of order and leave the older answer on the page.
export const reloadSettings = coalesced(() =>
  load("settings", getAppSettings, (s) => {
    settings.value = s;
    setLanguageFromSetting(s.app_language);
  }),
);
// ---- the history list
// The pages read the rows they show through the paged read; the store holds no copy of the list.
// "history-updated" says only that something changed: `historyChanges` counts the changes, and
// says whether the last one was the page's own (a keep, delete or clear it already applied to
// what it shows) or came from elsewhere (a new dictation, a read-aloud item, a conversation
// turn, a sync), which the pages showing rows read again.
export const historyChanges = signal<{ seq: number; own: boolean }>({ seq: 0, own: false });
const historyEvents = new ExpectedEvents();

function historyChanged(own: boolean) {
  historyChanges.value = { seq: historyChanges.value.seq + 1, own };
}

function historyUpdated() {
  historyChanged(historyEvents.consume());
}

// Runs one of the page's own history commands; its event needs no read.
async function ownHistoryChange<T>(command: () => Promise<T>): Promise<T> {
  historyEvents.expect();
  try {
    const answer = await command();
    return answer;
  } catch (e) {
    historyEvents.forget();
    historyChanged(false);
    throw e;
  }
}

export const deleteHistoryRow = (id: number) => ownHistoryChange(() => deleteHistoryEntry(id));
export const toggleHistoryRowSaved = (id: number) => ownHistoryChange(() => toggleHistoryEntrySaved(id));
// Clear history deletes every row but the meetings' own.
export const clearHistoryRows = () => ownHistoryChange(clearHistory);

// One read at a time, as the settings: an unload's event and a delete's come close together, and
// the list read for the first must not answer over the one read after the file was gone.
export const reloadModels = coalesced(() =>
  load(
    "models",
    async () => {
      const [list, current] = await Promise.all([getAvailableModels(), getCurrentModel().catch(() => "")]);
      return { list, current };
    },
    ({ list, current }) => {
      models.value = list;
      currentModel.value = current;
      modelsLoaded.value = true;
    },
  ),
);
// Read again whenever meetings change; a meeting that did not change keeps its object, so a
// meeting's page sees whether its own row changed. Requests made during a read are one more read.
export const reloadMeetings = coalesced(() => load("meetings", getMeetings, (m) => (meetings.value = reconcile(meetings.value, m, (x) => x.id))));
export const reloadAccount = () =>
  load("account", listAccounts, (list) => (account.value = list.find((a) => a.active) ?? null));

const MODEL_EVENTS = [
  "model-download-progress",
  "model-download-complete",
  "model-download-cancelled",
  "model-extraction-started",
  "model-extraction-completed",
  "model-extraction-failed",
  "model-deleted",
];
const MODEL_LIST_EVENTS = new Set([
  "model-download-complete",
  "model-download-cancelled",
  "model-extraction-completed",
  "model-deleted",
  "model-state-changed",
]);

// The last core event the page received, on the document for whoever inspects the page.
function note(event: string, payload: unknown) {
  if (typeof document !== "undefined") document.documentElement.dataset.lastEvent = `${event} ${JSON.stringify(payload)}`;
}

let listening = false;

// Listens from the first moment the page runs, so an event held for the page is not missed.
export function listenToCore() {
  if (listening) return;
  listening = true;
  for (const name of MODEL_EVENTS) {
    listen<unknown>(name, (e) => {
      downloads.value = applyModelEvent(downloads.value, name, e.payload);
      if (MODEL_LIST_EVENTS.has(name)) void reloadModels();
    });
  }
  listen<unknown>("model-state-changed", () => void reloadModels());
  listen<unknown>("settings-changed", (e) => {
    note("settings-changed", e.payload);
    void reloadSettings();
  });
  // Changes the tray makes announce themselves with events of their own, and so does a word the
  // correction card learned into the dictionary.
  for (const name of ["tray-next-meeting-changed", "dictation-language-changed", "dictionary-updated"]) {
    listen<unknown>(name, () => void reloadSettings());
  }
  listen<unknown>("mic-level", (e) => (micLevelNow.value = micLevel(e.payload)));
  listen<unknown>("history-updated", historyUpdated);
  listen<unknown>("meetings-updated", () => void reloadMeetings());
  listen<{ done?: number; total?: number }>("vocab-import-progress", (e) => {
    if (vocabProgress.value) vocabProgress.value = { done: e.payload?.done ?? 0, total: e.payload?.total ?? 0 };
  });
  for (const [event, pack] of [["gemma-download-progress", "gemma"], ["kokoro-download-progress", "kokoro"]]) {
    listen<{ downloaded?: number; total?: number }>(event, (e) => {
      packProgress.value = { ...packProgress.value, [pack]: { downloaded: e.payload?.downloaded ?? 0, total: e.payload?.total ?? 0 } };
    });
  }
  listen<MeetingOverlayState>("meeting-overlay", (e) => (meetingRecording.value = e.payload));
  listenToConnections();
  listen<unknown>("meeting-transcript-segment", (e) => {
    const segment = segmentOf(e.payload);
    if (segment) meetingLiveSegments.value = addLiveSegment(meetingLiveSegments.value, segment);
  });
  listen<unknown>("meeting-speech", (e) => (meetingSpeaking.value = e.payload === true));
  listen<unknown>("meeting-state", (e) => {
    const state = meetingStateOf(e.payload);
    if (state) {
      const seen = (meetingStates.value[state.id]?.seen ?? 0) + 1;
      meetingStates.value = { ...meetingStates.value, [state.id]: { status: state.status, seen } };
      if (state.status !== "recording") meetingLiveSegments.value = dropLiveSegments(meetingLiveSegments.value, state.id);
    }
  });
  for (const name of ["show-overlay", "hide-overlay"]) {
    listen<unknown>(name, (e) => {
      speech.value = applySpeechEvent(speech.value, name, e.payload);
      if (name === "show-overlay" && e.payload === "recording") lastMessage.value = null;
    });
  }
  listen<unknown>("overlay-error-message", (e) => {
    const message = overlayMessage(e.payload);
    if (message) lastMessage.value = message;
  });
  listenToReading();
  // A change of account relaunches the application; a refused session is announced.
  listen("account-mismatch", () => void reloadAccount());
  listen<unknown>("window://theme-changed", (e) => {
    note("window://theme-changed", e.payload);
    applyTheme(e.payload);
  });
  for (const name of ["window://focus", "window://scale-change"]) {
    listen<unknown>(name, (e) => {
      note(name, e.payload);
      console.info(`[ui] last-event: ${name} ${JSON.stringify(e.payload)}`);
    });
  }
}

const READING_EVENTS = ["read-aloud-chunk", "read-aloud-buffering", "tts-audio-started", "tts-playhead", "tts-seeked", "tts-paused", "tts-rate"];

function listenToReading() {
  listen<unknown>("read-aloud-text", (e) => {
    const next = startReading(e.payload, settings.value?.read_aloud_speed ?? 1);
    if (!next) return;
    reading.value = next;
    readingActive.value = true;
    readingAudioAvailable.value = false;
    readingMessage.value = null;
  });
  for (const name of READING_EVENTS) listen<unknown>(name, (e) => (reading.value = applyReadingEvent(reading.value, name, e.payload, Date.now())));
  // The reading panel stores a new speed before it sets the rate: the page shows the stored one.
  listen<unknown>("tts-rate", () => void reloadSettings());
  // The cloud voice follows the dictation language: the page shows the voice now in use.
  listen<unknown>("read-aloud-voice-changed", () => void reloadSettings());
  listen<unknown>("read-aloud-audio-available", () => (readingAudioAvailable.value = true));
  listen<unknown>("read-aloud-finished", (e) => {
    reading.value = applyReadingEvent(reading.value, "read-aloud-finished", e.payload, Date.now());
    readingActive.value = false;
  });
  listen<unknown>("hide-overlay", () => (readingActive.value = false));
  listen<unknown>("overlay-error-message", (e) => {
    const message = overlayMessage(e.payload);
    if (!message) return;
    if (message.key.startsWith("overlay.readAloud") || (readingActive.value && message.key === "overlay.errorGeneric")) {
      readingMessage.value = message;
      readingActive.value = false;
    }
  });
}

export function loadCoreState() {
  void reloadSettings();
  void reloadModels();
  void reloadAccount();
  void reloadMeetings();
  void load("meeting recording", getMeetingOverlayState, (m) => (meetingRecording.value = m));
}

// The desktop's theme: "dark"/"light" from the shell's theme-changed event, else the view's own
// colour-scheme preference (WebKitGTK answers it from the GTK theme).
export function applyTheme(payload: unknown) {
  let next: "light" | "dark" | null = null;
  if (typeof payload === "string") next = payload.toLowerCase() === "dark" ? "dark" : "light";
  if (next === null && typeof window !== "undefined" && window.matchMedia)
    next = window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  theme.value = next ?? "light";
  if (typeof document !== "undefined") document.documentElement.dataset.theme = theme.value;
}

