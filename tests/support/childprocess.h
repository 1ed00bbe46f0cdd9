#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// How a test's program is started.
struct ChildOptions {
    std::string cwd;
    // Started without root's power to read any file whatever its mode
    // (dropped from the capability bounding set, so the program's own
    // start cannot get it back), so permission checks hold for root too.
    bool withoutFileAccessOverride = false;
    // "NAME=value" entries set in the program's environment on top of ours.
    std::vector<std::string> environment;
};

// A program run by a test, the one way tests start programs: its output read
// as it comes, its peak memory taken from the kernel's accounting, and a
// deadline after which it is killed, so that a hang fails the test instead
// of stalling it.
class ChildProcess {
public:
    using Options = ChildOptions;

    // How a program run to its end ended, and what it said.
    struct Finished {
        int status = -1;   // its exit status, or 128 + the signal that ended it
        std::string out, err;
        bool timedOut = false;
        std::string output() const { return out + err; }
    };
    // Runs `program` with `args` (no shell in between) to its end, killing
    // it after `seconds`.
    static Finished run(const std::string& program, const std::vector<std::string>& args, const Options& options = {},
                        double seconds = 600);
    // The same, sending `signal` once its standard error shows `trigger`.
    static Finished runAndSignal(const std::string& program, const std::vector<std::string>& args, int signal,
                                 const std::string& trigger, double seconds = 600);

    // A function run in a process of its own (a fork of this one): for
    // what must happen elsewhere, such as a write under a file size limit.
    // Its return value is the exit status; what it prints is read as a
    // program's output is.
    static Finished run(const std::function<int()>& body, double seconds = 60);
    // The id of a process that has certainly ended: a child already reaped.
    static pid_t endedProcessId();

    ChildProcess(const std::vector<std::string>& argv, const Options& options = {});
    explicit ChildProcess(const std::function<int()>& body);
    ~ChildProcess();   // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until stderr contains `text` (true) or the child closed it
    // or `seconds` passed (false).
    bool waitForError(const std::string& text, double seconds);
    void kill(int signal);
    // Reads everything and reaps the child; kills it after `seconds`.
    void finish(double seconds);

    pid_t pid() const { return m_pid; }
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }
    bool timedOut() const { return m_bTimedOut; }
    int exitCode() const { return m_nExit; }       // -1 when killed by a signal
    int signal() const { return m_nSignal; }       // 0 when it exited
    long maxRssKilobytes() const { return m_nMaxRss; }
    // Once finished: how it ended, in one value.
    Finished finished() const;

private:
    // Forks; the child sends its output to the pipes and exits with `body`'s result.
    void start(const std::function<int()>& body);
    bool readSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_fdOut = -1, m_fdErr = -1;
    std::string m_out, m_err;
    bool m_bReaped = false, m_bTimedOut = false;
    int m_nExit = -1, m_nSignal = 0;
    long m_nMaxRss = 0;
};

}  // namespace testsupport
