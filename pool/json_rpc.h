#pragma once
// getwork JSON-RPC over HTTP(S): one POST per call on the caller's own
// libcurl easy handle, with the response-header switches to long polling
// and Stratum.

#include <stddef.h>
#include <stdint.h>

#include <curl/curl.h>
#include <jansson.h>

#define GETWORK_FETCH_REQUEST "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n"

// Whole-request time-out of calls that are not long polls, in seconds.
enum { JSON_RPC_TIMEOUT = 30 };

// A reply body beyond this many bytes ends the transfer with a write
// error; a getwork reply is well under a kilobyte.
constexpr uint64_t JSON_RPC_MAX_BODY = 16u << 20;

// POSTs `request` to `url` and returns the decoded reply object (owned by
// the caller) when it carries a non-null "result" and a null or absent
// "error", else nullptr with the reason logged. `longpoll_scan` lets an
// "X-Long-Polling" header of this reply start long polling; `longpoll`
// makes this call a long poll (time-out opt_timeout, TCP keep-alive, a
// time-out not logged). `curl_err`, when given, receives libcurl's result
// code. `refusal`, when given, receives a reply whose "error" is not null
// (owned by the caller; the call still returns nullptr): the server has
// answered, with an error. The handle is reset before the call returns.
json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass, const char *request,
                      bool longpoll_scan, bool longpoll, int *curl_err, json_t **refusal = nullptr);

// The reply-body part of json_rpc_call: decodes a NUL-terminated body of
// len bytes and tests it as a JSON-RPC reply; the reject reason, if any, is
// added as "reject-reason". The decoded reply, or nullptr with the reason
// logged; `refusal` as for json_rpc_call.
json_t *json_rpc_decode_reply(const char *body, size_t len, const char *reject_reason,
                              json_t **refusal = nullptr);

// Upload state of one call; the text is borrowed.
struct request_body {
    const char *buf;
    uint64_t len;
    uint64_t pos;
};

// Received body; buf is NUL-terminated after every append.
struct reply_body {
    char *buf;
    uint64_t len;
    uint64_t cap;
};

// Captured response-header values, each owned or nullptr.
struct reply_headers {
    char *lp_path;
    char *reason;
    char *stratum_url;
};

// libcurl callbacks of json_rpc_call.
size_t all_data_cb(const void *ptr, size_t size, size_t nmemb, void *user_data);
size_t upload_data_cb(void *ptr, size_t size, size_t nmemb, void *user_data);
int seek_data_cb(void *user_data, curl_off_t offset, int origin);
size_t resp_hdr_cb(void *ptr, size_t size, size_t nmemb, void *user_data);

// Socket-options callback that turns TCP keep-alive on (also used by the
// Stratum connection).
int sockopt_keepalive_cb(void *userdata, curl_socket_t fd, curlsocktype purpose);
