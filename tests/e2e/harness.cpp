/*
 * Runs the tool as a child process with its own environment and pipes, and gives a test a local
 * store server and temporary folders to run it against. Two paths lead through spawnChild:
 * runProgram serves the pipes itself until the program ends, while Process hands them to a reader
 * thread, whose collected output callers read or wait for under `mu_`. The functions run and
 * startTool put the words of toolCommand in front of a test's arguments before taking one of these
 * paths. StoreTest supplies the options that keep a run away from the user's own configuration;
 * its SetUp must have started the server before saveStore or storeEnv ask for the address and
 * token.
 */
#include "harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/config.h"
#include "platform/json.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

// A child that stops reading its standard input must not end the test process.
const bool sigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    // The value exists so that the signal call runs as part of a namespace-scope initialiser. With
    // SIGPIPE ignored, a write to a closed pipe returns an error, which runProgram answers by
    // closing its end.
    return true;
}();

std::string compiledPath(const char* value) { return value; }

// The error number is a parameter because posix_spawn returns its error instead of setting errno.
[[noreturn]] void fail(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

// Builds the child's environment from this process's own. Removals come before additions, so a
// name in both `unsetEnv` and `env` ends up set. toolOptions and the tests rely on this to drop a
// variable by default and set it for one case.
std::vector<std::string> environmentFor(const RunOptions& o) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        // Split at the first "=", since a value may hold more of them: `A=b=c` gives the name A
        // and the value `b=c`.
        size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const std::string& name : o.unsetEnv) vars.erase(name);
    for (const auto& [k, v] : o.env) vars[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

// A program name without "/" looked up on the PATH the child will get, as its shell would.
std::string resolveProgram(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) return name;
    // Used when the child's environment has no PATH entry.
    std::string pathVar = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& kv : env)
        if (kv.rfind("PATH=", 0) == 0) pathVar = kv.substr(5);
    std::istringstream dirs(pathVar);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry, as between the colons of `/bin::/usr/bin`, stands for the current
        // directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Nothing was found. The name goes back unchanged, and posix_spawn, which does not search the
    // PATH itself, is left to report the error.
    return name;
}

// The parent's side of a running program. Whoever calls spawnChild owns the three descriptors and
// has to close them and collect the process; -1 marks a descriptor that is closed already.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

void makePipe(int fds[2]) {
    // Close-on-exec keeps the original pipe ends out of the child, which gets just the copies made
    // on 0, 1 and 2. If the child inherited the write end of its own standard input, it would
    // never see end of file there.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe", errno);
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Starts the program in a process group of its own, so that a time-out or stop also ends what
// it started (a browser opener, a wine server).
Child spawnChild(const RunOptions& o) {
    if (o.args.empty()) throw std::runtime_error("no program to run");
    int inP[2], outP[2], errP[2];
    makePipe(inP);
    makePipe(outP);
    makePipe(errP);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inP[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outP[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errP[1], 2);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Attributes set below take effect only where their flag is given here. Group 0 makes the
    // child's process id its group id as well, which is what lets a later kill(-pid) reach the
    // whole group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, and this process ignores SIGPIPE, so without
    // the reset the tool would start with SIGPIPE ignored too. The empty mask above does the same
    // for signals blocked in the calling thread.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> env = environmentFor(o);
    std::vector<char*> argv, envp;
    // The pointers lead into the strings of `o.args` and `env`, so neither vector may change
    // before posix_spawn returns.
    for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Child c;
    std::string program = resolveProgram(o.args[0], env);
    // The parent's copies of the child's pipe ends must be closed afterwards, or reading the
    // output would never reach end of file.
    int rc = posix_spawn(&c.pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(inP[0]);
    ::close(outP[1]);
    ::close(errP[1]);
    if (rc != 0) {
        ::close(inP[1]);
        ::close(outP[0]);
        ::close(errP[0]);
        fail("cannot start " + o.args[0], rc);
    }
    c.in = inP[1];
    c.out = outP[0];
    c.err = errP[0];
    return c;
}

// A death by signal is reported the way shells do it, as 128 plus the number: SIGKILL is 9, so a
// run killed on time-out has status 137.
int exitStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Reads what is there without blocking; false at end of file.
bool drain(int fd, std::string& into) {
    char buf[65536];
    // Reads until the pipe is empty, so the descriptor must be non-blocking or the last read would
    // hang. A result of 0 is end of file; an error other than "nothing there yet" also gives
    // false, which makes callers stop reading.
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Splits at white space and knows no quoting, so a word that itself contains a space cannot be
// given.
std::vector<std::string> splitWords(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

}  // namespace

// Serves input, output and errors in turn on one thread. Writing all the input first could
// deadlock: the child might block on a full output pipe while this side blocks on a full input
// pipe. The loop ends when the program exits, not at end of file.
RunResult runProgram(const RunOptions& options) {
    Child c = spawnChild(options);
    setNonBlocking(c.in);
    setNonBlocking(c.out);
    setNonBlocking(c.err);
    RunResult r;
    size_t written = 0;
    // With no input the pipe is closed at once, so a program that reads standard input gets end of
    // file instead of waiting.
    if (options.input.empty()) {
        ::close(c.in);
        c.in = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int raw = 0;
    bool exited = false;
    while (true) {
        // The wait lasts at most 20 ms, so the checks for exit and time-out come round even when
        // the child is silent. Once the three pipes are closed the list is empty and poll merely
        // sleeps.
        std::vector<pollfd> fds;
        if (c.out >= 0) fds.push_back({c.out, POLLIN, 0});
        if (c.err >= 0) fds.push_back({c.err, POLLIN, 0});
        if (c.in >= 0) fds.push_back({c.in, POLLOUT, 0});
        ::poll(fds.data(), fds.size(), 20);
        if (c.out >= 0 && !drain(c.out, r.out)) {
            ::close(c.out);
            c.out = -1;
        }
        if (c.err >= 0 && !drain(c.err, r.err)) {
            ::close(c.err);
            c.err = -1;
        }
        if (c.in >= 0) {
            ssize_t n = ::write(c.in, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A write may take just part of the input: of 100000 bytes, a pipe with room for 65536
            // takes that many, and the rest follows in later rounds. The end is closed when
            // everything is written, giving the child end of file, or when the write fails because
            // the child stopped reading.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
                ::close(c.in);
                c.in = -1;
            }
        }
        if (::waitpid(c.pid, &raw, WNOHANG) == c.pid) {
            exited = true;
            break;
        }
        // The negative id kills the whole process group. The blocking waitpid then collects the
        // child, so no zombie stays behind and `raw` holds the signal for exitStatus.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-c.pid, SIGKILL);
            ::waitpid(c.pid, &raw, 0);
            r.timedOut = true;
            exited = true;
            break;
        }
    }
    // Whatever the program wrote before it ended is in the pipes; a process it left behind may
    // hold them open, so read only what is there.
    for (int* fd : {&c.out, &c.err}) {
        if (*fd < 0) continue;
        drain(*fd, fd == &c.out ? r.out : r.err);
        ::close(*fd);
    }
    if (c.in >= 0) ::close(c.in);
    if (exited) r.status = exitStatus(raw);
    return r;
}

// Gives the words that start the tool: an optional runner with its own arguments, then the binary.
// With `wine` as the runner and `/x/tool.exe` as the binary the result is the full path of wine
// followed by `/x/tool.exe`. A variable that is set but empty counts as unset.
std::vector<std::string> toolCommand() {
    std::vector<std::string> words;
    if (const char* runner = std::getenv("MERROWICK_TEST_RUNNER"); runner && *runner) {
        words = splitWords(runner);
        // The runner is found on this process's PATH: a case may give the tool a PATH without it.
        if (!words.empty()) {
            std::vector<std::string> here;
            if (const char* p = std::getenv("PATH")) here.push_back(std::string("PATH=") + p);
            words[0] = resolveProgram(words[0], here);
        }
    }
    const char* bin = std::getenv("MERROWICK_TEST_BIN");
    words.push_back(bin && *bin ? std::string(bin) : compiledPath(MERROWICK_TOOL));
    return words;
}

// Binding to port 0 lets the system choose a port, and getsockname tells which. Closing the socket
// gives the port up again, so it is not reserved for the caller. The result is 0 if binding fails.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Goes by the name in MERROWICK_TEST_BIN alone, so the compiled-in tool counts as native. The
// ending must be in lower case with something before it.
bool isWindowsBinary() {
    const char* bin = std::getenv("MERROWICK_TEST_BIN");
    std::string b = bin ? bin : "";
    return b.size() > 4 && b.compare(b.size() - 4, 4, ".exe") == 0;
}

// Wine shows the root of the file system as drive Z:, so `/tmp/a` becomes `Z:\tmp\a`. Relative and
// empty paths come back unchanged.
std::string toolPath(const std::string& path) {
    if (!isWindowsBinary() || path.empty() || path[0] != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// Lets a test expect one wording on both systems: `open x: file not found` becomes `open x: no
// such file or directory`. The replacement contains none of the searched phrases, which is what
// makes the inner loop end.
std::string systemWords(std::string text) {
    if (!isWindowsBinary()) return text;
    static const char* const missing[] = {"the system cannot find the file specified",
                                          "the system cannot find the path specified", "file not found",
                                          "path not found"};
    for (const char* words : missing)
        for (size_t at; (at = text.find(words)) != std::string::npos;)
            text.replace(at, std::strlen(words), "no such file or directory");
    return text;
}

RunResult run(const RunOptions& options) {
    RunOptions o = options;
    std::vector<std::string> args = toolCommand();
    args.insert(args.end(), options.args.begin(), options.args.end());
    o.args = std::move(args);
    return runProgram(o);
}

// ---- Process

Process::Process(const RunOptions& options) {
    Child c = spawnChild(options);
    pid_ = c.pid;
    outFd_ = c.out;
    errFd_ = c.err;
    if (!options.input.empty()) {
        // Small inputs fit in the pipe; the program reads them when it wants.
        ssize_t ignored = ::write(c.in, options.input.data(), options.input.size());
        (void)ignored;
    }
    ::close(c.in);
    // A pipe of its own for ending the reader: stop writes one byte, and the poll in readLoop
    // returns at once even if the output pipes stay open.
    int wake[2];
    makePipe(wake);
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    setNonBlocking(outFd_);
    setNonBlocking(errFd_);
    // Started last, because readLoop uses the descriptors straight away and its drain calls need
    // them to be non-blocking.
    reader_ = std::thread([this] { readLoop(); });
}

Process::~Process() {
    // After stop has run, `pid_` is -1 and nothing is left to do. Otherwise stop also joins the
    // reader thread, without which destroying the std::thread would end the test process.
    if (pid_ > 0) stop(SIGKILL, 0ms);
}

void Process::readLoop() {
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // poll skips a negative descriptor, so a stream that has reached end of file drops out
        // while the other is still watched.
        pollfd fds[3] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        ::poll(fds, 3, 200);
        if (fds[2].revents) break;
        std::string out, err;
        if (outOpen) outOpen = drain(outFd_, out);
        if (errOpen) errOpen = drain(errFd_, err);
        if (out.empty() && err.empty() && outOpen && errOpen) continue;
        std::lock_guard<std::mutex> lock(mu_);
        auto split = [](std::string& text, size_t& done, std::vector<std::string>& lines) {
            size_t nl;
            // `done` is the offset where the unfinished line starts. After "ab\ncd" the line "ab"
            // is stored and `done` is 3; when "\n" arrives, "cd" follows and `done` becomes 6. A
            // last line without a newline therefore shows up in text() but not in lines(). The
            // "\r" is dropped from lines only.
            while ((nl = text.find('\n', done)) != std::string::npos) {
                std::string line = text.substr(done, nl - done);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
                done = nl + 1;
            }
        };
        out_ += out;
        err_ += err;
        split(out_, outDone_, outLines_);
        split(err_, errDone_, errLines_);
        cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so that a waiter cannot test the flag, miss the notification and then
    // sleep until its time-out.
    eof_ = true;
    cv_.notify_all();
}

// Returns a copy, because the reader thread may extend the vector as soon as the lock is released.
std::vector<std::string> Process::lines(Stream s) {
    std::lock_guard<std::mutex> lock(mu_);
    return s == Stream::Out ? outLines_ : errLines_;
}

std::string Process::text(Stream s) {
    std::lock_guard<std::mutex> lock(mu_);
    return s == Stream::Out ? out_ : err_;
}

// A count taken before an action can be passed as `from` to waitForLine, which then skips the
// lines that were already there.
size_t Process::lineCount(Stream s) {
    std::lock_guard<std::mutex> lock(mu_);
    return (s == Stream::Out ? outLines_ : errLines_).size();
}

std::optional<std::string> Process::waitForLine(const std::function<bool(const std::string&)>& pred,
                                                std::chrono::milliseconds timeout, Stream s, size_t from) {
    // Lines that have already arrived are tested first, so a match may return without waiting. The
    // result is empty on time-out and also as soon as the output ends without a match. `pred` runs
    // with `mu_` held and must not call lines(), text() or lineCount(), which lock it again.
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<std::string> found;
    auto look = [&] {
        const auto& lines = s == Stream::Out ? outLines_ : errLines_;
        for (size_t i = from; i < lines.size(); ++i) {
            if (pred(lines[i])) {
                found = lines[i];
                return true;
            }
        }
        return eof_;
    };
    cv_.wait_for(lock, timeout, look);
    return found;
}

std::optional<std::string> Process::waitForText(const std::string& part, std::chrono::milliseconds timeout, Stream s,
                                                size_t from) {
    return waitForLine([&](const std::string& line) { return line.find(part) != std::string::npos; }, timeout, s,
                       from);
}

// A process can be collected just once, so `exited_` guards against a second waitpid, and
// `status_` keeps the result for stop.
void Process::reap(bool block) {
    if (exited_ || pid_ <= 0) return;
    int raw = 0;
    if (::waitpid(pid_, &raw, block ? 0 : WNOHANG) == pid_) {
        exited_ = true;
        status_ = exitStatus(raw);
    }
}

bool Process::running() {
    reap(false);
    return !exited_;
}

// Signals the group, allows `grace` for an orderly exit, then kills. `timedOut` here means that
// SIGKILL had to follow. With a grace of 0 the waiting loop is skipped, so the kill comes at once.
// A second call sends nothing and returns the stored status and output.
RunResult Process::stop(int sig, std::chrono::milliseconds grace) {
    RunResult r;
    if (pid_ > 0) {
        reap(false);
        if (!exited_) {
            ::kill(-pid_, sig);
            auto deadline = std::chrono::steady_clock::now() + grace;
            // The comma expression checks for the exit in each round before `exited_` is tested.
            while (std::chrono::steady_clock::now() < deadline && (reap(false), !exited_))
                std::this_thread::sleep_for(5ms);
            if (!exited_) {
                ::kill(-pid_, SIGKILL);
                r.timedOut = true;
            }
            reap(true);
        }
        // Wait briefly for the last output, then make the reader give up on pipes that a
        // left-over grandchild might hold open.
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait_for(lock, 2s, [&] { return eof_; });
        }
        char one = 1;
        ssize_t ignored = ::write(wakeWrite_, &one, 1);
        (void)ignored;
        if (reader_.joinable()) reader_.join();
        // Closed after the join, since the reader thread polls these descriptors until it ends.
        for (int fd : {outFd_, errFd_, wakeRead_, wakeWrite_}) ::close(fd);
        pid_ = -1;
    }
    std::lock_guard<std::mutex> lock(mu_);
    r.status = status_;
    r.out = out_;
    r.err = err_;
    return r;
}

std::unique_ptr<Process> startTool(RunOptions options) {
    std::vector<std::string> args = toolCommand();
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    return std::make_unique<Process>(options);
}

// ---- files

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    std::error_code ec;
    // Looks at the link itself, so a symbolic link whose target is missing still exists. An error
    // while looking counts as "does not exist".
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> listTree(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& [path, content] : readTree(dir)) out.push_back(path);
    return out;
}

// Keys are paths relative to `dir` with "/" between the parts, in sorted order. A missing folder
// gives an empty map, and empty folders leave no trace in the result.
std::map<std::string, std::string> readTree(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_directory()) continue;
        out[fs::relative(entry.path(), dir).generic_string()] = readFile(entry.path().string());
    }
    return out;
}

void writeTree(const std::string& dir, const std::map<std::string, std::string>& files) {
    fs::create_directories(dir);
    for (const auto& [path, content] : files) writeFile(dir + "/" + path, content);
}

// Contents travel to Python as hex inside JSON, because a JSON string cannot carry arbitrary
// bytes. A name ending in "/" becomes a directory entry, and its content is ignored.
std::string pythonZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    static const char hex[] = "0123456789abcdef";
    TempFolder tmp;
    mw::JsonWriter w;
    w.beginArray();
    for (const auto& [name, content] : entries) {
        std::string h;
        // The byte must be unsigned: 0xe9 gives the indexes 14 and 9, hence "e9", whereas a
        // negative char would index in front of the table.
        for (unsigned char c : content) {
            h += hex[c >> 4];
            h += hex[c & 15];
        }
        w.beginArray().string(name).string(h).endArray();
    }
    w.endArray();
    writeFile(tmp / "entries.json", w.text());
    static const char* script =
        "import json, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, data in json.load(open(sys.argv[1])):\n"
        "        info = zipfile.ZipInfo(name)\n"
        "        if name.endswith('/'):\n"
        "            info.external_attr = 0o40755 << 16 | 0x10\n"
        "            z.writestr(info, b'')\n"
        "        else:\n"
        "            info.compress_type = zipfile.ZIP_DEFLATED\n"
        "            z.writestr(info, bytes.fromhex(data))\n";
    RunOptions o;
    o.args = {"python3", "-c", script, tmp / "entries.json", tmp / "out.zip"};
    RunResult r = runProgram(o);
    if (r.status != 0) throw std::runtime_error("python3 zipfile failed: " + r.err);
    return readFile(tmp / "out.zip");
}

// Returns the entries in archive order, repeated names included. testzip checks the checksums
// first; a damaged entry ends the script with a message and a non-zero status, which becomes the
// exception here.
std::vector<std::pair<std::string, std::string>> pythonUnzip(const std::string& archivePath) {
    static const char* script =
        "import json, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    bad = z.testzip()\n"
        "    if bad is not None:\n"
        "        sys.exit('damaged entry: ' + bad)\n"
        "    json.dump([[i.filename, z.read(i).hex()] for i in z.infolist()], sys.stdout)\n";
    RunOptions o;
    o.args = {"python3", "-c", script, archivePath};
    RunResult r = runProgram(o);
    if (r.status != 0) throw std::runtime_error("python3 zipfile cannot read " + archivePath + ": " + r.err);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const mw::Json& e : mw::parseJson(r.out)) {
        std::string hex = e[1].get<std::string>(), bytes;
        // Two digits make one byte: "0aff" gives 10 and then 255.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        entries.emplace_back(e[0].get<std::string>(), bytes);
    }
    return entries;
}

std::string starterDir() { return compiledPath(MERROWICK_SOURCE_DIR) + "/starter/base"; }

std::string devstoreProgram() { return compiledPath(MERROWICK_DEVSTORE); }

// ---- fixture

void StoreTest::SetUp() {
    for (const char* dir : {"data", "work", "home/.config", "bin"}) fs::create_directories(path(dir));
    // The tool's browser opener finds this one first and only notes the address.
    for (const char* opener : {"xdg-open", "open"}) {
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + path("browser-opened.txt") + "'\n";
        writeFile(path(std::string("bin/") + opener), script);
        // Without the execute permission the PATH search would pass this script over and could
        // reach a real browser opener.
        fs::permissions(path(std::string("bin/") + opener), fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::group_exec);
    }
    if (secure() && isWindowsBinary()) trustTestAuthorityForWindows();
    store_ = std::make_unique<devstore::Server>(storeOptions());
    store_->start(0);
}

void StoreTest::TearDown() {
    // The pointer is still null if SetUp failed before it made the server.
    if (store_) store_->stop();
    store_.reset();
}

devstore::Options StoreTest::storeOptions() const {
    devstore::Options o;
    o.dataDir = path("data");
    if (secure()) {
        const TestCertificates& certs = testCertificates();
        o.certFile = certs.certFile;
        o.keyFile = certs.keyFile;
    }
    return o;
}

// The new server gets the same data folder and port, so an address written by saveStore or handed
// to a running tool stays valid. The port has to be read before the old server goes, and that one
// must let go of it first.
void StoreTest::restartStore() {
    int port = store_->port();
    store_->stop();
    store_.reset();
    store_ = std::make_unique<devstore::Server>(storeOptions());
    store_->start(port);
}

std::string StoreTest::configFile() const { return path("config/merrowick/config.json"); }

std::string StoreTest::workDir() const { return path("work"); }

// Points configuration, home and PATH at the test's own folders, with `bin` in front so that the
// fake browser openers are found first. The three MERROWICK variables are removed so that values
// from the developer's shell cannot leak in; a test may set them again through `env`.
RunOptions StoreTest::toolOptions(std::vector<std::string> args) const {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = workDir();
    o.env["MERROWICK_CONFIG"] = configFile();
    o.env["HOME"] = path("home");
    o.env["XDG_CONFIG_HOME"] = path("home/.config");
    const char* pathVar = std::getenv("PATH");
    o.env["PATH"] = path("bin") + ":" + (pathVar ? pathVar : "/usr/bin:/bin");
    if (secure()) o.env["SSL_CERT_FILE"] = testCertificates().caFile;
    o.unsetEnv = {"MERROWICK_TOKEN", "MERROWICK_API", "MERROWICK_JOBS"};
    return o;
}

RunResult StoreTest::merrowick(std::vector<std::string> args) const { return run(toolOptions(std::move(args))); }

RunResult StoreTest::merrowickIn(const std::string& cwd, std::vector<std::string> args) const {
    RunOptions o = toolOptions(std::move(args));
    o.cwd = cwd;
    return run(o);
}

std::unique_ptr<Process> StoreTest::startMerrowick(std::vector<std::string> args) const {
    return startTool(toolOptions(std::move(args)));
}

// Adds to an existing configuration, so several stores can be saved in turn; saving the same name
// again replaces the entry. The file holds a token, which is why folder and file are limited to
// their owner.
void StoreTest::saveStore(const std::string& name, bool makeDefault) {
    mw::Config config;
    if (exists(configFile())) config = mw::parseConfig(readFile(configFile()));
    config.Stores[name] = mw::Store{store_->baseURL(), store_->token()};
    if (makeDefault) config.Default = name;
    fs::create_directories(fs::path(configFile()).parent_path());
    fs::permissions(fs::path(configFile()).parent_path(), fs::perms::owner_all);
    writeFile(configFile(), mw::formatConfig(config));
    fs::permissions(configFile(), fs::perms::owner_read | fs::perms::owner_write);
}

std::map<std::string, std::string> StoreTest::storeEnv() const {
    return {{"MERROWICK_TOKEN", store_->token()}, {"MERROWICK_API", store_->baseURL()}};
}

// Changes leaves out GET requests, so a test can compare just what was modified. Targets prints
// `target` where the other forms print `path`.
std::vector<std::string> requestLog(devstore::Server& store, RequestLog form) {
    std::vector<std::string> out;
    for (const devstore::Request& r : store.requests()) {
        if (form == RequestLog::Changes && r.method == "GET") continue;
        out.push_back(r.method + " " + (form == RequestLog::Targets ? r.target : r.path));
    }
    return out;
}

std::optional<std::string> StoreTest::waitForBrowser(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string file = path("browser-opened.txt");
    while (true) {
        if (exists(file)) {
            std::string text = readFile(file);
            size_t nl = text.find('\n');
            // The opener may still be writing, so an address counts once its newline is there.
            // Later addresses in the file are ignored. The file is read before the deadline is
            // tested, so even a time-out of 0 looks once.
            if (nl != std::string::npos) return text.substr(0, nl);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace e2e
