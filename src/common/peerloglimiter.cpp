#include "common/peerloglimiter.h"

#include <QtGlobal>

namespace {
// The address under which lines of addresses beyond the bound are counted.
const QString kOthers = QStringLiteral("*");
}  // namespace

PeerLogLimiter::PeerLogLimiter(std::function<Clock::time_point()> now, size_t maxKeys)
    : now_(std::move(now)), maxKeys_(maxKeys > 0 ? maxKeys : kMaxKeys) {}

PeerLogLimiter& PeerLogLimiter::process() {
    static PeerLogLimiter limiter;
    return limiter;
}

void PeerLogLimiter::pruneLocked(Clock::time_point now) {
    // A key whose minute is over and that held nothing back has nothing left to say.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = now - it->second.written >= kInterval && it->second.held == 0 ? entries_.erase(it)
                                                                           : std::next(it);
}

bool PeerLogLimiter::admit(const QString& kind, const QString& address, uint64_t& held) {
    const Clock::time_point now = now_();
    std::lock_guard g(lock_);
    auto it = entries_.find({kind, address});
    if (it == entries_.end()) {
        if (entries_.size() >= maxKeys_) pruneLocked(now);
        const bool full = entries_.size() >= maxKeys_;
        if (full) it = entries_.find({kind, kOthers});
        if (it == entries_.end()) {
            // A new key is written at once; beyond the bound only one of "others" per kind,
            // which may take one place more per kind.
            entries_.emplace(std::make_pair(kind, full ? kOthers : address), Entry{now, 0});
            held = 0;
            return true;
        }
    }
    Entry& e = it->second;
    if (now - e.written < kInterval) {
        ++e.held;
        return false;
    }
    held = std::exchange(e.held, 0);
    e.written = now;
    return true;
}

QString PeerLogLimiter::withHeld(const QString& text, uint64_t held) {
    if (held == 0) return text;
    return text + QStringLiteral("（此前一分钟内另有%1条同类记录未写出）").arg(held);
}

void PeerLogLimiter::warn(const QString& kind, const QString& address, const QString& text) {
    uint64_t held = 0;
    if (admit(kind, address, held)) qWarning("%s", qUtf8Printable(withHeld(text, held)));
}
