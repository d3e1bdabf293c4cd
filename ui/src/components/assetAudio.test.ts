import { describe, expect, it } from "vitest";
import { AssetAudioError, MEETING_AUDIO_MAX_BYTES, assetUrl, fetchAssetBlob } from "./assetAudio";

// A response whose body arrives in the given chunks, and a record of how far it was read.
function chunked(chunks: number[], headers: Record<string, string> = {}, status = 200) {
  const seen = { pulled: 0, cancelled: false, url: "" };
  let i = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (i >= chunks.length) return controller.close();
      seen.pulled += 1;
      controller.enqueue(new Uint8Array(chunks[i++]).fill(7));
    },
    cancel() {
      seen.cancelled = true;
    },
  });
  const fetcher = async (url: string) => {
    seen.url = url;
    return new Response(body, { status, headers });
  };
  return { seen, fetcher };
}

async function failureOf(p: Promise<unknown>) {
  try {
    await p;
  } catch (e) {
    return e instanceof AssetAudioError ? e.failure : `other: ${String(e)}`;
  }
  return "none";
}

describe("a sound file fetched through its asset address", () => {
  it("comes whole, with its type, from the file's encoded address", async () => {
    const { seen, fetcher } = chunked([3, 4, 5], { "Content-Type": "audio/wav" });
    const blob = await fetchAssetBlob("/home/me/a b/meetings/m-1/meeting.wav", 12, undefined, fetcher);
    expect(blob.size).toBe(12);
    expect(blob.type).toBe("audio/wav");
    expect(seen.url).toBe(assetUrl("/home/me/a b/meetings/m-1/meeting.wav"));
    expect(seen.url).toBe("asset://localhost/%2Fhome%2Fme%2Fa%20b%2Fmeetings%2Fm-1%2Fmeeting.wav");
  });

  it.each([
    // A stream fetches one chunk ahead of its reader.
    ["a stated length over the bound, before the body is read", [4, 4, 4, 4, 4, 4], { "Content-Length": "13" }, 1],
    ["more bytes than the bound, as soon as they pass it", [5, 5, 5, 5, 5, 5, 5, 5], {}, 4],
  ])("is refused as too large: %s", async (_what, chunks, headers, pulled) => {
    const { seen, fetcher } = chunked(chunks, headers);
    expect(await failureOf(fetchAssetBlob("/d/meeting.wav", 12, undefined, fetcher))).toBe("tooLarge");
    expect(seen.pulled).toBeLessThanOrEqual(pulled);
    expect(seen.cancelled).toBe(true);
  });

  it.each([
    ["outside the files pages may read", 403],
    ["missing", 404],
    ["not an asset address", 400],
  ])("is missing when the file is %s", async (_what, status) => {
    const { fetcher } = chunked([1], {}, status);
    expect(await failureOf(fetchAssetBlob("/d/meeting.wav", 12, undefined, fetcher))).toBe("missing");
  });

  it("is missing when the address cannot be fetched at all", async () => {
    const fetcher = async () => {
      throw new TypeError("Load failed");
    };
    expect(await failureOf(fetchAssetBlob("/d/meeting.wav", 12, undefined, fetcher))).toBe("missing");
  });

  it("takes four hours of a kept meeting recording", () => {
    const fourHours = 4 * 3600 * 16000 * 2 + 44;
    expect(MEETING_AUDIO_MAX_BYTES).toBeGreaterThanOrEqual(fourHours);
    expect(MEETING_AUDIO_MAX_BYTES).toBeLessThan(fourHours + 2 * 1024 * 1024);
  });
});
