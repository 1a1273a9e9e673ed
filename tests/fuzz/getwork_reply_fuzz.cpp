// A getwork reply body through json_rpc_decode_reply, and what it returns
// through decode_work_reply. The input is the body; after its first NUL
// comes the reject reason (up to the next NUL), as an "X-Reject-Reason"
// header would have brought it.
//
// Rules: a reply comes back exactly when the body is a JSON object whose
// "result" is there and not null and whose "error" is absent or null; it
// is the body's object, with the reason as "reject-reason" when the reason
// can be a JSON string. Its work decodes exactly when "result" holds
// "data" as 256 and "target" as 64 hexadecimal digits; the 32 data and 8
// target words are then their bytes read four at a time, least significant
// first, and the rest of the work record is left alone.

#include <string.h>

#include <jansson.h>

#include <memory>
#include <string>

#include "driver/workio.h"
#include "pool/json_rpc.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool hex_member(const json_t *obj, const char *key, size_t bytes, std::string *out)
{
    const char *text = json_string_value(json_object_get(obj, key));
    return text && strlen(text) == 2 * bytes && fuzz_unhex(text, out);
}

uint32_t le32(const std::string &bytes, size_t word)
{
    const unsigned char *p = (const unsigned char *)bytes.data() + 4 * word;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

json_t *expected_reply(const std::string &body, const char *reason)
{
    if (body.empty())
        return nullptr;
    json_t *val = json_loads(body.c_str(), 0, nullptr);
    const json_t *result = json_object_get(val, "result");
    const json_t *error = json_object_get(val, "error");
    if (!json_is_object(val) || !result || json_is_null(result) || (error && !json_is_null(error))) {
        json_decref(val);
        return nullptr;
    }
    if (json_t *r = reason ? json_string(reason) : nullptr)
        json_object_set_new(val, "reject-reason", r);
    return val;
}

void check_work(const json_t *reply)
{
    work_item work;
    memset(&work, 0x5a, sizeof work);
    work_item before = work;
    bool ok = decode_work_reply(reply, &work);

    const json_t *result = json_object_get(reply, "result");
    std::string data, target;
    bool valid = hex_member(result, "data", sizeof work.data, &data) &&
                 hex_member(result, "target", sizeof work.target, &target);
    FUZZ_CHECK(ok == valid, "work decoded: %d, valid: %d", ok, valid);
    if (!ok)
        return;
    for (size_t i = 0; i < 32; i++)
        FUZZ_CHECK(work.data[i] == le32(data, i), "data word %zu", i);
    for (size_t i = 0; i < 8; i++)
        FUZZ_CHECK(work.target[i] == le32(target, i), "target word %zu", i);
    FUZZ_CHECK(memcmp(work.job_id, before.job_id, sizeof work.job_id) == 0 &&
                   work.extranonce2_size == before.extranonce2_size &&
                   memcmp(work.extranonce2, before.extranonce2, sizeof work.extranonce2) == 0,
               "the rest of the work record changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input((const char *)data, size);
    const size_t nul = input.find('\0');
    const std::string body = input.substr(0, nul);
    const bool has_reason = nul != std::string::npos;
    const std::string reason = has_reason ? std::string(input.c_str() + nul + 1) : "";
    const char *reason_text = has_reason ? reason.c_str() : nullptr;

    // The body as libcurl's write callback leaves it: NUL-terminated, in a
    // block of exactly that size.
    std::unique_ptr<char[]> block(new char[body.size() + 1]);
    memcpy(block.get(), body.c_str(), body.size() + 1);
    json_t *reply = json_rpc_decode_reply(block.get(), body.size(), reason_text);
    json_t *want = expected_reply(body, reason_text);
    FUZZ_CHECK(!reply == !want, "reply returned: %d, expected: %d", reply != nullptr, want != nullptr);
    if (reply) {
        FUZZ_CHECK(json_equal(reply, want), "reply differs from the body");
        check_work(reply);
    }
    json_decref(reply);
    json_decref(want);
    return 0;
}
