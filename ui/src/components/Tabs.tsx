// A page's row of tabs: one button per tab (id "<prefix>-tab-<tab>"), the chosen one marked
// selected; the page draws the chosen tab's panel under it, labelled by that button.
import { t } from "../i18n";

export function Tabs<T extends string>(props: {
  prefix: string;
  label: string;
  tabs: readonly { tab: T; label: string }[];
  current: T;
  choose: (tab: T) => void;
}) {
  return (
    <div class="tabs" role="tablist" aria-label={t(props.label)}>
      {props.tabs.map((x) => (
        <button
          key={x.tab}
          type="button"
          role="tab"
          id={`${props.prefix}-tab-${x.tab}`}
          aria-selected={props.current === x.tab}
          class={props.current === x.tab ? "tab current" : "tab"}
          onClick={() => props.choose(x.tab)}
        >
          {t(x.label)}
        </button>
      ))}
    </div>
  );
}
