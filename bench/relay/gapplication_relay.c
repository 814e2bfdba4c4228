// A single-instance desktop application the usual GLib way, for comparison: the first instance
// holds its name on the session bus and appends every URL it is asked to open to a file; a
// second instance started with a URL hands it to the first over D-Bus ("Open"), waits for the
// answer and exits.
//   gapplication_relay OUT_FILE          (the primary; prints "ready" once it holds the name)
//   gapplication_relay URL               (the second instance)
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* out = NULL;
static gboolean primary = FALSE;

static void on_open(GApplication* application, GFile** files, gint count, const gchar* hint,
                    gpointer data) {
  (void)application;
  (void)hint;
  (void)data;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    fprintf(out, "%s\n", uri);
    g_free(uri);
  }
  fflush(out);
}

static void on_activate(GApplication* application, gpointer data) {
  (void)application;
  (void)data;
}

static void on_startup(GApplication* application, gpointer data) {
  (void)data;
  if (!primary) {
    // A second instance that starts up found no primary: the request would go nowhere.
    fprintf(stderr, "gapplication_relay: no primary holds the name\n");
    exit(1);
  }
  // The primary stays until it is killed.
  g_application_hold(application);
  printf("ready\n");
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: gapplication_relay OUT_FILE | gapplication_relay URL\n");
    return 2;
  }
  primary = strstr(argv[1], "://") == NULL;
  GApplication* application =
      g_application_new("org.example.RelayBench", G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(application, "open", G_CALLBACK(on_open), NULL);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), NULL);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), NULL);
  int status;
  if (primary) {
    out = fopen(argv[1], "a");
    if (out == NULL) return 2;
    char* no_arguments[] = {argv[0], NULL};
    status = g_application_run(application, 1, no_arguments);
  } else {
    status = g_application_run(application, argc, argv);
  }
  g_object_unref(application);
  return status;
}
