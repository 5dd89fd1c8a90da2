// Ctrl+C during work a command can end cleanly (push and pull: the requests under way are
// answered, nothing new starts, what went through is reported).
#pragma once

namespace mw {

// While one lives, the first Ctrl+C (SIGINT; Ctrl+C or Ctrl+Break in a Windows console) is noted
// instead of ending the process; a second one ends the process as usual. The process's earlier
// handling comes back when it goes.
class CatchInterrupts {
public:
    CatchInterrupts();
    ~CatchInterrupts();
    CatchInterrupts(const CatchInterrupts&) = delete;
    CatchInterrupts& operator=(const CatchInterrupts&) = delete;
};

// Whether Ctrl+C came while it was caught.
bool interruptRequested();

}  // namespace mw
