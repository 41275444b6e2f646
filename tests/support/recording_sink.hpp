#pragma once
// An event sink that keeps every event (thread-safe: workers and reader
// threads emit while the test reads), for any test that runs code reporting
// progress.
#include <mutex>
#include <string>
#include <vector>

#include "report/progress.hpp"

namespace quill::test {

class RecordingSink final : public EventSink {
public:
    void emit(const InstallProgress& p) noexcept override {
        std::lock_guard lock(m_);
        events_.push_back(p);
    }

    std::vector<InstallProgress> events() const {
        std::lock_guard lock(m_);
        return events_;
    }

    /// The log lines, in order.
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.log) out.push_back(*e.log);
        return out;
    }

    /// Progress and error events as "stage pct detail" / "error: text".
    std::vector<std::string> progress() const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.log) continue;
            if (e.error)
                out.push_back("error: " + *e.error);
            else
                out.push_back(e.status + " " + std::to_string(e.progress) + " " + e.detail);
        }
        return out;
    }

    /// True when some log line contains `part`.
    bool logged(const std::string& part) const {
        for (const auto& l : logs())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex m_;
    std::vector<InstallProgress> events_;
};

}  // namespace quill::test
