// resp_hdr_cb on the header lines of one reply: the input is cut after
// every newline, and each piece goes to the callback as libcurl hands it
// over, line end included, in a heap block of exactly its size with no NUL
// behind it.
//
// Rules: a line counts when it has a colon that is neither its first nor
// its last byte. The name is the bytes before the colon, matched without
// regard to case against the three wanted names; the value is the bytes
// after it, up to a NUL if one comes, with white space trimmed from both
// ends; an empty value is ignored. The last counted line of each name
// wins, and the callback always takes the whole line.

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "pool/json_rpc.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct model {
    std::string lp_path, reason, stratum_url;  // "" when none was captured
};

bool same_name(const std::string &name, const char *wanted)
{
    return name.size() == strlen(wanted) && strncasecmp(name.data(), wanted, name.size()) == 0 &&
           name.find('\0') == std::string::npos;
}

void expect_line(const std::string &line, model *m)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon == line.size() - 1)
        return;
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value = value.substr(0, value.find('\0'));
    size_t first = 0, last = value.size();
    while (first < last && fuzz_is_space(value[first]))
        first++;
    while (last > first && fuzz_is_space(value[last - 1]))
        last--;
    value = value.substr(first, last - first);
    if (value.empty())
        return;
    if (same_name(name, "X-Long-Polling"))
        m->lp_path = value;
    else if (same_name(name, "X-Reject-Reason"))
        m->reason = value;
    else if (same_name(name, "X-Stratum"))
        m->stratum_url = value;
}

void check_value(const char *got, const std::string &want, const char *name)
{
    if (want.empty()) {
        FUZZ_CHECK(!got, "%s captured as \"%s\"", name, got);
        return;
    }
    FUZZ_CHECK(got, "%s not captured, want \"%s\"", name, want.c_str());
    FUZZ_CHECK(want == got, "%s is \"%s\", want \"%s\"", name, got, want.c_str());
    FUZZ_CHECK(!fuzz_is_space(got[0]) && !fuzz_is_space(got[strlen(got) - 1]), "%s not trimmed", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reply_headers hi = {};
    model m;
    for (size_t start = 0; start < size;) {
        const uint8_t *nl = (const uint8_t *)memchr(data + start, '\n', size - start);
        size_t n = nl ? (size_t)(nl - data) + 1 - start : size - start;
        std::unique_ptr<char[]> line(new char[n]);
        memcpy(line.get(), data + start, n);
        FUZZ_CHECK(resp_hdr_cb(line.get(), 1, n, &hi) == n, "callback did not take the whole line");
        expect_line(std::string((const char *)data + start, n), &m);
        start += n;
    }
    check_value(hi.lp_path, m.lp_path, "X-Long-Polling");
    check_value(hi.reason, m.reason, "X-Reject-Reason");
    check_value(hi.stratum_url, m.stratum_url, "X-Stratum");
    free(hi.lp_path);
    free(hi.reason);
    free(hi.stratum_url);
    return 0;
}
