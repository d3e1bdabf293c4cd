// The main window's sentences: every page's. Imported first by the main window's entry, so the
// complete table is in place before anything translates.
import { en } from "./en";
import { setTable } from "./index";

setTable("en", en);
