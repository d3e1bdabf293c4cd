// The Meetings page's banners: the one-time announcement of meeting notes, the notice that
// meetings are in beta, and, once, the word that the standing meetings mode was retired while it
// was more private than the app's. Each goes for good with its button (its setting is stored).
import { t } from "../../i18n";
import {
  changeMeetingsBannerDismissedSetting,
  changeMeetingsBetaBannerDismissedSetting,
  changeMeetingsOverrideRetiredNoticeSetting,
} from "../../bindings";
import { reloadSettings, settings } from "../../state/store";
import { useAction, ErrorLine } from "./detail/action";
import { meetingBanners, type MeetingBanner } from "./meetingSettings";

const DISMISS: Record<MeetingBanner, () => Promise<void>> = {
  announcement: () => changeMeetingsBannerDismissedSetting(true),
  beta: () => changeMeetingsBetaBannerDismissedSetting(true),
  retired: () => changeMeetingsOverrideRetiredNoticeSetting(false),
};

function Banner(props: { which: MeetingBanner }) {
  const action = useAction();
  const w = props.which;
  return (
    <div class="notice meeting-banner" data-banner={w} role="note">
      <div class="notice-text">
        <div class="row-title">{t(`meetingBanner.${w}.title`)}</div>
        <div>{t(`meetingBanner.${w}.text`)}</div>
        <ErrorLine text={action.error} />
      </div>
      <button
        type="button"
        class="row-button banner-dismiss"
        disabled={action.busy}
        aria-label={`${t(`meetingBanner.${w}.dismiss`)}: ${t(`meetingBanner.${w}.title`)}`}
        onClick={() => void action.run(DISMISS[w]).then(() => reloadSettings())}
      >
        {t(`meetingBanner.${w}.dismiss`)}
      </button>
    </div>
  );
}

export function MeetingBanners() {
  return (
    <>
      {meetingBanners(settings.value).map((b) => (
        <Banner key={b} which={b} />
      ))}
    </>
  );
}
