/* Runs one JavaScript file in the JavaScriptCore engine of WebKitGTK, the engine of the
 * application window, with print() and now() (milliseconds, monotonic) as its only host calls.
 * Build: cc -O2 -o .cache/run-jsc bench/jsc/run-jsc.c $(pkg-config --cflags --libs javascriptcoregtk-4.1) */
#include <jsc/jsc.h>
#include <stdio.h>

static void print_text(const char *text) {
    puts(text);
    fflush(stdout);
}

static double now_ms(void) {
    return (double)g_get_monotonic_time() / 1000.0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s script.js\n", argv[0]);
        return 2;
    }
    gchar *source = NULL;
    gsize length = 0;
    GError *error = NULL;
    if (!g_file_get_contents(argv[1], &source, &length, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    JSCContext *context = jsc_context_new();
    JSCValue *print = jsc_value_new_function(context, "print", G_CALLBACK(print_text), NULL, NULL, G_TYPE_NONE, 1, G_TYPE_STRING);
    jsc_context_set_value(context, "print", print);
    JSCValue *now = jsc_value_new_function(context, "now", G_CALLBACK(now_ms), NULL, NULL, G_TYPE_DOUBLE, 0);
    jsc_context_set_value(context, "now", now);
    JSCValue *result = jsc_context_evaluate_with_source_uri(context, source, (gssize)length, argv[1], 1);
    JSCException *exception = jsc_context_get_exception(context);
    int status = 0;
    if (exception) {
        gchar *report = jsc_exception_report(exception);
        fprintf(stderr, "%s\n", report);
        g_free(report);
        status = 1;
    }
    g_object_unref(result);
    g_object_unref(now);
    g_object_unref(print);
    g_object_unref(context);
    g_free(source);
    return status;
}
