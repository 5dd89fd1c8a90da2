// End-to-end test harness: runs the built tool as a process against the local store started
// in-process, each test in its own temporary folder with its own configuration file.
//
//   TEST_F(StoreTest, ListShowsTheThemes) {
//       store().addTheme("Harbour", "published", true, "", {{"theme.json", "{}"}});
//       saveStore();
//       RunResult r = merrowick({"theme", "list"});
//       EXPECT_EQ(r.status, 0) << r.err;
//       EXPECT_THAT(r.out, HasSubstr("Harbour"));
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devstore/server.h"
#include "folder_fixture.h"
#include "temp_folder.h"
#include "theme_files.h"

namespace e2e {

using namespace std::chrono_literals;

// ---- processes

struct RunOptions {
    std::vector<std::string> args;             // argv[0] first
    std::map<std::string, std::string> env;    // added to the environment (replacing)
    std::vector<std::string> unsetEnv;         // removed from the environment
    std::string cwd;                           // "" = the test's own working folder
    std::string input;                         // bytes for standard input (then closed)
    std::chrono::milliseconds timeout = 60s;   // then the process group is killed
};

struct RunResult {
    int status = -1;       // exit status; 128 + signal when a signal ended it
    bool timedOut = false;
    std::string out, err;
};

// Runs a program to its end; a name without "/" is looked up on the PATH the program gets.
RunResult runProgram(const RunOptions& options);

// The words that start the tool: $MERROWICK_TEST_RUNNER split at spaces (e.g. "wine64"), when
// set, then $MERROWICK_TEST_BIN, else the binary of this build.
std::vector<std::string> toolCommand();

// Runs the tool with options.args as its arguments (without the program name).
RunResult run(const RunOptions& options);

// Whether the tool under test is the Windows program ($MERROWICK_TEST_BIN names an .exe, run
// through $MERROWICK_TEST_RUNNER, e.g. wine64). A case that cannot apply there (file modes)
// skips with GTEST_SKIP; one whose output holds folder paths compares with toolPath().
bool isWindowsBinary();

// A port of 127.0.0.1 that was free a moment ago.
int freePort();

// A path of this machine as the tool sees and prints it: unchanged for the native tool; for the
// Windows program under Wine, on the drive that maps "/" ("/tmp/x/y" is "Z:\tmp\x\y").
std::string toolPath(const std::string& path);

// Text the tool printed with the Windows system's words for a missing file or folder ("file not
// found", "path not found", ...) put as the POSIX system says it, "no such file or directory", so
// that one expectation serves both programs. Unchanged for the native tool.
std::string systemWords(std::string text);

enum class Stream { Out, Err };

// A program running in the background (`theme dev`), its output collected line by line as it
// arrives. The destructor stops it.
class Process {
public:
    // options.args as for runProgram; use toolOptions-style arguments through startTool below.
    explicit Process(const RunOptions& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Complete lines so far (without their newline) and the text so far.
    std::vector<std::string> lines(Stream s = Stream::Out);
    std::string text(Stream s = Stream::Out);
    size_t lineCount(Stream s = Stream::Out);

    // The first complete line at index `from` or later that satisfies pred, waiting up to timeout;
    // nothing when the time runs out or the process ends without one.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& pred,
                                           std::chrono::milliseconds timeout = 20s, Stream s = Stream::Out,
                                           size_t from = 0);
    std::optional<std::string> waitForText(const std::string& part, std::chrono::milliseconds timeout = 20s,
                                           Stream s = Stream::Out, size_t from = 0);

    bool running();
    // The process id (also its process group's), e.g. to pause it with SIGSTOP and SIGCONT.
    int pid() const { return pid_; }
    // Sends sig to the process group, waits up to grace, then kills it; returns what it printed.
    RunResult stop(int sig = 15 /* SIGTERM */, std::chrono::milliseconds grace = 5s);

private:
    void readLoop();
    void reap(bool block);

    int pid_ = -1;
    int outFd_ = -1, errFd_ = -1, wakeRead_ = -1, wakeWrite_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_, err_;
    std::vector<std::string> outLines_, errLines_;
    size_t outDone_ = 0, errDone_ = 0;  // bytes already split into lines
    bool exited_ = false, eof_ = false;
    int status_ = -1;
};

// The tool in the background with options.args as its arguments.
std::unique_ptr<Process> startTool(RunOptions options);

// ---- files

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
using mw::TempFolder;

// Writes a file, creating its folders.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Every file below dir as its relative path with "/", sorted.
std::vector<std::string> listTree(const std::string& dir);
// Every file below dir: relative path -> content.
std::map<std::string, std::string> readTree(const std::string& dir);
// Writes every file of the map below dir.
void writeTree(const std::string& dir, const std::map<std::string, std::string>& files);

// A ZIP archive made by Python's zipfile (an outside implementation): the entries in order, a
// name ending in "/" making a folder entry. Lets a test craft entries the tool never writes.
std::string pythonZip(const std::vector<std::pair<std::string, std::string>>& entries);

// The entries of a ZIP archive file as Python's zipfile reads them: name and content, in the
// order of the central directory. Throws when zipfile cannot open it or testzip() finds damage.
std::vector<std::pair<std::string, std::string>> pythonUnzip(const std::string& archivePath);

// The folder of the reference theme in the source tree.
std::string starterDir();
// The local store's program of this build.
std::string devstoreProgram();

// ---- HTTPS

// A throw-away certificate authority and a certificate for 127.0.0.1 (IP address in the subject
// alternative names) that it signed; made once per test process.
struct TestCertificates {
    std::string caFile;    // PEM, for SSL_CERT_FILE
    std::string certFile;  // PEM, the server's
    std::string keyFile;   // PEM, the server's private key
};
const TestCertificates& testCertificates();
// The Windows program reads no SSL_CERT_FILE: it trusts its system's root store. This adds the
// test authority to the current user's root store of the Wine prefix in use (once per process).
void trustTestAuthorityForWindows();

// ---- fixture

// Starts a local store on 127.0.0.1, port 0, with a fresh data folder; every tool run gets its own
// MERROWICK_CONFIG, HOME and XDG_CONFIG_HOME in the test's temporary folder and never sees
// MERROWICK_TOKEN or MERROWICK_API from the surroundings.
class StoreTest : public mw::FolderTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // HTTPS with the test certificates (SecureStoreTest).
    virtual bool secure() const { return false; }

    devstore::Server& store() { return *store_; }
    // Stops the store and starts a new one on the same data folder and port.
    void restartStore();

    // The test's temporary folder and paths in it.
    const std::string& root() const { return folder.path(); }
    std::string path(const std::string& rel) const { return folder / rel; }
    std::string configFile() const;  // what MERROWICK_CONFIG names
    std::string workDir() const;     // the tool's working folder unless a test names another

    // Options for a tool run in this test's surroundings.
    RunOptions toolOptions(std::vector<std::string> args) const;
    RunResult merrowick(std::vector<std::string> args) const;
    RunResult merrowickIn(const std::string& cwd, std::vector<std::string> args) const;
    std::unique_ptr<Process> startMerrowick(std::vector<std::string> args) const;

    // Writes the configuration file with this store saved under name (the default store when
    // makeDefault), as `merrowick login` would have.
    void saveStore(const std::string& name = "dev", bool makeDefault = true);
    // MERROWICK_TOKEN and MERROWICK_API for this store, for RunOptions::env.
    std::map<std::string, std::string> storeEnv() const;


    // The address the tool handed to the browser opener (a stand-in on the tool's PATH that
    // only notes it), waiting for it since the tool does not wait for the opener.
    std::optional<std::string> waitForBrowser(std::chrono::milliseconds timeout = 10s) const;

private:
    devstore::Options storeOptions() const;

    std::unique_ptr<devstore::Server> store_;
};

class SecureStoreTest : public StoreTest {
protected:
    bool secure() const override { return true; }
};

// The requests a store received, in order, one line each. Calls: "METHOD /path", the path
// decoded and relative to the API base; Changes: the same for PUT, DELETE and POST only;
// Targets: "METHOD <target>" as sent, escaped, with the API prefix and the query.
enum class RequestLog { Calls, Changes, Targets };
std::vector<std::string> requestLog(devstore::Server& store, RequestLog form = RequestLog::Calls);
inline std::vector<std::string> calls(devstore::Server& store) { return requestLog(store, RequestLog::Calls); }
inline std::vector<std::string> changes(devstore::Server& store) { return requestLog(store, RequestLog::Changes); }

using mw::smallTheme;

}  // namespace e2e
