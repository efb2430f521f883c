/* Runs one JavaScript file in the JavaScriptCore engine of WebKitGTK, the engine of the
 * application window, with print(), now() (milliseconds, monotonic), cpu() (milliseconds of CPU
 * time of the calling thread, so the engine's helper threads and other processes don't count)
 * and gc() as its host calls.
 * Build: cc -O2 -o .cache/run-jsc bench/jsc/run-jsc.c $(pkg-config --cflags --libs javascriptcoregtk-4.1) */
#include <JavaScriptCore/JavaScript.h>
#include <glib.h>
#include <stdio.h>
#include <time.h>

/* Prints just the first argument; with none, it writes nothing, not even a newline. A value that
   can't become a string, such as a Symbol, gives a null string here, and the error left in
   `exception` is thrown in the script when the callback returns. */
static JSValueRef print_text(JSContextRef ctx, JSObjectRef fn, JSObjectRef self, size_t argc, const JSValueRef argv[], JSValueRef *exception) {
    (void)fn;
    (void)self;
    if (argc > 0) {
        JSStringRef text = JSValueToStringCopy(ctx, argv[0], exception);
        if (text) {
            /* The worst case for a string of this length, with room for the closing NUL, so the
               conversion can't cut the text short. */
            size_t size = JSStringGetMaximumUTF8CStringSize(text);
            char *buffer = g_malloc(size);
            JSStringGetUTF8CString(text, buffer, size);
            puts(buffer);
            /* Into a pipe or file stdout is fully buffered; flushing shows each line at once, even
               if the script later hangs or crashes. */
            fflush(stdout);
            g_free(buffer);
            JSStringRelease(text);
        }
    }
    return JSValueMakeUndefined(ctx);
}

static JSValueRef now_ms(JSContextRef ctx, JSObjectRef fn, JSObjectRef self, size_t argc, const JSValueRef argv[], JSValueRef *exception) {
    (void)fn;
    (void)self;
    (void)argc;
    (void)argv;
    (void)exception;
    /* GLib counts microseconds; dividing by 1000.0 keeps the fraction, so 1234567 gives 1234.567. */
    return JSValueMakeNumber(ctx, (double)g_get_monotonic_time() / 1000.0);
}

static JSValueRef thread_cpu_ms(JSContextRef ctx, JSObjectRef fn, JSObjectRef self, size_t argc, const JSValueRef argv[], JSValueRef *exception) {
    (void)fn;
    (void)self;
    (void)argc;
    (void)argv;
    (void)exception;
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    /* Both parts become milliseconds: 2 s and 500000 ns give 2000.5. */
    return JSValueMakeNumber(ctx, (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6);
}

static JSValueRef collect(JSContextRef ctx, JSObjectRef fn, JSObjectRef self, size_t argc, const JSValueRef argv[], JSValueRef *exception) {
    (void)fn;
    (void)self;
    (void)argc;
    (void)argv;
    (void)exception;
    JSGarbageCollect(ctx);
    return JSValueMakeUndefined(ctx);
}

/* The same string names the function object and the global property. The property keeps the
   function alive after this returns, so only the string has to be released. */
static void define(JSGlobalContextRef ctx, const char *name, JSObjectCallAsFunctionCallback callback) {
    JSStringRef id = JSStringCreateWithUTF8CString(name);
    JSObjectRef function = JSObjectMakeFunctionWithCallback(ctx, id, callback);
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), id, function, kJSPropertyAttributeNone, NULL);
    JSStringRelease(id);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s script.js\n", argv[0]);
        return 2;
    }
    gchar *source = NULL;
    GError *error = NULL;
    if (!g_file_get_contents(argv[1], &source, NULL, &error)) {
        fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
        return 1;
    }
    JSGlobalContextRef ctx = JSGlobalContextCreate(NULL);
    define(ctx, "print", print_text);
    define(ctx, "now", now_ms);
    define(ctx, "cpu", thread_cpu_ms);
    define(ctx, "gc", collect);
    /* g_file_get_contents ends the text with a NUL, which this call needs because it takes no
       length. */
    JSStringRef script = JSStringCreateWithUTF8CString(source);
    JSStringRef url = JSStringCreateWithUTF8CString(argv[1]);
    JSValueRef exception = NULL;
    /* The script's path and first line number serve error positions. The script's own value is
       dropped; only `exception` decides the exit status. */
    JSEvaluateScript(ctx, script, NULL, url, 1, &exception);
    int status = 0;
    if (exception) {
        /* Turning the thrown value into text can throw again; that second error is dropped, and
           the status is still 1. */
        JSStringRef text = JSValueToStringCopy(ctx, exception, NULL);
        if (text) {
            size_t size = JSStringGetMaximumUTF8CStringSize(text);
            char *buffer = g_malloc(size);
            JSStringGetUTF8CString(text, buffer, size);
            fprintf(stderr, "%s\n", buffer);
            g_free(buffer);
            JSStringRelease(text);
        }
        status = 1;
    }
    JSStringRelease(url);
    JSStringRelease(script);
    JSGlobalContextRelease(ctx);
    g_free(source);
    return status;
}
