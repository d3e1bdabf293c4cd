// The application's entry in the core library: the launcher (src/main.cpp) opens the library and
// calls it with the process's own arguments for every run that it does not answer itself.
#pragma once

// The name the launcher looks the entry up by.
#define ORVALO_APPLICATION_ENTRY "orvalo_application_entry"

extern "C" {
// Picks the role of this run (see cli/cli.h) and returns its exit status.
int orvalo_application_entry(int argc, char** argv);
}
