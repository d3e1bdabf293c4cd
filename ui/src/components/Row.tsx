// A settings row: a label, a one-line description and one control, GNOME style.
import type { ComponentChildren } from "preact";

// `narrated` marks the title and description as text the first run's narrator reads.
export function Row(props: { id?: string; title: string; description?: string; children?: ComponentChildren; message?: string; error?: boolean; narrated?: boolean }) {
  const narrated = props.narrated ? { "data-narrated": "" } : {};
  const titleId = props.id ? `${props.id}-title` : undefined;
  return (
    <div class="row" id={props.id ? `${props.id}-row` : undefined}>
      <div class="row-text">
        <div class="row-title" id={titleId} {...narrated}>
          {props.title}
        </div>
        {props.description ? (
          <div class="row-subtitle" {...narrated}>
            {props.description}
          </div>
        ) : null}
        {props.message !== undefined ? (
          <div class={props.error ? "row-message error" : "row-message"} role="status" aria-live="polite">
            {props.message}
          </div>
        ) : null}
      </div>
      {props.children}
    </div>
  );
}

export function Rows(props: { label?: string; children?: ComponentChildren; id?: string }) {
  return (
    <div class="rows" role="group" aria-label={props.label} id={props.id}>
      {props.children}
    </div>
  );
}
