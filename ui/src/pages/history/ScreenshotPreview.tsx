// The screenshots chosen for a reading, shown before and beside it, so that a person sees which
// pictures the entries come from and can take one out again. The page cannot show an arbitrary
// file itself, so each is loaded through the core once (load_screenshot: a PNG or JPEG under the
// size cap, as a data: address); one that cannot be loaded says why in words in its place.
import { useEffect, useState } from "preact/hooks";
import { loadScreenshot } from "../../bindings";
import { t } from "../../i18n";
import { refusal } from "./shared";

type Loaded = { url: string } | { error: string };

function fileName(path: string): string {
  return path.split("/").pop() || path;
}

export function ScreenshotPreview(props: { paths: string[]; busy: boolean; remove: (path: string) => void }) {
  const [loaded, setLoaded] = useState<Record<string, Loaded>>({});
  useEffect(() => {
    let current = true;
    const missing = props.paths.filter((p) => !(p in loaded));
    // One after another: each answer carries a whole image.
    void (async () => {
      for (const path of missing) {
        let answer: Loaded;
        try {
          answer = { url: await loadScreenshot(path) };
        } catch (e) {
          answer = { error: refusal(e, "vocab.error") };
        }
        if (!current) return;
        setLoaded((all) => ({ ...all, [path]: answer }));
      }
    })();
    return () => {
      current = false;
    };
  }, [props.paths]);
  if (props.paths.length === 0) return null;
  return (
    <ul class="vocab-shots" aria-label={t("vocab.shotsShown", { n: props.paths.length })}>
      {props.paths.map((path) => {
        const shot = loaded[path];
        const name = fileName(path);
        const state = shot === undefined ? "loading" : "url" in shot ? "shown" : "failed";
        return (
          <li key={path} class="vocab-shot" data-state={state}>
            {shot && "url" in shot ? <img src={shot.url} alt={t("vocab.shotOf", { name })} /> : null}
            <span class="vocab-shot-name">{name}</span>
            {shot && "error" in shot ? (
              <span class="row-message error vocab-shot-error" role="alert">
                {shot.error}
              </span>
            ) : shot ? null : (
              <span class="row-message">{t("vocab.shotLoading")}</span>
            )}
            <button
              type="button"
              class="row-button vocab-shot-remove"
              disabled={props.busy}
              aria-label={t("vocab.shotRemoveOf", { name })}
              onClick={() => props.remove(path)}
            >
              {t("vocab.shotRemove")}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
