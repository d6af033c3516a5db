#pragma once
// Lines a peer causes (a busy answer, a refusal, a bad frame) are written at most once per
// kind, address and minute: a hostile or broken peer cannot flood the log and spend the
// journal's rate-limit budget. The next line written says how many were held back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include <QString>

class PeerLogLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval = std::chrono::minutes(1);
    // Kinds and addresses remembered; beyond it, new addresses share one line per kind.
    static constexpr size_t kMaxKeys = 4096;

    explicit PeerLogLimiter(std::function<Clock::time_point()> now = &Clock::now,
                            size_t maxKeys = kMaxKeys);

    // The one the program's servers share.
    static PeerLogLimiter& process();

    // Whether a line of this kind about this address is written now; when it is, held
    // gets the count held back since the last one written.
    bool admit(const QString& kind, const QString& address, uint64_t& held);
    // Writes text as a warning when admitted, with the count held back named.
    void warn(const QString& kind, const QString& address, const QString& text);
    // The text as written when count lines were held back.
    static QString withHeld(const QString& text, uint64_t held);

  private:
    struct Entry {
        Clock::time_point written;
        uint64_t held = 0;
    };
    void pruneLocked(Clock::time_point now);

    std::function<Clock::time_point()> now_;
    size_t maxKeys_;
    std::mutex lock_;  // guards entries_
    std::map<std::pair<QString, QString>, Entry> entries_;
};
