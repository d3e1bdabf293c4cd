// The Meetings page's views beside the library: what is coming up, asking the meetings, and the
// calendars and services Orvalo is connected to. A meeting opened from another view brings the
// library back with that meeting shown.
import { Ask } from "../ask/Ask";
import { Connections } from "./Connections";
import { Upcoming } from "./Upcoming";

export type OtherView = "upcoming" | "ask" | "connections";

export function MeetingsOtherView(props: { view: OtherView; openLibrary: () => void }) {
  switch (props.view) {
    case "upcoming":
      return <Upcoming />;
    case "ask":
      return <Ask onOpen={props.openLibrary} />;
    case "connections":
      return <Connections />;
    default:
      return null;
  }
}
