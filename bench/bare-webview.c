/* bare-webview: the engine's floor for the benchmarks and the reference program
 * of the end-to-end harness. One maximized window, one web view loading argv[1],
 * and nothing the shell adds on top.
 *
 *   bare-webview URL [DIR]
 *
 * "floor:" answers every request at once:
 *   floor://localhost/echo     body: the request's Origin header as a JSON string,
 *                              or null when the engine sent none
 *   floor://localhost/discard  reads and drops the request body, answers null
 *   floor://localhost/append   appends the request body to $TMPDIR/floor-append (made
 *                              empty by the first request), answers null
 * "zelvo:" (only when DIR is given) serves the files of DIR as text/html, so that
 * a page under a secure custom scheme can be measured beside remote pages.
 * Script message handlers (window.webkit.messageHandlers.NAME.postMessage(value),
 * which returns a promise of the reply):
 *   floor   answers at once with the string "bare"
 *   spawn   starts the program named by value[0] (looked up on PATH) with the
 *           rest of value as its arguments (posix_spawnp: the cheapest start there
 *           is), waits for nothing, answers null
 * The window title follows the document title, unless BARE_WEBVIEW_TITLE is set: then
 * the window keeps that text, as the shell keeps its own (a window retitled by the
 * page reaches the screen sooner under some window managers). Closing the window
 * exits 0.
 * With BARE_WEBVIEW_SANDBOX=1 the engine's web processes run in its sandbox, under
 * the same rules as the shell's: webkit_web_context_set_sandbox_enabled before the
 * first view, and the program's own folder (where the shell keeps its web-process
 * extension) shown to the sandbox read-only.
 * It draws as the shell does: without a render node in /dev/dri it sets
 * WEBKIT_DISABLE_DMABUF_RENDERER=1 (the engine's shared-memory path), unless the
 * environment has set that variable already. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <spawn.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>
#include <dirent.h>

extern char **environ;

static const char *serve_dir;

static void finish(WebKitURISchemeRequest *request, const char *content_type,
                   const char *origin, char *body /* taken */)
{
    gsize len = strlen(body);
    GInputStream *stream = g_memory_input_stream_new_from_data(body, len, g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, len);
    webkit_uri_scheme_response_set_status(response, 200, NULL);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    /* Echo the caller's origin: with it the engine lets the page read the answer. */
    if (origin)
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void drain(GInputStream *body)
{
    char buf[16384];
    while (g_input_stream_read(body, buf, sizeof buf, NULL, NULL) > 0) {
    }
}

/* Appends the body to $TMPDIR/floor-append, 16 KiB at a time; FALSE on a failed write. */
static gboolean append_to_file(GInputStream *body)
{
    static int fd = -1;
    if (fd < 0) {
        char *path = g_build_filename(g_get_tmp_dir(), "floor-append", NULL);
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        g_free(path);
        if (fd < 0)
            return FALSE;
    }
    char buf[16384];
    gssize n;
    while ((n = g_input_stream_read(body, buf, sizeof buf, NULL, NULL)) > 0) {
        for (gssize done = 0; done < n;) {
            ssize_t w = write(fd, buf + done, (size_t)(n - done));
            if (w < 0)
                return FALSE;
            done += w;
        }
    }
    return n == 0;
}

static void on_floor_request(WebKitURISchemeRequest *request, gpointer data)
{
    (void)data;
    SoupMessageHeaders *in = webkit_uri_scheme_request_get_http_headers(request);
    const char *origin = in ? soup_message_headers_get_one(in, "Origin") : NULL;
    const char *path = webkit_uri_scheme_request_get_path(request);
    char *body;

    if (g_strcmp0(path, "/echo") == 0) {
        if (origin) {
            char *escaped = g_strescape(origin, NULL);
            body = g_strdup_printf("\"%s\"", escaped);
            g_free(escaped);
        } else {
            body = g_strdup("null");
        }
    } else if (g_strcmp0(path, "/discard") == 0) {
        GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
        if (stream) {
            drain(stream);
            g_object_unref(stream);
        }
        body = g_strdup("null");
    } else if (g_strcmp0(path, "/append") == 0) {
        GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
        gboolean ok = stream ? append_to_file(stream) : TRUE;
        if (stream)
            g_object_unref(stream);
        body = g_strdup(ok ? "null" : "\"write failed\"");
    } else {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such path");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish(request, "text/plain", origin, body);
}

static void on_zelvo_request(WebKitURISchemeRequest *request, gpointer data)
{
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    char *contents = NULL;
    GError *error = NULL;
    /* Refuse ".." so that a page cannot read outside the served folder. */
    if (!path || strstr(path, "..")) {
        error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "bad path");
    } else {
        char *file = g_build_filename(serve_dir, strcmp(path, "/") == 0 ? "index.html" : path, NULL);
        g_file_get_contents(file, &contents, NULL, &error);
        g_free(file);
    }
    if (error) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish(request, "text/html", NULL, contents);
}

static gboolean on_floor_message(WebKitUserContentManager *manager, JSCValue *value,
                                 WebKitScriptMessageReply *reply, gpointer data)
{
    (void)manager;
    (void)data;
    JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), "bare");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static void on_child_exit(GPid pid, gint status, gpointer data)
{
    (void)status;
    (void)data;
    g_spawn_close_pid(pid);
}

static gboolean on_spawn_message(WebKitUserContentManager *manager, JSCValue *value,
                                 WebKitScriptMessageReply *reply, gpointer data)
{
    (void)manager;
    (void)data;
    JSCContext *js = jsc_value_get_context(value);
    GPtrArray *argv = g_ptr_array_new_with_free_func(g_free);
    if (jsc_value_is_array(value)) {
        JSCValue *length = jsc_value_object_get_property(value, "length");
        guint n = (guint)jsc_value_to_int32(length);
        g_object_unref(length);
        for (guint i = 0; i < n; i++) {
            JSCValue *item = jsc_value_object_get_property_at_index(value, i);
            g_ptr_array_add(argv, jsc_value_to_string(item));
            g_object_unref(item);
        }
    }
    g_ptr_array_add(argv, NULL);
    pid_t pid;
    int err;
    if (argv->len < 2) {
        webkit_script_message_reply_return_error_message(reply, "spawn wants [program, args...]");
    } else if ((err = posix_spawnp(&pid, argv->pdata[0], NULL, NULL, (char **)argv->pdata, environ)) != 0) {
        webkit_script_message_reply_return_error_message(reply, g_strerror(err));
    } else {
        /* GLib reaps the child when it ends. */
        g_child_watch_add(pid, on_child_exit, NULL);
        JSCValue *answer = jsc_value_new_null(js);
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
    }
    g_ptr_array_free(argv, TRUE);
    return TRUE;
}

static void on_title_changed(WebKitWebView *view, GParamSpec *pspec, GtkWindow *window)
{
    (void)pspec;
    const char *title = webkit_web_view_get_title(view);
    gtk_window_set_title(window, title && *title ? title : "bare-webview");
}

static gboolean has_render_node(void)
{
    DIR *dir = opendir("/dev/dri");
    gboolean found = FALSE;
    if (!dir)
        return FALSE;
    for (struct dirent *entry; !found && (entry = readdir(dir));)
        found = g_str_has_prefix(entry->d_name, "renderD") && entry->d_name[7] != '\0';
    closedir(dir);
    return found;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        g_printerr("usage: %s URL [DIR]\n", argv[0]);
        return 2;
    }
    if (!g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && !has_render_node())
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("bare-webview: cannot open display\n");
        return 101;
    }

    WebKitWebContext *context = webkit_web_context_get_default();
    if (g_strcmp0(g_getenv("BARE_WEBVIEW_SANDBOX"), "1") == 0) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        char *self = g_file_read_link("/proc/self/exe", NULL);
        char *folder = self ? g_path_get_dirname(self) : NULL;
        if (folder)
            webkit_web_context_add_path_to_sandbox(context, folder, TRUE);
        g_free(folder);
        g_free(self);
    }
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_web_context_register_uri_scheme(context, "floor", on_floor_request, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    if (argc == 3) {
        serve_dir = argv[2];
        webkit_web_context_register_uri_scheme(context, "zelvo", on_zelvo_request, NULL, NULL);
        webkit_security_manager_register_uri_scheme_as_secure(security, "zelvo");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zelvo");
    }

    const char *fixed_title = g_getenv("BARE_WEBVIEW_TITLE");
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), fixed_title && *fixed_title ? fixed_title : "bare-webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "spawn", NULL);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_floor_message), NULL);
    g_signal_connect(content, "script-message-with-reply-received::spawn", G_CALLBACK(on_spawn_message), NULL);

    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, NULL));
    g_object_unref(content);
    if (!fixed_title || !*fixed_title)
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), window);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
