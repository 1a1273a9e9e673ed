#include "tests/pool/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <curl/curl.h>

#include "driver/longpoll.h"
#include "driver/workio.h"
#include "platform/sleep.h"
#include "pool/lock.h"
#include "pool/queue.h"

extern char **environ;

// libcurl's global state must be set up before any thread uses a handle.
static const int curl_ready = curl_global_init(CURL_GLOBAL_ALL);

static double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool eventually_impl(bool (*cond)(void *), void *ctx, double seconds)
{
    double end = now_seconds() + seconds;
    for (;;) {
        if (cond(ctx))
            return true;
        if (now_seconds() > end)
            return false;
        sleep_ms(10);
    }
}

child_process::child_process(const std::vector<std::string> &argv, const std::string &log_file)
{
    start(argv, log_file);
}

void child_process::start(const std::vector<std::string> &argv, const std::string &log_file)
{
    stop();
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char *out = log_file.empty() ? "/dev/null" : log_file.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

child_process::~child_process() { stop(); }

int run_program(const std::vector<std::string> &argv, const std::string &log_file)
{
    child_process proc(argv, log_file);
    int status = 0;
    if (!proc.started() || waitpid(proc.pid_, &status, 0) != proc.pid_)
        return -1;
    proc.pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void child_process::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string make_temp_dir()
{
    char tmpl[] = "/tmp/korvald-test-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

void remove_tree(const std::string &dir)
{
    if (dir.rfind("/tmp/korvald-test-", 0) != 0)
        return;
    nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

std::string find_program(const char *name)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

int free_tcp_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, (sockaddr *)&addr, sizeof addr) == 0 && getsockname(fd, (sockaddr *)&addr, &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool wait_for_port(int port, double seconds)
{
    return eventually(
        [port] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons((uint16_t)port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, (sockaddr *)&addr, sizeof addr) == 0;
            close(fd);
            return up;
        },
        seconds);
}

getwork_server::getwork_server(const std::vector<std::string> &args) : dir_(make_temp_dir())
{
    std::string port_file = dir_ + "/port";
    std::vector<std::string> argv = {find_program("python3"), KORVALD_SOURCE_DIR "/tools/getwork_server.py",
                                     "--port-file", port_file};
    argv.insert(argv.end(), args.begin(), args.end());
    proc_.start(argv, dir_ + "/server.log");
    if (!proc_.started())
        return;
    eventually([&] { return !read_file(port_file).empty(); }, 10);
    port_ = atoi(read_file(port_file).c_str());
}

getwork_server::~getwork_server()
{
    proc_.stop();
    remove_tree(dir_);
}

std::string getwork_server::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string getwork_server::log() const { return read_file(dir_ + "/server.log"); }

static size_t collect_cb(char *p, size_t size, size_t n, void *out)
{
    ((std::string *)out)->append(p, size * n);
    return size * n;
}

bool control_call(const std::string &url, const std::string *body, std::string *reply)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
    if (body)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return ok;
}

json_t *getwork_server::get(const std::string &path)
{
    std::string reply;
    if (!control_call(url(path), nullptr, &reply))
        return nullptr;
    return json_loads(reply.c_str(), 0, nullptr);
}

bool getwork_server::post(const std::string &path, const std::string &body)
{
    std::string reply;
    return control_call(url(path), &body, &reply);
}

int getwork_server::count(const char *name)
{
    json_t *state = get("/control/state");
    int n = (int)json_integer_value(json_object_get(json_object_get(state, "counts"), name));
    json_decref(state);
    return n;
}

int getwork_server::waiting_longpolls()
{
    json_t *state = get("/control/state");
    int n = (int)json_integer_value(json_object_get(state, "waiting_longpolls"));
    json_decref(state);
    return n;
}

std::vector<json_t *> getwork_server::requests(const char *kind)
{
    std::vector<json_t *> out;
    json_t *all = get("/control/requests");
    size_t i;
    json_t *req;
    json_array_foreach(all, i, req)
    {
        if (!kind || strcmp(json_string_value(json_object_get(req, "kind")), kind) == 0)
            out.push_back(json_incref(req));
    }
    json_decref(all);
    return out;
}

size_t getwork_server::request_count(const char *kind)
{
    std::vector<json_t *> reqs = requests(kind);
    size_t n = reqs.size();
    release(reqs);
    return n;
}

void release(std::vector<json_t *> &values)
{
    for (json_t *v : values)
        json_decref(v);
    values.clear();
}

static int redirect_fd(int fd, std::string *path)
{
    *path = make_temp_dir() + "/capture";
    int file = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int saved = dup(fd);
    dup2(file, fd);
    close(file);
    return saved;
}

stderr_capture::stderr_capture()
{
    fflush(stderr);
    saved_ = redirect_fd(2, &path_);
}

stderr_capture::~stderr_capture()
{
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    remove_tree(path_.substr(0, path_.rfind('/')));
}

std::string stderr_capture::text()
{
    fflush(stderr);
    return read_file(path_);
}

stdout_capture::stdout_capture()
{
    fflush(stdout);
    saved_ = redirect_fd(1, &path_);
}

stdout_capture::~stdout_capture()
{
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    remove_tree(path_.substr(0, path_.rfind('/')));
}

std::string stdout_capture::text()
{
    fflush(stdout);
    return read_file(path_);
}

// Queues stay reachable for the whole run: they are never destroyed, and
// neither is the list that holds them.
static std::vector<task_queue *> *const all_queues = new std::vector<task_queue *>;

static task_queue *new_queue()
{
    task_queue *q = tq_new();
    all_queues->push_back(q);
    return q;
}

int queued(task_queue *q)
{
    mutex_hold hold(q->mutex);
    int n = 0;
    for (task_queue_entry *e = q->entries.head; e; e = e->next)
        n++;
    return n;
}

client_tables::client_tables(int n_, const std::string &url) : n(n_)
{
    free(rpc_url);
    rpc_url = strdup(url.c_str());
    free(rpc_userpass);
    rpc_userpass = strdup("user:pass");
    opt_n_threads = n;
    opt_retries = -1;
    opt_fail_pause = 0;
    opt_timeout = 270;
    want_longpoll = true;
    want_stratum = true;
    opt_debug = opt_hashdebug = opt_protocol = opt_benchmark = false;
    free(opt_proxy);
    opt_proxy = nullptr;
    opt_proxy_type = 0;
    free(opt_cert);
    opt_cert = nullptr;
    have_stratum = have_longpoll = submit_old = false;
    g_work = work_item{};
    g_work_time = 0;
    memset(g_prevhash, 0, sizeof g_prevhash);
    accepted_count = rejected_count = 0;

    work_restart = new restart_slot[n]();
    thr_info = (thread_slot *)calloc(n + 3, sizeof(thread_slot));
    thr_hashrates = (double *)calloc(n, sizeof(double));
    for (int i = 0; i < n + 3; i++)
        thr_info[i].id = i;
    for (int i = 0; i <= n; i++)
        thr_info[i].queue = new_queue();
    work_thr_id = n;
    longpoll_thr_id = -1;
    stratum_thr_id = -1;
}

client_tables::~client_tables()
{
    stop_longpoll(15);
    stop_workio(15);
    delete[] work_restart;
    free(thr_info);
    free(thr_hashrates);
    work_restart = nullptr;
    thr_info = nullptr;
    thr_hashrates = nullptr;
    longpoll_thr_id = stratum_thr_id = -1;
}

void client_tables::start_workio()
{
    thr_info[n].queue = new_queue();  // an ended thread leaves its queue frozen
    workio_running = pthread_create(&thr_info[n].handle, nullptr, workio_thread, &thr_info[n]) == 0;
}

void client_tables::start_longpoll()
{
    pretend_longpoll_thread();
    longpoll_running =
        pthread_create(&thr_info[n + 1].handle, nullptr, longpoll_thread, &thr_info[n + 1]) == 0;
}

void client_tables::pretend_longpoll_thread()
{
    longpoll_thr_id = n + 1;
    thr_info[n + 1].queue = new_queue();
}

void client_tables::pretend_stratum_thread()
{
    stratum_thr_id = n + 2;
    thr_info[n + 2].queue = new_queue();
}

static bool join_within(pthread_t t, double seconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += (time_t)seconds;
    return pthread_timedjoin_np(t, nullptr, &deadline) == 0;
}

bool client_tables::join_workio(double seconds)
{
    if (!workio_running)
        return true;
    workio_running = !join_within(thr_info[n].handle, seconds);
    return !workio_running;
}

bool client_tables::join_longpoll(double seconds)
{
    if (!longpoll_running)
        return true;
    longpoll_running = !join_within(thr_info[n + 1].handle, seconds);
    return !longpoll_running;
}

bool client_tables::stop_workio(double seconds)
{
    if (!workio_running)
        return true;
    tq_push(queue(n), nullptr);
    return join_workio(seconds);
}

bool client_tables::stop_longpoll(double seconds)
{
    if (!longpoll_running)
        return true;
    tq_push(queue(n + 1), nullptr);
    return join_longpoll(seconds);
}

void client_tables::push_fetch(int miner)
{
    io_command *cmd = (io_command *)calloc(1, sizeof *cmd);
    cmd->kind = IO_FETCH_WORK;
    cmd->thread = &thr_info[miner];
    if (!tq_push(queue(n), cmd))
        free(cmd);
}

void client_tables::push_submit(const work_item &w, int miner)
{
    io_command *cmd = (io_command *)calloc(1, sizeof *cmd);
    cmd->kind = IO_SUBMIT_SHARE;
    cmd->thread = &thr_info[miner];
    cmd->work = (work_item *)malloc(sizeof w);
    *cmd->work = w;
    if (!tq_push(queue(n), cmd)) {
        free(cmd->work);
        free(cmd);
    }
}

void *client_tables::pop(int slot, double seconds)
{
    task_queue *q = queue(slot);
    if (!eventually([q] { return queued(q) > 0; }, seconds))
        return nullptr;
    return tq_pop(q);
}

tls_front::tls_front(int backend_port) : dir_(make_temp_dir())
{
    openssl_ = find_program("openssl");
    std::string stunnel = find_program("stunnel4");
    if (stunnel.empty())
        stunnel = find_program("stunnel");
    if (openssl_.empty() || stunnel.empty()) {
        why_not_ = "openssl or stunnel4 is not installed";
        return;
    }
    if (!make_ca("ca") || !make_ca("other") || !make_server_cert()) {
        why_not_ = "openssl could not make the certificates: " + read_file(dir_ + "/openssl.log");
        return;
    }
    int port = free_tcp_port();
    write_file(dir_ + "/stunnel.conf", "foreground = yes\npid =\noutput = " + dir_ + "/stunnel.log\n" +
                                           "[backend]\naccept = 127.0.0.1:" + std::to_string(port) +
                                           "\nconnect = 127.0.0.1:" + std::to_string(backend_port) + "\ncert = " +
                                           dir_ + "/server.pem\nkey = " + dir_ + "/server.key\n");
    tunnel_.start({stunnel, dir_ + "/stunnel.conf"}, dir_ + "/stunnel.out");
    if (wait_for_port(port, 10))
        port_ = port;
    else
        why_not_ = "stunnel did not start: " + read_file(dir_ + "/stunnel.out") + read_file(dir_ + "/stunnel.log");
}

tls_front::~tls_front()
{
    tunnel_.stop();
    remove_tree(dir_);
}

std::string tls_front::url(const std::string &path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

bool tls_front::ssl(std::vector<std::string> args)
{
    args.insert(args.begin(), openssl_);
    return run_program(args, dir_ + "/openssl.log") == 0;
}

bool tls_front::make_ca(const std::string &name)
{
    return ssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                dir_ + "/" + name + ".key", "-out", dir_ + "/" + name + ".pem", "-days", "2", "-subj",
                "/CN=korvald test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
}

bool tls_front::make_server_cert()
{
    write_file(dir_ + "/server.ext", "subjectAltName = IP:127.0.0.1\nbasicConstraints = CA:FALSE\n"
                                     "extendedKeyUsage = serverAuth\n");
    return ssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                dir_ + "/server.key", "-out", dir_ + "/server.csr", "-subj", "/CN=127.0.0.1"}) &&
           ssl({"x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/ca.pem", "-CAkey", dir_ + "/ca.key",
                "-CAcreateserial", "-out", dir_ + "/server.pem", "-days", "2", "-extfile", dir_ + "/server.ext"});
}
