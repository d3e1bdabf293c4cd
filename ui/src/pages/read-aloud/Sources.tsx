// Where a text to read comes from besides typing: a web link or a file (text, Markdown or PDF).
// Its readable text goes into the text field, to look at before reading, and is prepared in the
// background so the reading starts at once.
import { useState } from "preact/hooks";
import { extractFileText, fetchLinkText, warmReadAloud } from "../../bindings";
import { Row, Rows } from "../../components/Row";
import { t } from "../../i18n";
import { choosePaths } from "../history/Transfer";
import { refusalSentence, wordCount } from "./logic";

export const READABLE_FILES = ["txt", "text", "md", "markdown", "pdf"];

interface Note {
  text: string;
  error: boolean;
}

export function TextSources(props: { onText: (text: string) => void }) {
  const [link, setLink] = useState("");
  const [busy, setBusy] = useState<"link" | "file" | null>(null);
  const [linkNote, setLinkNote] = useState<Note | null>(null);
  const [fileNote, setFileNote] = useState<Note | null>(null);

  const take = (text: string) => {
    props.onText(text);
    // Ahead of the first play; a warm-up that fails leaves the reading to synthesise as it goes.
    warmReadAloud(text).catch((e) => console.warn(`read aloud warm-up: ${String(e)}`));
  };

  const openLink = async () => {
    setLinkNote(null);
    if (link.trim() === "") {
      setLinkNote({ text: t("read.error.link_invalid"), error: true });
      return;
    }
    setBusy("link");
    try {
      const page = await fetchLinkText(link.trim());
      take(page.text);
      setLinkNote({ text: t("read.link.got", { title: page.title || link.trim(), count: wordCount(page.text) }), error: false });
    } catch (e) {
      setLinkNote({ text: refusalSentence(e), error: true });
    } finally {
      setBusy(null);
    }
  };

  const openFile = async () => {
    setFileNote(null);
    let paths: string[];
    try {
      paths = await choosePaths(t("read.file.choose"), READABLE_FILES, t("read.file.kinds"), false);
    } catch (e) {
      setFileNote({ text: refusalSentence(e), error: true });
      return;
    }
    if (paths.length === 0) return;
    setBusy("file");
    try {
      const text = await extractFileText(paths[0]);
      take(text);
      const name = paths[0].split("/").pop() ?? paths[0];
      setFileNote({ text: t("read.file.got", { file: name, count: wordCount(text) }), error: false });
    } catch (e) {
      setFileNote({ text: refusalSentence(e), error: true });
    } finally {
      setBusy(null);
    }
  };

  return (
    <Rows label={t("read.sources.title")} id="read-sources">
      <Row id="read-link" title={t("read.link")} description={t("read.link.desc")} message={linkNote?.text ?? ""} error={linkNote?.error}>
        <form
          class="field"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void openLink();
          }}
        >
          <input
            id="read-link-address"
            type="url"
            aria-labelledby="read-link-title"
            placeholder="https://"
            value={link}
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => setLink((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit" class="row-button" id="read-link-open" disabled={busy !== null}>
            {busy === "link" ? t("read.link.opening") : t("read.link.open")}
          </button>
        </form>
      </Row>
      <Row id="read-file" title={t("read.file")} description={t("read.file.desc")} message={fileNote?.text ?? ""} error={fileNote?.error}>
        <button type="button" class="row-button" id="read-file-open" disabled={busy !== null} onClick={() => void openFile()}>
          {t("read.file.open")}
        </button>
      </Row>
    </Rows>
  );
}
