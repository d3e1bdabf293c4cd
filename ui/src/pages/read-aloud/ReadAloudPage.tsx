// The Read aloud page: reading a text of one's own and the last readings, the voices, narration
// and the voice lab, one tab each. A tab is one entry of TABS (its label and its body).
import "./read_aloud.css";
import type { FunctionComponent } from "preact";
import { t } from "../../i18n";
import { Tabs } from "../../components/Tabs";
import { ReadTab } from "./Read";
import { VoicesTab } from "./Voices";
import { Narration } from "./Narration";
import { VoiceLab } from "./VoiceLab";
import { readAloudTab, type ReadAloudTab } from "./tab";

const TABS: { tab: ReadAloudTab; label: string; body: FunctionComponent }[] = [
  { tab: "read", label: "readAloud.tab.read", body: ReadTab },
  { tab: "voices", label: "readAloud.tab.voices", body: VoicesTab },
  { tab: "narration", label: "readAloud.tab.narration", body: Narration },
  { tab: "voice-lab", label: "readAloud.tab.voiceLab", body: VoiceLab },
];

export function ReadAloudPage() {
  const open = TABS.find((x) => x.tab === readAloudTab.value) ?? TABS[0];
  const Body = open.body;
  return (
    <section class="page read-aloud" aria-labelledby="read-aloud-title">
      <h1 id="read-aloud-title">{t("nav.readAloud")}</h1>
      <Tabs prefix="read-aloud" label="readAloud.tabs" tabs={TABS} current={open.tab} choose={(x) => (readAloudTab.value = x)} />
      <div role="tabpanel" id={`read-aloud-${open.tab}`} aria-labelledby={`read-aloud-tab-${open.tab}`}>
        <Body />
      </div>
    </section>
  );
}
