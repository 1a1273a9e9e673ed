// Time to read one long Stratum line with stratum_recv_line: a writer thread
// sends the line and its newline into one end of a local socket pair, and
// the session reads it from the other in chunks of 2044 bytes. The time
// should grow in proportion to the line's length.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "pool/stratum.h"

namespace {

void write_all(int fd, const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return;
        at += (size_t)n;
    }
}

void BM_RecvLongLine(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0) << 20;
    const std::string line = std::string(size, 'x') + "\n";
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    stratum_session s;
    s.conn_socket = fds[0];
    for (auto _ : state) {
        // Each read starts from the buffer a fresh session has.
        free(s.recv_buf);
        s.recv_buf = (char *)calloc(1, STRATUM_BUFFER_STEP);
        s.recv_size = STRATUM_BUFFER_STEP;
        std::thread writer(write_all, fds[1], std::cref(line));
        char *got = stratum_recv_line(&s);
        writer.join();
        if (!got || strlen(got) != size) {
            state.SkipWithError("the line did not come back whole");
            free(got);
            break;
        }
        free(got);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)line.size());
    free(s.recv_buf);
    close(fds[0]);
    close(fds[1]);
}

BENCHMARK(BM_RecvLongLine)->Arg(4)->Arg(16)->Arg(64)->ArgName("MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
