// hex2bin on an arbitrary text: the first input byte is the byte count, the
// rest up to the first NUL the text. Rule: true exactly when the text is
// 2 x count hexadecimal digits of either letter case, and then the output
// holds their values. Text and output are heap blocks of exactly their
// sizes, so a read or write past either is caught.

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "pool/log.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = data[0];
    const std::string text((const char *)data + 1, strnlen((const char *)data + 1, size - 1));

    std::unique_ptr<char[]> hex(new char[text.size() + 1]);
    memcpy(hex.get(), text.c_str(), text.size() + 1);
    std::unique_ptr<unsigned char[]> out(new unsigned char[count]);
    bool ok = hex2bin(out.get(), hex.get(), count);

    std::string want;
    bool valid = text.size() == 2 * count && fuzz_unhex(text, &want);
    FUZZ_CHECK(ok == valid, "\"%s\" as %zu bytes: %d", text.c_str(), count, ok);
    if (ok)
        FUZZ_CHECK(memcmp(out.get(), want.data(), count) == 0, "\"%s\": wrong bytes", text.c_str());
    return 0;
}
