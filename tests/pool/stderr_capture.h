#pragma once
// Sends file descriptor 2 to a temporary file while in scope, so tests can
// read what applog wrote.

#include <stdio.h>
#include <unistd.h>

#include <string>

class stderr_capture {
public:
    stderr_capture() : file_(tmpfile()), saved_(dup(2))
    {
        fflush(stderr);
        dup2(fileno(file_), 2);
    }
    ~stderr_capture() { finish(); }

    // Restores stderr and returns everything written since construction.
    std::string finish()
    {
        if (file_) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            rewind(file_);
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
                text_.append(buf, n);
            fclose(file_);
            file_ = nullptr;
        }
        return text_;
    }

private:
    FILE *file_;
    int saved_;
    std::string text_;
};

// Length of the log stamp "[YYYY-MM-DD hh:mm:ss] " at the start of text
// (the year may have more digits), or 0 when text does not start with one.
inline size_t stamp_length(const std::string &text)
{
    size_t i = 0;
    auto digits = [&](size_t min, size_t max) {
        size_t n = 0;
        while (i < text.size() && n < max && text[i] >= '0' && text[i] <= '9')
            i++, n++;
        return n >= min;
    };
    auto lit = [&](char c) { return i < text.size() && text[i++] == c; };
    if (lit('[') && digits(4, 9) && lit('-') && digits(2, 2) && lit('-') && digits(2, 2) &&
        lit(' ') && digits(2, 2) && lit(':') && digits(2, 2) && lit(':') && digits(2, 2) &&
        lit(']') && lit(' '))
        return i;
    return 0;
}
