// A small user of the generated bindings, type-checked with them (tsc --noEmit --strict) so that a
// change in their shape that breaks callers shows up in the build.
import {
  changeBinding,
  checkAppStatus,
  getAvailableTypingTools,
  getMeetingDetail,
  changeExternalScriptPathSetting,
  voiceLabGenerate,
  type AppStatus,
  type HistoryEntry,
  type Meeting,
  type VoiceLabRequest,
} from "../../ui/src/bindings";

export async function exercise(): Promise<string[]> {
  const lines: string[] = [];
  const answer = await changeBinding("transcribe", "ctrl+space");
  if (answer.success && answer.binding) lines.push(answer.binding.current_binding);
  const status: AppStatus = await checkAppStatus();
  if (status.status === "sunset") lines.push(status.message);
  lines.push(...(await getAvailableTypingTools()));
  await changeExternalScriptPathSetting(null);
  const detail = await getMeetingDetail("m1");
  const meeting: Meeting = detail.meeting;
  lines.push(meeting.title, String(meeting.started_at), meeting.folder ?? "unfiled");
  for (const s of detail.segments) lines.push(s.speaker_name ?? s.speaker);
  const request: VoiceLabRequest = {
    text: "Hello",
    voice: "v",
    language: "en",
    tone: null,
    speed: 1,
    format: { container: "mp3", sample_rate: 44100, kbps: 192 },
  };
  const take = await voiceLabGenerate(request);
  lines.push(take.path);
  const entry: HistoryEntry = {
    id: 1,
    file_name: "a.wav",
    timestamp: 0,
    saved: false,
    title: "t",
    transcription_text: "x",
    is_agent: false,
  };
  lines.push(entry.kind ?? "dictation");
  return lines;
}
