#include "sync/fetch.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "files/safe_path.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace mw {

namespace {

// Whether the store's checksum is in the form the tool computes (64 lower-case hex digits):
// only then can the bytes be held to it.
bool isChecksum(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Where one download's bytes go. They are held in memory as they arrive, up to a bound, and
// written (and hashed) in blocks: a download of a theme's usual size is written in one go when
// it is whole, after the next request has gone out (see Calls::next), so that writing and
// hashing it no longer delay that request. The temporary file beside the target is made with
// the first block, so that the downloads still waiting their turn hold no open files.
class Incoming {
public:
    // folders: those this pull has made or found already, so that each is made once.
    Incoming(const Fetch& f, std::string target, std::set<std::string>& folders)
        : fetch_(f), target_(std::move(target)), checked_(isChecksum(f.remote.Checksum)), folders_(folders) {}

    void append(const char* data, size_t n) {
        if (held_.size() + n >= kHeld) {
            // A large file: its blocks go straight to the disk.
            flush();
            store(data, n);
            return;
        }
        if (held_.capacity() < kFirstBlock) held_.reserve(kFirstBlock);
        held_.append(data, n);
    }

    // Puts the file in place, unless its bytes are not the ones the store lists.
    void commit() {
        flush();
        if (checked_ && hash_.hex() != fetch_.remote.Checksum)
            throw Error(fetch_.remote.Path + ": the downloaded bytes do not match the store's checksum");
        if (!file_) create();
        file_->commit();
    }

    // A file not put in place leaves nothing behind.
    void discard() {
        file_.reset();
        std::string().swap(held_);  // gives the memory back (assigning an empty string keeps it)
    }

private:
    // The most bytes of one download held in memory before they are written, and the room made
    // for the first bytes (most theme files fit in it, so that their bytes are copied once).
    static constexpr size_t kHeld = 256 << 10;
    static constexpr size_t kFirstBlock = 64 << 10;

    void flush() {
        store(held_.data(), held_.size());
        held_.clear();
    }

    void store(const char* data, size_t n) {
        if (n == 0) return;
        if (!file_) create();
        file_->write(data, n);
        if (checked_) hash_.update(data, n);
    }

    void create() {
        std::string folder = dirName(target_);
        if (!folders_.count(folder)) {
            makeDirs(folder, 0755);
            folders_.insert(std::move(folder));
        }
        file_ = std::make_unique<AtomicFile>(target_);
    }

    const Fetch& fetch_;
    std::string target_;
    bool checked_;
    std::set<std::string>& folders_;
    std::string held_;
    Sha256 hash_;
    std::unique_ptr<AtomicFile> file_;
};

}  // namespace

void fetch(Client& client, const std::string& themeID, const std::string& dir, const pullPlan& plan, size_t jobs,
           const std::function<void(const FetchOutcome&)>& done, const std::function<void(int64_t)>& moved) {
    const std::vector<Fetch>& files = plan.downloads;
    std::vector<std::unique_ptr<Incoming>> incoming(files.size());
    // Every target is placed before the first request, so that a folder in the way fails the
    // pull before anything is downloaded.
    OutsideGuard guard(dir);
    std::set<std::string> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string target = joinPath(dir, files[i].relative);
        // A folder of the theme may be a link to elsewhere; the store's files stay in the theme.
        if (!guard.leadsOutside(target))
            incoming[i] = std::make_unique<Incoming>(files[i], std::move(target), folders);
    }
    Calls calls(client, jobs);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!incoming[i]) {
            done({&files[i], FetchOutcome::Result::LeftOut, nullptr});
            continue;
        }
        Incoming& into = *incoming[i];
        calls.add(i, Client::downloadCall(themeID, files[i].remote.Path, [&into, &moved](const char* data, size_t n) {
                      into.append(data, n);
                      if (moved) moved(int64_t(n));
                  }));
    }
    while (std::optional<APIResult> r = calls.next()) {
        Incoming& into = *incoming[r->tag];
        FetchOutcome outcome{&files[r->tag], FetchOutcome::Result::Written, nullptr};
        try {
            if (r->error) std::rethrow_exception(r->error);
            into.commit();
        } catch (const std::exception&) {
            outcome.result = FetchOutcome::Result::Failed;
            outcome.error = r->error ? std::make_exception_ptr(wrapError(files[r->tag].remote.Path, r->error))
                                     : std::current_exception();
            calls.dropWaiting();
        }
        into.discard();
        done(outcome);
    }
}

}  // namespace mw
