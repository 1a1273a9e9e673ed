// stratum_take_subscribe_reply on an arbitrary line (the input up to its
// first NUL), once as a fresh session's first attempt and once as the
// second attempt of a session that holds an earlier subscription.
//
// Rules: the reply is accepted exactly when it is a JSON object whose
// "result" is there and not null, whose "error" is absent or null, and
// whose result holds extranonce 1 as a string at index 1 and an
// extranonce-2 size of 1 to 32 as a JSON integer at index 2. Only then do
// the session's values change: the extranonce epoch goes up by one when
// extranonce 1 or the extranonce-2 size differs from the session's, the
// next difficulty is 1, extranonce 1 has half the text's length and the
// bytes of its digits, and the session id is the one paired with
// "mining.notify" (any letter case) in the subscription list, or none.

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <jansson.h>

#include <string>

#include "pool/stratum.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct subscription_values {
    std::string session_id;
    bool has_session_id;
    std::string extranonce1;
    size_t extranonce2_size;
    double next_difficulty;
    uint64_t extranonce_epoch;
};

subscription_values values_of(const stratum_session &s)
{
    return {s.session_id ? s.session_id : "", s.session_id != nullptr,
            std::string((const char *)s.extranonce1, s.extranonce1 ? s.extranonce1_size : 0),
            s.extranonce2_size, s.next_difficulty, s.extranonce_epoch};
}

bool same(const subscription_values &a, const subscription_values &b)
{
    return a.session_id == b.session_id && a.has_session_id == b.has_session_id &&
           a.extranonce1 == b.extranonce1 && a.extranonce2_size == b.extranonce2_size &&
           a.next_difficulty == b.next_difficulty && a.extranonce_epoch == b.extranonce_epoch;
}

const char *notify_session_id(const json_t *subscriptions)
{
    for (size_t i = 0; i < json_array_size(subscriptions); i++) {
        const json_t *pair = json_array_get(subscriptions, i);
        if (!json_is_array(pair))
            return nullptr;
        const char *name = json_string_value(json_array_get(pair, 0));
        if (name && strcasecmp(name, "mining.notify") == 0)
            return json_string_value(json_array_get(pair, 1));
    }
    return nullptr;
}

void check_reply(stratum_session *s, const char *line, int attempt)
{
    const subscription_values before = values_of(*s);
    const bool accepted = stratum_take_subscribe_reply(s, line, attempt);
    const subscription_values after = values_of(*s);

    json_t *val = json_loads(line, 0, nullptr);
    const json_t *result = json_object_get(val, "result");
    const json_t *error = json_object_get(val, "error");
    const char *xn1 = json_string_value(json_array_get(result, 1));
    const json_t *size = json_array_get(result, 2);
    const bool valid = json_is_object(val) && result && !json_is_null(result) && (!error || json_is_null(error)) &&
                       xn1 && json_is_integer(size) && json_integer_value(size) >= 1 &&
                       json_integer_value(size) <= STRATUM_MAX_EXTRANONCE2;
    FUZZ_CHECK(accepted == valid, "attempt %d accepted: %d, valid: %d", attempt, accepted, valid);
    if (!accepted) {
        FUZZ_CHECK(same(before, after), "a refused reply changed the session");
    } else {
        const bool same_extranonces =
            after.extranonce1 == before.extranonce1 && after.extranonce2_size == before.extranonce2_size;
        FUZZ_CHECK(after.extranonce_epoch == before.extranonce_epoch + !same_extranonces, "extranonce epoch");
        FUZZ_CHECK(after.next_difficulty == 1.0, "next difficulty %g", after.next_difficulty);
        FUZZ_CHECK(after.extranonce2_size == (size_t)json_integer_value(size), "extranonce-2 size");
        const std::string text = xn1;
        FUZZ_CHECK(s->extranonce1_size == text.size() / 2, "extranonce 1 of %zu bytes for %zu digits",
                   s->extranonce1_size, text.size());
        std::string bytes;
        if (fuzz_unhex(text.substr(0, text.size() / 2 * 2), &bytes))
            FUZZ_CHECK(after.extranonce1 == bytes, "extranonce 1 bytes");
        const char *sid = notify_session_id(json_array_get(result, 0));
        FUZZ_CHECK(after.has_session_id == (sid != nullptr), "session id present: %d", after.has_session_id);
        if (sid)
            FUZZ_CHECK(after.session_id == sid, "session id \"%s\", want \"%s\"", after.session_id.c_str(), sid);
    }
    json_decref(val);
}

void release(stratum_session *s)
{
    free(s->session_id);
    free(s->extranonce1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line((const char *)data, strnlen((const char *)data, size));

    stratum_session fresh;
    check_reply(&fresh, line.c_str(), 1);
    release(&fresh);

    stratum_session held;
    held.session_id = strdup("old");
    held.extranonce1 = (unsigned char *)malloc(2);
    held.extranonce1[0] = 0xf0;
    held.extranonce1[1] = 0xf1;
    held.extranonce1_size = 2;
    held.extranonce2_size = 4;
    held.next_difficulty = 8;
    held.extranonce_epoch = 5;
    check_reply(&held, line.c_str(), 2);
    release(&held);
    return 0;
}
