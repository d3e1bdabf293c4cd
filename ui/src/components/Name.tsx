// A name or title that came from outside (a meeting's title, a speaker's name), shown in its own
// order: isolated from the text around it (<bdi>, so a right-to-left name does not pull the
// punctuation beside it along) and without the controls that would reorder or hide its letters.
import { shownName } from "../state/format";

export function Name(props: { text: string; class?: string }) {
  return <bdi class={props.class}>{shownName(props.text)}</bdi>;
}
