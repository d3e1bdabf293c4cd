// An intro card: a few words on what a part of a page is for, until the user closes it. Closed
// cards are kept by id in the settings, so a closed card stays closed after a restart.
import type { ComponentChildren } from "preact";
import { changeDismissedIntrosSetting } from "../bindings";
import { reloadSettings, settings } from "../state/store";
import { Dismissible } from "./Dismissible";
import { introShown, withIntroClosed } from "./intros";

function describe(e: unknown): string {
  const text = (typeof e === "string" ? e : e instanceof Error ? e.message : String(e)).trim();
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

export function IntroCard(props: { id: string; title: string; children?: ComponentChildren }) {
  const s = settings.value;
  if (!s || !introShown(s.dismissed_intros, props.id)) return null;
  return (
    <Dismissible
      id={`intro-${props.id}`}
      kind="intro"
      title={props.title}
      describe={describe}
      dismiss={async () => {
        // The newest list is read back first, so a card closed in another window stays closed.
        await reloadSettings();
        await changeDismissedIntrosSetting(withIntroClosed(settings.value?.dismissed_intros ?? s.dismissed_intros, props.id));
        await reloadSettings();
      }}
    >
      {props.children}
    </Dismissible>
  );
}
