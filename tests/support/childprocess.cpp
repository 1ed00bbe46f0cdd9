/*
 * Runs a test's program, or a function, in a forked process and captures its standard output and
 * error through pipes under a deadline. start forks and connects the pipes, and readSome drains
 * them with poll. waitForError and finish loop on readSome against a deadline. finish then reaps
 * the child with wait4 to get its status and peak memory. The destructor kills and reaps any child
 * not yet reaped, and each static helper builds a child, finishes it and returns its Finished
 * summary.
 */
#include "support/childprocess.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <linux/capability.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped to 0 once it has passed.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    // Made before the fork: the child only calls what is safe after one.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    // An inherited entry is dropped when an option entry starts with its name and '='. For
    // example, option "HOME=/tmp" drops an inherited "HOME=/root". The options are appended after,
    // so they win.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The prefix includes the '='. Option "LANGUAGE=x" therefore does not start with "LANG=",
        // and an inherited LANG is kept.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&](const std::string& o) { return o.rfind(name, 0) == 0; });
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    start([&] {
        // The child exits with 127 when it cannot enter the directory or when execve fails. execve
        // returns only on failure, and it takes args[0] as a path without searching PATH.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) return 127;
        // The capabilities are dropped from the bounding set only when running as root. The
        // program then cannot regain them on exec, so file permission checks apply to it.
        if (options.withoutFileAccessOverride && ::geteuid() == 0) {
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        ::execve(args[0], args.data(), envp.data());
        return 127;
    });
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
    start(body);
}

void ChildProcess::start(const std::function<int()>& body) {
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of an exec'd program. dup2 onto 1 and 2 makes copies
    // without that flag, so the copies survive exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork");
    if (m_pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int status = body();
        // _exit skips stdio's flushing, so body's buffered output must be flushed here or it is
        // lost.
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent closes its write ends first so that read sees end-of-file once the child and
    // anything it started close theirs. Without this, readSome would never report the pipes
    // closed.
    m_fdOut = out[0];
    m_fdErr = err[0];
}

ChildProcess::~ChildProcess() {
    if (!m_bReaped) {
        kill(SIGKILL);
        finish(10);
    }
    if (m_fdOut >= 0) ::close(m_fdOut);
    if (m_fdErr >= 0) ::close(m_fdErr);
}

bool ChildProcess::readSome(int timeoutMs) {
    pollfd fds[2] = {{m_fdOut, POLLIN, 0}, {m_fdErr, POLLIN, 0}};
    if (m_fdOut < 0 && m_fdErr < 0) return false;
    // poll ignores negative descriptors, so a closed pipe is skipped. A timeout or a poll failure
    // reads nothing and only reports whether either pipe is still open.
    if (::poll(fds, 2, timeoutMs) <= 0) return m_fdOut >= 0 || m_fdErr >= 0;
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? m_fdOut : m_fdErr;
        if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read of 0 (end-of-file, as after POLLHUP) or an error closes that pipe and sets it to
        // -1, so it is not polled again.
        if (n <= 0) {
            ::close(fd);
            fd = -1;
        } else {
            (i == 0 ? m_out : m_err).append(buffer, size_t(n));
        }
    }
    return m_fdOut >= 0 || m_fdErr >= 0;
}

bool ChildProcess::waitForError(const std::string& text, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (m_err.find(text) == std::string::npos) {
        // Waiting at least 1 ms makes the loop block in poll instead of spinning. It returns false
        // when the deadline passes or both pipes close, after a last check of what was read.
        if (Clock::now() >= deadline || !readSome(std::max(1, msLeft(deadline)))) return m_err.find(text) != std::string::npos;
    }
    return true;
}

void ChildProcess::kill(int signal) {
    if (!m_bReaped && m_pid > 0) ::kill(m_pid, signal);
}

void ChildProcess::finish(double seconds) {
    if (m_bReaped) return;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Reading continues until both pipes close. At the deadline the child is killed and timedOut
    // is set, and wait4 below then blocks until the child has ended.
    while (readSome(std::max(1, msLeft(deadline)))) {
        if (Clock::now() >= deadline) {
            m_bTimedOut = true;
            ::kill(m_pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    rusage usage {};
    if (::wait4(m_pid, &status, 0, &usage) == m_pid) {
        // ru_maxrss is the peak resident size, which is in kilobytes on Linux.
        m_nMaxRss = usage.ru_maxrss;
        if (WIFEXITED(status)) m_nExit = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) m_nSignal = WTERMSIG(status);
    }
    // The child is marked reaped even if wait4 failed, so the destructor and later calls do not
    // wait again.
    m_bReaped = true;
}

namespace {

std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

ChildProcess::Finished ChildProcess::run(const std::string& program, const std::vector<std::string>& args,
                                         const Options& options, double seconds) {
    ChildProcess child(commandLine(program, args), options);
    child.finish(seconds);
    return child.finished();
}

ChildProcess::Finished ChildProcess::run(const std::function<int()>& body, double seconds) {
    ChildProcess child(body);
    child.finish(seconds);
    return child.finished();
}

pid_t ChildProcess::endedProcessId() {
    ChildProcess child([] { return 0; });
    child.finish(10);
    return child.pid();
}

ChildProcess::Finished ChildProcess::runAndSignal(const std::string& program, const std::vector<std::string>& args,
                                                  int signal, const std::string& trigger, double seconds) {
    ChildProcess child(commandLine(program, args));
    // The trigger wait and finish each get `seconds`, so the whole call can take up to twice that.
    // If the trigger never appears, no signal is sent.
    if (child.waitForError(trigger, seconds)) child.kill(signal);
    child.finish(seconds);
    return child.finished();
}

ChildProcess::Finished ChildProcess::finished() const {
    // A signal is folded in as 128 plus its number, so SIGKILL (9) gives 137. Otherwise the exit
    // code is used, and it stays -1 if wait4 never succeeded.
    return {m_nSignal ? 128 + m_nSignal : m_nExit, m_out, m_err, m_bTimedOut};
}

}  // namespace testsupport
