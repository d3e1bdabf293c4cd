#include "platform/pulse_properties.h"

namespace orvalo::platform {
namespace {

// The application's part of a proplist: name, id (the desktop entry's) and icon (the theme's).
pa_proplist* application_properties() {
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, "Orvalo");
  pa_proplist_sets(p, PA_PROP_APPLICATION_ID, "com.tesk.orvalo");
  pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, "orvalo");
  return p;
}

}  // namespace

pa_context* new_pulse_context(pa_mainloop_api* api) {
  pa_proplist* p = application_properties();
  pa_context* context = pa_context_new_with_proplist(api, "Orvalo", p);
  pa_proplist_free(p);
  return context;
}

pa_stream* new_pulse_stream(pa_context* context, const char* name, const pa_sample_spec* spec, const char* role) {
  pa_proplist* p = application_properties();
  pa_proplist_sets(p, PA_PROP_MEDIA_ROLE, role);
  pa_proplist_sets(p, PA_PROP_MEDIA_ICON_NAME, "orvalo");
  pa_stream* stream = pa_stream_new_with_proplist(context, name, spec, nullptr, p);
  pa_proplist_free(p);
  return stream;
}

}  // namespace orvalo::platform
