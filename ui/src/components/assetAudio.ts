// Playing a sound file of the data folder on a page. The window's media player takes only its own
// kinds of address, not "asset:", so the file is fetched through its asset address (which serves
// only the sound and image files below the data folder) and played from a "blob:" address made
// from its bytes. The bytes are read with a bound, and the address is let go when the player
// closes or its file changes.
import { useEffect, useState } from "preact/hooks";

// The address a page reads a local file through: the whole absolute path in one encoded part.
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

// A kept meeting recording is 16 kHz, 16-bit, one channel: 32,000 bytes a second, 115.2 MB an
// hour. Four hours of it (and room for the file's header) is played; a longer one is held whole
// in memory by the page and the program at once, so it is refused with its own sentence.
export const MEETING_AUDIO_MAX_BYTES = 4 * 60 * 60 * 16000 * 2 + 1024 * 1024;
// A voice lab take is a few minutes of compressed speech at most.
export const TAKE_AUDIO_MAX_BYTES = 64 * 1024 * 1024;

// Why a file could not be fetched: "missing" (refused, absent or unreadable) or "tooLarge".
export type AssetAudioFailure = "missing" | "tooLarge";

export class AssetAudioError extends Error {
  constructor(readonly failure: AssetAudioFailure, detail: string) {
    super(detail);
  }
}

type Fetcher = (url: string, init?: RequestInit) => Promise<Response>;

// The file's bytes, at most `maxBytes` of them: a larger file is refused by its stated length
// before reading, or as soon as the bytes read pass the bound.
export async function fetchAssetBlob(path: string, maxBytes: number, signal?: AbortSignal, fetcher: Fetcher = fetch): Promise<Blob> {
  let response: Response;
  try {
    response = await fetcher(assetUrl(path), { signal });
  } catch (e) {
    if (signal?.aborted) throw e;
    throw new AssetAudioError("missing", String(e));
  }
  if (!response.ok) throw new AssetAudioError("missing", `status ${response.status}`);
  const stated = Number(response.headers.get("Content-Length"));
  if (Number.isFinite(stated) && stated > maxBytes) {
    void response.body?.cancel().catch(() => undefined);
    throw new AssetAudioError("tooLarge", `${stated} bytes`);
  }
  const type = response.headers.get("Content-Type") ?? "";
  if (!response.body) {
    const whole = await response.blob();
    if (whole.size > maxBytes) throw new AssetAudioError("tooLarge", `${whole.size} bytes`);
    return whole;
  }
  const reader = response.body.getReader();
  const parts: BlobPart[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > maxBytes) {
      void reader.cancel().catch(() => undefined);
      throw new AssetAudioError("tooLarge", `more than ${maxBytes} bytes`);
    }
    parts.push(value as Uint8Array<ArrayBuffer>);
  }
  return new Blob(parts, type ? { type } : undefined);
}

export type AssetAudio = { url: string | null; failure: AssetAudioFailure | null };

// The "blob:" address to play `path` from once its bytes are in (null meanwhile, and while
// `wanted` is false or there is no path), or why it could not be had.
export function useAssetAudio(path: string | null, maxBytes: number, wanted = true): AssetAudio {
  const [state, setState] = useState<AssetAudio>({ url: null, failure: null });
  useEffect(() => {
    setState({ url: null, failure: null });
    if (!wanted || path === null) return;
    const abort = new AbortController();
    let made: string | null = null;
    fetchAssetBlob(path, maxBytes, abort.signal).then(
      (blob) => {
        if (abort.signal.aborted) return;
        made = URL.createObjectURL(blob);
        setState({ url: made, failure: null });
      },
      (e) => {
        if (abort.signal.aborted) return;
        setState({ url: null, failure: e instanceof AssetAudioError ? e.failure : "missing" });
      },
    );
    return () => {
      abort.abort();
      if (made) URL.revokeObjectURL(made);
    };
  }, [path, maxBytes, wanted]);
  return state;
}
