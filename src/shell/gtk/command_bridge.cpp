// The command bridge and the schemes: the pages' own scheme, the asset scheme and the
// command scheme that carries invokes, all served by the web context that every web view
// shares, and the events the program emits to pages.

#include <gio/gunixinputstream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/json.hpp"
#include "base/thread.hpp"
#include "shell/gtk/gtk_runtime.hpp"
#include "shell/gtk/page_policy.hpp"
#include "shell/invoke_text.hpp"

namespace shell::gtk {

namespace {

// The window system's reasons for the few statuses the schemes answer with.
const char* reason_of(int status) {
    // A status without a case of its own gets the text of 500, so a new status needs a line here.
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
    }
}

std::string content_type_of(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The comparison is case-sensitive, so "A.PNG" is served as plain bytes. No extension in the
    // table is the ending of another, so the order of the entries does not matter.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) return std::string(type);
    }
    return "application/octet-stream";
}

// Answers `request` with `status`, `headers` and the bytes `stream` gives (`length` of
// them, or -1 when unknown). Takes a reference of its own to the stream.
void finish(WebKitURISchemeRequest* request, int status, const HttpHeaders& headers, GInputStream* stream,
            gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_of(status));
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        // WebKit takes the content type through a setter of its own, so this header is handed over
        // there as well as in the list. Header names have no fixed case, hence the comparison
        // without it.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(soup, name.c_str(), value.c_str());
    }
    // The response takes over `soup`, which is why it is not released here.
    webkit_uri_scheme_response_set_http_headers(response, soup);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_text(WebKitURISchemeRequest* request, int status, HttpHeaders headers, const std::string& body) {
    // The bytes are copied, because WebKit may read the stream after this function has returned
    // and `body` is gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, status, headers, stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

WebKitWebContext* GtkRuntime::web_context() {
    // The context is made once, at first use, and the schemes are registered with it, so each
    // later call must return this same one.
    if (m_web_context) return m_web_context;
    m_web_context = webkit_web_context_new();
    const auto parsed = parse_url(context().local_origin + "/");
    m_page_scheme = parsed ? parsed->scheme : "kelo";
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    // Registered as secure, the schemes are not held back as mixed content; registered for CORS,
    // they can be fetched from a page whose origin is another scheme, as the pages do with assets
    // and commands.
    for (const std::string& scheme : {m_page_scheme, std::string(asset_scheme), std::string(ipc_scheme)}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    // The callbacks get a bare `this` and no destroy notifier: the context does not keep the
    // runtime alive, so the runtime must outlast the requests.
    webkit_web_context_register_uri_scheme(m_web_context, m_page_scheme.c_str(), on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(m_web_context, std::string(asset_scheme).c_str(), on_asset_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(m_web_context, std::string(ipc_scheme).c_str(), on_invoke_request, this,
                                           nullptr);
    return m_web_context;
}

// WebKit calls plain C functions; `data` is the runtime that web_context registered.
void GtkRuntime::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_page(request);
}
void GtkRuntime::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_asset(request);
}
void GtkRuntime::on_invoke_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_invoke(request);
}

// Looks the decoded path up among the assets and answers 404 for another host or an unknown path.
// "/" becomes "/index.html" and "/help/" becomes "/help/index.html", while "/help" is looked up as
// it stands.
void GtkRuntime::serve_page(WebKitURISchemeRequest* request) {
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    if (!url || url->host != "localhost") return finish_with_text(request, 404, {}, "");
    auto path = percent_decode(url->path);
    // A path that cannot be decoded is treated like an empty one and leads to the front page.
    if (!path || path->empty()) path = "/";
    if (path->ends_with("/")) *path += "index.html";
    const auto content = context().assets.lookup(*path);
    if (!content) return finish_with_text(request, 404, {}, "");
    HttpHeaders headers{{"Content-Type", content_type_of(*path)}};
    // The policy is made for each page, since it includes the hashes of that page's own scripts;
    // other kinds of content go without it.
    if (path->ends_with(".html") && context().security.csp) {
        headers.emplace_back("Content-Security-Policy",
                             page_policy(*context().security.csp, context().assets.script_hashes_for_page(*path)));
    }
    finish_with_text(request, 200, std::move(headers), *content);
}

// Leaves the status, headers and body to asset_request and only carries the answer to WebKit. The
// path goes on without being decoded here.
void GtkRuntime::serve_asset(WebKitURISchemeRequest* request) {
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    if (!url) return finish_with_text(request, 400, {}, "");
    HttpHeaders headers;
    // The request's headers are passed along because they can shape the answer: in HTTP a Range
    // header leads to 206 or 416.
    if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value);
    }
    AssetResponse response = asset_request(url->path, headers);
    // The application's own pages may read the files they are allowed, not only show them.
    response.headers.emplace_back("Access-Control-Allow-Origin", context().local_origin);
    // The body goes through a socket pair that a thread of its own fills as WebKit
    // reads, so that a large file is never held whole. A socket rather than a pipe: a
    // reader that gives up makes the writer's send fail instead of raising SIGPIPE.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return finish_with_text(request, 500, {}, "");
    }
    // TRUE hands fds[0] to the stream, which closes it with its last reference. From here on only
    // fds[1] is left to close by hand.
    GInputStream* stream = g_unix_input_stream_new(fds[0], TRUE);
    // Must come before the thread starts, because the body whose size is read here is then moved
    // into it.
    finish(request, response.status, response.headers, stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    const int writer = fds[1];
    // The thread owns the body and the writing end and uses neither the runtime nor the request,
    // so it may go on after both are gone.
    auto started = base::try_start_detached("asset-stream", [writer, body = std::move(response.body)] {
        (void)body.stream([writer](std::string_view piece) {
            while (!piece.empty()) {
                // A send may take only part of a piece: if 60000 of 100000 bytes go out, the loop
                // sends the other 40000. An interrupted call is repeated; any other failure stops
                // the body.
                const ssize_t sent = ::send(writer, piece.data(), piece.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                if (sent <= 0) return AssetBody::Sink::Stop;
                piece.remove_prefix(static_cast<std::size_t>(sent));
            }
            return AssetBody::Sink::More;
        });
        ::close(writer);
    });
    // The thread that would close this end never ran. Closing it here gives the reader an end of
    // stream instead of an endless wait; the status has already been handed over.
    if (!started) ::close(writer);
}

// Turns a POST into an InvokeRequest: the command's name comes from the path, its arguments from
// the body, the caller from the Origin header and the web view. Malformed requests are answered at
// once with 400; otherwise the answer waits for the resolver, possibly long after this method has
// returned.
void GtkRuntime::serve_invoke(WebKitURISchemeRequest* request) {
    // Goes with the refusals too, since without the allowance a page could not read their text.
    const HttpHeaders cors{{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "text/plain; charset=utf-8"}};
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!url || !method || std::string_view(method) != "POST") {
        return finish_with_text(request, 400, cors, "commands are sent with POST");
    }
    // "/save%20all" names the command "save all"; a bare "/" leaves an empty name, which is
    // refused below.
    const auto command = percent_decode(url->path.starts_with("/") ? url->path.substr(1) : url->path);
    if (!command || command->empty()) return finish_with_text(request, 400, cors, "no command");

    std::string body;
    if (GInputStream* input = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[65536];
        for (;;) {
            // One read may give less than the buffer holds, so a short count does not mean the
            // end.
            const gssize n = g_input_stream_read(input, buffer, sizeof buffer, nullptr, nullptr);
            if (n <= 0) break;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        g_object_unref(input);
    }
    InvokeBody invoke_body;
    // With the query "raw" the body is passed on as bytes and never parsed as arguments.
    if (url->query == "raw") {
        invoke_body = Bytes(body.begin(), body.end());
    } else {
        auto parsed = read_invoke_arguments(*command, body);
        if (!parsed) return finish_with_text(request, 400, cors, parsed.error());
        invoke_body = std::move(*parsed);
    }

    // The origin the browser engine puts on the request, which a page cannot choose.
    std::string origin;
    if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(soup, "Origin")) origin = value;
    }
    // Taken from the view that sent the request, not from anything the page wrote in it.
    const std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));

    // The request must outlive this method until the reply comes; the matching release is in
    // `answer`.
    g_object_ref(request);
    // The resolver may outlive the runtime, so it holds the flag itself and can test it without
    // touching `this`.
    auto alive = m_alive;
    Resolver resolver([this, alive, request, cors](Reply reply) {
        // The text is written on the replying thread, which is often not the main one.
        const int status = reply ? 200 : 400;
        // Captures everything by value, since it may run later on the main thread, when the reply
        // no longer exists.
        auto answer = [request, cors, status, text = reply ? reply_text(*reply) : std::move(reply.error())] {
            finish_with_text(request, status, cors, text);
            g_object_unref(request);
        };
        // This test must come first: the calls after it use `this`.
        if (!alive->load()) return;
        // WebKit may be used only on the main thread, so a reply from another thread is posted
        // there.
        if (is_main_thread()) {
            answer();
        } else {
            (void)post(std::move(answer));
        }
    });
    // The window gets a weak reference, so a command still at work does not keep the runtime
    // alive.
    deliver_invoke(InvokeRequest{*command, std::move(invoke_body), Window(label, weak_from_this()), origin,
                                 std::move(resolver)});
}

// Compares pointers window by window; a view that belongs to none of them gives an empty label.
std::string GtkRuntime::label_of(WebKitWebView* view) const {
    for (const auto& [label, window] : m_windows) {
        if (window->view == view) return label;
    }
    return {};
}

// Without a target the event goes to each window in the order of `m_order`; a target that names no
// window reaches nobody. The script is built once and shared by them all.
void GtkRuntime::emit(std::optional<std::string> target, const std::string& event, const Json& payload) {
    const std::string script = emit_script(event, base::to_json_compact(payload));
    for (const auto& label : m_order) {
        if (target && *target != label) continue;
        // `at` throws for an unknown label, so `m_order` and `m_windows` must change together. No
        // callback is given: the script's result is not awaited.
        webkit_web_view_evaluate_javascript(m_windows.at(label)->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
}
}  // namespace shell::gtk
