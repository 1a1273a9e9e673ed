// stratum_recv_line on arbitrary bytes in arbitrary receive sizes. The
// session reads one end of a packet socket pair, so every message that the
// writer thread sends is exactly one receive; the input chooses where the
// stream is cut: a 0xff byte ends a chunk (0xff 0xff is a literal 0xff),
// and a chunk holds at most one receive's worth of bytes.
//
// Rules: the text is every chunk up to its first NUL; the lines are its
// non-empty pieces that a newline ends, carriage returns kept. The calls
// return those lines in order, each once, and may stop early only at a
// buffer that holds nothing but newlines. The buffer stays NUL-terminated,
// its size a multiple of the growth step and at least its text plus 2.
// Inputs stay far below the line bound (STRATUM_MAX_LINE), so no line is
// refused here; the transport tests cover that.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "pool/stratum.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::vector<std::string> chunks_of(const uint8_t *data, size_t size)
{
    std::vector<std::string> chunks(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xff && i + 1 < size && data[i + 1] == 0xff) {
            chunks.back().push_back('\xff');
            i++;
        } else if (data[i] == 0xff) {
            chunks.emplace_back();
        } else {
            chunks.back().push_back((char)data[i]);
        }
        if (chunks.back().size() == STRATUM_RECV_CHUNK)
            chunks.emplace_back();
    }
    std::vector<std::string> sent;
    for (std::string &c : chunks)
        if (!c.empty())  // an empty packet would read as the end of the stream
            sent.push_back(std::move(c));
    return sent;
}

struct expected_text {
    std::vector<std::string> lines;
    std::string tail;  // after the last newline
};

expected_text expected_of(const std::vector<std::string> &chunks)
{
    std::string text;
    for (const std::string &c : chunks)
        text.append(c, 0, c.find('\0'));
    expected_text e;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        if (nl > start)
            e.lines.push_back(text.substr(start, nl - start));
    e.tail = text.substr(start);
    return e;
}

void check_buffer(const stratum_session &s)
{
    FUZZ_CHECK(s.recv_buf && memchr(s.recv_buf, 0, s.recv_size), "buffer not NUL-terminated");
    FUZZ_CHECK(s.recv_size % STRATUM_BUFFER_STEP == 0, "buffer size %zu", s.recv_size);
    FUZZ_CHECK(s.recv_size >= strlen(s.recv_buf) + 2, "buffer size %zu for %zu bytes", s.recv_size,
               strlen(s.recv_buf));
}

void write_all(int fd, const std::vector<std::string> *chunks)
{
    for (const std::string &c : *chunks)
        if (send(fd, c.data(), c.size(), MSG_NOSIGNAL) != (ssize_t)c.size())
            break;  // the reader has stopped and closed its end
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<std::string> chunks = chunks_of(data, size);
    const expected_text want = expected_of(chunks);

    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0, "socketpair");
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);  // as libcurl leaves it
    stratum_session s;
    s.conn_socket = fds[0];
    s.recv_buf = (char *)calloc(1, STRATUM_BUFFER_STEP);
    s.recv_size = STRATUM_BUFFER_STEP;
    std::thread writer(write_all, fds[1], &chunks);

    size_t got = 0;
    while (char *line = stratum_recv_line(&s)) {
        check_buffer(s);
        FUZZ_CHECK(got < want.lines.size(), "line %zu returned past the last line: \"%s\"", got, line);
        FUZZ_CHECK(want.lines[got] == line, "line %zu is \"%s\", not \"%s\"", got, line,
                   want.lines[got].c_str());
        free(line);
        got++;
    }
    check_buffer(s);
    const std::string left = s.recv_buf;
    if (!left.empty() && left.find_first_not_of('\n') == std::string::npos) {
        // A buffer of newlines only: the call fails, keeps the buffer, and
        // fails the same way again.
        FUZZ_CHECK(stratum_recv_line(&s) == nullptr, "second call returned a line");
        FUZZ_CHECK(left == s.recv_buf, "buffer changed by the second call");
    } else {
        FUZZ_CHECK(got == want.lines.size(), "%zu of %zu lines returned", got, want.lines.size());
        FUZZ_CHECK(left == want.tail, "left \"%s\", not the unended \"%s\"", left.c_str(), want.tail.c_str());
    }

    close(fds[0]);
    writer.join();
    free(s.recv_buf);
    return 0;
}
