/* A small GTK 3 program with text fields, for tests that read or write the focused field of
 * another application: a GtkEntry ("entry"), a GtkTextView ("textview"), an entry that shows a
 * placeholder while empty ("placeholder") and a label ("clock", text "tick 0") for tests that
 * watch a changing node. Its window is titled "Orvalo text fields", its
 * WM_CLASS is "orvalo-text-fields" / "Orvalo-text-fields", and it carries a 64 x 64 icon.
 *
 * Standard output, one line each (text escaped: "\\" for a backslash, "\n" for a line feed):
 *   ready                          the window is shown and active, the entry has the focus
 *   entry: <text>                  after every change of a field's text (also "textview:",
 *                                  "placeholder:")
 *   ok <command>                   after a command from standard input has been carried out
 *   key: <name>                    a key press the window received (the key's GDK name)
 * Standard input, one command a line (text escaped the same way):
 *   focus <field>                  gives the field the keyboard focus (caret at the end)
 *   set <field> <text>             replaces the field's text
 *   caret <field> <n>              puts the caret after character n
 *   select <field> <start> <end>   selects characters start..end (caret at end)
 *   tick start                     from now on the clock label reads "tick N", N counting up
 *                                  every 200 ms
 *   cells <n>                      adds n labels "cell 1" ... "cell n" below the fields
 *   cells drop                     removes the cells' scrolled pane with everything in it (a
 *                                  later "cells <n>" starts a new one)
 *   rows <n>                       adds a list of n selectable rows "row 1" ... "row n", the
 *                                  second one selected
 *   quit
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GtkWidget *entry, *textview, *placeholder, *clock_label, *cells, *scroller, *box, *window;
static guint ticks = 0;
static gboolean ready_sent = FALSE;

static void print_escaped(const char *prefix, const char *text) {
  GString *out = g_string_new(prefix);
  for (const char *p = text; *p; ++p) {
    if (*p == '\\') g_string_append(out, "\\\\");
    else if (*p == '\n') g_string_append(out, "\\n");
    else g_string_append_c(out, *p);
  }
  g_string_append_c(out, '\n');
  fputs(out->str, stdout);
  fflush(stdout);
  g_string_free(out, TRUE);
}

static char *unescape(const char *text) {
  GString *out = g_string_new(NULL);
  for (const char *p = text; *p; ++p) {
    if (*p == '\\' && p[1] == 'n') {
      g_string_append_c(out, '\n');
      ++p;
    } else if (*p == '\\' && p[1] == '\\') {
      g_string_append_c(out, '\\');
      ++p;
    } else {
      g_string_append_c(out, *p);
    }
  }
  return g_string_free(out, FALSE);
}

static void entry_changed(GtkEditable *editable, gpointer label) {
  print_escaped((const char *)label, gtk_entry_get_text(GTK_ENTRY(editable)));
}

static void buffer_changed(GtkTextBuffer *buffer, gpointer unused) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  char *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  print_escaped("textview: ", text);
  g_free(text);
}

static GtkWidget *field(const char *name) {
  if (strcmp(name, "entry") == 0) return entry;
  if (strcmp(name, "textview") == 0) return textview;
  if (strcmp(name, "placeholder") == 0) return placeholder;
  return NULL;
}

static void set_caret(GtkWidget *w, int start, int end) {
  if (GTK_IS_ENTRY(w)) {
    gtk_editable_select_region(GTK_EDITABLE(w), start, end);
    if (start == end) gtk_editable_set_position(GTK_EDITABLE(w), start);
  } else {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_offset(buffer, &a, start);
    gtk_text_buffer_get_iter_at_offset(buffer, &b, end);
    gtk_text_buffer_select_range(buffer, &b, &a);
  }
}

static void make_cells(void) {
  cells = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  scroller = gtk_scrolled_window_new(NULL, NULL);
  gtk_widget_set_size_request(scroller, -1, 60);
  gtk_container_add(GTK_CONTAINER(scroller), cells);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
}

static gboolean tick(gpointer unused) {
  char text[32];
  snprintf(text, sizeof text, "tick %u", ++ticks);
  gtk_label_set_text(GTK_LABEL(clock_label), text);
  return TRUE;
}

static void run_command(char *line) {
  char *args[4] = {NULL, NULL, NULL, NULL};
  int n = 0;
  char *rest = line;
  while (n < 3 && rest) {
    args[n++] = rest;
    char *space = strchr(rest, ' ');
    if (!space) {
      rest = NULL;
      break;
    }
    *space = '\0';
    rest = space + 1;
  }
  if (rest) args[n++] = rest;
  const char *cmd = args[0] ? args[0] : "";
  GtkWidget *w = args[1] ? field(args[1]) : NULL;
  if (strcmp(cmd, "quit") == 0) {
    gtk_main_quit();
    return;
  }
  if (strcmp(cmd, "tick") == 0 && args[1] && strcmp(args[1], "start") == 0) {
    g_timeout_add(200, tick, NULL);
  } else if (strcmp(cmd, "cells") == 0 && args[1] && strcmp(args[1], "drop") == 0) {
    if (scroller) gtk_widget_destroy(scroller);
    scroller = cells = NULL;
  } else if (strcmp(cmd, "cells") == 0 && args[1]) {
    const int n = atoi(args[1]);
    if (!cells) make_cells();
    for (int i = 1; i <= n; ++i) {
      char text[32];
      snprintf(text, sizeof text, "cell %d", i);
      gtk_box_pack_start(GTK_BOX(cells), gtk_label_new(text), FALSE, FALSE, 0);
    }
    gtk_widget_show_all(scroller);
  } else if (strcmp(cmd, "rows") == 0 && args[1]) {
    GtkWidget *list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_SINGLE);
    const int n = atoi(args[1]);
    for (int i = 1; i <= n; ++i) {
      char text[32];
      snprintf(text, sizeof text, "row %d", i);
      gtk_container_add(GTK_CONTAINER(list), gtk_label_new(text));
    }
    GtkListBoxRow *second = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 1);
    if (second) gtk_list_box_select_row(GTK_LIST_BOX(list), second);
    gtk_box_pack_start(GTK_BOX(box), list, FALSE, FALSE, 0);
    gtk_widget_show_all(list);
  } else if (strcmp(cmd, "focus") == 0 && w) {
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(w);
    if (GTK_IS_ENTRY(w)) gtk_editable_set_position(GTK_EDITABLE(w), -1);
  } else if (strcmp(cmd, "set") == 0 && w) {
    /* "set entry <text>": everything after the field name, joined again */
    char *joined = args[2] ? (args[3] ? g_strconcat(args[2], " ", args[3], NULL) : g_strdup(args[2])) : g_strdup("");
    char *text = unescape(joined);
    g_free(joined);
    if (GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), text);
    else gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), text, -1);
    g_free(text);
  } else if (strcmp(cmd, "caret") == 0 && w && args[2]) {
    int at = atoi(args[2]);
    set_caret(w, at, at);
  } else if (strcmp(cmd, "select") == 0 && w && args[2] && args[3]) {
    set_caret(w, atoi(args[2]), atoi(args[3]));
  } else {
    print_escaped("error ", cmd);
    return;
  }
  print_escaped("ok ", cmd);
}

static gboolean stdin_ready(GIOChannel *channel, GIOCondition condition, gpointer unused) {
  gchar *line = NULL;
  gsize length = 0, end = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, &end, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  if (line) {
    line[end] = '\0';
    run_command(line);
    g_free(line);
  }
  return TRUE;
}

static void check_ready(void) {
  if (!ready_sent && gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_has_focus(entry)) {
    ready_sent = TRUE;
    fputs("ready\n", stdout);
    fflush(stdout);
  }
}

static gboolean key_pressed(GtkWidget *widget, GdkEventKey *event, gpointer unused) {
  const char *name = gdk_keyval_name(event->keyval);
  print_escaped("key: ", name ? name : "?");
  return FALSE;
}

static void active_changed(GObject *object, GParamSpec *spec, gpointer unused) { check_ready(); }

static gboolean poll_ready(gpointer unused) {
  check_ready();
  return !ready_sent;
}

static GdkPixbuf *make_icon(void) {
  GdkPixbuf *icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  gdk_pixbuf_fill(icon, 0x2060c0ff); /* opaque blue */
  return icon;
}

int main(int argc, char **argv) {
  g_set_prgname("orvalo-text-fields");
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvalo text fields");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GdkPixbuf *icon = make_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  entry = gtk_entry_new();
  gtk_widget_set_name(entry, "entry");
  textview = gtk_text_view_new();
  gtk_widget_set_name(textview, "textview");
  gtk_widget_set_size_request(textview, -1, 120);
  placeholder = gtk_entry_new();
  gtk_widget_set_name(placeholder, "placeholder");
  gtk_entry_set_placeholder_text(GTK_ENTRY(placeholder), "Search messages");
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), textview, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), placeholder, FALSE, FALSE, 0);
  clock_label = gtk_label_new("tick 0");
  gtk_widget_set_name(clock_label, "clock");
  gtk_box_pack_start(GTK_BOX(box), clock_label, FALSE, FALSE, 0);
  make_cells();
  gtk_container_add(GTK_CONTAINER(window), box);

  g_signal_connect(entry, "changed", G_CALLBACK(entry_changed), "entry: ");
  g_signal_connect(placeholder, "changed", G_CALLBACK(entry_changed), "placeholder: ");
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textview)), "changed", G_CALLBACK(buffer_changed), NULL);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(active_changed), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(key_pressed), NULL);

  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, stdin_ready, NULL);

  // Control+Shift+V pastes, as in terminals and many editors (GTK binds only Control+V and
  // Shift+Insert).
  gtk_binding_entry_add_signal(gtk_binding_set_by_class(g_type_class_ref(GTK_TYPE_ENTRY)), GDK_KEY_v,
                               GDK_CONTROL_MASK | GDK_SHIFT_MASK, "paste-clipboard", 0);
  gtk_binding_entry_add_signal(gtk_binding_set_by_class(g_type_class_ref(GTK_TYPE_TEXT_VIEW)), GDK_KEY_v,
                               GDK_CONTROL_MASK | GDK_SHIFT_MASK, "paste-clipboard", 0);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  g_timeout_add(50, poll_ready, NULL);
  gtk_main();
  return 0;
}
