// The command line and the configuration file, on the real program run as a
// process. A case that gets as far as starting its threads is stopped once
// the start line is out, so the table does not depend on the thread bodies.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>

// Runs the program once for each row of a table and compares its exit status, stdout and stderr
// with what the row expects. The test gives a row a directory of its own, writes the row's
// configuration file there if it has one, and fills in the markers in its arguments. The runner
// then spawns the process with its outputs redirected to files, polls until it ends or reports its
// threads started, and reads the files back once the process has been reaped. The test replaces
// the same markers in the expected stderr before comparing. Rows share only the constants below,
// so their order does not matter.
extern char **environ;

namespace {

// Serves both as the path to spawn and as argv[0], so a diagnostic that begins with the program's
// name can be matched through "@PROG".
const std::string program = KORVALD_PROGRAM;
// Lies outside the exit statuses 0 to 255 and differs from -1, so it cannot be mistaken for a real
// result.
constexpr int STARTED = -100;  // reached "%d miner threads started"

const std::string hint = "Try `korvald --help' for more information.\n";

// Compared with stdout byte for byte, so a change to the program's help text, even in spacing, has
// to be made here too.
const std::string usage =
    "Usage: korvald [OPTIONS]\n"
    "Options:\n"
    "  -a, --algo=ALGO       specify the algorithm to use\n"
    "                          scrypt    scrypt(1024, 1, 1) (default)\n"
    "                          sha256d   SHA-256d\n"
    "                          quark     Ostrafel\n"
    "  -o, --url=URL         URL of mining server (default: http://127.0.0.1:9332/)\n"
    "  -O, --userpass=U:P    username:password pair for mining server\n"
    "  -u, --user=USERNAME   username for mining server\n"
    "  -p, --pass=PASSWORD   password for mining server\n"
    "      --cert=FILE       certificate for mining server using SSL\n"
    "  -x, --proxy=[PROTOCOL://]HOST[:PORT]  connect through a proxy\n"
    "  -t, --threads=N       number of miner threads (default: number of processors)\n"
    "  -r, --retries=N       number of times to retry if a network call fails\n"
    "                          (default: retry indefinitely)\n"
    "  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)\n"
    "  -T, --timeout=N       network timeout, in seconds (default: 270)\n"
    "  -s, --scantime=N      upper bound on time spent scanning current work when\n"
    "                          long polling is unavailable, in seconds (default: 5)\n"
    "      --no-longpoll     disable X-Long-Polling support\n"
    "      --no-stratum      disable X-Stratum support\n"
    "  -q, --quiet           disable per-thread hashmeter output\n"
    "  -D, --debug           enable debug output\n"
    "  -H, --hashdebug       enable hash debug output\n"
    "  -P, --protocol-dump   verbose dump of protocol-level activities\n"
    "      --benchmark       run in offline benchmark mode\n"
    "  -c, --config=FILE     load a JSON-format configuration file\n"
    "  -V, --version         display version information and exit\n"
    "  -h, --help            display this help text and exit\n";

// The libcurl part comes from the library this test itself is linked with, so the version rows
// match only if the program reports the same libcurl string.
std::string version() { return std::string("jansson 1.3\n") + curl_version() + "\n"; }

// Gives an empty string for a file that is missing or has no content yet, so it can be called
// while the program is still writing.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct run_result {
    // It also stays -1 when the program could not be spawned or was killed at the deadline.
    int status = -1;  // exit status, STARTED, or -1 for a signal
    std::string out, err;
};

// Runs the program with stdin from /dev/null and both outputs in files;
// bounded by a deadline.
run_result run_korvald(const std::vector<std::string> &args, const std::string &dir)
{
    // Both files lie in the caller's directory, which must exist already, because the open actions
    // create files but no directories.
    const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The array only borrows its pointers: program and args own the text and must stay unchanged
    // until the spawn call returns. The casts are there because the parameter type wants char *,
    // not to allow writing.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);

    run_result r;
    pid_t pid;
    // The path is used as given, without a PATH search, and the child gets this process's
    // environment. Failure comes back as the return value, not through errno.
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // A non-fatal failure, since the fatal gtest assertions cannot be used in a function that
        // returns a value. The caller goes on with status -1 and empty outputs.
        ADD_FAILURE() << "cannot start " << program;
        return r;
    }

    bool started = false;
    int wstatus = 0;
    // Counts only the time slept, 10 ms a pass, so the real limit is somewhat more than 60
    // seconds. The first check comes before any sleep.
    for (int waited_ms = 0;; waited_ms += 10) {
        // With WNOHANG the call returns 0 while the child runs. Once it returns the pid the child
        // is reaped, so this way out must not wait again.
        if (waitpid(pid, &wstatus, WNOHANG) == pid)
            break;
        if (read_file(err_path).find(" miner threads started, using ") != std::string::npos ||
            waited_ms > 60000) {
            // Past the deadline the run does not count as started, even if the start line is found
            // on that same pass; the kill then leaves the status at -1.
            started = waited_ms <= 60000;
            kill(pid, SIGKILL);
            // Waiting after the kill reaps the child and makes sure it writes nothing more before
            // its files are read below.
            waitpid(pid, &wstatus, 0);
            break;
        }
        usleep(10 * 1000);
    }
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    // The second condition covers a program that printed the start line and exited with 0 between
    // two polls, so the result does not depend on which was noticed first. An exit with another
    // status after the start line keeps that status.
    if (started || (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 &&
                    r.err.find(" miner threads started, using ") != std::string::npos))
        r.status = STARTED;
    else if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    return r;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // Stepping over the inserted text keeps a replacement that itself contains the searched text
    // from being replaced again. The searched text must not be empty, or the loop would never end.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The rows initialize this by position, so the order of the fields is part of the table's format.
struct cmd_case {
    const char *name;
    std::vector<std::string> args;  // "@CFG" stands for the configuration file
    // An empty string is not the same as nullptr: it creates an empty file, as the row "file is
    // empty" needs.
    const char *config;             // its contents, or nullptr for none
    int status;
    std::string out;                   // all of stdout
    // An empty string demands that stderr be empty, while nullptr turns the exact comparison off.
    const char *err;                   // all of stderr ("@PROG", "@CFG" substituted), or nullptr
    // Pieces may appear in any order, except that the help hint, when listed last, must also end
    // stderr.
    std::vector<std::string> err_has;  // else pieces that stderr must hold
};

std::vector<cmd_case> cases()
{
    const char *H = "@HINT";  // stderr is the help hint alone
    // The expected log pieces start at the closing bracket, so whatever the line holds before it
    // is not compared.
    const std::string start5 = "] 5 miner threads started, using 'scrypt' algorithm.\n";
    const std::string start1 = "] 1 miner threads started, using 'scrypt' algorithm.\n";
    const std::string decode = "] JSON decode of @CFG failed\n";
    const std::string no_stratum = "] A Stratum server URL cannot be used with --no-stratum\n";
    // Some values are chosen to tell two behaviours apart. 4294967297 is 2^32 + 1, which cut to 32
    // bits would be 1, a valid thread count, so the row shows that it is refused instead. " +5x"
    // gives 5, because atoi skips the blank, takes the sign and stops at the x. With -t 3 on the
    // command line and "5" in the file, the start line must say 5; with the number 4 instead of a
    // string in the file, the member is skipped and -t 1 stands.
    return {
        // Help and version.
        {"help", {"-h"}, nullptr, 0, usage, "", {}},
        {"help long prefix", {"--he"}, nullptr, 0, usage, "", {}},
        {"version", {"-V"}, nullptr, 0, version(), "", {}},
        {"version long", {"--version"}, nullptr, 0, version(), "", {}},
        {"help after a bad option is not reached", {"-t", "0", "-h"}, nullptr, 1, "", H, {}},
        {"bad option after help is not reached", {"-h", "-t", "0"}, nullptr, 0, usage, "", {}},
        {"help wins over version in the file", {"-c", "@CFG"},
         R"({"version": true, "help": true})", 0, usage, "", {}},
        {"version from the file", {"-c", "@CFG"}, R"({"version": true})", 0, version(), "", {}},

        // Parser refusals: its own diagnostic, then the hint.
        {"unknown long option", {"--bogus"}, nullptr, 1, "", nullptr,
         {"unrecognized option '--bogus'", hint}},
        {"unknown short option", {"-z"}, nullptr, 1, "", nullptr, {"invalid option -- 'z'", hint}},
        {"missing value", {"-t"}, nullptr, 1, "", nullptr, {"requires an argument", hint}},
        {"ambiguous prefix", {"--us", "x"}, nullptr, 1, "", nullptr, {"ambiguous", hint}},
        {"non-option argument", {"foo"}, nullptr, 1, "",
         "@PROG: unsupported non-option argument 'foo'\n@HINT", {}},
        {"non-option argument before options", {"foo", "-t", "2"}, nullptr, 1, "",
         "@PROG: unsupported non-option argument 'foo'\n@HINT", {}},

        // Numbers and ranges.
        {"-t 0", {"-t", "0"}, nullptr, 1, "", H, {}},
        {"-t 10000", {"-t", "10000"}, nullptr, 1, "", H, {}},
        {"-t without digits", {"-t", "abc"}, nullptr, 1, "", H, {}},
        {"-t beyond int", {"-t", "4294967297"}, nullptr, 1, "", H, {}},
        {"-s without digits", {"-s", "x"}, nullptr, 1, "", H, {}},
        {"-R 0", {"-R", "0"}, nullptr, 1, "", H, {}},
        {"-r -2", {"-r", "-2"}, nullptr, 1, "", H, {}},
        {"-r 10000", {"-r", "10000"}, nullptr, 1, "", H, {}},
        {"-T 100000", {"-T", "100000"}, nullptr, 1, "", H, {}},
        {"-T 99999", {"--benchmark", "-t", "1", "-T", "99999"}, nullptr, STARTED, "", nullptr,
         {start1}},
        {"-r -1 and -r without digits", {"--benchmark", "-t1", "-r", "-1", "-rabc"}, nullptr,
         STARTED, "", nullptr, {start1}},
        {"-t read as atoi reads", {"--benchmark", "-t", " +5x"}, nullptr, STARTED, "", nullptr,
         {start5}},

        // Algorithm names, exactly.
        {"algo in capitals", {"-a", "SHA256D"}, nullptr, 1, "", H, {}},
        {"algo prefix", {"-a", "sha"}, nullptr, 1, "", H, {}},
        {"algo quark", {"--benchmark", "-t", "1", "-a", "quark"}, nullptr, STARTED, "", nullptr,
         {"] 1 miner threads started, using 'quark' algorithm.\n"}},
        {"algo sha256d", {"--benchmark", "-t", "1", "--algo=sha256d"}, nullptr, STARTED, "",
         nullptr, {"] 1 miner threads started, using 'sha256d' algorithm.\n"}},

        // URL rules.
        {"empty url", {"-o", ""}, nullptr, 1, "", H, {}},
        {"url starting with /", {"-o", "/path"}, nullptr, 1, "", H, {}},
        {"other scheme", {"-o", "ftp://h/"}, nullptr, 1, "", H, {}},
        {"scheme later in the url", {"-o", "h/x://y"}, nullptr, 1, "", H, {}},
        {"capital scheme accepted", {"--benchmark", "-t1", "-o", "HTTPS://127.0.0.1:1/"}, nullptr,
         STARTED, "", nullptr, {start1}},
        {"url without scheme with credentials",
         {"--benchmark", "-t1", "-o", "us:p@ss:w@127.0.0.1:1"}, nullptr, STARTED, "", nullptr,
         {start1}},
        {"stratum url", {"-t1", "-o", "stratum+tcp://u:p@127.0.0.1:1"}, nullptr, STARTED, "",
         nullptr, {start1}},
        {"stratum url in capitals", {"-t1", "-o", "STRATUM+TCP://127.0.0.1:1"}, nullptr, STARTED, "",
         nullptr, {start1}},
        {"stratum url with --no-stratum", {"--no-stratum", "-o", "stratum+tcp://127.0.0.1:1"},
         nullptr, 1, "", nullptr, {no_stratum}},
        {"stratum url before --benchmark", {"-o", "stratum+tcp://h:1", "--benchmark", "-t1"},
         nullptr, STARTED, "", nullptr, {start1}},
        {"stratum url after --benchmark", {"--benchmark", "-t1", "-o", "stratum+tcp://h:1"},
         nullptr, STARTED, "", nullptr, {start1}},
        {"-O without colon", {"-O", "user"}, nullptr, 1, "", H, {}},
        {"-O with colons", {"--benchmark", "-t1", "-O", "u:p:q"}, nullptr, STARTED, "", nullptr,
         {start1}},

        // Configuration file.
        {"file value beats the command line", {"-t", "3", "-c", "@CFG", "--benchmark"},
         R"({"threads": "5"})", STARTED, "", nullptr, {start5}},
        {"wrong member types are skipped", {"-t", "1", "-c", "@CFG", "--benchmark"},
         R"({"threads": 4, "quiet": false, "debug": "yes", "scantime": null, "url": ["x"],
             "config": "/nonexistent", "unknown": 1})",
         STARTED, "", nullptr,
         {"] JSON option debug invalid\n", "] JSON option quiet invalid\n",
          "] JSON option scantime invalid\n", "] JSON option threads invalid\n",
          "] JSON option url invalid\n", start1}},
        {"file switches and values", {"-c", "@CFG"},
         R"({"benchmark": true, "threads": "1", "algo": "sha256d"})", STARTED, "", nullptr,
         {"] 1 miner threads started, using 'sha256d' algorithm.\n"}},
        {"file applies benchmark before url", {"-c", "@CFG", "-t1"},
         R"({"url": "stratum+tcp://h:1", "benchmark": true})", STARTED, "", nullptr, {start1}},
        {"stratum url from the file", {"-c", "@CFG"},
         R"({"url": "stratum+tcp://127.0.0.1:1", "threads": "1"})", STARTED, "", nullptr, {start1}},
        {"bad value in the file", {"-c", "@CFG"}, R"({"threads": "0"})", 1, "", H, {}},
        {"file is an array", {"-c", "@CFG"}, "[1, 2]", 1, "", nullptr, {decode}},
        {"file is no JSON", {"-c", "@CFG"}, "{\"threads\": ", 1, "", nullptr, {decode}},
        {"file is empty", {"-c", "@CFG"}, "", 1, "", nullptr, {decode}},
        {"file is missing", {"--config=@CFG.missing"}, nullptr, 1, "", nullptr,
         {"] JSON decode of @CFG.missing failed\n"}},
        {"bad file ends before a later bad option", {"-c", "@CFG", "-t", "0"}, "[]", 1, "",
         nullptr, {decode}},
    };
}

std::string expand(const std::string &s, const std::string &cfg)
{
    // Markers are replaced wherever they occur, also inside longer text: "@CFG.missing" becomes
    // the configuration path with ".missing" appended, a file that the test never creates.
    return replace_all(replace_all(replace_all(s, "@HINT", hint), "@PROG", program), "@CFG", cfg);
}

TEST(cmdline, table)
{
    int n = 0;
    for (const cmd_case &c : cases()) {
        SCOPED_TRACE(c.name);
        // The process id keeps test processes running at the same time apart, and the counter does
        // so for the rows of one run.
        std::string dir = testing::TempDir() + "korvald_cmdline_" + std::to_string(getpid()) +
                          "_" + std::to_string(n++);
        std::filesystem::create_directories(dir);
        std::string cfg = dir + "/korvald.json";
        // The stream is a temporary, destroyed at the end of its statement, so the file is flushed
        // and closed before the program is started.
        if (c.config)
            std::ofstream(cfg) << c.config;

        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(expand(a, cfg));
        run_result r = run_korvald(args, dir);

        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err) {
            EXPECT_EQ(r.err, expand(c.err, cfg));
        }
        for (const std::string &piece : c.err_has) {
            EXPECT_NE(r.err.find(expand(piece, cfg)), std::string::npos)
                << "missing: " << expand(piece, cfg) << "\nstderr: " << r.err;
        }
        // The size is tested first because the subtraction would wrap around for a stderr shorter
        // than the hint, and compare would then throw.
        if (!c.err_has.empty() && c.err_has.back() == hint) {
            EXPECT_TRUE(r.err.size() >= hint.size() &&
                        r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0)
                << "the hint must come last: " << r.err;
        }
        // Reached after failed expectations too, since EXPECT does not leave the function. The
        // output files are then gone, which is why the stderr checks print the text in their
        // messages.
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
