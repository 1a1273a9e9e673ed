#include "pool/json_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char *json_string_contents(const char *text)
{
    size_t len = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        len += *p == '"' || *p == '\\' ? 2 : *p < 0x20 ? 6 : 1;
    char *out = (char *)malloc(len + 1);
    if (!out)
        return nullptr;
    char *o = out;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '"' || *p == '\\') {
            *o++ = '\\';
            *o++ = (char)*p;
        } else if (*p < 0x20) {
            snprintf(o, 7, "\\u%04x", *p);
            o += 6;
        } else {
            *o++ = (char)*p;
        }
    }
    *o = '\0';
    return out;
}
