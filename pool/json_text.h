#pragma once

// A text written as the contents of a JSON string: quotation mark, reverse
// solidus and control characters escaped, every other byte unchanged. A new
// text for the caller to free, or nullptr.
char *json_string_contents(const char *text);
