#include "shell/scheme.h"

#include <libsoup/soup.h>

#include <string_view>

#include "context/assets.h"
#include "core/csp.h"

namespace caldrow {
namespace {

// The table is borrowed and must outlive the registration; the hashes are owned.
struct SchemeData {
    const AssetTable* assets;
    std::vector<std::string> script_hashes;
};

// Takes over the body and finishes the request, so it must be called once per request. A null
// policy leaves that header out.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view type, const std::string* policy) {
    // WebKit may read the stream after this function returns, so the body moves to the heap and is
    // deleted when the last reference to the bytes goes.
    auto* bytes = new std::string(std::move(body));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); },
                                              bytes);
    const gsize size = g_bytes_get_size(data);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, reason);
    // A string_view need not end in a null byte, and the C calls below need one.
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Replacing the headers drops the content type set above: it must be among them.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "caldrow://localhost");
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops the local references; whatever still needs the objects holds its own.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* data = static_cast<const SchemeData*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string key = path && *path ? path : "/";
    if (!std::string_view(uri).starts_with("caldrow://localhost/")) {
        respond(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", nullptr);
        return;
    }
    // The root address stands for the start page.
    if (key == "/") key = "/index.html";
    auto body = data->assets->get(key);
    if (!body) {
        respond(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", nullptr);
        return;
    }
    if (is_html(key)) {
        const std::string nonce = make_nonce();
        // The policy and the markup must carry the same nonce, so both are made from this one
        // value.
        const std::string policy = html_policy(data->script_hashes, nonce);
        respond(request, 200, "OK", add_nonce(*body, nonce), content_type_for(key), &policy);
        return;
    }
    respond(request, 200, "OK", std::move(*body), content_type_for(key), nullptr);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets,
                           std::vector<std::string> script_hashes) {
    // Freed by the destroy function passed with the registration, not by this function.
    auto* data = new SchemeData{&assets, std::move(script_hashes)};
    webkit_web_context_register_uri_scheme(
        context, "caldrow", serve, data, [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps WebKit from treating the scheme as mixed content; CORS-enabled lets
    // cross-origin requests be made to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, "caldrow");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "caldrow");
}

}  // namespace caldrow
